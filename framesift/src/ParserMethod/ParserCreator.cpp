/*
 * Finds out from the bytes of a stream which numbered format it holds, and creates the analyzer
 * for a format number. JudgeStreamType slides a four-byte window over the data and gives each
 * position to JudeType, which runs the ordered rules of CheckWindow, Late and Tail. A rule that
 * needs bytes still to come parks its window in m_waiting, and a later call judges it again. Marks
 * that prove little alone are counted across calls, and once enough data has passed without a
 * match, JudgeByStatistics decides from the start codes collected on the way. Positions are
 * relative to the buffer, and m_absStart ties them to the stream when old bytes are dropped.
 */
#include "ParserMethod/ParserCreator.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "FileAnalzyer/FileAnalyzerFactory.h"
#include "StreamAnalzyer/KLAVFormat.h"
#include "StreamAnalzyer/KLAVStream.h"
#include "StreamAnalzyer/KLOldStream.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/AVIStream/WavStream.h"
#include "StreamAnalzyer/FLVStream/FlvStream.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "StreamAnalzyer/RawStream/RawH263Stream.h"
#include "StreamAnalzyer/RawStream/IfvStream.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"
#include "StreamAnalzyer/RawStream/RawSvacStream.h"
#include "StreamAnalzyer/RTPStream/RTPStream.h"
#include "StreamAnalzyer/Company/CrearoStream.h"
#include "StreamAnalzyer/Company/DaliStream.h"
#include "StreamAnalzyer/Company/DongYangStream.h"
#include "StreamAnalzyer/Company/DvrStream.h"
#include "StreamAnalzyer/Company/H3cStream.h"
#include "StreamAnalzyer/Company/HBStreamV30.h"
#include "StreamAnalzyer/Company/HengYiStream.h"
#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/HikPsStream.h"
#include "StreamAnalzyer/Company/HuangHeStream.h"
#include "StreamAnalzyer/Company/KaerStream.h"
#include "StreamAnalzyer/Company/LangChiStream.h"
#include "StreamAnalzyer/Company/LiyuanStream.h"
#include "StreamAnalzyer/Company/LvffStream.h"
#include "StreamAnalzyer/Company/MdvrxStream.h"
#include "StreamAnalzyer/Company/Pu8000Stream.h"
#include "StreamAnalzyer/Company/SanliStream.h"
#include "StreamAnalzyer/Company/SsavStream.h"
#include "StreamAnalzyer/Company/StarStream.h"
#include "StreamAnalzyer/Company/StarStreamEx.h"
#include "StreamAnalzyer/Company/TdwyStream.h"
#include "StreamAnalzyer/Company/XGZTStream.h"
#include "StreamAnalzyer/Company/ZLAVStream.h"
#include "StreamAnalzyer/Company/ZwsjStream.h"
#include "Tools/FSBuildMode.h"

