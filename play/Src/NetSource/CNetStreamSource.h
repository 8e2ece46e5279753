// The source of a port fed with stream bytes by the caller: the parser binding cuts them
// into frames, each frame is copied into a FIFO pool and queued, and a frame thread hands
// the frames to the play graph, holding video back until output is enabled. The arrival
// intervals of video frames give the graph's buffer thresholds, by a chosen cache mode.
#pragma once

#include "Common/CFIFOMemPool.h"
#include "Common/Property.h"
#include "Common/PropertyKeys.h"
#include "NetSource/INetFrame.h"
#include "SF_Platform/CSFEvent.h"
#include "SF_Platform/CSFMutex.h"
#include "SF_Platform/CSFThread.h"
#include "StreamAnalyzer/CSFFrameSift.h"

#include <atomic>
#include <list>
#include <vector>

namespace klplay {

class CNetStreamSource : public ISFParserCallback, public Property {
public:
    static constexpr uint32_t kPoolChunk = 0x100000;
    static constexpr int kEndOfInputKey = kKeySourceFlush;
    // How long closing waits for the frame thread before ending it.
    static constexpr unsigned kExitWaitMs = 3000;

    CNetStreamSource(int port, INetFrame* graph);
    virtual ~CNetStreamSource();
    CNetStreamSource(const CNetStreamSource&) = delete;
    CNetStreamSource& operator=(const CNetStreamSource&) = delete;

    int OpenStream(int bufferSize);
    int InputData(const uint8_t* bytes, int length);
    int CloseStream();
    int ResetBuffer();
    int SetPlayDirection(int direction);
    int SetOutputEnable(int enable);
    int SetStreamOpenMode(int mode);
    int SetCacheMode(int mode);
    int SetCacheStrategy(float k1, float k2, float k3, float k4, float k5);
    int GetBufferSize() const { return m_bufferSize; }
    int64_t GetBufferedVideoTime();
    int GetAudioFrameCount();
    int GetSourceBufferRemain();
    int SetSecurityKey(const uint8_t* key, uint32_t length);
    int SetSecurityKeyEx(int keyType, const DECRYPT_PARAM* record, uint32_t size);

    // Property
    int SetInt32(int key, int32_t value) override;
    int GetInt32(int key, int32_t* value) override;

    // ISFParserCallback
    int onOutputFrame(intptr_t user, SF_FRAME_INFO* frame) override;
    int OnRawData(const uint8_t* bytes, int length, int rawStream) override;

    // Exposed for tests: one arrival interval (microseconds).
    int AdjustPlayMethod(int64_t intervalUs);

private:
    struct Item {
        intptr_t user = 0;
        SF_FRAME_INFO frame{};
        uint32_t interval = 0;
        uint8_t* whole = nullptr;
        uint32_t wholeLen = 0;
        uint8_t* body = nullptr;
        uint32_t bodyLen = 0;
        uint8_t* extra = nullptr;
    };

    static unsigned FrameRoutine(void* self);
    void FrameThread();
    bool HandOne();
    void ReleaseItem(Item& item);

    int m_port;
    INetFrame* m_pGraph;
    std::atomic<int> m_direction{0};
    CSFFrameSift m_frameSift;
    CSFThread m_thread;
    CSFEvent m_exit;
    CFIFOMemPool m_pool;
    std::list<Item> m_list;
    CSFMutex m_listLock;
    int64_t m_bufferedVideo = 0;
    uint32_t m_frameInterval = 0;
    std::atomic<int> m_outputEnable{0};
    int m_firstKey = 1;
    int m_bufferSize = 0;
    uint64_t m_listBytes = 0;
    int m_videoFrames = 0;
    int m_audioFrames = 0;
    int m_closed = 0;
    int m_endPending = 0;
    int m_resetPending = 0;
    int m_openMode = 0;
    int m_cacheMode = 0;
    std::vector<int64_t> m_samples;
    int m_sampleIndex = 0;
    uint64_t m_lastOutput = 0;
    int64_t m_lastSlow = 0;
    int64_t m_lastFast = 0;
    float m_k[5] = {1.0f, 1.1f, 1.0f, 0.1f, 0.2f};
    int m_addend = 0;
};

} // namespace klplay
