/*
 * Cuts frames out of several older stream layouts whose heads are 32-bit codes. CKLOldStream comes
 * first: it scans the input, holds audio frames back and runs Detect until the heads settle the
 * layout, then creates the matching analyzer and forwards all later input to it. In those
 * analyzers IsFrameHead stores the code it matched, BuildFrame reads the frame by that code, and
 * CheckFrame demands another head right behind it, so IsFrameHead has to come before BuildFrame.
 * CHBStream adds a second stage, feeding block payloads to an inner MPEG-4 analyzer and receiving
 * its pictures through OnFrame.
 */
#include "StreamAnalzyer/KLOldStream.h"
#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"

#include <cstring>
#include <new>

#include "Tools/FSError.h"
#include "Tools/FSTools.h"
#include "StreamAnalzyer/KLAVFormat.h"

namespace Tarvo {
namespace FrameSift {

namespace {
constexpr uint32_t kAudio = 0x000001F0;
constexpr uint32_t kData = 0x000001F1;
constexpr uint32_t kBlock = 0x000001F2;
constexpr uint32_t kKlpt = 0x4B4C5054;  // "KLPT"

uint32_t Window(CLogicData* d, int pos)
{
    // Codes are compared in big-endian order, while the length fields in the heads are
    // little-endian. Missing bytes give 0, which matches none of the head codes.
    const uint8_t* p = d->GetData(pos, 4);
    if (!p) return 0;
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

uint32_t Read24LE(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16); }

int OldSampleRate(int index) { return (index == 0 || index > 13) ? 8000 : KlavSampleRate(index); }

// An audio frame with an 8- or 16-byte head at s. 0: more bytes needed; 1: read (the
// record covers head and payload; `next` tells whether an audio head follows).
int ReadAudio(CLogicData* d, int s, int head, FS_FRAME_RECORD* r, bool* nextIsAudio)
{
    const int avail = d->Size() - s;
    if (avail < head) return 0;
    const uint8_t* h = d->GetData(s, head);
    if (!h) return 0;
    const int n = ReadLe16(h + 6);
    // The four extra bytes are the next head, which callers use to confirm the frame. With an
    // 8-byte head and 320 payload bytes, 332 bytes must be present.
    if (avail < head + n + 4) return 0;
    uint8_t* f = d->GetData(s, head + n);
    if (!f) return 0;
    r->frametype = FS_FRAME_AUDIO;
    r->encodetype = f[4];
    r->samplespersec = OldSampleRate(f[5]);
    r->channels = 1;
    r->bitspersample = (f[4] == 7 || f[4] == 48) ? 8 : 16;
    r->framedata = f;
    r->framedatalen = head + n;
    r->framebody = f + head;
    r->framebodylen = n;
    if (nextIsAudio) *nextIsAudio = Window(d, s + head + n) == kAudio;
    return 1;
}

bool NextHeadAt(CLogicData* d, int pos, CStreamParseBase* a)
{
    // Missing bytes count as no head, so a BuildFrame that returns a full frame first waits for
    // four bytes beyond it.
    if (pos + 4 > d->Size()) return false;
    return a->IsNextFrameHead(Window(d, pos));
}
} // namespace

// ---------------------------------------------------------------- KLPT

bool CKLPTStream::IsFrameHead(uint32_t w)
{
    if (w == kAudio || w == kKlpt) {
        m_headWord = w;
        return true;
    }
    return false;
}

// Four 0xFF bytes are accepted behind a frame, although IsFrameHead does not start a frame on
// them.
bool CKLPTStream::IsNextFrameHead(uint32_t w) { return w == kAudio || w == kKlpt || w == 0xFFFFFFFFu; }

bool CKLPTStream::BuildFrame(CLogicData* d, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (m_headWord == kAudio) {
        if (!ReadAudio(d, s, 8, r, nullptr)) return false;
        r->streamtype = 6;
        // Counted only after a complete read, so a retry with more input does not skip a number.
        r->frameseq = ++m_audioSeq;
        return true;
    }
    const int avail = d->Size() - s;
    if (avail < 8) return false;
    const uint8_t* h = d->GetData(s, 8);
    if (!h) return false;
    const uint32_t n = ReadLe32(h + 4);
    // Waiting for such a length would stall the stream. Only the four code bytes are given up, and
    // the damaged mark tells the caller.
    if (n > static_cast<uint32_t>(kKlavMaxLength)) {
        r->framedatalen = 4;
        r->valid = FS_VALID_HEAD_DAMAGED;
        return true;
    }
    // 8 head bytes plus 4 for the next head, summed in 64 bits: a payload of 1000 needs 1012
    // bytes.
    if (static_cast<int64_t>(avail) < static_cast<int64_t>(n) + 12) return false;
    uint8_t* f = d->GetData(s, static_cast<int>(n) + 8);
    if (!f) return false;
    r->frametype = FS_FRAME_VIDEO;
    r->encodetype = 1;
    r->streamtype = 3;
    r->deinterlace = 2;
    r->frameseq = ++m_videoSeq;
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(n) + 8;
    r->framebody = f + 8;
    r->framebodylen = static_cast<int32_t>(n);
    const uint8_t* p = r->framebody;
    const int len = r->framebodylen;
    if (m_parser.GetFrameType(p, len) != 0) {
        r->framesubtype = 1;
    } else {
        r->framesubtype = 0;
        FS_FRAME_RECORD info{};
        // Only the first 100 bytes are searched for the picture header. If that fails, the size
        // falls back to 352x288 and the rate stays as it was.
        if (m_parser.ParseFrameInfo(p, len < 100 ? len : 100, &info) == 0) {
            r->width = info.width;
            r->height = info.height;
            r->rate = info.rate;
        } else {
            r->width = 352;
            r->height = 288;
        }
        // Once code 0x20 has supplied a rate, the weaker hint behind code 0xB2 is ignored for the
        // rest of the frame.
        bool rateFromLayer = false;
        for (int i = 0; i + 3 < len; ++i) {
            if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) continue;
            const uint8_t code = p[i + 3];
            const int after = i + 4;
            if (code == 0x20) {
                const int32_t before = r->rate;
                int flag = 0;
                ParsePrivateFrameRate(p + after, len - after, r, &flag);
                rateFromLayer = rateFromLayer || r->rate != before || flag;
            } else if (code == 0xB2 && !rateFromLayer) {
                // The rate byte lies seven bytes past the code byte. 25 is used as it is, 255
                // means 1, and other values above 100 become 25.
                if (i + 3 + 7 < len) {
                    const int v = p[i + 3 + 7];
                    r->rate = v > 100 ? (v == 255 ? 1 : 25) : v;
                }
            } else if (code == 0xB3 && after + 3 <= len) {
                // Group-of-VOP time code: hours (5), minutes (6), marker, seconds (6).
                const uint32_t t = (static_cast<uint32_t>(p[after]) << 16) | (p[after + 1] << 8) | p[after + 2];
                // The bytes 53 D3 C0 give 10:30:15. The code holds no date, so the timestamp below
                // combines this time with the date already in the record.
                r->hour = static_cast<int32_t>((t >> 19) & 0x1F);
                r->minute = static_cast<int32_t>((t >> 13) & 0x3F);
                r->second = static_cast<int32_t>((t >> 6) & 0x3F);
                FSDateTime dt;
                dt.year = r->year;
                dt.month = r->month;
                dt.day = r->day;
                dt.hour = r->hour;
                dt.minute = r->minute;
                dt.second = r->second;
                r->timestamp = static_cast<int32_t>(DateTimeToTime(dt));
            }
        }
    }
    FillVideoInfo(r);
    return true;
}

void CKLPTStream::CheckFrame(CLogicData* d, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (!NextHeadAt(d, s + r->framedatalen, this)) r->valid = FS_VALID_HEAD_DAMAGED;
}

// ---------------------------------------------------------------- New

bool CNewStream::IsFrameHead(uint32_t w)
{
    if (w == kAudio || w == kData || (w >= 0x1FA && w <= 0x1FD)) {
        m_headWord = w;
        return true;
    }
    return false;
}

bool CNewStream::IsNextFrameHead(uint32_t w) { return w == kAudio || w == kData || (w >= 0x1FA && w <= 0x1FD) || w == 0xFFFFFFFFu; }

bool CNewStream::BuildFrame(CLogicData* d, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint32_t w = m_headWord;
    const int avail = d->Size() - s;
    if (w == kAudio) {
        if (!ReadAudio(d, s, 8, r, nullptr)) return false;
        r->streamtype = 4;
        // Audio heads carry no date here, so the frame takes that of the last intra picture read.
        r->year = m_lastI.year;
        r->month = m_lastI.month;
        r->day = m_lastI.day;
        r->hour = m_lastI.hour;
        r->minute = m_lastI.minute;
        r->second = m_lastI.second;
        return true;
    }
    if (w == kData) {
        if (avail <= 16) return false;
        // No length is read for a data frame; it ends where the next head begins.
        uint32_t window = 0xFFFFFFFFu;
        int end = -1;
        // Resume a search that ran out of bytes where it stopped.
        const int64_t absStart = d->Base() + s;
        int from = s + 4;
        if (m_dataSearchStart == absStart) {
            // Positions are kept as absolute stream offsets because the buffer's base can move
            // between inputs. Stepping back three bytes catches a head split across them: after a
            // search up to 1000, reading resumes at 997.
            const int64_t resume = m_dataSearchedTo - d->Base() - 3;
            if (resume > from && resume < d->Size()) from = static_cast<int>(resume);
        }
        for (int i = from; i < d->Size(); ++i) {
            window = (window << 8) | d->GetByte(i);
            // Four 0xFF bytes are excluded here because that is the window's starting value and
            // may also occur in the payload.
            if (i - 3 > s + 3 && IsNextFrameHead(window) && window != 0xFFFFFFFFu) {
                end = i - 3;
                break;
            }
        }
        if (end < 0) {
            if (avail > kMaxFrameSearch) {
                // No data frame is this long: a damaged head, and the scan moves on.
                r->framedatalen = 4;
                r->valid = FS_VALID_HEAD_DAMAGED;
                m_dataSearchStart = -1;
                return true;
            }
            m_dataSearchStart = absStart;
            m_dataSearchedTo = d->Base() + d->Size();
            return false;
        }
        m_dataSearchStart = -1;
        uint8_t* f = d->GetData(s, end - s);
        if (!f) return false;
        static const int kPrefix[8] = {0, 12, 12, 0, 17, 16, 17, 12};
        // Byte 4 selects how many leading bytes are not payload: kind 4 skips 17, so a 40-byte
        // frame has a 23-byte body. Kinds above 7 skip nothing.
        const int prefix = f[4] <= 7 ? kPrefix[f[4]] : 0;
        r->frametype = FS_FRAME_DATA;
        r->streamtype = 4;
        r->framedata = f;
        r->framedatalen = end - s;
        if (prefix > r->framedatalen) {
            // The prefix would run past the frame: damaged, the bytes stay inside.
            r->framebody = f;
            r->framebodylen = r->framedatalen;
            r->valid = FS_VALID_HEAD_DAMAGED;
        } else {
            r->framebody = f + prefix;
            r->framebodylen = r->framedatalen - prefix;
        }
        return true;
    }
    const bool first = (w == 0x1FA || w == 0x1FC);
    enum { ShortP, LongP, IForm, LongI } form;
    // The same code means different things per variant. 0x1FA opens a 16-byte intra head in
    // variant 192, a 12-byte predicted head in 193 and an 8-byte one in 4. These sizes must agree
    // with the offsets Detect probes.
    if (m_variant == 192) form = first ? IForm : ShortP;
    else if (m_variant == 193) form = first ? LongP : LongI;
    else form = first ? ShortP : IForm;
    const int head = form == ShortP ? 8 : form == LongP ? 12 : form == IForm ? 16 : 20;
    if (avail < head) return false;
    const uint8_t* h = d->GetData(s, head);
    if (!h) return false;
    const bool isI = form == IForm || form == LongI;
    // Intra heads hold the payload length at offset 12, the others at offset 4.
    const uint32_t n = Read24LE(h + (isI ? 12 : 4));
    r->frametype = FS_FRAME_VIDEO;
    r->streamtype = 4;
    r->encodetype = (w == 0x1FA || w == 0x1FB) ? 1 : 4;
    // A payload larger than the buffer can hold would never become complete, so it is not waited
    // for.
    if (static_cast<int64_t>(n) > d->HoldCapacity()) {
        r->valid = FS_VALID_HEAD_DAMAGED;  // the end search runs to the next head
        return true;
    }
    if (static_cast<int64_t>(avail) < static_cast<int64_t>(n) + head + 4) return false;
    uint8_t* f = d->GetData(s, static_cast<int>(n) + head);
    if (!f) return false;
    r->framedata = f;
    r->framedatalen = static_cast<int32_t>(n) + head;
    r->framebody = f + head;
    r->framebodylen = static_cast<int32_t>(n);
    // Heads of predicted pictures have no date, so it is copied from the last intra picture.
    if (!isI) {
        r->framesubtype = 1;
        r->year = m_lastI.year;
        r->month = m_lastI.month;
        r->day = m_lastI.day;
        r->hour = m_lastI.hour;
        r->minute = m_lastI.minute;
        r->second = m_lastI.second;
        FillVideoInfo(r);
        return true;
    }
    r->framesubtype = 0;
    const int scan = f[4] & 0x0F;
    // Byte 5 packs the rate in its low five bits and the deinterlace value in its top three. Sizes
    // are in units of 8: 88 and 72 give 704x576.
    r->rate = f[5] & 0x1F;
    r->deinterlace = f[5] >> 5;
    r->width = f[6] * 8;
    r->height = f[7] * 8;
    // A value of 0 is kept only for widths of 704 or 352 with heights of 576 or 480; other sizes
    // get 2.
    if (r->deinterlace == 0 && !((r->width == 704 && (r->height == 576 || r->height == 480)) ||
                                 (r->width == 352 && (r->height == 576 || r->height == 480))))
        r->deinterlace = 2;
    const FSDateTime t = UnpackDateTime(ReadLe32(f + 8));
    r->year = t.year;
    r->month = t.month;
    r->day = t.day;
    r->hour = t.hour;
    r->minute = t.minute;
    r->second = t.second;
    if (r->encodetype == 4 && scan == 2) r->deinterlace = 1;
    if (form == IForm) {
        // Both tests run in turn, so 2062 becomes 2020 and then 2004, while 2019 stays unchanged.
        if (r->year > 2049) r->year -= 42;
        if (r->year > 2019) r->year -= 16;
    }
    FillVideoInfo(r);
    // Later audio and predicted pictures read their date from this copy, so it is stored after the
    // year has been adjusted.
    m_lastI = *r;
    return true;
}

void CNewStream::CheckFrame(CLogicData* d, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    // The length test covers oversized frames, for which BuildFrame returned without setting a
    // size.
    if (r->framedatalen <= 0 || !NextHeadAt(d, s + r->framedatalen, this)) r->valid = FS_VALID_HEAD_DAMAGED;
}

void CNewStream::DeliverFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT* e)
{
    // Numbers are given at delivery. A picture with a width but no height is dropped without using
    // one up, and a picture of width 0 is passed on unnumbered.
    if (r->frametype == FS_FRAME_VIDEO && r->width != 0) {
        if (r->height == 0) return;
        r->frameseq = ++m_videoSeq;
    } else if (r->frametype == FS_FRAME_AUDIO) {
        r->frameseq = ++m_audioSeq;
    } else if (r->frametype == FS_FRAME_DATA) {
        r->frameseq = ++m_dataSeq;
    }
    CStreamParseBase::DeliverFrame(r, e);
}

