// The file engine behind one file handle (and the "FileParser" component): opens a file,
// finds its stream type, creates the file analyzer of that type and runs it once on a
// thread of its own, which reports every indexed frame and the file summary through the
// caller's callbacks. Progress, index queries and read-back are served meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "Tools/FSError.h"
#include "Tools/FSByteArray.h"
#include "framesift/FSError.h"
#include "Tools/FSThread.h"
#include "framesift/FSFileInfo.h"
#include "Tools/LogicData.h"

namespace Tarvo {
namespace FrameSift {

class CFileAnalyzer : public IIndexCallBack, public CFSThread, public IGetError {
public:
    // Bytes read at a time while the stream type of a file is detected.
    static constexpr int kDetectRead = 1 << 20;
    // Most bytes read for detection.
    static constexpr int64_t kDetectLimit = 32ll << 20;

    CFileAnalyzer();
    ~CFileAnalyzer() override;
    CFileAnalyzer(const CFileAnalyzer&) = delete;
    CFileAnalyzer& operator=(const CFileAnalyzer&) = delete;

    int OnIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext) override;
    int OnParseEnd(FS_FILE_INFO* summary) override;

    // One step: open, create the analyzer and start indexing. 0, 11, 2 or 4.
    int Open(int streamType, const char* path, FS_FRAME_CALLBACK onFrame, FS_INDEX_CALLBACK onIndex, void* user);
    int OpenFile(int streamType, const char* path);
    int StartParse(FS_FRAME_CALLBACK onFrame, FS_INDEX_CALLBACK onIndex, void* user);
    // Stored only when both are not negative; call before Open.
    int SetSlice(int64_t start, int64_t length);
    // Key types 1 and 8; the key reaches the analyzer when it is created (StartParse).
    int SetDecryptKey(int keyType, const void* key, int keyLength);
    int GetFileStreamType();
    int GetProcess(int* percent);
    int GetOneIndex(int number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext);
    int GetIndexCount(int filter, int* count);
    int GetAllIndex(int filter, FS_INDEX_INFO* indexes, FS_FRAME_RECORD* infos, int maxCount, int* count);
    int GetFrameByIndex(const FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext);
    // Stops and waits for the thread, closes the file, forgets the user value and the frame
    // callback. Called on the indexing thread itself (from a callback) it only asks the
    // parse to stop and silences the callbacks.
    int Close();
    int GetLastError() override { return m_error.Get(); }

    // True on the indexing thread.
    bool OnWorkerThread() const { return m_workerId.load() == std::this_thread::get_id(); }
    // Destruction asked from inside a callback: the thread stops, stays silent and deletes
    // the engine when it ends.
    void DestroyFromWorker();
    // The handle is being destroyed while another thread still uses the engine: no callback
    // is made from now on and the parse is asked to stop; the last user deletes the engine.
    void Silence();

protected:
    void run() override;

private:
    int DetectStreamType();
    bool CreateAnalyzer();
    // GM key records (types 10..13, the playback build): deep copies handed to a KLAV
    // analyzer when it is made.
    int HoldKeyRecord(int keyType, const void* record, int size);
    void HandKeyRecordsOver();
    struct HeldKeyRecord {
        int type = 0;
        std::vector<uint8_t> key;
        std::vector<uint8_t> keyId;
        std::vector<uint8_t> block64;
        uint32_t flag = 0;
    };
    static constexpr size_t kMaxHeldKeyRecords = 10;
    std::vector<HeldKeyRecord> m_heldRecords;

    CFSByteArray m_key;
    void* m_user = nullptr;
    FS_FRAME_CALLBACK m_onFrame = nullptr;
    FS_INDEX_CALLBACK m_onIndex = nullptr;
    CFSSmartPtr<IFileManipulate> m_file;
    int64_t m_sliceStart = -1;
    int64_t m_sliceLength = -1;
    CError m_error;
    IFileAnalzyer* m_analyzer = nullptr;
    CLogicData m_detect;
    int m_keyType = -1;
    int m_streamType = 0;
    bool m_detectTried = false;
    bool m_started = false;
    std::atomic<std::thread::id> m_workerId{};
    std::atomic<bool> m_selfDestroy{false};
    std::atomic<bool> m_silenced{false};
};

} // namespace FrameSift
} // namespace Tarvo
