// The "FileToFile" component: converts one recording file into one output file (or into
// packets handed to the caller) on a worker thread of its own, with progress in percent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "engine/FMMutex.h"
#include "framemorph/FrameMorphAPI.h"
#include "framemorph/FrameMorphComponent.h"
#include "vuzaz3/CLfsFile.h"
#include "vuzaz3/CThread.h"

namespace Tarvo {
namespace FrameMorph {

class FRAMEMORPH_EXPORT CFileToFile : public IFileToFile, public Vuzaz::CThread {
public:
    CFileToFile(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination);
    ~CFileToFile() override;

    void destroy() override { delete this; }
    Vuzaz::CVersion getVersion() override;
    bool open(const char* source, const FrameMorphOutput& onOutput) override;
    bool open(const char* source, const char* destination) override;
    bool startTransform(const FrameMorphNotice& onNotice) override;
    bool getProcess(unsigned& percent) override;
    bool close() override;
    bool setParam(const char* name, int64_t value) override;
    bool getbackup(FrameMorphDataPtr& data, FrameMorphInfoMap& info) override;
    bool setExtInfo(const char* name, const void* data, unsigned length) override;
    bool getParam(const char* name, int64_t& value) override;

    // Bytes read from the source at a time.
    static constexpr int kReadBytes = 1 << 16;

    class CFactory : public IFileToFile::IFactory {
    public:
        CFactory() { registerFactory(IFileToFile::iid()); }
        ~CFactory() override { unregisterFactory(IFileToFile::iid()); }
        const char* clsid() override { return "Local"; }
        IFileToFile* create(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination) override;
    };

protected:
    void threadProc() override;

private:
    static void OutputCallback(const void* data, uint32_t length, int64_t position, int64_t origin, void* user);
    static void NoticeCallback(int32_t code, void* context);
    bool openSource(const char* source);
    void fail(int code);
    void finishOutput();
    void passNotice();
    void stopWorker();

    FM_HANDLE m_handle = 0;
    int m_sourceType = 0;
    int m_outputType = -1;
    Vuzaz::CLfsFile m_source;
    uint64_t m_sourceSize = 0;
    std::atomic<unsigned> m_progress{0};
    FrameMorphOutput m_onOutput;
    FrameMorphNotice m_onNotice;
    CFrameMorphDataImpl m_snapshot;
    FrameMorphInfoMap m_info;
    std::mutex m_infoLock;  // the worker stores into the map while callers read it
    std::atomic<int> m_notice{0};
    int m_headerReserve = 0;
    CFMMutex m_lock;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_error{0};      // first hard error of the conversion, 0 none
    std::atomic<bool> m_done{false};  // the worker has finished (success or failure)
    bool m_started = false;
    bool m_transformed = false;
};

}  // namespace FrameMorph
}  // namespace Tarvo