// ---------------------------------------------------------------- HB

// The pictures inside the blocks are cut by the raw MPEG-4 analyzer (16-byte audio heads).
CHBStream::CHBStream() : m_inner(new (std::nothrow) CRawMPEG4StreamEx) {}
CHBStream::~CHBStream() { delete m_inner; }

int CHBStream::Init()
{
    // The constructor cannot report a failed allocation, so Init does, and it has to succeed
    // before any parsing.
    if (!m_inner) return FS_ERR_NO_MEMORY;
    return m_innerData.Init(0);
}

bool CHBStream::IsFrameHead(uint32_t w)
{
    if (w == kAudio || w == kBlock) {
        m_headWord = w;
        return true;
    }
    return false;
}

bool CHBStream::IsNextFrameHead(uint32_t w) { return w == kAudio || w == kBlock || w == 0xFFFFFFFFu; }

// Pictures handed out by OnFrame lie in these copies, so a sink that needs them longer must copy
// them.
void CHBStream::BeginParse() { m_copies.FreeAll(); }

void CHBStream::ClearInner()
{
    m_innerData.Reset();
    m_innerData.Init(0);
    // The inner analyzer's positions point into the bytes just dropped: left as they are,
    // the next search would resume far behind the new bytes and miss their heads.
    if (m_inner) m_inner->ResetScan();
}

