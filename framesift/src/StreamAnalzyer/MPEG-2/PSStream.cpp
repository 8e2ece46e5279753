/*
 * Cuts a program stream into packs and passes the packets of each pack on to map, audio and video
 * handling. ParseData finds a pack start, WalkPack looks for the next one by stepping over whole
 * packets, and the finished pack goes through OnFrame to ParsePackContent. A pack is complete only
 * when the start of the next one is seen, so the last pack waits until FlushData supplies an
 * artificial one. Offsets into the logical data are shifted whenever ParseData drops consumed
 * bytes, while m_packPos and the recorded ranges count from the start of the stream.
 */
#include "StreamAnalzyer/MPEG-2/PSStreamShared.h"

namespace Tarvo {
namespace FrameSift {

CPSStream::CPSStream()
{
    // This object is the builder's sink, so OnFrame receives both whole packs (streamtype 7) and
    // built video frames (streamtype 11) and tells them apart by that type.
    m_builder.SetFrameSink(this);
    m_builder.SetBlockPool(&m_copies);
}
CPSStream::~CPSStream() = default;

bool CPSStream::IsFrameHead(uint32_t window)
{
    if (window != KLES::kPackStartCode) return false;
    m_headWord = window;
    return true;
}

bool CPSStream::BuildFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) { return false; }

bool CPSStream::SetParam(const char* name, int64_t value)
{
    if (!name) return false;
    if (std::strcmp(name, "drop_frames_before_i") == 0) {
        m_dropBeforeI = value != 0;
        return true;
    }
    if (std::strcmp(name, "auto_detect_video_encode_type") == 0) {
        m_autoDetect = value != 0;
        return true;
    }
    if (std::strcmp(name, "drop_frames_before_ps_map") == 0) {
        m_dropBeforeMap = value != 0;
        return false;
    }
    return false;
}

// Appends the payloads of the accepted packets to `out`, which is not cleared first. System
// headers, maps and padding are stepped over whole; bytes of other kinds are scanned one by one.
int CPSStream::SkipPSHeaders(const uint8_t* d, int length, std::vector<uint8_t>& out)
{
    if (!d || length < 7) return -1;
    uint32_t window = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i) {
        window = (window << 8) | d[i];
        const int s = i - 3;
        if (s < 0) continue;
        const uint32_t id = window;
        if (id == 0x1BB || id == 0x1BC || id == 0x1BE) {
            if (length - s < 6) break;
            // The loop's ++i completes the step. With s = 0 and a length field of 4, i becomes 9
            // and the next byte read is 10, the first behind the packet. Resetting the window
            // keeps bytes from before the jump from forming a start code with those after it.
            i = s + 6 + BE16(d + s + 4) - 1;
            window = 0xFFFFFFFFu;
        } else if (id == 0x1BD || id == 0x1BF || id == 0x1C0 || id == 0x1E0) {
            if (length - s < 6) break;
            const uint8_t* payload = nullptr;
            int payloadLength = 0;
            const int total = GetPESPayload(d + s, length - s, &payload, &payloadLength);
            if (payload && payloadLength > 0) out.insert(out.end(), payload, payload + payloadLength);
            i = s + total - 1;
            window = 0xFFFFFFFFu;
        }
    }
    return 0;
}

namespace {
// Reads single bytes of the logical stream through the piece of storage that holds the
// last one read, so that most reads cost no call.
class CByteCursor {
public:
    explicit CByteCursor(const CLogicData* data) : m_data(data) {}
    uint8_t At(int pos)
    {
        // Both bounds start at 0, so the first read always fetches a piece. WalkPack makes a new
        // cursor on each call, so no cached pointer lives on until ParseData moves the remaining
        // data.
        if (pos < m_first || pos >= m_end) {
            const int n = m_data->Span(pos, &m_bytes);
            if (n <= 0) return 0;
            m_first = pos;
            m_end = pos + n;
        }
        return m_bytes[pos - m_first];
    }

private:
    const CLogicData* m_data;
    const uint8_t* m_bytes = nullptr;
    int m_first = 0;
    int m_end = 0;
};
} // namespace

