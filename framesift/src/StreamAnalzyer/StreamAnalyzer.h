// The stream engine behind every stream handle and every "FrameSift" component: takes
// arbitrary pieces of a stream, finds its format, creates the analyzer once and hands the
// frames out one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "Tools/FSBuffer.h"
#include "Tools/FSByteArray.h"
#include "Tools/FSError.h"
#include "Tools/FSMutex.h"
#include "StreamAnalzyer/IStreamAnalzyer.h"
#include "Tools/LogicData.h"
#include "ParserMethod/ParserCreator.h"

namespace Tarvo {
namespace FrameSift {

class CStreamAnalyzer : public IFrameCallBack, public IGetError {
public:
    // While the type is unknown, bytes are kept up to this size; past it only the last 4.
    static constexpr int kJudgeKeepLimit = 4194304;

    explicit CStreamAnalyzer(int bufferSize = 0);
    ~CStreamAnalyzer() override;
    CStreamAnalyzer(const CStreamAnalyzer&) = delete;
    CStreamAnalyzer& operator=(const CStreamAnalyzer&) = delete;

    int Init();
    int InitWithType(int type);
    int ParseData(const void* data, int length);
    int GetOneFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext);
    int OnFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    // Any thread; the key reaches the analyzer at the start of the next ParseData.
    virtual int SetDecryptKey(int keyType, const void* key, int keyLength);
    // FS_SetParam flags 4 to 8 of the playback build: a 44-byte typed key record. Flag 4
    // becomes analyzer key type 9, flags 5 to 8 types 10 to 13 (a key of 1 to 16 bytes and
    // a key id of 1 to 20 bytes). Before the analyzer exists up to 10 records are copied
    // and handed over, all with the last given type, when it is made. Called from the
    // thread that feeds the stream.
    int SetKeyRecord(int flag, const DECRYPT_PARAM* record);
    static constexpr size_t kMaxHeldKeyRecords = 10;
    size_t HeldKeyRecords() const { return m_heldRecords.size(); }
    int ClearBuffer();
    int FlushBuffer();
    int GetRemainData(const uint8_t** data, int* length);
    int GetStreamType() const { return m_streamType; }
    bool SetParam(const char* name, int64_t value);
    bool GetParam(const char* name, int64_t& value);
    int GetLastError() override { return m_error.Get(); }
    int GetError() { return m_error.Get(); }
    size_t QueuedFrames() const { return m_frames.size() - m_nextFrame; }

private:
    int CreateAnalyzer();
    void HandKeyOver();
    void HandKeyRecordsOver();

    int m_bufferSize;
    bool m_judged = false;
    CError m_error;
    CLogicData m_data;
    CLogicData m_judgeData;
    IStreamAnalzyer* m_analyzer = nullptr;
    // Frames of the last call, handed out from m_nextFrame on; the room is kept from call to
    // call, so that queueing a frame allocates nothing.
    std::vector<FS_FRAME_RECORD> m_frames;
    size_t m_nextFrame = 0;
    std::map<int32_t, FS_FRAME_EXT> m_exts;
    // Streams whose every frame carries an extension of its own (HBGK V30): one per
    // queued frame.
    std::vector<FS_FRAME_EXT> m_frameExts;
    FS_FRAME_EXT m_lastKeyExt{};
    std::atomic<int> m_streamType{0};  // also read by other threads
    int m_keyType = 0;
    CFSByteArray m_key1;
    CFSBuffer m_key8;
    CParserCreator m_creator;
    CFSMutex m_keyLock;
    std::atomic<bool> m_keyPending{false};
    bool m_keyExtKept = false;
    struct HeldKeyRecord {
        std::vector<uint8_t> key, keyId, block64;
        uint32_t flag = 0;
    };
    std::vector<HeldKeyRecord> m_heldRecords;
    int m_heldType = 0;
};

} // namespace FrameSift
} // namespace Tarvo
