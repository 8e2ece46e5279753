/*
 * Finds frames in a byte stream that may arrive in arbitrary pieces, rewrites their payload where
 * the kind needs it and passes them to the sink. ParseData scans for the head and tail words,
 * hands each closed span to BuildFrame, and DeliverFrame filters the result. What ParseData cannot
 * finish stays in the logic data, with m_open and m_resume telling the next call where to go on.
 * Rewritten payloads live in m_copies, which the next ParseData call frees, so a sink must not
 * keep body pointers beyond that.
 */
#include "StreamAnalzyer/Company/LiyuanStream.h"

#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "Tools/FSError.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char kSource[] = "Src\\StreamAnalzyer\\Company\\LiyuanStream";
constexpr uint32_t kHead = 0x4E574A4Bu;  // "NWJK"
constexpr uint32_t kTail = 0x6E776A6Bu;  // "nwjk"
constexpr int kHeader = 16;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

bool IsStart4(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }
} // namespace

CLiyuanStream::~CLiyuanStream() { delete m_parser; }

// Layout with a unit count at offset 4 and, from offset 8, a 32-bit length before each unit. A
// length running past the data is cut to what is left, and a zero length fails the whole frame.
bool CLiyuanStream::ParseN264_2(const uint8_t* d, int n, CFSBuffer* join)
{
    if (n < 8) return false;
    const uint32_t count = ReadLe32(d + 4);
    int pos = 8;
    for (uint32_t k = 0; k < count && pos + 4 <= n; ++k) {
        int64_t length = ReadLe32(d + pos);
        pos += 4;
        if (length == 0) {
            FS_LOG(FS_LOG_ERROR, kSource, "NAL size is 0!");
            return false;
        }
        if (length > n - pos) length = n - pos;
        join->Append(kStartCode, 4);
        if (length > 0) join->Append(d + pos, static_cast<int>(length));
        pos += static_cast<int>(length);
        // Length fields sit on 4-byte boundaries counted from d: a 5-byte unit at offset 12 ends
        // at 17, so the next length is read at 20.
        pos = (pos + 3) & ~3;
    }
    return true;
}

// Layout where each unit keeps its own start code and a length field stands right before it. The
// field is 4 bytes wide if the data opens with FF FF FF FF, else 2. The length counts the start
// code too, so units are copied as they stand. Bytes between units are stepped over, and the
// result is true even if no unit was found.
bool CLiyuanStream::ParseN264_1(const uint8_t* d, int n, CFSBuffer* join)
{
    const int field = (n >= 4 && ReadBe32(d) == 0xFFFFFFFFu) ? 4 : 2;
    int i = 2 * field;
    while (i + 4 <= n) {
        if (!(d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)) {
            ++i;
            continue;
        }
        const int type = d[i + 3] & 0x1F;
        // Only slices (1, 5), SPS (7) and PPS (8) are kept. Other unit types are dropped from the
        // joined stream.
        if (type != 1 && type != 5 && type != 7 && type != 8) {
            i += 3;
            continue;
        }
        // The unit starts with its start code (four bytes when a zero precedes) and its
        // length is the field that ends there; no field is read before the data.
        const int unit = (i > 0 && d[i - 1] == 0) ? i - 1 : i;
        if (unit - field < 0) {
            i += 3;
            continue;
        }
        int64_t length = field == 4 ? ReadLe32(d + unit - 4) : ReadLe16(d + unit - 2);
        if (length > n - unit) {
            FS_LOG(FS_LOG_WARN, kSource, "all nals's size(%d) is more than the frame's size(%d)!",
                   static_cast<int>(length), n);
            length = n - unit;
        }
        if (length == 0) {
            FS_LOG(FS_LOG_WARN, kSource, "the NAL size is 0! LengthField's size is %d", field);
            i += 3;
            continue;
        }
        join->Append(d + unit, static_cast<int>(length));
        // A length shorter than the start code must still move the walk on.
        i = unit + static_cast<int>(length) > i + 3 ? unit + static_cast<int>(length) : i + 3;
    }
    return true;
}

// Looks for the first marker in the payload, either FF FF FF FF or a four-byte start code, and
// picks the layout from what follows it. The loop needs 16 bytes from i because the test at i + 12
// reads up to i + 15.
bool CLiyuanStream::ParseN264_New(const uint8_t* p, int n, CFSBuffer* join)
{
    for (int i = 0; i + 16 <= n; ++i) {
        if (ReadBe32(p + i) == 0xFFFFFFFFu) {
            if (IsStart4(p + i + 12)) return ParseN264_1(p + i, n - i, join);
            return ParseN264_2(p + i, n - i, join);
        }
        if (IsStart4(p + i)) {
            int from;
            // All three choices put the first wanted unit at offset 8 of the data handed on,
            // unless the clamp below applies. A second start code at i + 7 minus (i - 1) is 8, i +
            // 6 minus (i - 2) is 8, and a lone one at i minus (i - 8) is 8. ParseN264_1 then finds
            // that unit's 2-byte length at offsets 6 and 7.
            if (IsStart4(p + i + 7)) from = i - 1;
            else if (IsStart4(p + i + 6)) from = i - 2;
            else from = i - 8;
            if (from < 0) from = 0;  // never before the payload
            return ParseN264_1(p + from, n - from, join);
        }
    }
    FS_LOG(FS_LOG_WARN, kSource, "this format is not support!");
    return false;
}