// Returns true with the offset of the next pack start, which is also the exclusive end of this
// pack. False means more data is needed; m_packWalk then holds the progress relative to
// m_packStart, so the next call goes on from there even after the data has been shifted.
bool CPSStream::WalkPack(int* packEnd)
{
    const int n = m_data->Size();
    const int start = m_packStart;
    CByteCursor b(m_data);
    if (m_packWalk == 0) {
        if (start + 13 >= n) return false;
        const int headerLength = PackHeaderLength(b.At(start + 4), b.At(start + 13));
        if (start + headerLength > n) return false;
        if (start + headerLength + 4 <= n) {
            const uint8_t* next = m_data->GetData(start + headerLength, 4);
            if (next && !IsValidStreamId(BE32(next)))
                FS_LOG(FS_LOG_ERROR, kSource, "After PS Header is not a Valid ID, MAYBE some wrong in data.");
        }
        m_packWalk = headerLength;
    }
    int q = start + m_packWalk;
    while (q + 4 <= n) {
        if (b.At(q + 2) != 1 || b.At(q + 1) != 0 || b.At(q) != 0) {
            // The next start code with its stream id byte present.
            const int code = m_data->FindStartCode(q, n - 1);
            if (code < 0) {
                // The last three bytes may be the beginning of a start code whose id has not
                // arrived yet, so the next call looks at them again.
                q = n - 3;
                break;
            }
            q = code;
        }
        const uint32_t code = 0x100u | b.At(q + 3);
        if (code == KLES::kPackStartCode) {
            *packEnd = q;
            return true;
        }
        // Codes below 0x1BB have no length field to step by, so the search moves on by one byte.
        if (code < 0x1BB) {
            ++q;
            continue;
        }
        const bool systemKind = code == 0x1BB || code == 0x1BC;
        if (q + 6 > n) break;
        const int total = 6 + ((b.At(q + 4) << 8) | b.At(q + 5));
        if (q + total > n) break;
        // A PES is stepped over only once the four bytes behind it can confirm its length. System
        // headers and maps are believed without that, and what follows them is examined on the
        // next call.
        if (q + total + 4 > n) {
            if (!systemKind) break;
            q += total;
            continue;
        }
        const uint32_t next = (static_cast<uint32_t>(b.At(q + total)) << 24) | (b.At(q + total + 1) << 16) |
                              (b.At(q + total + 2) << 8) | b.At(q + total + 3);
        if (!IsValidStreamId(next)) {
            FS_LOG(FS_LOG_ERROR, kSource,
                   "After PES(or System header) is not a Valid ID, MAYBE some wrong in data.");
            // No valid id follows, so the PES length is not believed: only its first 6 bytes are
            // skipped and the next start code is searched for inside it. A false length of 2000
            // thus cannot hide a pack start 300 bytes in.
            q += systemKind ? total : 6;
            continue;
        }
        q += total;
    }
    m_packWalk = q - start;
    return false;
}

int CPSStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    m_data = data;
    BeginParse();
    const int n = data->Size();
    for (;;) {
        if (m_packStart < 0) {
            // Look for the next pack start.
            int found = -1;
            // Other start codes are passed over, so data before the first pack start yields
            // nothing.
            for (int i = data->FindStartCode(m_scanResume, n - 1); i >= 0; i = data->FindStartCode(i + 1, n - 1)) {
                if (data->GetByte(i + 3) == 0xBA) {
                    found = i;
                    break;
                }
            }
            if (found < 0) {
                m_scanResume = n > 3 ? n - 3 : 0;
                break;
            }
            m_headWord = KLES::kPackStartCode;
            m_packStart = found;
            m_packWalk = 0;
        }
        int packEnd = 0;
        if (!WalkPack(&packEnd)) break;
        // The range holds an inclusive end, hence packEnd - 1, and the stream position of the pack
        // beside its buffer offsets.
        m_pending.push_back({m_packStart, packEnd - 1, data->Base() + m_packStart});
        const int length = packEnd - m_packStart;
        const uint8_t* pack = data->GetData(m_packStart, length);
        if (pack) {
            FS_FRAME_RECORD r{};
            r.streamtype = 7;
            r.framedata = r.framebody = const_cast<uint8_t*>(pack);
            r.framedatalen = r.framebodylen = length;
            m_packPos = data->Base() + m_packStart;
            // Not spent means that no packet has yet claimed the pack header for its range.
            m_packSpent = false;
            OnFrame(&r, nullptr);
        }
        m_packStart = packEnd;
        m_packWalk = 0;
        m_scanResume = packEnd;
    }

    // Keep the packs not yet delivered in a frame and the pack being walked.
    int keep = n > 3 ? n - 3 : 0;
    // The earliest offset still needed wins: the open pack or the scan position, and then the
    // oldest pending pack.
    if (m_packStart >= 0) keep = m_packStart;
    else if (m_scanResume < keep) keep = m_scanResume;
    if (!m_pending.empty() && m_pending.front().start < keep) keep = m_pending.front().start;
    // Too much is held back. The pending packs are dropped first, and the open pack only if it
    // exceeds the limit by itself.
    if (n - keep > kMaxKeep) {
        FS_LOG(FS_LOG_ERROR, kSource, "LogicData Length is more than 5M.");
        m_pending.clear();
        if (m_packStart >= 0 && n - m_packStart > kMaxKeep) {
            // A pack that never ends: give it up and look for the next one.
            m_packStart = -1;
            m_packWalk = 0;
        }
        keep = m_packStart >= 0 ? m_packStart : (n > 3 ? n - 3 : 0);
        if (m_packStart < 0) m_scanResume = keep;
    }
    int rc = FS_OK;
    if (keep < n) {
        rc = data->SaveRemain(keep);
    } else {
        keep = n;
    }
    // Byte `keep` is now at offset 0, so each stored offset moves down by the same amount. With
    // keep = 1000, a pack at 1200 is afterwards at 200.
    for (auto& r : m_pending) {
        r.start -= keep;
        r.end -= keep;
    }
    // The pending ranges become one from the first start to the last end, so the list does not
    // grow from call to call. 0-99 and 100-249 become 0-249.
    if (m_pending.size() > 1) {
        const PackRange merged{m_pending.front().start, m_pending.back().end, m_pending.front().at};
        m_pending.assign(1, merged);
    }
    if (m_packStart >= 0) m_packStart -= keep;
    m_scanResume -= keep;
    // With a pack open, the scan position may lie before the kept data and would turn negative.
    if (m_scanResume < 0) m_scanResume = 0;
    return rc;
}