int CHBStream::ResetReassembly()
{
    m_state = 2;
    m_copies.FreeAll();
    ClearInner();
    return FS_OK;
}

bool CHBStream::BuildFrame(CLogicData* d, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (m_headWord == kAudio) {
        if (!ReadAudio(d, s, 16, r, nullptr)) return false;
        r->streamtype = 5;
        r->frameseq = ++m_audioSeq;
        return true;
    }
    // A block is always 16 head bytes and 1024 payload bytes; the other 4 are the next head.
    if (d->Size() - s < 1044) return false;
    uint8_t* f = d->GetData(s, 1040);
    if (!f) return false;
    r->frametype = FS_FRAME_VIDEO;
    r->encodetype = 1;
    r->streamtype = 5;
    r->deinterlace = 2;
    r->framedata = f;
    r->framedatalen = 1040;
    r->framebody = f + 16;
    r->framebodylen = 1024;
    r->rate = f[5] >> 3;
    const uint16_t size = ReadLe16(f + 6);
    // Both sizes are in units of 16. 0x24B0 holds 22 in bits 3 to 8 and 18 in bits 9 to 15, which
    // gives 352x288.
    r->width = ((size >> 3) & 0x3F) * 16;
    r->height = ((size >> 9) & 0x7F) * 16;
    const int64_t seconds = (static_cast<int64_t>(f[8]) << 24) | (f[9] << 16) | (f[10] << 8) | f[11];
    const FSDateTime t = TimeToDateTime(seconds);
    r->year = t.year;
    r->month = t.month;
    r->day = t.day;
    r->hour = t.hour;
    r->minute = t.minute;
    r->second = t.second;
    r->timestamp = static_cast<int32_t>(DateTimeToTime(t));
    r->frameseq = static_cast<int32_t>(ReadLe32(f + 12));
    // When size or rate changes, the bytes gathered so far belong to the old format and are
    // dropped. Width 0 means no block has been read yet. Clearing the sequence flag lets
    // CheckFrame accept this block's number as a new start.
    if (m_lastBlock.width != 0 &&
        (m_lastBlock.width != r->width || m_lastBlock.height != r->height || m_lastBlock.rate != r->rate)) {
        m_hasLastSeq = false;
        m_state = 2;
        ClearInner();
    }
    m_lastBlock = *r;
    return true;
}