bool CLiyuanStream::BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const int frameLength = r->framedatalen;
    uint8_t* f = data->GetData(start, frameLength);
    if (!f) return false;
    if (frameLength < 20) {
        FS_LOG(FS_LOG_ERROR, kSource, "the FRAME is too SMALL! actual(%d), should more than %d!", frameLength, 20);
        return false;
    }
    int64_t bodyLength = ReadLe32(f + 4);
    // The 20 bytes are the 16-byte header plus the 4-byte tail. With 70 bytes in the frame, a body
    // length up to 50 passes and a larger one is cut to 50 and marked, after which DeliverFrame
    // holds the frame back.
    if (frameLength < bodyLength + 20) {
        FS_LOG(FS_LOG_WARN, kSource, "value(%d) of length filed is not same as the actual dataLen(%d)",
               static_cast<int>(bodyLength), frameLength);
        bodyLength = frameLength - 20;
        r->valid = FS_VALID_HEAD_DAMAGED;
    }
    r->framedata = f;
    r->framebody = f + kHeader;
    r->framebodylen = static_cast<int32_t>(bodyLength);
    r->streamtype = 147;
    const int kind = f[11];
    const int byte9 = f[9];
    const uint32_t word12 = ReadLe32(f + 12);
    if (r->valid != FS_VALID_OK) return true;
    if (!m_parser && (kind == 0x10 || kind == 0x40 || kind == 0x62)) {
        if (kind == 0x10) m_parser = new (std::nothrow) CMPEG4ESParser();
        else m_parser = new (std::nothrow) CH264ESParser();
        m_parserType = kind == 0x10 ? 1 : 4;
    }
    switch (kind) {
    case 0x10:
        r->frametype = FS_FRAME_VIDEO;
        r->encodetype = 1;
        if (m_parser) {
            m_parser->ParseFrameInfo(r->framebody, r->framebodylen, r);
            r->deinterlace = 2;
            r->framesubtype = m_parser->GetFrameType(r->framebody, r->framebodylen);
        }
        r->rate = byte9;
        r->frameseq = static_cast<int32_t>(word12);
        FillVideoInfo(r);
        break;
    case 0x40: {
        r->frametype = FS_FRAME_VIDEO;
        r->encodetype = 4;
        // The joined buffer is the untouched frame followed by the rewritten units, so framedata
        // and framedatalen still describe the original bytes while framebody points just behind
        // them. The copy is needed because m_join40 is cleared for the next frame of this kind.
        m_join40.Clear();
        if (m_join40.Append(f, frameLength) != 0) return false;
        if (!ParseN264_New(r->framebody, r->framebodylen, &m_join40)) return false;
        uint8_t* copy = m_copies.AddCopy(m_join40.Data(), m_join40.Size());
        if (!copy) {
            FS_LOG(FS_LOG_ERROR, kSource, "CLinkedBuffer.InsertBuffer failed!");
            return false;
        }
        r->framedata = copy;
        r->framebody = copy + frameLength;
        r->framebodylen = m_join40.Size() - frameLength;
        if (m_parser) {
            m_parser->ParseFrameInfo(r->framebody, r->framebodylen, r);
            r->deinterlace = 2;
        }
        // A small word here is the rate, and byte 9 is then only an 8-bit counter. m_wrap extends
        // it: after 255 the counter reads 0, m_wrap grows by 256, and the sequence goes on with
        // 256. From 51 up, the word is the sequence number and byte 9 the rate.
        if (word12 < 51) {
            r->rate = static_cast<int32_t>(word12);
            if (byte9 == 0) m_wrap += 256;
            r->frameseq = byte9 + m_wrap;
        } else {
            r->rate = byte9;
            r->frameseq = static_cast<int32_t>(word12);
        }
        FillVideoInfo(r);
        break;
    }
    case 0x51: case 0x52:
        r->frametype = FS_FRAME_VIDEO;
        r->encodetype = 0;
        r->deinterlace = 2;
        r->framebodylen = frameLength - 20;
        r->rate = byte9;
        r->frameseq = static_cast<int32_t>(word12);
        break;
    case 0x62:
        r->frametype = FS_FRAME_VIDEO;
        r->encodetype = 4;
        if (!m_parser) break;
        // A picture may be spread over several frames of this kind, so bodies pile up until the
        // parser sees a picture in them. Until then the record is marked FS_VALID_TAIL_LENGTH,
        // which makes DeliverFrame drop it although BuildFrame returns true.
        if (r->framebodylen > 0) m_join62.Append(r->framebody, r->framebodylen);
        if (m_parser->HasPicture(m_join62.Data(), m_join62.Size())) {
            uint8_t* copy = m_copies.AddCopy(m_join62.Data(), m_join62.Size());
            if (!copy) {
                FS_LOG(FS_LOG_ERROR, kSource, "CLinkedBuffer.InsertBuffer failed!");
                return false;
            }
            r->framebody = copy;
            r->framebodylen = m_join62.Size();
            m_parser->ParseFrameInfo(copy, r->framebodylen, r);
            r->deinterlace = 2;
            r->rate = byte9;
            r->frameseq = static_cast<int32_t>(word12);
            FillVideoInfo(r);
            m_join62.Clear();
        } else {
            r->valid = FS_VALID_TAIL_LENGTH;
            if (m_join62.Size() > kMaxHeld) {
                FS_LOG(FS_LOG_WARN, kSource, "m_pBuffer62's size is more than 4MB, Clear!");
                m_join62.Clear();
            }
        }
        break;
    default: return false;
    }
    if (r->rate > 50) {
        FS_LOG(FS_LOG_WARN, kSource, "frame rate is more than 50, modify to 25.");
        r->rate = 25;
    }
    return true;
}

