// The stream parser's components over its two engines.
#pragma once

#include "FileAnalzyer/FileAnalyzer.h"
#include "framesift/FrameSiftComponent.h"
#include "StreamAnalzyer/StreamAnalyzer.h"

namespace Tarvo {
namespace FrameSift {

// Carries two pointer and length pairs, one for the frame's bytes and one for its body. It owns
// neither: nothing is copied on the way in or freed at the end, so the memory must outlive its
// readers.
class CFrameSiftDataImpl : public IFrameSiftData {
public:
    CFrameSiftDataImpl() = default;
    const char* getBuffer() override { return m_buffer; }
    unsigned getLen() override { return m_len; }
    const char* getStreamBuffer() override { return m_stream; }
    unsigned getStreamLen() override { return m_streamLen; }
    void setBuffer(const char* p, unsigned n)
    {
        m_buffer = p;
        m_len = n;
    }
    // Changes the pointer alone; the old length stays until setLen is called.
    void setPointer(const char* p) { m_buffer = p; }
    void setLen(unsigned n) { m_len = n; }
    void setStreamBuffer(const char* p, unsigned n)
    {
        m_stream = p;
        m_streamLen = n;
    }
    void setStreamPointer(const char* p) { m_stream = p; }
    void setStreamLen(unsigned n) { m_streamLen = n; }

private:
    const char* m_buffer = nullptr;
    unsigned m_len = 0;
    const char* m_stream = nullptr;
    unsigned m_streamLen = 0;
};

class CFrameSiftImpl : public IFrameSift {
public:
    // Handed to the stream engine's constructor.
    static constexpr int kBufferSize = 512000;
    explicit CFrameSiftImpl(const char* type);
    ~CFrameSiftImpl() override;
    CFrameSiftImpl(const CFrameSiftImpl&) = delete;
    CFrameSiftImpl& operator=(const CFrameSiftImpl&) = delete;

    // The object deletes itself, so it must come from new, as the factories make it, and must not
    // be touched afterwards.
    void destroy() override { delete this; }
    Vuzaz::CVersion getVersion() override;
    bool put(const void* data, unsigned len) override;
    bool get(FrameInfoMap& info, FrameSiftDataPtr& data) override;
    bool clearBuffer() override;
    bool setParam(const char* name, int64_t value) override;
    bool getParam(const char* name, int64_t& value) override;
    bool setExtInfo(const char* name, const void* data, unsigned len) override;
    bool GetParseType(int* type) override;

private:
    CStreamAnalyzer m_engine;
};

// Keeps the state that joins the engine's callbacks to the client: its callback and the latest
// file summary.
class CFileParserImpl : public IFileParser {
public:
    explicit CFileParserImpl(const char* type);
    ~CFileParserImpl() override;
    CFileParserImpl(const CFileParserImpl&) = delete;
    CFileParserImpl& operator=(const CFileParserImpl&) = delete;

    void destroy() override { delete this; }
    Vuzaz::CVersion getVersion() override;
    bool open(const char* path) override;
    bool close() override;
    bool startParse(FileFrameCallback onFrame) override;
    bool getProcess(unsigned& percent) override;
    bool getFrameDataByIndexInfo(FrameInfoMap& info, FrameSiftDataPtr& data) override;
    bool getFileInfo(FrameInfoMap& info) override;
    bool setExtInfo(const char* name, const void* data, unsigned len) override;
    bool GetParseType(int* type) override;

private:
    // Static, because the engine is given plain functions; the parser travels in the user
    // argument.
    static int FS_CALLBACK OnEngineFrame(void* parser, FS_FRAME_INFO* frame, FS_INDEX_INFO* index, int percent,
                                         void* user);
    static int FS_CALLBACK OnEngineIndex(void* parser, FS_FILE_INFO* info, void* user);

    // Members are destroyed in reverse order, so this engine goes last, after the callback and the
    // lock that its callbacks use. Close in the destructor body runs while both still exist.
    CFileAnalyzer m_engine;
    Vuzaz::flex_string m_path;
    // Replaced by each startParse.
    FileFrameCallback m_onFrame;
    // All zero until the first OnEngineIndex; read and written under m_infoLock.
    FS_FILE_INFO m_fileInfo{};
    CFSMutex m_infoLock;
    // Fixed from the type name at construction and used by each open.
    int m_streamType = 0;
};

// Writes the frame map of a record pair with an optional index entry and file information.
void WriteFrameInfoMap(const FS_FRAME_RECORD& record, const FS_FRAME_EXT* ext, const FS_INDEX_INFO* index,
                       const FS_FILE_INFO* fileInfo, FrameInfoMap& info);

}  // namespace FrameSift
}  // namespace Tarvo