namespace Tarvo {
namespace FrameSift {

namespace {
// Packs four characters in the byte order of the sliding window, so "RIFF" becomes 0x52494646. The
// array of 5 admits only four-character literals, and the casts through uint8_t stop a char above
// 0x7F from spreading its sign.
constexpr uint32_t Magic(const char (&s)[5])
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint8_t>(s[3]);
}
uint32_t BE32(const uint8_t* b)
{
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}
// This range also holds 0x1F0, 0x1F2 and the old heads 0x1FA to 0x1FD, so CheckWindow has to try
// the rules for those first.
bool IsPesId(uint32_t w) { return w >= 0x1BC && w <= 0x1FF; }
bool IsOldHead(uint32_t w) { return w == 0x1F0 || (w >= 0x1FA && w <= 0x1FD); }
} // namespace

CParserCreator::CParserCreator() = default;
CParserCreator::~CParserCreator() = default;

// Restarts the scan at the front of the buffer. With all ones in the window, the first three
// positions, which still hold some of these bits, cannot look like a 00 00 01 start code.
// Counters, waiting windows and m_absStart keep their values.
void CParserCreator::StreamReset()
{
    m_resume = 0;
    m_window = 0xFFFFFFFF;
}

// Reports whether one of the texts has ended at this byte or earlier; once found, the answer stays
// true. It must be fed each byte in order, because it matches against a rolling tail, and that
// tail must hold at least the 13 characters of the longest text.
bool CParserCreator::HbgkText(uint8_t byte)
{
    if (m_hbgkSeen) return true;
    static const char* const kTexts[] = {"HBGKSTREAMV30", "HBGKIPCH", "HBGKIPCB"};
    if (m_textTailLength == sizeof m_textTail) {
        std::memmove(m_textTail, m_textTail + 1, sizeof m_textTail - 1);
        --m_textTailLength;
    }
    m_textTail[m_textTailLength++] = byte;
    for (const char* text : kTexts) {
        const size_t n = std::strlen(text);
        if (n <= m_textTailLength && std::memcmp(m_textTail + m_textTailLength - n, text, n) == 0) {
            m_hbgkSeen = true;
            break;
        }
    }
    return m_hbgkSeen;
}

// Gives the bytes at a buffer position, or null. A null has two meanings: if the end lies within
// kMaxLookahead of the window, m_need is set and the rule should wait; otherwise the read has
// simply failed. With the window at 100 and 120 bytes buffered, 8 bytes at 116 make the window
// wait for stream position m_absStart + 124.
const uint8_t* CParserCreator::Read(int pos, int length)
{
    if (pos < 0 || length < 0) return nullptr;
    const int64_t end = static_cast<int64_t>(pos) + length;
    if (end > m_stream->Size()) {
        if (end - m_p <= kMaxLookahead) {
            m_need = true;
            // The largest end is kept, so the window is tried again only when all the reads that
            // failed can succeed.
            m_needEnd = std::max(m_needEnd, m_absStart + end);
        }
        return nullptr;
    }
    return m_stream->GetData(pos, length);
}

// On failure v keeps its old value, so callers test the result before they look at v. The
// little-endian readers below work the same way.
bool CParserCreator::ReadBE(int pos, uint32_t& v)
{
    const uint8_t* b = Read(pos, 4);
    if (!b) return false;
    v = BE32(b);
    return true;
}

bool CParserCreator::ReadLE(int pos, uint32_t& v)
{
    const uint8_t* b = Read(pos, 4);
    if (!b) return false;
    v = ReadLe32(b);
    return true;
}

bool CParserCreator::ReadLE16(int pos, uint16_t& v)
{
    const uint8_t* b = Read(pos, 2);
    if (!b) return false;
    v = FrameSift::ReadLe16(b);
    return true;
}

// Returns the format number, or 0 while undecided. It is called again as data arrives, and each
// call expects the buffer to begin at m_absStart, with the bytes it asked to keep followed by new
// ones. Waiting windows go first, then the new bytes, then the statistics.
int CParserCreator::JudgeStreamType(CLogicData* stream)
{
    if (!stream) return 0;
    m_stream = stream;
    const int size = stream->Size();
    const int64_t total = m_absStart + size;
    if (m_resume > size) m_resume = size;

    // Windows that waited for bytes which have come since: judged again, without counting
    // their marks a second time.
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (it->needEnd > total) {
            ++it;
            continue;
        }
        // Keeps Past and the start code list from counting this window twice; it was counted on
        // its first pass.
        m_rescan = true;
        const int r = JudeType(stream, it->window, static_cast<int>(it->absPos - m_absStart));
        m_rescan = false;
        if (r > 0) {
            m_waiting.clear();
            return r;
        }
        // The rule got further this time and now needs bytes beyond the old mark.
        if (r == kNeedMore) {
            it->needEnd = m_needEnd;
            ++it;
        } else {
            it = m_waiting.erase(it);
        }
    }

    const bool hbgk = PlaybackBuild();
    for (int i = m_resume; i < size; ++i) {
        const uint8_t byte = stream->GetByte(i);
        m_window = (m_window << 8) | byte;
        // HbgkText has to stand before the marker test, or it would miss the bytes at which the
        // marker does not match. The marker counts only after one of the texts has been seen.
        if (hbgk && HbgkText(byte) && m_window == CHBStreamV30::kMarker) {
            m_resume = i + 1;
            m_waiting.clear();
            return CHBStreamV30::kStreamType;
        }
        // The window ends at i, so it starts three bytes earlier. For the first bytes of a stream
        // p is -3 to -1, which Read refuses.
        const int p = i - 3;
        const int r = JudeType(stream, m_window, p);
        // Runs before the result is looked at, so a window that has to wait is counted here too,
        // once.
        CountMpeg4(m_window);
        ++m_scannedAbs;
        if (r == kNeedMore) {
            // When the list is full the window is let go and not judged again.
            if (m_waiting.size() < kMaxWaiting) m_waiting.push_back({m_absStart + p, m_window, m_needEnd});
        } else if (r != 0) {
            m_resume = i + 1;
            m_waiting.clear();
            return r;
        }
    }
    m_resume = size;
    if (total >= kEnoughData) m_enough = true;
    // Statistics come last, so a mark found in this buffer wins over them. m_enough stays set, and
    // later calls repeat the test with the larger counts.
    if (m_enough) {
        const int r = JudgeByStatistics();
        if (r != 0) {
            m_waiting.clear();
            return r;
        }
    }
    // Short streams are kept whole. Later, what waiting windows still read and the three
    // bytes in front of the next window.
    if (total < kEnoughData) {
        if (size > 0) stream->SaveRemain(0);
        return 0;
    }
    // With 1000 bytes buffered and nothing waiting, keep is 997. m_resume then becomes 3, and the
    // next window starts at p = 0. A waiting window moves the cut back to its own start, because
    // its rule reads from there again.
    int64_t keepAbs = m_absStart + (size > 3 ? size - 3 : 0);
    for (const auto& w : m_waiting) keepAbs = std::min(keepAbs, w.absPos);
    int keep = static_cast<int>(std::max<int64_t>(0, keepAbs - m_absStart));
    if (keep > 0 && keep < size) {
        stream->SaveRemain(keep);
    } else if (keep == 0 && size > 0) {
        stream->SaveRemain(0);
    } else {
        keep = size;  // nothing kept
    }
    // Both move by the same amount, so m_absStart + m_resume still names the same byte of the
    // stream.
    m_resume -= keep;
    m_absStart += keep;
    return 0;
}

