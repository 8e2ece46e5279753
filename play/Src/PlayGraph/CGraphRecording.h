// A port's recording: the recorder front opened and closed for the recording functions and
// the AVI conversions (API thread), the frames, pictures and sound the frame path hands it
// by record type (source threads), the pre-recording ring under lock A, and the recorders'
// events to the callback manager through its listener. It asks the graph for the callback
// manager, the decoder that takes back recorded pictures, the maximum picture size and the
// privacy decoder of the processing chain.
#pragma once

#include "PlayGraph/CGraphRecordListener.h"
#include "PlayGraph/PlayFronts.h"
#include "SF_Platform/CSFMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace klplay {

class CPlayGraph;

class CGraphRecording {
public:
    explicit CGraphRecording(CPlayGraph& graph);
    ~CGraphRecording();
    CGraphRecording(const CGraphRecording&) = delete;
    CGraphRecording& operator=(const CGraphRecording&) = delete;

    // ---- the recording functions (types of the recorder front) ----
    int StartDataRecord(const char* path, int type);
    int StartDataRecordEx(const char* path, int type, void* listener, void* user);
    int SetSegmentRecordData(int megabytes, void* listener, void* user);
    int StopDataRecord();
    int StartAVIConvert(const char* path, void* callback, void* user);
    int StartAVIResizeConvert(const char* path, int width, int height);
    int WriteData(const uint8_t* data, int length);
    // The running recording's type, -1 when none runs.
    int GetRecordType();
    // A recorder setting (the recorder's keys); -1 without a recorder.
    int SetInt32(int key, int value);

    // ---- the pre-recording ring ----
    int SetupPrepareTime(int seconds, const char* folder);
    int StartPrepareRecord(const char* path);
    int StopPrepareRecord();

    // The port is released: the recording and the ring close.
    void Release();

    // ---- what the frame path hands over ----
    void RecordStreamFrame(const SF_FRAME_INFO* frame);
    int RecordStreamData(const uint8_t* bytes, uint32_t length);
    void WritePreRecord(const SF_FRAME_INFO* frame);
    // 1 when the frame went to the recorder undecoded (`*result` is the path's result);
    // `*recordFlag` 1 when a multi-picture frame is to be recorded after merging.
    int RecordVideoFrame(const SF_FRAME_INFO* frame, bool multiPicture, int* result, int* recordFlag);
    // True when the decoded picture went to the recorder instead of the display.
    bool RecordPicture(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture);
    // True when the sound went to the recorder instead of being played.
    bool RecordAudio(const SF_FRAME_INFO* frame, const SF_AUDIO_PCM* pcm);
    void RecordPrivateData(const SF_FRAME_INFO* frame);
    int RecordMultiPicture(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture);

private:
    // What the frame path gives the running recorder.
    enum RecordRoute { kRecordNone, kRecordRaw, kRecordCaller, kRecordCompressed, kRecordPictures };
    RecordRoute GetRecordRoute();
    int OpenRecord(int type, const char* path, bool withListener);
    int RecordDataNoResize(const SF_FRAME_INFO* frame);
    // The ring made on first use, under lock A; null with the last error set.
    IPreRecordFront* PreRecordRing();

    CPlayGraph& m_graph;
    // The listener outlives the recorder that reports to it.
    std::unique_ptr<CGraphRecordListener> m_pRecordListener;
    std::unique_ptr<IRecorderFront> m_pRecorder;
    // The type the running recording was opened with (a four-character code included).
    std::atomic<uint32_t> m_nRecordOpenType{0};
    std::atomic<int> m_bMultiRecordStarted{0};
    // Lock A: the pre-record ring's creation and removal against the frame path's writes.
    CSFMutex m_preRecordLock;
    std::unique_ptr<IPreRecordFront> m_pPreRecord;
    std::atomic<bool> m_bPreRecord{false};
    // Pictures scaled down to the maximum size for a resizing recorder.
    std::vector<uint8_t> m_recordPicture;
};

} // namespace klplay
