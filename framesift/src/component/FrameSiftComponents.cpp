/*
 * Puts the stream engine and the file engine behind the component interfaces. Frames leave as a
 * map of named 64-bit values plus a data object that points at the bytes, both built from the
 * engine's record. Engine result codes mostly pass through report, which turns them into a bool
 * and the thread's last error. While a file is parsed, the engine calls back into CFileParserImpl,
 * which stores the file summary under a lock and passes frames to the client's callback.
 * initFrameSiftComponentLibrary has to run before the two factories are registered.
 */
#include "component/FrameSiftComponents.h"

#include <cstring>
#include <mutex>
#include <new>

#include "Tools/FSError.h"
#include "vuzaz3/Error.h"

namespace Tarvo {
namespace FrameSift {

namespace {
constexpr int kNotImplemented = 0x10030010;
// Sets a code of its own, so a caller can tell a method that is not implemented from one that ran
// and failed.
bool notImplemented()
{
    Vuzaz::setLastError(kNotImplemented);
    return false;
}
Vuzaz::CVersion libraryVersion() { return Vuzaz::CVersion("FrameSift", 1, 3, 44, "38667", "Mar 12 2019"); }
// Leaves the component code of a library code as the thread's last error.
bool report(int code)
{
    // This runs for FS_OK as well, so a success replaces the error of an earlier call. The result
    // is judged by the library code, not by the mapped one.
    Vuzaz::setLastError(ComponentErrorCode(code));
    return code == FS_OK;
}
// A plain function with an untyped context, because WriteFrameMap takes its writer in that form.
// The context must point to a FrameInfoMap; a key that is already there gets the new value.
void PutKey(void* context, const char* key, int64_t value)
{
    (*static_cast<FrameInfoMap*>(context))[Vuzaz::flex_string(key)] = value;
}
// Looks up with find, so a missing key reads as 0 and is not added to the map. The caller cannot
// tell a missing key from a stored 0.
int64_t ValueOr0(const FrameInfoMap& m, const char* key)
{
    auto it = m.find(Vuzaz::flex_string(key));
    return it == m.end() ? 0 : it->second;
}
// Sets these eight keys and leaves the other entries of the map alone, so it can follow the
// frame's own keys.
void WriteFileInfo(const FS_FILE_INFO& f, FrameInfoMap& info)
{
    PutKey(&info, "filelength", f.filelength);
    PutKey(&info, "fileduration", f.duration);
    PutKey(&info, "createtime", f.createtime);
    PutKey(&info, "framecount", f.framecount);
    PutKey(&info, "videocount", f.videocount);
    PutKey(&info, "audiocount", f.audiocount);
    PutKey(&info, "keyframecount", f.keyframecount);
    PutKey(&info, "maxframesize", f.maxframesize);
}
// The data object takes over the record's pointers without copying a byte, so it is usable only
// while the memory behind the record stays valid. The result is an empty pointer when the object
// cannot be allocated.
FrameSiftDataPtr MakeData(const FS_FRAME_RECORD& r)
{
    auto* d = new (std::nothrow) CFrameSiftDataImpl();
    if (!d) return FrameSiftDataPtr();
    // A negative length becomes 0; cast as it is, -1 would turn into 4294967295.
    d->setBuffer(reinterpret_cast<const char*>(r.framedata), r.framedatalen > 0 ? static_cast<unsigned>(r.framedatalen) : 0);
    d->setStreamBuffer(reinterpret_cast<const char*>(r.framebody),
                       r.framebodylen > 0 ? static_cast<unsigned>(r.framebodylen) : 0);
    return FrameSiftDataPtr(d);
}
} // namespace

void WriteFrameInfoMap(const FS_FRAME_RECORD& record, const FS_FRAME_EXT* ext, const FS_INDEX_INFO* index,
                       const FS_FILE_INFO* fileInfo, FrameInfoMap& info)
{
    // Parts passed as null leave their keys out instead of writing zeros. The fileoffset and
    // fileindex keys are the ones getFrameDataByIndexInfo reads back, so a map built with an index
    // entry can be used to ask for the same frame again.
    WriteFrameMap(record, ext, PutKey, &info);
    if (index) {
        PutKey(&info, "fileoffset", index->frameoffset);
        PutKey(&info, "fileindex", index->index);
    }
    if (fileInfo) WriteFileInfo(*fileInfo, info);
}

// ---------------------------------------------------------------- interface defaults

IFrameSiftData::~IFrameSiftData() = default;
bool IFrameSiftData::rev_func6() { return notImplemented(); }
bool IFrameSiftData::rev_func5() { return notImplemented(); }
bool IFrameSiftData::rev_func4() { return notImplemented(); }
bool IFrameSiftData::rev_func3() { return notImplemented(); }
bool IFrameSiftData::rev_func2() { return notImplemented(); }
bool IFrameSiftData::rev_func1() { return notImplemented(); }

IFrameSift::~IFrameSift() = default;
// These defaults let an implementation override just the calls it supports; the rest return false
// with the not implemented code.
bool IFrameSift::put(const void*, unsigned) { return notImplemented(); }
bool IFrameSift::get(FrameInfoMap&, FrameSiftDataPtr&) { return notImplemented(); }
bool IFrameSift::clearBuffer() { return notImplemented(); }
bool IFrameSift::setParam(const char*, int64_t) { return notImplemented(); }
bool IFrameSift::getParam(const char*, int64_t&) { return notImplemented(); }
bool IFrameSift::setExtInfo(const char*, const void*, unsigned) { return notImplemented(); }
bool IFrameSift::GetParseType(int*) { return notImplemented(); }
// Defines one numbered reserved method for the class given. It is undefined again after the
// IFileParser list, its last user.
#define FS_REV(cls, n) \
    bool cls::rev_func##n() { return notImplemented(); }
FS_REV(IFrameSift, 24) FS_REV(IFrameSift, 23) FS_REV(IFrameSift, 22) FS_REV(IFrameSift, 21)
FS_REV(IFrameSift, 20) FS_REV(IFrameSift, 19) FS_REV(IFrameSift, 18) FS_REV(IFrameSift, 17)
FS_REV(IFrameSift, 16) FS_REV(IFrameSift, 15) FS_REV(IFrameSift, 14) FS_REV(IFrameSift, 13)
FS_REV(IFrameSift, 12) FS_REV(IFrameSift, 11) FS_REV(IFrameSift, 10) FS_REV(IFrameSift, 9)
FS_REV(IFrameSift, 8) FS_REV(IFrameSift, 7) FS_REV(IFrameSift, 6) FS_REV(IFrameSift, 5)
FS_REV(IFrameSift, 4) FS_REV(IFrameSift, 3) FS_REV(IFrameSift, 2) FS_REV(IFrameSift, 1)

IFileParser::~IFileParser() = default;
bool IFileParser::open(const char*) { return notImplemented(); }
bool IFileParser::close() { return notImplemented(); }
bool IFileParser::startParse(FileFrameCallback) { return notImplemented(); }
bool IFileParser::getProcess(unsigned&) { return notImplemented(); }
bool IFileParser::getFrameDataByIndexInfo(FrameInfoMap&, FrameSiftDataPtr&) { return notImplemented(); }
bool IFileParser::getFileInfo(FrameInfoMap&) { return notImplemented(); }
bool IFileParser::setExtInfo(const char*, const void*, unsigned) { return notImplemented(); }
bool IFileParser::GetParseType(int*) { return notImplemented(); }
FS_REV(IFileParser, 23) FS_REV(IFileParser, 22) FS_REV(IFileParser, 21)
FS_REV(IFileParser, 20) FS_REV(IFileParser, 19) FS_REV(IFileParser, 18) FS_REV(IFileParser, 17)
FS_REV(IFileParser, 16) FS_REV(IFileParser, 15) FS_REV(IFileParser, 14) FS_REV(IFileParser, 13)
FS_REV(IFileParser, 12) FS_REV(IFileParser, 11) FS_REV(IFileParser, 10) FS_REV(IFileParser, 9)
FS_REV(IFileParser, 8) FS_REV(IFileParser, 7) FS_REV(IFileParser, 6) FS_REV(IFileParser, 5)
FS_REV(IFileParser, 4) FS_REV(IFileParser, 3) FS_REV(IFileParser, 2) FS_REV(IFileParser, 1)
#undef FS_REV

// ---------------------------------------------------------------- stream component

CFrameSiftImpl::CFrameSiftImpl(const char* type) : m_engine(kBufferSize)
{
    m_engine.InitWithType(StreamTypeOfName(type));
}

// Buffered data is dropped here, before the engine itself is destroyed.
CFrameSiftImpl::~CFrameSiftImpl() { m_engine.ClearBuffer(); }

Vuzaz::CVersion CFrameSiftImpl::getVersion() { return libraryVersion(); }

bool CFrameSiftImpl::put(const void* data, unsigned len)
{
    // The engine takes an int, and a larger length would arrive there as a negative number.
    if (len > 0x7FFFFFFFu) return report(FS_ERR_PARAM);
    return report(m_engine.ParseData(data, static_cast<int>(len)));
}

// Takes one frame out of the engine. When there is none, info and data keep what they held, and
// this method sets no last error itself.
bool CFrameSiftImpl::get(FrameInfoMap& info, FrameSiftDataPtr& data)
{
    FS_FRAME_RECORD record{};
    FS_FRAME_EXT ext{};
    if (m_engine.GetOneFrame(&record, &ext) != FS_OK) return false;
    // Keys of an earlier frame never leak into this one.
    info.clear();
    // A stream has neither index entry nor file summary, so both are passed as null.
    WriteFrameInfoMap(record, &ext, nullptr, nullptr, info);
    data = MakeData(record);
    return true;
}

bool CFrameSiftImpl::clearBuffer() { return report(m_engine.ClearBuffer()); }

// Returns the engine's own answer without going through report.
bool CFrameSiftImpl::setParam(const char* name, int64_t value) { return m_engine.SetParam(name, value); }

bool CFrameSiftImpl::getParam(const char* name, int64_t& value)
{
    // The stream type is answered here from the engine's state; other names, null included, go on
    // to the engine.
    if (name && std::strcmp(name, "streamtype") == 0) {
        const int type = m_engine.GetStreamType();
        // Type 0 is passed on as 0 without being mapped, and the call still returns true.
        value = type == 0 ? 0 : MapStreamType(type);
        return true;
    }
    return m_engine.GetParam(name, value);
}

// The two key names differ only in the first argument given to SetDecryptKey, 1 or 8. Other names
// are accepted and ignored with true, while a null name or null data gives false and leaves the
// last error as it was.
bool CFrameSiftImpl::setExtInfo(const char* name, const void* data, unsigned len)
{
    if (!name || !data) return false;
    // A length that does not fit an int is handed over as 0, not as a negative number.
    if (std::strcmp(name, "encryptkey_aes") == 0)
        return report(m_engine.SetDecryptKey(1, data, static_cast<int>(len > 0x7FFFFFFFu ? 0 : len)));
    if (std::strcmp(name, "encryptkey_aes256") == 0)
        return report(m_engine.SetDecryptKey(8, data, static_cast<int>(len > 0x7FFFFFFFu ? 0 : len)));
    return true;
}

// Fails with *type set to 0 while the engine still reports stream type 0, so the output is defined
// even then.
bool CFrameSiftImpl::GetParseType(int* type)
{
    if (!type) return report(FS_ERR_PARAM);
    const int t = m_engine.GetStreamType();
    if (t == 0) {
        *type = 0;
        // This code is set directly and does not pass through ComponentErrorCode.
        Vuzaz::setLastError(11);
        return false;
    }
    *type = GetParseTypeOf(t);
    return true;
}

// ---------------------------------------------------------------- file component

CFileParserImpl::CFileParserImpl(const char* type) : m_streamType(StreamTypeOfName(type)) {}

CFileParserImpl::~CFileParserImpl() { m_engine.Close(); }

Vuzaz::CVersion CFileParserImpl::getVersion() { return libraryVersion(); }

bool CFileParserImpl::open(const char* path)
{
    if (!path) {
        Vuzaz::setLastError(1);
        return false;
    }
    m_path = Vuzaz::flex_string(path);
    return report(m_engine.OpenFile(m_streamType, path));
}

bool CFileParserImpl::close()
{
    m_engine.Close();
    return report(FS_OK);
}

// The callback is stored before the engine starts, because OnEngineFrame reads it from this
// object. The engine also gets this as its user pointer, so the parser must outlive the parse.
bool CFileParserImpl::startParse(FileFrameCallback onFrame)
{
    m_onFrame = onFrame;
    return report(m_engine.StartParse(OnEngineFrame, OnEngineIndex, this));
}

bool CFileParserImpl::getProcess(unsigned& percent)
{
    // Starting at 0 gives percent a defined value even when the engine fails without writing one;
    // a negative value is raised to 0.
    int p = 0;
    const int r = m_engine.GetProcess(&p);
    percent = static_cast<unsigned>(p < 0 ? 0 : p);
    return report(r);
}

// Here info is both question and answer: its fileindex, fileoffset and headerlen entries choose
// the frame, then the map is rebuilt from what was read.
bool CFileParserImpl::getFrameDataByIndexInfo(FrameInfoMap& info, FrameSiftDataPtr& data)
{
    FS_INDEX_INFO entry{};
    entry.index = ValueOr0(info, "fileindex");
    entry.frameoffset = ValueOr0(info, "fileoffset");
    // With fileoffset 1000 and headerlen 12 the payload offset is 1012; without a headerlen entry
    // it equals the frame offset.
    entry.payloadoffset = entry.frameoffset + ValueOr0(info, "headerlen");
    FS_FRAME_RECORD record{};
    FS_FRAME_EXT ext{};
    const int r = m_engine.GetFrameByIndex(&entry, &record, &ext);
    // Returning before info is cleared keeps the caller's query intact after a failure.
    if (r != FS_OK) return report(r);
    FS_FILE_INFO fileInfo;
    {
        // The summary is copied under the lock, which is released again before the map is built.
        CFSAutoMutexLock lock(m_infoLock);
        fileInfo = m_fileInfo;
    }
    info.clear();
    WriteFrameInfoMap(record, &ext, &entry, &fileInfo, info);
    data = MakeData(record);
    return true;
}

// Adds to the map without clearing it. Until the engine has delivered its summary through
// OnEngineIndex the values are zeros, and the call still returns true.
bool CFileParserImpl::getFileInfo(FrameInfoMap& info)
{
    CFSAutoMutexLock lock(m_infoLock);
    WriteFileInfo(m_fileInfo, info);
    return true;
}

bool CFileParserImpl::setExtInfo(const char* name, const void* data, unsigned len)
{
    if (!name || !data) return false;
    const int n = static_cast<int>(len > 0x7FFFFFFFu ? 0 : len);
    if (std::strcmp(name, "encryptkey_aes") == 0) return report(m_engine.SetDecryptKey(1, data, n));
    if (std::strcmp(name, "encryptkey_aes256") == 0) return report(m_engine.SetDecryptKey(8, data, n));
    return true;
}

bool CFileParserImpl::GetParseType(int* type)
{
    if (!type) return report(FS_ERR_PARAM);
    const int t = m_engine.GetFileStreamType();
    if (t == 0) {
        *type = 0;
        Vuzaz::setLastError(11);
        return false;
    }
    *type = GetParseTypeOf(t);
    return true;
}

// Turns one engine callback into a client call. It answers -1 without a parser or client callback
// and when the client returns false, else 0.
int CFileParserImpl::OnEngineFrame(void*, FS_FRAME_INFO* frame, FS_INDEX_INFO* index, int percent, void* user)
{
    auto* self = static_cast<CFileParserImpl*>(user);
    if (!self || !self->m_onFrame) return -1;
    FS_FRAME_RECORD record{};
    FS_FRAME_EXT ext{};
    // Without a frame the record stays zeroed: the client still gets a call, with empty data, the
    // file information and the progress.
    if (frame) FrameInfoToRecord(*frame, record, ext);
    FS_FILE_INFO fileInfo;
    {
        // OnEngineIndex writes the same summary under this lock. It is released before the client
        // runs, so a callback that asks for getFileInfo does not meet a lock held here.
        CFSAutoMutexLock lock(self->m_infoLock);
        fileInfo = self->m_fileInfo;
    }
    FrameInfoMap info;
    // An index entry that comes without a frame is left out of the map.
    WriteFrameInfoMap(record, &ext, frame ? index : nullptr, &fileInfo, info);
    PutKey(&info, "process", percent);
    FrameSiftDataPtr data = MakeData(record);
    return self->m_onFrame(info, data) ? 0 : -1;
}

int CFileParserImpl::OnEngineIndex(void*, FS_FILE_INFO* info, void* user)
{
    auto* self = static_cast<CFileParserImpl*>(user);
    if (!self || !info) return 0;
    CFSAutoMutexLock lock(self->m_infoLock);
    // The whole summary is replaced under the lock, so a reader never sees half of an old one and
    // half of a new one.
    self->m_fileInfo = *info;
    return 0;
}

// ---------------------------------------------------------------- factories

namespace {
// Registration lasts as long as the factory object: the constructor registers it under the
// interface's id and the destructor takes it out again.
class CFrameSiftFactory : public IFrameSift::IFactory {
public:
    CFrameSiftFactory() { registerFactory(IFrameSift::iid()); }
    ~CFrameSiftFactory() override { unregisterFactory(IFrameSift::iid()); }
    const char* clsid() override { return "Local"; }
    // If there is no memory for the object the result is null, not an exception.
    IFrameSift* create(const Vuzaz::flex_string& type) override { return new (std::nothrow) CFrameSiftImpl(type.c_str()); }
};

class CFileParserFactory : public IFileParser::IFactory {
public:
    CFileParserFactory() { registerFactory(IFileParser::iid()); }
    ~CFileParserFactory() override { unregisterFactory(IFileParser::iid()); }
    const char* clsid() override { return "Local"; }
    IFileParser* create(const Vuzaz::flex_string& type) override
    {
        return new (std::nothrow) CFileParserImpl(type.c_str());
    }
};
}  // namespace

}  // namespace FrameSift
}  // namespace Tarvo

extern "C" void initFrameSiftComponentLibrary()
{
    // Static locals are built on the first call only, so a repeated call does not register the
    // factories twice. The version print and the messages below do run again.
    static Tarvo::FrameSift::CFrameSiftFactory frameSift;
    static Tarvo::FrameSift::CFileParserFactory fileParser;
    Tarvo::FrameSift::libraryVersion().print();
    // Gives each of the codes 0 to 9 its text.
    for (int code = 0; code <= 9; ++code)
        Tarvo::Vuzaz::setErrorMessage(code, Tarvo::Vuzaz::flex_string(Tarvo::FrameSift::ComponentErrorText(code)));
}

// These numbers are written out separately from libraryVersion, so a version change must touch
// both places.
extern "C" const char* GetFrameSiftComponentLibraryVersion() { return "1.3.44.38667"; }