// Adds to a counter and tells whether it is now above the threshold. (1, 5) is met by the sixth
// mark and (5, 10) by the third, as 15 > 10. A window judged again adds nothing and gets false.
bool CParserCreator::Past(int32_t& counter, int add, int threshold)
{
    if (m_rescan) return false;
    counter += add;
    return counter > threshold;
}

// Clears the wait state, runs the rules and sorts out the result. A match wins over an open read;
// an open read turns a 0 into kNeedMore.
int CParserCreator::JudeType(CLogicData* stream, uint32_t window, int p)
{
    m_stream = stream;
    m_p = p;
    m_need = false;
    m_needEnd = 0;
    int r = CheckWindow(stream, window, p);
    if (m_need && r == 0) return kNeedMore;
    if (r == kNeedMore) return r;
    // Only a window settled as no match on its first pass is recorded, by the byte after 00 00 01.
    // JudgeByStatistics works on this list in stream order.
    if (r == 0 && !m_rescan && window >= 0x100 && window <= 0x1FF && m_startCodes.size() < kMaxStartCodes)
        m_startCodes.push_back(static_cast<uint8_t>(window));
    return r;
}

// The need-more mark makes the caller wait and judge this window again; a rule whose read
// waits therefore returns at once instead of passing on.
#define FS_WAIT_OR(expr)          \
    do {                          \
        if (m_need) return kNeedMore; \
        return (expr);            \
    } while (0)

// Tests whether an old head leads to another one: read a length, step over the body and look for a
// head there. For 0x1FB with the first layout, a length of 0x200 at offset 12 puts the next head
// at 16 + 512 = 528. A 0 can also mean that a read is waiting, so the caller checks m_need.
int CParserCreator::OldChain(uint32_t window, int p)
{
    int pos = p;
    uint32_t head = window;
    if (!IsOldHead(window) || window == 0x1F0) {
        // The same test at the start of the stream, while the judge still holds it.
        if (m_absStart != 0) return 0;
        if (!ReadBE(0, head)) return 0;
        pos = 0;
    }
    // Each pair holds the offset of the body and then the offset of its length, both from the
    // head. The head value picks the table, and its three layouts are tried in turn.
    static const int kHigh[3][2] = {{16, 12}, {8, 4}, {20, 12}};  // 0x1FB, 0x1FD
    static const int kLow[3][2] = {{8, 4}, {16, 12}, {12, 4}};    // 0x1FA, 0x1FC, 0x1F0
    const int (*layouts)[2] = nullptr;
    if (head == 0x1FB || head == 0x1FD) layouts = kHigh;
    else if (head == 0x1FA || head == 0x1FC || head == 0x1F0) layouts = kLow;
    if (!layouts) return 0;
    for (int k = 0; k < 3; ++k) {
        uint32_t word = 0, first = 0, next = 0;
        // A read that waits does not end the loop, as another layout may already match with the
        // bytes at hand.
        if (!ReadLE(pos + layouts[k][1], word)) continue;
        const int body = pos + layouts[k][0];
        // The top byte of the word is not part of the length.
        const int length = static_cast<int>(word & 0xFFFFFF);
        if (!ReadBE(body, first)) continue;
        if (!(first == 0 || first == 1 || (first & 0xFFFFFF00u) == 0x100)) continue;
        if (!ReadBE(body + length, next)) continue;
        if (IsOldHead(next)) return 194;
    }
    return 0;
}

