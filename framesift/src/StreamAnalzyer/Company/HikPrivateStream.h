// HIK private streams: an optional 40-byte media header, then groups of a 48-byte group
// header and a counted run of blocks (video, audio, private data), one frame per block.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/Company/VendorVideo.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

constexpr int kHikMediaHeaderSize = 40;
constexpr int kHikGroupHeaderSize = 48;
constexpr int kHikBlockHeaderSize = 20;

// Picture size of a size code; `media4` is a "4HKH"/"4MSH" media header (its word at 18
// says PAL or NTSC) or null. A code needs that header; any other value is width (low 16
// bits) and height (high 16 bits). Without a header only such values are split.
bool GetHikPictureSize(uint32_t code, const uint8_t* media4, int32_t* width, int32_t* height);
// 48 bytes of a group header: the word at 0 is 1, class and block count agree, the kind is
// known, and for class 0x1000 the picture size can be decoded.
bool IsHikPrivateHeader(const uint8_t* header, int32_t* width, int32_t* height, const uint8_t* media4);
// 20 bytes of a block header: (type & 0xFF00) | 1 when type and size are acceptable, else 0.
int CheckHikBlockType(const uint8_t* block, int32_t width, int32_t height);
// Encode type of a HIK audio codec code; `bitspersec` gets the rate the code implies (or 0).
int HikAudioEncodeType(int code, int32_t* bitspersec);

class CHikPrivateStream : public CStreamParseBase, public CFrameHelper {
public:
    CHikPrivateStream();
    ~CHikPrivateStream() override;

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 144; }
    bool IsFrameHead(uint32_t window) override { return window == 0x01000000; }
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    bool IsNextFrameHead(uint32_t) override { return true; }
    void DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    // Reads a whole video block (optionally behind a group header) handed over by another
    // analyzer; fills the video fields, delivers nothing. 0, or 6.
    virtual int ParseOneFrame(const void* callerRecord, FS_FRAME_RECORD* record);

    // A group whose blocks spread over more than this is given up.
    static constexpr int kMaxGroup = 16 * 1024 * 1024;

private:
    int Parse(CLogicData* data, IFrameCallBack* sink, bool final);
    void ReadMediaHeader(const uint8_t* h);
    bool IsGroupAt(CLogicData* data, int p, int n);

    uint8_t m_media4[kHikMediaHeaderSize];   // "4HKH"/"4MSH" form (zeros until seen)
    uint8_t m_mediaI[kHikMediaHeaderSize];   // "IMKH" form
    uint8_t m_group[kHikGroupHeaderSize];
    bool m_mediaSeen = false;
    int32_t m_width = 0, m_height = 0;
    int32_t m_videoType = 129;
    int32_t m_audioType = 0;
    int32_t m_channels = 0, m_bits = 0, m_sampleRate = 0, m_bitRate = 0;
    int32_t m_videoSeq = 1, m_audioSeq = 1;
    // Where the walk over a group's blocks waited for bytes (stream positions).
    int64_t m_walkGroup = -1;
    int64_t m_walkQ = 0;
    int m_walkCounted = 0;
};

} // namespace FrameSift
} // namespace Tarvo
