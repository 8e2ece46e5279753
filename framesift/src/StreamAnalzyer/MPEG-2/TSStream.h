// MPEG-2 transport stream analyzer: follows the PAT and every PMT it names, keeps one
// channel per elementary stream and delivers the channels' frames.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "StreamAnalzyer/MPEG-2/TsChnStream.h"
#include "StreamAnalzyer/MPEG-2/TsPidTable.h"
#include "Tools/FSTools.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Tarvo {
namespace FrameSift {

class CTSStream : public CStreamParseBase, public IFrameCallBack {
public:
    static constexpr int kPacketSize = 188;
    // Transport bytes kept without a delivered frame before the oldest are dropped.
    static constexpr int kMaxKeep = 0x500000;
    // Longest PSI section (section_length limit of ISO/IEC 13818-1 plus its 3-byte head).
    static constexpr int kMaxSection = 1024;

    CTSStream() = default;
    ~CTSStream() override;

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return 12; }
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;

    bool IsFrameHead(uint32_t window) override;
    bool BuildFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override { return true; }
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    bool IsNextFrameHead(uint32_t window) override { return (window >> 24) == 0x47; }
    void BeginParse() override { m_copies.FreeAll(); }
    void DeliverFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;

    int OnFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;

    int AddStream(int program, int pid, int mediaType, int encodeType, int streamIndex);
    static int GetEncodeType(int streamType, int* mediaType, int* encodeType);
    int ClearStreamMap();
    // Forgets everything learnt from the stream so far (tables, channels, continuity,
    // positions), for a parse that starts over.
    void ResetTables();
    int ProgramCount() const { return static_cast<int>(m_patMap.size()); }

    // File mode: every packet's absolute position is recorded, so that the sink can ask,
    // while a frame is being delivered, which packets carry it.
    void SetRecordRanges(bool on) { m_recordRanges = on; }
    // The table packets (PAT, PMT) seen since the last call, followed by the packets of
    // the frame being delivered; the table list is emptied. Returns how many of them are
    // table packets.
    size_t TakeFrameRanges(std::vector<CTsChnStream::PacketRange>& out);
    // PID of the packet handed on last (of the channel being flushed).
    int CurrentPid() const { return m_currentPid; }

private:
    struct ProgramInfo {
        uint16_t pmtPid = 0;
        uint16_t program = 0;
        int videoCount = 0;
        int audioCount = 0;
    };
    struct Section {
        std::vector<uint8_t> bytes;
        bool collecting = false;
    };
    // The packet scan of one call, without the remainder step.
    void ScanPackets(CLogicData* data, IFrameCallBack* sink);
    void Dispatch(const uint8_t* packet);
    // Collects a PSI section over packets; true with the whole section in `out`.
    bool CollectSection(int pid, const uint8_t* packet, std::vector<uint8_t>& out);
    int ParsePAT(const uint8_t* section, int length);
    int ParsePMT(int pid, const uint8_t* section, int length);
    int SetIndexInLogicData();

    bool m_patSeen = false;
    std::map<int, int> m_patMap;
    std::map<int, ProgramInfo> m_programMap;
    std::map<int, CTsChnStream*> m_channels;
    FSDateTime m_dateTime;
    CFrameRateStat m_rate;
    CFSDataList m_copies;
    // Per PID: the last continuity_counter, the channel, whether the PAT names it.
    CTsPidTable m_pids;
    std::map<int, Section> m_sections;
    uint16_t m_currentPid = 0;
    CLogicData* m_data = nullptr;
    int m_firstPacket = -1;
    int m_lastPacket = -1;
    int m_lastEnd = -1;
    int64_t m_nextPos = 0;
    bool m_recordRanges = false;
    int64_t m_packetPos = -1;  // absolute position of the packet being dispatched
    std::vector<CTsChnStream::PacketRange> m_tableRanges;
    // Logical position of each channel's last packet (-1 none), for the flush.
    std::map<int, int> m_lastOfChannel;
    bool m_flushing = false;
};

} // namespace FrameSift
} // namespace Tarvo
