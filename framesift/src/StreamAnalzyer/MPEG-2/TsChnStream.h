// One elementary stream (PID) of a transport stream: collects its PES payloads and cuts
// them into frames.
#pragma once

#include <cstdint>
#include <vector>

#include "ESParse/ESParser.h"
#include "Tools/FSBuffer.h"
#include "Tools/FSTools.h"
#include "StreamAnalzyer/PSVideoBuilder.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "StreamAnalzyer/TimestampGuard.h"

namespace Tarvo {
namespace FrameSift {

class CTsChnStream : public CFrameHelper {
public:
    // First and last byte of a run of packets, as absolute stream (file) offsets.
    struct PacketRange {
        int64_t first;
        int64_t last;
    };
    // A frame's payload that grows past this without being accepted is dropped.
    static constexpr int kMaxPayload = 8 * 1024 * 1024;
    // Packet runs of one frame kept at most (a frame's payload limit in scattered packets).
    static constexpr size_t kMaxRanges = kMaxPayload / 184;

    CTsChnStream(int program, int pid, int streamIndex);
    ~CTsChnStream() override;
    CTsChnStream(const CTsChnStream&) = delete;
    CTsChnStream& operator=(const CTsChnStream&) = delete;

    void SetStreamInfo(int mediaType, int encodeType, IFrameCallBack* sink);
    void Update(int mediaType, int encodeType);
    int InputTsPacket(int pid, const uint8_t* packet, int length, const FSDateTime& dt, int64_t first = -1,
                      int64_t last = -1);
    void BuildTimedFrame(int rate, int timestamp, const FSDateTime& dt);
    void BuildFrame();
    // True when BuildFrame would deliver a frame.
    bool HasPendingFrame() const
    {
        return m_payload.Size() > 0 && (m_mediaType == FS_FRAME_VIDEO || m_mediaType == FS_FRAME_AUDIO);
    }
    const std::vector<PacketRange>& GetFrameList() const { return m_ranges; }
    void ClearFrameList() { m_ranges.clear(); }
    void AddPacketRange(int64_t first, int64_t last);

    int MediaType() const { return m_mediaType; }
    int EncodeType() const { return m_encodeType; }
    int Pid() const { return m_pid; }
    int Program() const { return m_program; }
    int StreamIndex() const { return m_streamIndex; }

private:
    void CreateParser();
    void FillAudio(FS_FRAME_RECORD& r);
    void Deliver(FS_FRAME_RECORD& r);
    void SetDecodingTime(FS_FRAME_RECORD& r) const;

    bool m_started = false;
    bool m_discontinuity = false;
    uint16_t m_pid;
    int32_t m_streamIndex;
    uint16_t m_program;
    int32_t m_frameRate = 0;
    int32_t m_expectedCounter = 0;
    int32_t m_mediaType = 0;
    int32_t m_encodeType = 0;
    FS_PES_HEADER m_currentPes;
    FS_PES_HEADER m_scratchPes;
    CFSBuffer m_payload;
    CESParser* m_parser = nullptr;
    IFrameCallBack* m_sink = nullptr;
    int32_t m_parserFlags = 0;
    bool m_frameStart = false;
    bool m_parameterSets = false;
    bool m_iSeen = false;
    std::vector<PacketRange> m_ranges;
    FS_FRAME_RECORD m_mpegAudio{};  // the last MPEG audio header read
    bool m_pesSeen = false;               // a PES header dated the payload
    CTimestampGuard m_guard{450, 90000};  // PTS of the frame starts (90 kHz: 5 ms, 1 s)
};

} // namespace FrameSift
} // namespace Tarvo
