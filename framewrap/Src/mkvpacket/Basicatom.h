// Base of the Matroska elements the muxer writes, with the EBML coding they share.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameWrap {

// What a TrackEntry says about its track.
struct MkvTrackInfo {
    uint32_t number = 0;       // 1 video, 2 audio
    bool video = true;
    char codecId[16] = {};
    uint32_t codecIdLength = 0;  // bytes written, the terminating zero included where it belongs
    const uint8_t* codecPrivate = nullptr;
    uint32_t codecPrivateLength = 0;
    uint32_t frameRate = 0;
    uint32_t width = 0, height = 0;
    double samplingFrequency = 0;
    uint32_t channels = 0;
    uint32_t bitDepth = 0;
};

// One SimpleBlock, and the cluster it opens when it is the first.
struct MkvBlock {
    uint32_t track = 1;
    int16_t timecode = 0;  // relative to the cluster
    uint8_t flags = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t clusterTimecode = 0;
};

class CBasicatom {
public:
    CBasicatom() = default;
    virtual ~CBasicatom() = default;
    CBasicatom(const CBasicatom&) = delete;
    CBasicatom& operator=(const CBasicatom&) = delete;

    virtual void SetTrackInfo(const MkvTrackInfo*) {}
    virtual void SetBlock(const MkvBlock*) {}
    virtual void AddWritten() {}
    // WriteId then WriteContent; bytes written.
    virtual uint32_t WriteElement(uint8_t* d);
    virtual uint64_t GetSize() const { return m_totalSize; }
    virtual uint32_t WriteId(uint8_t* d);
    virtual uint32_t WriteContent(uint8_t*) { return 0; }

    // ---- EBML coding
    // An element ID with its marker bits, 1 to 4 bytes.
    static uint32_t PutId(uint8_t* d, uint32_t id);
    // The 8-byte size form (0x01 and 7 big-endian bytes), used for every size patched later.
    static uint32_t PutSize8(uint8_t* d, uint64_t v);
    // The shortest size form, 1 to 8 bytes.
    static uint32_t PutSize(uint8_t* d, uint64_t v);
    static uint32_t SizeLength(uint64_t v);
    // An unsigned integer element of `bytes` bytes with a 1-byte size.
    static uint32_t PutUint(uint8_t* d, uint32_t id, uint64_t v, uint32_t bytes);
    // An unsigned integer element of the fewest bytes that hold v, and at least `min`.
    static uint32_t PutUintMin(uint8_t* d, uint32_t id, uint64_t v, uint32_t min);
    static uint32_t UintLength(uint64_t v, uint32_t min);
    static uint32_t PutBytes(uint8_t* d, uint32_t id, const void* p, uint32_t n);
    static uint32_t IdLength(uint32_t id);

protected:
    uint64_t m_contentSize = 0;
    uint64_t m_totalSize = 12;
    uint32_t m_lastWritten = 0;
};

}  // namespace FrameWrap
}  // namespace Tarvo