int CPSStream::FlushData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    // This pack start closes the last pack, and its four bytes also serve WalkPack as the valid id
    // it wants to see behind the last PES.
    static const uint8_t kTail[4] = {0x00, 0x00, 0x01, 0xBA};
    data->SetInputData(kTail, 4);
    ParseData(data, sink);
    for (auto& j : m_judged)
        if (j) j->analyzer->FlushData(&j->data, j.get());
    // The order matters: the last pack has been parsed by now, so the builder already holds its
    // video data when it is told to finish the frame.
    m_prevPts = m_curPts;
    if (m_videoEncodeType <= 36) {
        m_frameDts = m_curDts;
        m_frameDtsValid = m_curDtsValid;  // set by mapped streams only
        m_builder.BuildVideoFrame();
        // The DTS is marked valid only around BuildVideoFrame, so it does not stick to a later
        // frame.
        m_frameDtsValid = false;
    }
    return FS_OK;
}

int CPSStream::OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (!r) return 0;
    if (r->streamtype == 7) {
        ParsePackContent(r->framedata, r->framedatalen);
    } else if (r->streamtype == 11) {
        CompleteVideoFrame(r, true);
    }
    return 0;
}

void CPSStream::ParsePackContent(const uint8_t* pack, int length)
{
    // The header length is taken from bytes 4 and 13, so 14 bytes must be there.
    if (!pack || length < 14) return;
    m_mpeg1 = IsMpeg1Pack(pack[4]);
    int q = PackHeaderLength(pack[4], pack[13]);
    while (q + 4 <= length) {
        if (pack[q + 2] > 1) {
            q += 3;
            continue;
        }
        if (!(pack[q] == 0 && pack[q + 1] == 0 && pack[q + 2] == 1)) {
            ++q;
            continue;
        }
        const uint32_t code = 0x100u | pack[q + 3];
        const uint8_t* p = pack + q;
        const int left = length - q;
        int used;
        if (code == KLES::kProgramStreamMapStartCode) {
            used = ParsePSMapTable(p, left);
            m_privateSubtype = 0;
            m_mapSeen = true;
        } else if (ClassifyAudio(code)) {
            if (m_recordRanges) {
                const int64_t pes = m_packPos + q;
                int size = left >= 6 ? 6 + ((p[4] << 8) | p[5]) : left;
                if (size > left) size = left;
                // The first packet to claim the pack also takes the pack header and whatever lies
                // before it. In a pack at 1000, a PES at offset 14 gets a range from 1000; a later
                // PES in that pack starts at its own first byte.
                m_frameRanges.assign(1, PESRange{m_packSpent ? pes : m_packPos, pes, pes + size - 1});
                m_packSpent = true;
            }
            used = BuildAndCallBackAudioFrame(p, left);
            m_frameRanges.clear();
        } else if (ClassifyVideo(code) && PlaybackBuild() && ShortVideoPES(p, left)) {
            // The playback build skips a video PES too short to carry a picture.
            FS_LOG(FS_LOG_WARN, kSource, "PES Video must more than %d bytes, actual:%d.", 16,
                   6 + ((p[4] << 8) | p[5]));
            // Only the start code is skipped, so the scan goes on inside the short packet.
            used = 4;
        } else if (ClassifyVideo(code)) {
            const int64_t pes = m_packPos + q;
            const int64_t first = m_packSpent ? pes : m_packPos;
            if (m_recordRanges) {
                const int whole = left >= 6 ? 6 + ((p[4] << 8) | p[5]) : left;
                // Set before VideoPES runs, so that code called from there can already read the
                // range of the current packet.
                m_currentPES = {first, pes, pes + (whole < left ? whole : left) - 1};
            }
            used = VideoPES(p, left);
            if (m_recordRanges) {
                m_packSpent = true;
                const int size = used < left ? used : left;
                // A frame that never ends would grow the list without end.
                if (m_pendingVideo.size() >= 0x10000) m_pendingVideo.clear();
                // Added only after VideoPES has returned, and with the size it really consumed,
                // which may differ from the declared length used for m_currentPES.
                if (size > 0) m_pendingVideo.push_back({first, pes, pes + size - 1});
            }
        } else if (code == 0x1BB || CPESParser::IsPESStartCode(code)) {
            // The system header needs its own test because IsPESStartCode begins at 0x1BC. A
            // packet that does not fit gives 4, and the scan goes on behind its start code.
            used = CPESParser::GetPESLength(p, left);
        } else {
            used = 1;
        }
        // A handler that reports 0 or less still moves the scan by one byte, so the loop ends.
        q += used > 0 ? used : 1;
    }
}

} // namespace FrameSift
} // namespace Tarvo
