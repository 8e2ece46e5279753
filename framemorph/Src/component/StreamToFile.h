// The "StreamToFile" component: pushed stream bytes of a named input format converted into
// a named output format, written to a file or handed to a functor.
#pragma once

#include "framemorph/FrameMorphAPI.h"
#include "framemorph/FrameMorphComponent.h"

namespace Tarvo {
namespace FrameMorph {

class FRAMEMORPH_EXPORT CStreamToFile : public IStreamToFile {
public:
    CStreamToFile(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination);
    ~CStreamToFile() override;

    // Deletes the object itself, so it must have come from new, as in CFactory::create, and must
    // not be touched afterwards.
    void destroy() override { delete this; }
    Vuzaz::CVersion getVersion() override;
    bool open(const FrameMorphOutput& onOutput) override;
    bool open(const char* destination) override;
    bool put(const void* data, unsigned length) override;
    bool close() override;
    bool setParam(const char* name, int64_t value) override;
    bool getbackup(FrameMorphDataPtr& data, FrameMorphInfoMap& info) override;
    bool setExtInfo(const char* name, const void* data, unsigned length) override;
    bool getParam(const char* name, int64_t& value) override;
    bool setExceptionProc(const FrameMorphNotice& onNotice) override;

    // Registered for exactly as long as the factory object lives, so its owner decides when the
    // component can be created.
    class CFactory : public IStreamToFile::IFactory {
    public:
        CFactory() { registerFactory(IStreamToFile::iid()); }
        ~CFactory() override { unregisterFactory(IStreamToFile::iid()); }
        const char* clsid() override { return "Local"; }
        IStreamToFile* create(const Vuzaz::flex_string& source, const Vuzaz::flex_string& destination) override;
    };

private:
    static void OutputCallback(const void* data, uint32_t length, int64_t position, int64_t origin, void* user);
    static void NoticeCallback(int32_t code, void* context);

    // 0 while not open; both open calls refuse to replace a live handle.
    FM_HANDLE m_handle = 0;
    int m_sourceType = 0;
    // Stays -1 for an unknown output name.
    int m_outputType = -1;
    FrameMorphNotice m_onNotice;
    // Code waiting for the next put, 0 when there is none.
    int m_notice = 0;
    FrameMorphOutput m_onOutput;
    // Read by both open calls, so setting it later does not affect the handle already open.
    int m_headerReserve = 0;
    CFrameMorphDataImpl m_backup;
    // Outlives the handle, so "filecount" can still be read after close.
    FrameMorphInfoMap m_params;
};

}  // namespace FrameMorph
}  // namespace Tarvo