// Walks from one packet to the next and returns 7 once two links have been found in the stream,
// not necessarily in one walk. A pack header at 0 with no stuffing ends at 14; a 0x1E0 packet
// there is link 1, and with length 2016 it ends at 14 + 6 + 2016 = 2036, where a valid code is
// link 2.
int CParserCreator::PsChain(int p)
{
    int pos = p;
    uint32_t code = 0;
    if (!ReadBE(pos, code)) return 0;
    for (;;) {
        int end;
        if (code == 0x1BA) {
            const uint8_t* b = Read(pos, 14);
            if (!b) return 0;
            // The low three bits of byte 13 give the number of stuffing bytes after the 14-byte
            // pack header.
            end = pos + 14 + (b[13] & 7);
        } else if (code == 0x1BB) {
            // The entries start after 12 fixed bytes and take 3 bytes each. The first byte without
            // its top bit set ends the list, and the next packet must start there.
            int j = pos + 12;
            for (;;) {
                const uint8_t* b = Read(j, 1);
                if (!b) return 0;
                if (!(b[0] & 0x80)) break;
                j += 3;
            }
            end = j;
        } else {
            const uint8_t* b = Read(pos, 6);
            if (!b) return 0;
            end = pos + 6 + ((b[4] << 8) | b[5]);
        }
        uint32_t next = 0;
        if (!ReadBE(end, next)) return 0;
        if (!(next == 0x1BA || next == 0x1BB || IsPesId(next))) return 0;
        // Each link counts once, however often a walk passes it.
        const int64_t abs = m_absStart + end;
        // A walk from a later packet, or a repeated one after a wait, meets the same links again.
        // Positions in the stream make them comparable after the buffer has moved.
        if (abs > m_counts.lastLinkAbs) {
            m_counts.lastLinkAbs = abs;
            if (++m_counts.psLinks >= 2) return 7;
        }
        pos = end;
        code = next;
    }
}

// Wants ten more sync bytes at steps of 188, so the last one is read at p + 1880. Near the end of
// the data this normally waits.
int CParserCreator::TsChain(int p)
{
    int found = 0;
    for (int q = p + 188;; q += 188) {
        const uint8_t* b = Read(q, 1);
        if (!b || b[0] != 0x47) return 0;
        if (++found > 9) return 12;
    }
}

// Follows AAC frames by their lengths and accepts at the fifth. The mask leaves out the bits for
// the MPEG version and the missing checksum, and it wants the layer bits to be 0.
int CParserCreator::AdtsChain(int p)
{
    if (p < 0) return 0;
    int frames = 0;
    int q = p;
    for (;;) {
        const uint8_t* h = Read(q, 12);
        if (!h) return 0;
        if ((((h[0] << 8) | h[1]) & 0xFFF6) != 0xFFF0) return 0;
        // The length has 13 bits over three bytes: 0x80, 0x2A, 0x7F give 0 + 336 + 3 = 339, header
        // included.
        const int length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
        // Such a length cannot span a frame, so the walk moves by one byte, where the sync test
        // must hold again.
        if (length < 8) {
            q += 1;
            continue;
        }
        q += length;
        if (++frames > 4) return 156;
    }
}

bool CParserCreator::HikTest(int p)
{
    const uint8_t* g = Read(p, kHikGroupHeaderSize + kHikBlockHeaderSize);
    if (!g) return false;
    int32_t width = 0, height = 0;
    // The order matters: the header check fills in width and height, which the block check needs.
    return IsHikPrivateHeader(g, &width, &height, nullptr) &&
           CheckHikBlockType(g + kHikGroupHeaderSize, width, height) != 0;
}

// Rules for windows that the earlier ones have not settled. Several of those hand over to this
// method when their own test fails, and what remains here goes on to Tail.
int CParserCreator::Late(uint32_t w, int p)
{
    if (w == 0x10000902 || w == 0x90000902) {
        if (Past(m_counts.dvr, 1, 4)) return 139;
        return 0;
    }
    if (w == 0x00000002) {
        // The bound on off comes before the cast and the sum, so a wild length cannot overflow the
        // position. The other chained marks use the same guard.
        uint32_t off = 0, v = 0;
        if (ReadLE(p + 20, off) && off < static_cast<uint32_t>(kMaxLookahead) &&
            ReadBE(p + 32 + static_cast<int>(off), v) && (v == 0x11600 || v == 0x1A000 || v == 2))
            return 132;
        FS_WAIT_OR(Tail(w, p));
    }
    if (w == Magic("IMKH")) {
        const uint8_t* b = Read(p, 40);
        if (!b) FS_WAIT_OR(0);
        // The mark alone only tells that a header is here. The value at offset 8 names the format
        // behind it, and for 0 the value at offset 10 tells the two raw video types apart.
        switch (FrameSift::ReadLe16(b + 8)) {
        case 1: return 144;
        case 2: return 145;
        case 5: return 15;
        case 6: return 9;
        case 0: {
            const uint16_t v = FrameSift::ReadLe16(b + 10);
            return v == 3 ? 21 : v == 0x100 ? 22 : 0;
        }
        default: return Tail(w, p);
        }
    }
    if (w == 0x01000000) {
        if (HikTest(p)) return 144;
        FS_WAIT_OR(Tail(w, p));
    }
    if (w == Magic("KAER") && p == 0) return 148;
    return Tail(w, p);
}