void CHBStream::CheckFrame(CLogicData* d, int s, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (!NextHeadAt(d, s + r->framedatalen, this)) {
        r->valid = FS_VALID_HEAD_DAMAGED;
        m_hasLastSeq = false;
        m_state = 0;
        return;
    }
    if (r->frametype != FS_FRAME_VIDEO) return;
    // The first block after a break has no predecessor to compare with, so its number starts the
    // run and leftover inner bytes are cleared.
    if (!m_hasLastSeq) {
        m_hasLastSeq = true;
        m_lastSeq = r->frameseq;
        ClearInner();
        return;
    }
    // With blocks 7, 9, 10 and 11, block 9 is marked and dropped. Block 10 starts a new run but is
    // dropped by OnFrame in state 0, and block 11 is the first to be fed to the inner analyzer
    // again.
    if (r->frameseq != m_lastSeq + 1) {
        r->valid = FS_VALID_FRAMES_MISSING;
        m_hasLastSeq = false;
        m_state = 0;
        return;
    }
    m_lastSeq = r->frameseq;
}

void CHBStream::DeliverFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT* e)
{
    // OnFrame is also the inner analyzer's sink, so the real receiver is kept aside for it. Blocks
    // themselves do not reach that receiver.
    m_outer = m_sink;
    OnFrame(r, e);
}

