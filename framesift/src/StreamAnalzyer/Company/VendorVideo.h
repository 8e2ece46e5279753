// Shared pieces of the other vendors' stream analyzers: the field readers, the
// codec choice on the first video frame, the key-frame fill and the frame counters.
#pragma once

#include <cstdint>
#include <cstring>

#include "ESParse/ESParser.h"
#include "Tools/FSFrameInfo.h"
#include "Tools/LogicData.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "utils/ByteOrder.h"

namespace Tarvo {
namespace FrameSift {

// No frame of these formats is longer; a header that says more is damaged.
constexpr int kMaxVendorFrame = 20971520;

// Field readers of the foundation's byte order header.
using Tarvo::Utils::ReadBe16;
using Tarvo::Utils::ReadBe32;
using Tarvo::Utils::ReadLe16;
using Tarvo::Utils::ReadLe32;
constexpr uint32_t VMagic(const char (&s)[5])
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint8_t>(s[3]);
}
// A 32-bit window of four bytes (the first in the top bits).
inline uint32_t VWindow(const uint8_t* p) { return ReadBe32(p); }

// Makes `r` a 4-byte (or `length`-byte) record of damaged data: the base scan then delivers
// the bytes up to the next head as one record with valid 2.
inline void MakeSkipRecord(FS_FRAME_RECORD* r, int length = 4)
{
    r->framedata = r->framebody = nullptr;
    r->framebodylen = 0;
    r->framedatalen = length;
    r->valid = FS_VALID_HEAD_DAMAGED;
}

// Where the search for the end of a frame stopped for want of bytes, so that the next
// input continues it instead of scanning the frame again from its head.
struct FrameSearch {
    int64_t head = -1;  // stream position of the frame searched, -1 none
    int64_t upTo = 0;   // stream position the search reached
    // First index whose window is still to be examined for the frame at `start`.
    int Resume(CLogicData* d, int start, int from) const
    {
        if (d->Base() + start != head) return from;
        const int64_t r = upTo - d->Base();
        return (r > from && r <= d->Size()) ? static_cast<int>(r) : from;
    }
    void Stop(CLogicData* d, int start, int reached)
    {
        head = d->Base() + start;
        upTo = d->Base() + reached;
    }
    void Done() { head = -1; }
};

class CVendorVideo {
public:
    CVendorVideo();
    virtual ~CVendorVideo();
    CVendorVideo(const CVendorVideo&) = delete;
    CVendorVideo& operator=(const CVendorVideo&) = delete;

protected:
    // Picks the codec from the payload of the first video frame that names one (MPEG-4 or
    // H.264, H.265 too when `allowH265`), then fixes it; every later video frame gets that
    // encode type and is read by the parser.
    void ChooseCodec(FS_FRAME_RECORD* r, bool allowH265 = false);
    // Sets the parser for a codec the format names itself (encode type 1, 2, 4 or 12).
    void UseCodec(int encodeType);
    // Runs the parser (when there is one) over the payload.
    void ParseVideo(FS_FRAME_RECORD* r);
    // An I frame is saved; any other video frame takes codec, rate, size and interlace
    // from the saved one.
    void KeyFrameFill(FS_FRAME_RECORD* r);
    // The common end of a video frame: counter, codec choice, progressive flag, key-frame fill.
    void FinishVideoFrame(FS_FRAME_RECORD* r, bool allowH265 = false);
    int32_t NextVideoSeq() { return m_videoSeq++; }
    int32_t NextAudioSeq() { return m_audioSeq++; }

    CESParser* m_parser = nullptr;
    int32_t m_codec = 0;
    FS_FRAME_RECORD m_savedI;
    int32_t m_videoSeq = 1;
    int32_t m_audioSeq = 1;
};

// The after-frame check: unless the 4 bytes behind the frame are missing or begin the
// next frame, the frame becomes a skip record.
void AfterFrameCheck(CStreamParseBase* self, CLogicData* data, int start, FS_FRAME_RECORD* r);
// The whole frame of `length` bytes at `start`, or null (not yet all buffered).
inline uint8_t* FrameBytes(CLogicData* data, int start, int64_t length)
{
    if (length < 1 || length > kMaxVendorFrame) return nullptr;
    return data->GetData(start, static_cast<int>(length));
}

// Whether the Annex B bytes hold a slice of a coded picture (H.264).
bool VendorHasSlice(CESParser* h264, const uint8_t* p, int n);

} // namespace FrameSift
} // namespace Tarvo