// The last rules, which also end many of the branches in CheckWindow.
int CParserCreator::Tail(uint32_t w, int p)
{
    if ((w >> 8) == 0x494433 && p == 0) return 155;  // "ID3"
    if ((w & 0xFFF00000u) == 0xFFF00000u && p >= 0) {
        const int r = AdtsChain(p);
        if (r || m_need) FS_WAIT_OR(r);
    }
    if (w == Magic("AAAA")) {
        // All 72 bytes have to be there, though only the first 8 are compared.
        const uint8_t* b = Read(p, 72);
        if (b && std::memcmp(b, "AAAAAAAA", 8) == 0) return 157;
        if (m_need) return kNeedMore;
    }
    return 0;
}

// Tries the rules in a fixed order and returns a format number, 0 or kNeedMore. The order is part
// of the logic, since codes overlap: 0x1F0 and 0x1F2 are also PES ids and must be met before rule
// 9. A branch mostly ends with a return, so a window rarely sees the later rules after its own.
int CParserCreator::CheckWindow(CLogicData* stream, uint32_t w, int p)
{
    m_stream = stream;
    uint32_t v = 0, off = 0;
    // 1
    if (w == Magic("RIFF")) {
        const uint8_t* b = Read(p + 8, 4);
        if (b && std::memcmp(b, "AVI ", 4) == 0) return 14;
        if (b && std::memcmp(b, "WAVE", 4) == 0) return 17;
        FS_WAIT_OR(Tail(w, p));
    }
    // 2
    bool skipTo4 = false;
    if (w == Magic("KLII")) {
        if (p == 0) return 8;
        skipTo4 = true;
    }
    // 3
    if (!skipTo4 && (w == Magic("KLAV") || w == Magic("klav"))) {
        const uint8_t* b = Read(p, 24);
        if (b && KlavHeaderLooksValid(b)) return 8;
        FS_WAIT_OR(Late(w, p));
    }
    // 4
    {
        // Runs for nearly all windows, as OldChain also tests the start of the stream. A match is
        // returned before the wait is looked at.
        int r = OldChain(w, p);
        if (r) return r;
        if (m_need) return kNeedMore;
        if (w == Magic("KLPT")) {
            // The third mark is enough by itself. Before that, a mark must lead to the next: with
            // 100 at offset 4, the second is expected at p + 108.
            if (Past(m_counts.klpt, 1, 2)) return 194;
            if (ReadLE(p + 4, off) && off < static_cast<uint32_t>(kMaxLookahead) &&
                ReadBE(p + 8 + static_cast<int>(off), v) && v == Magic("KLPT"))
                return 194;
            if (m_need) return kNeedMore;
        }
    }
    // 5
    if (w == 0x1F2) {
        if (Past(m_counts.old1F2, 1, 5)) return 194;
        return Tail(w, p);
    }
    // 6
    if (w == 0x1F0) {
        uint16_t len = 0;
        bool hit = false;
        // The next head is looked for at the end of the body and then 8 bytes further on. With a
        // length of 100 that is p + 108 and p + 116.
        if (ReadLE16(p + 6, len)) {
            const int q = p + 8 + len;
            if (ReadBE(q, v) && v == 0x1F0) hit = true;
            else if (ReadBE(q + 8, v) && IsOldHead(v)) hit = true;
        }
        if (!hit && m_need) return kNeedMore;
        // Only confirmed heads count. The test comes before the increment, so the twelfth one
        // gives the result.
        if (hit && !m_rescan) {
            if (m_counts.old1F0 > 10) return 194;
            ++m_counts.old1F0;
        }
        return Tail(w, p);
    }
    // 7
    if (w == Magic("SSAV")) {
        if (ReadLE(p + 21, off) && off < static_cast<uint32_t>(kMaxLookahead) &&
            ReadBE(p + 25 + static_cast<int>(off), v) && v == Magic("SSAV"))
            return 149;
        FS_WAIT_OR(Tail(w, p));
    }
    // 8
    if (w == 0xFFFFFFFF) {
        if (ReadLE(p + 4, v) && (v == 1 || v == 3)) {
            if (Past(m_counts.allOnes, 1, 2)) return 152;
        }
        FS_WAIT_OR(Tail(w, p));
    }
    // 9
    if (w == 0x1BA || w == 0x1BB || IsPesId(w)) {
        const int r = PsChain(p);
        if (r) return r;
        // HENGYI frame heads share their code with a PES id: unless they chain as packets
        // they are counted as that vendor's marks (rule 19), which would otherwise never
        // be reached. Counted when first met, also while the chain waits for bytes.
        if (w == 0x1C7 && Past(m_counts.c1C7, 1, 5)) return 129;
        FS_WAIT_OR(Late(w, p));
    }
    // 10
    if (w == 0xA1DCAB8C) {
        static const uint8_t kAsf[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
        const uint8_t* b = Read(p, 16);
        if (b && std::memcmp(b, kAsf, 16) == 0) return 9;
        FS_WAIT_OR(Tail(w, p));
    }
    // 11
    if (w == Magic("ftyp") || w == Magic("moov") || w == Magic("mdat")) {
        // The three marks share one counter, so any two of them are enough.
        if (Past(m_counts.mp4, 1, 1)) return 15;
        return Late(w, p);
    }
    // 12, 13
    if (w == Magic("HKH4")) return p == 0 ? 144 : Late(w, p);
    if ((w >> 8) == 0x464C56) {  // "FLV"
        if (p == 0) return 18;
        return Late(w, p);
    }
    // 14
    if (w == Magic("NWJK")) {
        const uint8_t* b = Read(p + 11, 1);
        if (b && (b[0] == 0x40 || b[0] == 0x62 || b[0] == 0x10 || b[0] == 0x51 || b[0] == 0x52)) return 147;
        FS_WAIT_OR(Tail(w, p));
    }
    // 15
    if ((w >> 24) == 0x47) {
        const int r = TsChain(p);
        if (r) return r;
        FS_WAIT_OR(Late(w, p));
    }
    // 16
    if (w == Magic("ZLAV") || w == Magic("zlav")) {
        const uint8_t* b = Read(p, 24);
        if (b && IsValidZLAVHeader(b)) return 150;
        FS_WAIT_OR(Late(w, p));
    }
    // 17
    if (w == Magic("####")) {
        // Here the length is big-endian and counts from the mark itself, so 200 puts the next mark
        // at p + 200.
        if (ReadBE(p + 4, off) && off < static_cast<uint32_t>(kMaxLookahead) &&
            ReadBE(p + static_cast<int>(off), v) && v == Magic("####"))
            return 154;
        FS_WAIT_OR(Tail(w, p));
    }
    // 18, 19
    if (w == 0x57130000) return Past(m_counts.h3c, 1, 5) ? 135 : Tail(w, p);
    if (w == 0x1C7) return Past(m_counts.c1C7, 1, 5) ? 129 : Tail(w, p);
    // 20
    bool skipTo28 = false;
    if (w == Magic("HHDV")) {
        if (p == 0) return 130;
        skipTo28 = true;
    }
    if (!skipTo28) {
        // 21
        if (w == 0x10B || w == 0x10E) {
            uint32_t a = 0, b = 0;
            if (ReadLE(p + 12, a) && a == 0x06070809 && ReadLE(p + 40, b) && b == 0x0A0B0C0D) return 130;
            FS_WAIT_OR(Late(w, p));
        }
        // 22, 23
        if (w == Magic("DALI")) {
            const uint8_t* b = Read(p, 7);
            if (b && (std::memcmp(b, "DALI264", 7) == 0 || std::memcmp(b, "DALIMP4", 7) == 0)) return 133;
            FS_WAIT_OR(Tail(w, p));
        }
        if (w == 0x55AAAA55) return Past(m_counts.dali, 1, 5) ? 133 : Tail(w, p);
        // 24 to 27
        if (w == Magic("LVFF") || w == Magic("lvf ")) return Past(m_counts.lvff, 1, 1) ? 134 : Late(w, p);
        if (w == Magic("pu80")) {
            return Past(m_counts.pu80, 5, 10) ? 138 : Tail(w, p);
        }
        if (w == Magic("STAR")) {
            return Past(m_counts.star, 5, 10) ? 146 : Tail(w, p);
        }
        if (w == Magic("FGGF")) {
            // Shares its counter with the rule above but has the lower threshold: one mark of each
            // kind makes 10, which passes 9 here and not 10 there.
            return Past(m_counts.star, 5, 9) ? 146 : Tail(w, p);
        }
    }
    // 28
    if ((w >> 8) == 0x4A5653) return Past(m_counts.jvs, 1, 5) ? 142 : Late(w, p);
    // 29
    if (w == Magic("MDVR")) {
        const uint8_t* b = Read(p + 4, 1);
        if (!b && m_need) return kNeedMore;
        // Without the 'X' the data is treated as raw H.264.
        return b && b[0] == 'X' ? 137 : 22;
    }
    // 30
    if (w == 0x000D5354) {
        if (ReadLE(p + 4, off) && off < static_cast<uint32_t>(kMaxLookahead) &&
            ReadBE(p + 32 + static_cast<int>(off), v) && v == 0x000D5354)
            return 143;
        FS_WAIT_OR(Tail(w, p));
    }
    // 31
    if (w == Magic("LAUN")) {
        const uint8_t* b = Read(p, 13);
        if (b && std::memcmp(b, "LAUNCHDIGITAL", 13) == 0) return 131;
        FS_WAIT_OR(Tail(w, p));
    }
    // 32
    if (w == 0x11D2D3AB) {
        static const uint8_t kIfv[16] = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
        const uint8_t* b = Read(p, 16);
        if (b && std::memcmp(b, kIfv, 16) == 0) return 140;
        FS_WAIT_OR(Tail(w, p));
    }
    // 33
    if (w == 0x01000000) {
        uint32_t a = 0, b = 0, c = 0, d = 0;
        // Two little-endian ones must stand at the start, and two more where the length at offset
        // 16 leads: for 1000, at p + 1024 and p + 1028.
        if (ReadLE(p, a) && a == 1 && ReadLE(p + 4, b) && b == 1 && ReadLE(p + 16, off) &&
            off < static_cast<uint32_t>(kMaxLookahead) && ReadLE(p + 24 + static_cast<int>(off), c) && c == 1 &&
            ReadLE(p + 28 + static_cast<int>(off), d) && d == 1)
            return 138;
        if (m_need) return kNeedMore;
        if (HikTest(p)) return 144;
        const int r = AdtsChain(p);
        FS_WAIT_OR(r);
    }
    return Late(w, p);
}

#undef FS_WAIT_OR

// Sorts start codes into the MPEG-4 visual groups. It is called once for each window, whatever the
// rules made of it.
void CParserCreator::CountMpeg4(uint32_t v)
{
    // Values from 2 to 0xFF are let through as well and land in others. A single one there rules
    // out MPEG-4.
    if (!(v > 1 && v < 0x200)) return;
    if (v == 0x1B6) ++m_mpeg4.vop;
    else if (v == 0x1B5) ++m_mpeg4.ext;
    else if (v >= 0x100 && v <= 0x11F) ++m_mpeg4.vo;
    else if (v >= 0x120 && v <= 0x12F) ++m_mpeg4.vol;
    else if (v == 0x1B7 || v == 0x1B8) ++m_mpeg4.b7b8;
    if (!((v >= 0x1B0 && v <= 0x1B6) || (v >= 0x1BA && v <= 0x1C3)) && !(v >= 0x100 && v <= 0x12F) &&
        v != 0x1B7 && v != 0x1B8)
        ++m_mpeg4.others;
}

// Tests the collected codes for each raw video format and returns the first that fits, or 0. It
// changes no state, so it can be repeated as the list grows.
int CParserCreator::JudgeByStatistics()
{
    // MPEG-4 visual.
    {
        int64_t others = m_mpeg4.others;
        // These two codes are accepted only when frequent enough: with 10 vop, 5 of them pass, but
        // 3 give 6 < 10 and are added to others, which fails the test.
        if (m_mpeg4.b7b8 != 0 && m_mpeg4.b7b8 * 2 < m_mpeg4.vop) others += m_mpeg4.b7b8;
        if (m_mpeg4.ext <= m_mpeg4.vop && m_mpeg4.vol <= m_mpeg4.vop && m_mpeg4.vol <= m_mpeg4.vo && m_mpeg4.vol > 0 &&
            others == 0 && m_mpeg4.vop + m_mpeg4.vo > 4)
            return 21;
    }
    const auto& b = m_startCodes;
    // MPEG-2 video.
    {
        int seq = 0, pic = 0, vop = 0, up = 0, down = 0;
        bool seen = false;
        int prev = 0;
        for (size_t i = 0; i < b.size(); ++i) {
            const int c = b[i];
            if ((c == 0xB5 || c == 0xB8) && prev == 0xB3) {
                ++seq;
                seen = true;
            } else if (c == 0) {
                ++pic;
            } else if (c == 0xB6) {
                ++vop;
            }
            // Codes 0x01 to 0xAF are slices, numbered from the top of the picture. Real video
            // mostly counts upwards, so equal or rising numbers and a first slice of 1 speak for
            // it, the rest against it.
            if (c >= 1 && c <= 0xAF) {
                if (prev >= 1 && prev <= 0xAF) {
                    if (c < prev) ++down;
                    else ++up;
                } else if (c == 1) {
                    ++up;
                } else {
                    ++down;
                }
            }
            prev = c;
        }
        // The factors 9 and 10 leave some slack for lost codes. With 1 sequence, 10 pictures and
        // 90 rising slices, 9 <= 100 and 90 <= 900 hold.
        if (seen && seq * 9 <= pic * 10 && pic * 9 <= up * 10 && vop == 0 && down < up) return 25;
    }
    // H.264.
    {
        int counted = 0, prev = -1;
        bool sets = false;
        for (uint8_t c : b) {
            // The low five bits are the NAL unit type. The bytes 67 68 65 41 41 41 41 have one PPS
            // right after an SPS and five slices, so counted is 6 and the test passes.
            const int t = c & 0x1F;
            if (t == 8 && prev == 7) {
                sets = true;
                ++counted;
            } else if (t == 1 || t == 5) {
                ++counted;
            }
            prev = t;
        }
        if (sets && counted > 5) return 22;
    }
    // H.265.
    {
        int counted = 0;
        bool vps = false, sps = false, pps = false;
        for (uint8_t c : b) {
            // The NAL unit type lies in bits 1 to 6 here: 0x40, 0x42 and 0x44 give 32, 33 and 34.
            // The three parameter sets may come in any order.
            const int t = (c >> 1) & 0x3F;
            if (t == 32) vps = true;
            else if (t == 33) sps = true;
            else if (t == 34) pps = true;
            else if (t < 10 || (t >= 16 && t < 22)) ++counted;
        }
        if (vps && sps && pps && counted > 5) return 23;
    }
    // SVAC.
    {
        int counted = 0, prev = -1;
        bool sets = false;
        for (uint8_t c : b) {
            // The type is taken from bits 2 to 5, so 0x1C gives 7 and 0x20 gives 8; the rest works
            // as for H.264.
            const int t = (c >> 2) & 0x0F;
            if (t == 8 && prev == 7) {
                sets = true;
                ++counted;
            } else if (t >= 1 && t <= 4) {
                ++counted;
            }
            prev = t;
        }
        if (sets && counted > 5) return 26;
    }
    return 0;
}

// Gives a new analyzer that the caller has to delete, or null when the type has no case or memory
// is short. The judge can also return 9, 15, 155 and 156, which end in the default.
IStreamAnalzyer* CParserCreator::CreateStreamAnalyzer(int type)
{
    // Analyzers of the other formats join this table as they are added.
    switch (type) {
    case 8: return new (std::nothrow) CKLAVStream();
    case 194: return new (std::nothrow) CKLOldStream();
    case 7: case 31: return new (std::nothrow) CPSStream();
    case 12: return new (std::nothrow) CTSStream();
    case 1: case 21: {
        auto* a = new (std::nothrow) CRawMPEG4Stream();
        // Must be switched on for the raw types here, before the analyzer is handed out; the null
        // test is needed because new does not throw.
        if (a) a->TimePictures();
        return a;
    }
    case 22: {
        auto* a = new (std::nothrow) CRawH264Stream();
        if (a) a->TimePictures();
        return a;
    }
    case 23: return new (std::nothrow) CRawH265Stream();
    case 25: return new (std::nothrow) CRawMPEG2Stream();
    case 26: return new (std::nothrow) CRawSvacStream();
    case 29: return new (std::nothrow) CRawH263Stream();
    case 14: return new (std::nothrow) CAVIStream();
    case 17: return new (std::nothrow) CWavStream();
    case 18: return new (std::nothrow) CFlvStream();
    case 140: return new (std::nothrow) CIfvStream();
    case 20: return new (std::nothrow) CRTPStream();
    case 129: return new (std::nothrow) CHengYiStream();
    case 130: return new (std::nothrow) CHuangHeStream();
    case 131: return new (std::nothrow) CLangChiStream();
    case 132: return new (std::nothrow) CTdwyStream();
    case 133: return new (std::nothrow) CDaliStream();
    case 134: return new (std::nothrow) CLvffStream();
    case 135: return new (std::nothrow) CH3cStream();
    case 137: return new (std::nothrow) CMdvrxStream();
    case 138: return new (std::nothrow) CPu8000Stream();
    case 139: return new (std::nothrow) CDvrStream();
    case 142: return new (std::nothrow) CZwsjStream();
    case 143: return new (std::nothrow) CSanliStream();
    case 144: return new (std::nothrow) CHikPrivateStream();
    case 145: return new (std::nothrow) CHikPsStream();
    case 146: return new (std::nothrow) CStarStream();
    case 147: return new (std::nothrow) CLiyuanStream();
    case 148: return new (std::nothrow) CKaerStream();
    case 149: return new (std::nothrow) CSsavStream();
    case 150: return new (std::nothrow) CZLAVStream();
    case 152: return new (std::nothrow) CStarStreamEx();
    case 153: return new (std::nothrow) CDongYangStream();
    case 154: return new (std::nothrow) CCrearoStream();
    case 157: return new (std::nothrow) CXGZTStream();
    case CHBStreamV30::kStreamType: return PlaybackBuild() ? new (std::nothrow) CHBStreamV30() : nullptr;
    default: return nullptr;
    }
}

IFileAnalzyer* CParserCreator::CreateFileAnalyzer(int type) { return CreateFileAnalyzerOf(type); }

} // namespace FrameSift
} // namespace Tarvo