int CHBStream::OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT* e)
{
    // Stream type 5 marks this analyzer's own blocks and audio; anything else is a picture from
    // the inner analyzer. State 0 drops one block, state 1 feeds blocks but withholds pictures
    // until one of subtype 0 arrives, and state 2 delivers.
    if (r->streamtype == 5) {
        if (r->valid != FS_VALID_OK) return 0;  // damaged blocks are dropped
        if (r->frametype == FS_FRAME_AUDIO) {
            if (m_outer) m_outer->OnFrame(r, e);
            return 0;
        }
        if (m_state == 0) {
            m_state = 1;
            ClearInner();
            return 0;
        }
        // This call comes back into OnFrame for each picture the inner analyzer completes; one
        // block may complete none.
        if (m_innerData.SetInputData(r->framebody, r->framebodylen) == FS_OK && m_inner)
            m_inner->ParseData(&m_innerData, this);
        return 0;
    }
    // A picture of the inner stream.
    if (m_state == 1 && r->framesubtype == 0) m_state = 2;
    if (m_state != 2) return 0;
    // The picture lies in the inner data, which ClearInner may drop, so it gets a copy before
    // delivery. Without memory the stream returns to state 1, since later pictures may depend on
    // the lost one.
    uint8_t* copy = m_copies.AddCopy(r->framedata, r->framedatalen);
    if (!copy) {
        m_copies.FreeAll();
        ClearInner();
        m_state = 1;
        return 0;
    }
    const auto bodyOffset = r->framebody - r->framedata;
    r->framedata = copy;
    r->framebody = copy + bodyOffset;
    r->streamtype = 5;
    // The rate comes from the block head and replaces whatever the inner analyzer found.
    r->rate = m_lastBlock.rate;
    if (m_outer) m_outer->OnFrame(r, nullptr);
    return 0;
}