void CLiyuanStream::DeliverFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (r->valid == FS_VALID_TAIL_LENGTH || r->valid == FS_VALID_HEAD_DAMAGED) return;
    if (m_sink) m_sink->OnFrame(r, nullptr);
}

// Returns 16 if either argument is null. Otherwise it goes on at m_resume, an offset into the data
// held back by the previous call.
int CLiyuanStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return 16;
    m_sink = sink;
    m_copies.FreeAll();
    const int n = data->Size();
    if (n > kMaxHeld || m_resume > n) {
        if (n > kMaxHeld) FS_LOG(FS_LOG_ERROR, kSource, "logicData's size is more than 4MB, clear!");
        else FS_LOG(FS_LOG_ERROR, kSource, "nIndex is more than LogicData's size, something wrong in code!");
        m_resume = 0;
        m_open = false;
        return n > 0 ? data->SaveRemain(n - 1) : FS_OK;
    }
    // The held data begins at the open frame's head (or behind the last frame).
    int frameStart = 0;
    int behind = 0;
    int p = m_resume;
    bool waiting = false;
    while (p + 4 <= n) {
        const uint8_t* w = data->GetData(p, 4);
        if (!w) break;
        const uint32_t word = ReadBe32(w);
        if (word == kHead) {
            m_open = true;
            frameStart = p;
            const uint8_t* h = data->GetData(p, kHeader);
            if (!h) {
                waiting = true;
                break;
            }
            // The declared length is only a shortcut. A head at 100 with length 50 puts the tail
            // at 166, and the walk waits until 170 bytes are held. If the tail word is there, the
            // walk jumps to it. If not, it goes on byte by byte, and a further head word on the
            // way restarts the frame.
            const int64_t tail = static_cast<int64_t>(p) + kHeader + ReadLe32(h + 4);
            if (tail <= kMaxHeld) {
                if (tail + 4 > n) {
                    waiting = true;
                    break;
                }
                const uint8_t* t = data->GetData(static_cast<int>(tail), 4);
                if (t && ReadBe32(t) == kTail) {
                    p = static_cast<int>(tail);
                    continue;
                }
            }
            ++p;
            continue;
        }
        if (word == kTail && m_open) {
            FS_FRAME_RECORD r;
            FS_FRAME_EXT e;
            std::memset(&r, 0, sizeof r);
            std::memset(&e, 0, sizeof e);
            r.framedatalen = p + 4 - frameStart;
            if (BuildFrame(data, frameStart, &r, &e)) {
                const int64_t bodyOffset = r.framebody >= r.framedata ? r.framebody - r.framedata : 0;
                data->SetFramePos(frameStart + bodyOffset, frameStart);
                DeliverFrame(&r, &e);
            }
            m_open = false;
            p += 4;
            behind = p;
            continue;
        }
        ++p;
    }
    (void)waiting;
    // An open frame is kept from its head. Otherwise a few last bytes stay, since a marker may be
    // split between calls, but none before the end of the last frame. With n = 1000 and nothing
    // found, p stops at 997, hold is 994 and m_resume is 3, so the search goes on at the same
    // byte.
    const int hold = m_open ? frameStart : (behind > p - 3 ? behind : (p - 3 > 0 ? p - 3 : 0));
    m_resume = p - hold;
    if (hold >= n) {
        m_resume = 0;
        return data->ConsumeAll();
    }
    return data->SaveRemain(hold);
}

} // namespace FrameSift
} // namespace Tarvo
