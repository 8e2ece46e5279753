// Program stream demultiplexer of the HIK PS analyzer: takes whole recorded frames (or
// pieces of a stream), collects the elementary-stream bytes of each frame and fills a
// frame record from the pack header, the PES headers and the HIK descriptors of the map.
#pragma once

#include <cstdint>
#include <vector>

#include "ESParse/H264ESParser.h"
#include "Tools/FSFrameInfo.h"

namespace Tarvo {
namespace FrameSift {

class CHikPsStream;

class CMPEG2PSDemux {
public:
    static constexpr uint32_t kErrKind = 0x80000001;
    static constexpr uint32_t kErrArg = 0x80000003;
    static constexpr uint32_t kErrOutsideGroup = 0x80000004;
    static constexpr uint32_t kErrFull = 0x80000005;
    static constexpr int kInputSize = 0xA00000;
    static constexpr int kFrameSize = 0x200000;

    CMPEG2PSDemux();
    ~CMPEG2PSDemux();
    CMPEG2PSDemux(const CMPEG2PSDemux&) = delete;
    CMPEG2PSDemux& operator=(const CMPEG2PSDemux&) = delete;

    int SetOwner(CHikPsStream* owner);
    int AllocBuffers();
    uint32_t SetMediaHeader(const uint8_t* header);
    void Reset();
    // Mode 1: each call's bytes are one complete frame.
    uint32_t InputData(int mode, const uint8_t* data, int length);

    struct Unit {
        int kind = -1;  // 1 pack, 3 map, 0 video PES of priority 0, 4 audio, 5 private
        uint32_t scr = 0;
        int scrambling = 0;
        uint32_t pts = 0;  // 45 kHz
        bool mapSeen = false;
        int videoType = 0, audioType = 0, privateType = 0;
        int flags = 0;
        int streamBits = 0;
        uint32_t device[4] = {0, 0, 0, 0};
        uint16_t videoWord = 0;
        int vYear = 0, vMonth = 0, vDay = 0;
        uint32_t frameNumber = 0;
        int width = 0, height = 0, interlace = 0, twoBits = 0, field3 = 0, bits3 = 0, flag1 = 0;
        uint32_t timeInfo = 0;
        int top3 = 0;
        int clipPresent = 0, clipValue16 = 0, clipValue14 = 0, clipWidth = 0, clipHeight = 0;
        int aFormat = 0, aFlag = 0;
        uint32_t aRate = 0, aBitRate = 0;
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    };
    const Unit& Current() const { return m_cur; }

private:
    enum { kNeed = 0, kBad = -1 };
    int ParsePack(const uint8_t* p, int avail);
    int ParseMap(const uint8_t* p, int avail);
    int ParsePES(const uint8_t* p, int avail, uint32_t* error);
    bool WalkDescriptors(const uint8_t* p, int length);
    void ReadDescriptor(int tag, const uint8_t* d, int total);
    void SearchPack();
    void AdvanceTime();
    uint32_t Deliver(const Unit& u);

    CHikPsStream* m_owner = nullptr;
    CH264ESParser* m_h264 = nullptr;
    FS_FRAME_RECORD m_record;
    int m_detectedVideo = 0;
    std::vector<uint8_t> m_in;
    std::vector<uint8_t> m_frame;
    bool m_allocated = false;
    int m_readPos = 0, m_inLen = 0, m_frameLen = 0;
    Unit m_cur, m_saved;
    bool m_pending = false;
    int m_bNumber = 0;
    uint32_t m_lastPts = 0;
    uint8_t m_media[40];
    int m_mode = 0;
};

} // namespace FrameSift
} // namespace Tarvo