// ---------------------------------------------------------------- Old

CKLOldStream::~CKLOldStream() { delete m_chosen; }

// Returns 3 for KLPT, 5 for the block layout, 4, 192 or 193 for a CNewStream variant, and 0 while
// undecided. When a check needs bytes past the end, waitAt receives that head's position.
int CKLOldStream::Detect(CLogicData* d, int from, int* waitAt)
{
    const int n = d->Size();
    uint32_t window = 0xFFFFFFFFu;
    *waitAt = -1;
    int headAt = 0;
    auto isCodeOrSmall = [&](int pos, bool& known) {
        known = false;
        if (pos + 4 > n) {
            if (*waitAt < 0) *waitAt = headAt;
            return false;
        }
        known = true;
        // A guessed head size is confirmed when a start code (00 00 01 xx), 0 or 1 stands right
        // behind the head.
        const uint32_t v = Window(d, pos);
        return v == 0 || v == 1 || (v >> 8) == 1;
    };
    for (int i = from; i < n; ++i) {
        window = (window << 8) | d->GetByte(i);
        const int s = i - 3;
        if (s < from) continue;
        bool known = false;
        headAt = s;
        if (window == kBlock) {
            // Each head counts once, however many passes meet it.
            const int64_t at = d->Base() + s;
            // The absolute position survives between inputs, so a head kept in the buffer is not
            // counted twice towards the six that decide.
            if (at > m_lastCounted1F2) {
                m_lastCounted1F2 = at;
                if (++m_count1F2 >= 6) return 5;
            }
        } else if (window == 0x1FA || window == 0x1FC) {
            // Each offset is the head size this code would have in that variant, as
            // CNewStream::BuildFrame reads it.
            if (isCodeOrSmall(s + 8, known)) return 4;
            if (isCodeOrSmall(s + 16, known)) return 192;
            if (isCodeOrSmall(s + 12, known)) return 193;
        } else if (window == 0x1FB || window == 0x1FD) {
            if (isCodeOrSmall(s + 16, known)) return 4;
            if (isCodeOrSmall(s + 8, known)) return 192;
            if (isCodeOrSmall(s + 20, known)) return 193;
        } else if (window == kKlpt) {
            if (s + 8 <= n) {
                const uint8_t* h = d->GetData(s, 8);
                if (h) {
                    const int64_t length = ReadLe32(h + 4);
                    const int64_t next = s + 8 + length;
                    // One code alone is not enough: a second one must stand exactly where the
                    // length says. A length of 100 at position 0 puts it at 108.
                    if (next + 4 <= n && Window(d, static_cast<int>(next)) == kKlpt) return 3;
                    // The next head is not here yet: wait for it, unless the length is absurd.
                    if (next + 4 > n && length <= kKlavMaxLength && *waitAt < 0) *waitAt = s;
                }
            }
        }
        // A head that waits for more bytes decides nothing yet; heads after it are looked
        // at again once it is settled, so each input costs no more than the new bytes.
        if (*waitAt >= 0) return 0;
    }
    return 0;
}

