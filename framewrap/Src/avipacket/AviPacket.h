// Writes video and audio frames as an AVI file: a RIFF 'AVI ' segment with a header
// list and idx1, continued past 1 GiB as OpenDML with 'AVIX' segments, standard indexes
// and super indexes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "avipacket/AviHdrlList.h"
#include "avipacket/AviSegment.h"
#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

class CAviPacket : public CPackage {
public:
    static constexpr uint64_t kSegmentSize = 1073741824;  // 1 GiB
    // A super index holds 62 entries, one per segment.
    static constexpr uint32_t kMaxSegments = CAviHdrlList::kSuperIndexEntries;

    CAviPacket(int32_t type, const FW_CREATE_PARAM* param);
    ~CAviPacket() override;

    int32_t Prepare() override { return 0; }
    int32_t Release() override { return 0; }
    int32_t WriteHeader(const FW_HEADER_INFO* info, int32_t reserved) override;
    int32_t InputData(FW_FRAME_INFO* frame, void* context) override;
    int32_t WriteTailer(int32_t a, int32_t b) override;
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;

    // The size past which a segment is closed (tests use small ones).
    void SetSegmentSize(uint64_t bytes) { m_segmentSize = bytes; }

private:
    static uint64_t Output(void* self, const uint8_t* data, uint32_t length, uint64_t position);
    int32_t WriteFrame(const FW_FRAME_INFO* frame);
    int32_t WriteAudio(const FW_FRAME_INFO* frame);
    int32_t WriteMpegAudio(const FW_FRAME_INFO* frame);
    int32_t WriteChunk(bool video, const uint8_t* data, uint32_t length, bool key);
    int32_t NextSegment();

    CAviHdrlList m_hdrl;
    std::unique_ptr<CAviSegment> m_first;
    std::unique_ptr<CAviSegment> m_avix;  // the open 'AVIX' segment, if any
    uint32_t m_segmentsClosed = 0;
    uint64_t m_nextSegment = 0;
    uint64_t m_segmentSize = kSegmentSize;
    bool m_headerWritten = false;
    bool m_full = false;  // the last segment the super indexes can hold is full
    bool m_finished = false;
    // A piece of output the callback did not take in full: the file is broken from there.
    // MPEG audio bytes of a frame that the last record cut: a program stream's packets
    // begin and end anywhere in the audio, while each chunk must hold whole frames.
    std::vector<uint8_t> m_mpegCarry;
};

}  // namespace FrameWrap
}  // namespace Tarvo
