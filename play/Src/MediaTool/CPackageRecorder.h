// Records through the stream packager: MP4, TS, PS, KLAV and packaged ASF. Compressed
// video goes in as it is where the type keeps it, else it is re-encoded to MPEG-4 from
// the decoded picture; audio goes in as it is or re-encoded to AAC from the decoded PCM.
#pragma once

#include "Common/CCheckFrame.h"
#include "MediaTool/IDataRecorder.h"
#include "SF_Platform/CSFFile.h"
#include "SF_Platform/CSFMutex.h"
#include "framewrap/FrameWrapAPI.h"

#include <memory>
#include <vector>

namespace klplay {

class CVisualCoder;

class CPackageRecorder : public IDataRecorder {
public:
    CPackageRecorder();
    ~CPackageRecorder() override;

    int Open(uint32_t type, const char* path, const uint64_t* sizeLimit, IRecordEventListener* listener) override;
    int Close() override;
    // The frame's length, -1 for a rejected frame or a stopped recording, 0 for frames
    // that are not recorded.
    int Write(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, const SF_AUDIO_PCM* pcm) override;
    int SetInt32(int, int) override { return 1; }

    // The packaging type of a record type (255 for none).
    static uint32_t MapPackageType(uint32_t type);
    // Whether video of this record type and encode type is re-encoded.
    static bool ReEncodesVideo(uint32_t type, int encodeType);
    // The next ADTS frame (sync 0xFFF1 or 0xFFF9, length at least 7) at or after *pos:
    // 1 with *pos and *length set, 0 when there is none, -1 when it runs past `size`.
    static int NextAdtsFrame(const uint8_t* data, size_t size, size_t* pos, size_t* length);

protected:
    static void DataCallback(FW_PACKET_INFO* info, void* user);
    void OnPacket(const FW_PACKET_INFO* info);
    int OpenPackager(uint32_t packageType, const char* path, FW_ALLOC_FUNC alloc, FW_FREE_FUNC release);
    void ClosePackager();
    // The first frame of a two-channel stream decides the channel kept; false for another.
    bool KeepAudioChannel(const SF_FRAME_INFO* frame);
    // Key-frame parameter changes; -1 when the listener stops the recording.
    int CheckParameters(const SF_FRAME_INFO* frame);
    int InputFrame(FW_FRAME_INFO* info);
    // Packs the compressed frame; `stamped` carries time stamp and frame number.
    void PackageVideo(const SF_FRAME_INFO* frame, bool stamped, bool mapSubtype);
    // MPEG-4 from the decoded picture: the encoded length, 0 when nothing was packed.
    int EncodePicture(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, bool mapSubtype);
    int WriteAudio(const SF_FRAME_INFO* frame, const SF_AUDIO_PCM* pcm);

    CSFFile m_file;
    FW_HANDLE m_hPackager = nullptr;
    CSFMutex m_mutex;
    int m_bStarted = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    uint32_t m_nLastVideoFrame = 0;
    int m_nFrameRate = 0;
    IRecordEventListener* m_pListener = nullptr;
    CCheckFrame m_check;
    uint8_t m_nAudioChannel = 0;
    uint8_t m_bAudioChosen = 0;
    void* m_hAac = nullptr;
    std::vector<uint8_t> m_aacOut;
    std::unique_ptr<CVisualCoder> m_pEncoder;
    uint32_t m_nType = 255;
    int64_t m_nLastAudioFrame = 0;
    std::vector<uint8_t> m_picture;
    int m_nPictureWidth = 0;
    int m_nPictureHeight = 0;
    uint64_t m_nPosition = 0;  // where the next appended bytes go
    int m_bStopped = 0;        // the listener ended the recording
};

} // namespace klplay