int CKLOldStream::ParseData(CLogicData* d, IFrameCallBack* sink)
{
    // The choice is final; from then on all input goes straight to the chosen analyzer.
    if (m_chosen) return m_chosen->ParseData(d, sink);
    if (!d || !sink) return FS_ERR_PARAM;
    m_waiting.clear();
    const int n = d->Size();
    uint32_t window = 0xFFFFFFFFu;
    int last = 0;
    int stopAt = -1;
    int detectedUpTo = -1;
    for (int i = 0; i < n; ++i) {
        window = (window << 8) | d->GetByte(i);
        const int s = i - 3;
        if (s < 0) {
            last = i;
            continue;
        }
        if (window == kAudio) {
            FS_FRAME_RECORD r{};
            int kind = m_audioKind;
            // The audio head size is not known yet, so both sizes are tried. The one followed by
            // another audio head wins and is remembered. If both fit in the data but neither is
            // confirmed, only the code is reported, as damaged.
            if (kind == 0) {
                bool next8 = false, next16 = false;
                FS_FRAME_RECORD r8{}, r16{};
                const int got8 = ReadAudio(d, s, 8, &r8, &next8);
                const int got16 = ReadAudio(d, s, 16, &r16, &next16);
                if (got8 && next8) {
                    m_audioKind = 8;
                    r = r8;
                } else if (got16 && next16) {
                    m_audioKind = 16;
                    r = r16;
                } else if (got8 && got16) {
                    r = r8;
                    r.framedatalen = 4;
                    r.valid = FS_VALID_HEAD_DAMAGED;
                } else {
                    stopAt = s;
                    break;
                }
            } else {
                bool next = false;
                if (!ReadAudio(d, s, kind, &r, &next)) {
                    stopAt = s;
                    break;
                }
                if (!next) {
                    r.framedatalen = 4;
                    r.valid = FS_VALID_HEAD_DAMAGED;
                }
            }
            r.frameseq = ++m_audioSeq;
            if (r.valid == FS_VALID_HEAD_DAMAGED) {
                r.framedata = r.framebody = d->GetData(s, 4);
                r.framebodylen = 4;
            }
            d->SetFramePos(s + (r.framebody - r.framedata), s);
            try {
                // Held back rather than delivered, because a layout detected later in this input
                // reads the same bytes again and the sink would get these frames twice.
                m_waiting.push_back({r, s + d->Base() + (r.framebody - r.framedata), s + d->Base()});
            } catch (...) {
                return FS_ERR_NO_MEMORY;
            }
            // Restarting the window keeps bytes of the finished frame from forming a code with
            // those that follow.
            window = 0xFFFFFFFFu;
            last = s + r.framedatalen - 1;
            i = last;
            continue;
        }
        if (window == 0x1B0 || window == 0x1B6 || window == kBlock || (window >= 0x1FA && window <= 0x1FD) ||
            window == kKlpt) {
            // One detection pass covers the rest of the data: later heads in it need none.
            int waitAt = -1;
            // The limit is local, so the next input gets a fresh pass while heads later in this
            // one are skipped.
            const int kind = s > detectedUpTo ? Detect(d, s, &waitAt) : 0;
            detectedUpTo = n;
            if (kind != 0) {
                // The chosen analyzer reads the audio frames again.
                m_waiting.clear();
                IStreamAnalzyer* a = nullptr;
                if (kind == 3) a = new (std::nothrow) CKLPTStream;
                else if (kind == 5) a = new (std::nothrow) CHBStream;
                else a = new (std::nothrow) CNewStream(kind);
                if (!a) return FS_ERR_IVS_VERSION;
                if (a->Init() != FS_OK) {
                    delete a;
                    return FS_ERR_NO_MEMORY;
                }
                m_chosen = a;
                // Nothing has been consumed so far, so the chosen analyzer receives the input from
                // its start.
                return m_chosen->ParseData(d, sink);
            }
            if (waitAt >= 0) {
                // A head whose check needs bytes not here yet: keep it for the next input.
                stopAt = waitAt;
                break;
            }
        }
        last = i;
    }
    // No layout was settled in this input, so the held audio frames are delivered now, in stream
    // order.
    for (auto& w : m_waiting) sink->OnFrame(&w.record, nullptr);
    m_waiting.clear();
    if (n == 0) return FS_OK;
    // Keeps everything from the unfinished head on, so it is examined again once more bytes
    // arrive.
    if (stopAt >= 0) return d->SaveRemain(stopAt);
    // The last few bytes may be the start of a split head: with 100 bytes scanned, those from 96
    // on are kept.
    return d->SaveRemain(last - 3 < 0 ? 0 : last - 3);
}

} // namespace FrameSift
} // namespace Tarvo
