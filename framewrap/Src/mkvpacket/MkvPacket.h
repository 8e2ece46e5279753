// Writes H.264 or MPEG-4 video and AAC audio as a Matroska file. The SeekHead and the
// Info/Tracks region have fixed sizes so that what is known only at the end (track
// entries, seek positions, cues, the segment size) is written in place by the tailer;
// clusters are appended as frames arrive and each cluster's size is patched per block.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mkvpacket/Clusters.h"
#include "mkvpacket/MetaseekBox.h"
#include "mkvpacket/SegInfo.h"
#include "mkvpacket/Tracks.h"
#include "tool/FWBuffer.h"
#include "tool/FWMutex.h"
#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

class CMkvPacket : public CPackage {
public:
    static constexpr uint32_t kBufferSize = 0x200000;
    static constexpr uint32_t kMaxClusters = 102400;
    static constexpr uint32_t kMaxCues = 102400;
    static constexpr uint32_t kParamSetMax = 255;
    // Room for the track entries in the 500 bytes of Info, Tracks and Void.
    static constexpr uint32_t kEntryRoom = 417;

    CMkvPacket(int32_t type, const FW_CREATE_PARAM* param);
    ~CMkvPacket() override;

    int32_t Prepare() override;
    int32_t Release() override { return 0; }
    int32_t WriteHeader(const FW_HEADER_INFO* info, int32_t reserved) override;
    int32_t InputData(FW_FRAME_INFO* frame, void* context) override;
    int32_t WriteTailer(int32_t a, int32_t b) override;
    int32_t GetBackup(FW_BACKUP_INFO*) override { return 0; }
    bool IsFrameSupported(const FW_FRAME_INFO* frame) override;
    int32_t GetPacketCapacityC(CapacityType type, const void** list, int32_t* count) override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) override;

private:
    struct CuePoint {
        uint64_t clusterPosition;  // absolute
        uint32_t time;
        uint64_t relativePosition;
    };

    int32_t WriteVideo(const FW_FRAME_INFO* frame);
    int32_t WriteAudio(const FW_FRAME_INFO* frame);
    int32_t WriteMpegAudio(const FW_FRAME_INFO* frame);
    // Annex B to length-prefixed NAL units in m_frame; keeps the SPS and PPS. False when
    // the frame holds no NAL unit.
    bool ConvertAvc(const FW_FRAME_INFO* frame);
    void KeepParameterSet(const uint8_t* nal, uint32_t length);
    uint32_t AvcConfig(uint8_t* out) const;
    // Opens a cluster (when asked) and appends one block; the cluster size is patched.
    int32_t WriteBlock(MkvBlock& block, bool newCluster);

    CFWMutex m_mutex;
    uint8_t* m_buffer = nullptr;
    uint64_t m_position = 0;
    bool m_headerWritten = false;

    std::unique_ptr<CClusters> m_clusters;
    std::unique_ptr<CMetaseekBox> m_seekHead;
    std::unique_ptr<CSegInfo> m_info;
    std::unique_ptr<CTracks> m_videoTrack, m_audioTrack, m_tracks;

    uint32_t m_currentTrack = 1;
    bool m_videoSet = false, m_audioSet = false;
    uint32_t m_videoEncode = 0, m_audioEncode = 0;
    uint32_t m_frameRate = 0;
    uint64_t m_videoFrames = 0, m_audioFrames = 0;
    uint64_t m_keyTime = 0;  // time of the latest video key frame, ms
    int64_t m_videoDelay = 0;  // composition offset of the first video frame, ms
    uint64_t m_audioBase = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_frameSamples = 1024;  // samples per audio frame

    uint64_t m_segmentSizePos = 0, m_segmentStart = 0, m_infoPos = 0, m_tracksPos = 0;
    uint64_t m_firstClusterPos = 0;

    // H.264 configuration
    bool m_configFixed = false;
    uint8_t m_profile = 0, m_compatibility = 0, m_level = 0;
    uint8_t m_sps[kParamSetMax], m_pps[kParamSetMax];
    uint32_t m_spsLength = 0, m_ppsLength = 0;
    // MPEG-4 configuration, and the codec private data of the tracks
    std::vector<uint8_t> m_mpeg4Config;
    uint8_t m_aacConfig[2] = {0, 0};
    MkvTrackInfo m_videoInfo, m_audioInfo;

    // clusters and cues
    uint64_t m_clusterCount = 0;
    uint64_t m_clusterPos = 0, m_clusterSizePos = 0;
    uint32_t m_clusterTimecode = 0;
    uint64_t m_clusterTotals = 0;  // closed and open clusters, headers included
    std::vector<CuePoint> m_cues;

    CFWBuffer m_frame;  // the converted video frame
    // A piece of output the callback did not take in full: the file is broken from there.
};

}  // namespace FrameWrap
}  // namespace Tarvo
