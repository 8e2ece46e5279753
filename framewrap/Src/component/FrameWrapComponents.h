// The packaging components and the parameter-map conversion they share.
#pragma once

#include <memory>
#include <vector>

#include "framewrap/FrameWrapAPI.h"
#include "framewrap/FrameWrapComponent.h"
#include "vuzaz3/CLfsFile.h"

namespace Tarvo {
namespace FrameWrap {

class CPackage;

// Fills a zeroed record from a parameter map; `blocks` receives the block grid the
// record points to (it must outlive the record's use).
void FrameInfoFromMap(const FrameParamMap& params, FW_FRAME_INFO& info, std::vector<FW_BLOCK_INFO>& blocks);

class FRAMEWRAP_EXPORT CFrameWrapDataImpl : public IFrameWrapData {
public:
    CFrameWrapDataImpl(const char* p = nullptr, unsigned n = 0) : m_p(p), m_n(n) {}
    const char* getBuffer() override { return m_p; }
    unsigned getLen() override { return m_n; }
    void setBuffer(const char* p, unsigned n) {
        m_p = p;
        m_n = n;
    }
    void setPointer(const char* p) { m_p = p; }
    void setLen(unsigned n) { m_n = n; }

private:
    const char* m_p;
    unsigned m_n;
};

class FRAMEWRAP_EXPORT CFrameWrap : public IFrameWrap {
public:
    explicit CFrameWrap(const char* type = "KAV");
    ~CFrameWrap() override;
    // A copy would share the muxer and free it twice.
    CFrameWrap(const CFrameWrap&) = delete;
    CFrameWrap& operator=(const CFrameWrap&) = delete;

    void destroy() override { delete this; }
    Vuzaz::CVersion getVersion() override;
    bool inputFrame(const void* data, unsigned length, const FrameParamMap& params) override;
    bool getPacket(FrameWrapDataPtr& out) override;
    bool inputFrameEx(const void* data, unsigned length, const FrameParamMap& params,
                      Memory::CPacket& out) override;
    bool setParam(const char* name, int64_t value) override;
    bool getParam(const char* name, int64_t& value) override;
    bool setExtInfo(const char* name, const void* data, unsigned length) override;
    bool getExtInfo(const char* name, FrameWrapDataPtr& out) override;
    bool getPacketCapacity(CapacityType type, const void** list, int* count) const override;

private:
    static void Collect(FW_PACKET_INFO* info, void* user);

    std::unique_ptr<CPackage> m_package;
    CFrameWrapDataImpl m_last;
    bool m_ready = false;
};

class FRAMEWRAP_EXPORT CFilePackage : public IFilePackage {
public:
    explicit CFilePackage(const char* type = "KAV");
    ~CFilePackage() override;
    CFilePackage(const CFilePackage&) = delete;
    CFilePackage& operator=(const CFilePackage&) = delete;

    void destroy() override { delete this; }
    Vuzaz::CVersion getVersion() override;
    bool open(const FilePackageCallback& callback) override;
    bool open(const char* path) override;
    bool inputFrame(const void* data, unsigned length, const FrameParamMap& params) override;
    bool close() override;
    bool getbackup(FrameWrapDataPtr& out, FrameParamMap& info) override;
    bool getPacketCapacity(CapacityType type, const void** list, int* count) const override;

private:
    static void Route(FW_PACKET_INFO* info, void* user);
    // Hands the muxer its output route and writes the header; false with the last error set.
    bool Start();

    std::unique_ptr<CPackage> m_package;
    FrameWrapDataPtr m_backup;
    Vuzaz::CLfsFile m_file;
    FilePackageCallback m_callback;
    bool m_writeFailed = false;
};

}  // namespace FrameWrap
}  // namespace Tarvo
