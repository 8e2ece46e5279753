/*
 * Implements the flat C API over the process-wide handle table. Creators build an analyzer,
 * register it and return a small positive integer, or 0 on failure. Parse and query calls borrow
 * the object through a scoped guard, forward to it and return its code, while FS_Destroy and
 * FS_GetLastError go to the table directly. The guard also checks the kind, so a file handle given
 * to a stream call fails just as a dead handle does. Frames leave the analyzers as a record pair
 * that WriteFrame flattens into the caller's FS_FRAME_INFO.
 */
#include "framesift/FrameSiftAPI.h"

#include <cstring>
#include <new>

#include "API/HandleMgr.h"
#include "Tools/FSBuildMode.h"
#include "Tools/FSLog.h"
#include "framesift/FSDecryptParam.h"

using namespace Tarvo::FrameSift;

namespace {

const char* const kSource = "Src/FrameSiftAPI";

// One call on a live handle: the object stays alive until the guard goes.
template <typename T, int Kind>
class CCall {
public:
    // Acquire counts one more use under the slot lock and gives null for a free, closing,
    // out-of-range or wrong-kind handle, so callers test the guard before they use it.
    explicit CCall(int handle) : m_handle(handle)
    {
        m_object = static_cast<T*>(CHandleMgr::Instance().Acquire(handle, Kind));
    }
    ~CCall()
    {
        // Releases only what was acquired: an unmatched release would take away the creation
        // reference or another call's use. If FS_Destroy ran meanwhile this can be the last use,
        // and the object is then destroyed here, after the return value was formed.
        if (m_object) CHandleMgr::Instance().Release(m_handle);
    }
    // A copied guard would release the same use twice.
    CCall(const CCall&) = delete;
    CCall& operator=(const CCall&) = delete;
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    int m_handle;
    T* m_object = nullptr;
};
using StreamCall = CCall<CStreamAnalyzer, FS_KIND_STREAM>;
using FileCall = CCall<CFileAnalyzer, FS_KIND_FILE>;

// Writes what the flat API hands out of a record pair: every carried field; the bytes no
// function writes keep the caller's content.
void WriteFrame(const FS_FRAME_RECORD& record, const FS_FRAME_EXT& ext, FS_FRAME_INFO* out)
{
    // The reserved fields are saved before the memset and put back after BuildFrameInfo, so the
    // caller's content survives there while the rest of the structure starts from zero.
    const int32_t r84 = out->reserved84;
    const uint8_t r143 = out->reserved143, r215 = out->reserved215, r243 = out->reserved243;
    uint8_t tail[sizeof out->reservedtail];
    std::memcpy(tail, out->reservedtail, sizeof tail);
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    BuildFrameInfo(record, &ext, *out);
    out->reserved84 = r84;
    out->reserved143 = r143;
    out->reserved215 = r215;
    out->reserved243 = r243;
    std::memcpy(out->reservedtail, tail, sizeof tail);
}

// The engine is initialised before it is registered, so no handle names a stream analyzer whose
// InitWithType failed. This function owns the engine until Register succeeds; from then on the
// table does.
int CreateStream(int type, int bufferSize)
{
    auto* engine = new (std::nothrow) CStreamAnalyzer(bufferSize);
    if (!engine) return 0;
    if (engine->InitWithType(type) != FS_OK) {
        delete engine;
        return 0;
    }
    const int h = CHandleMgr::Instance().Register(engine, FS_KIND_STREAM);
    // Register signals failure with -1, the API with 0. Zero cannot be mistaken for a handle
    // because slot 0 is not given out.
    if (h < 0) {
        delete engine;
        FS_LOG(FS_LOG_ERROR, kSource, "handle table full");
        return 0;
    }
    return h;
}

// Registers before opening, the reverse of CreateStream, so the table already owns the engine when
// Open runs and its slot is live by then.
int CreateFile(int fileType, const char* path, FS_FRAME_CALLBACK frameCallback, FS_INDEX_CALLBACK indexCallback,
               void* user, bool slice, int64_t start, int64_t length)
{
    auto* engine = new (std::nothrow) CFileAnalyzer();
    if (!engine) return 0;
    auto& table = CHandleMgr::Instance();
    const int h = table.Register(engine, FS_KIND_FILE);
    if (h < 0) {
        delete engine;
        return 0;
    }
    // Open takes no range of its own, so the slice has to be set first.
    if (slice) engine->SetSlice(start, length);
    if (engine->Open(fileType, path, frameCallback, indexCallback, user) != FS_OK) {
        // The failure path goes through the table: a plain delete would leave the slot pointing at
        // freed memory.
        table.Destroy(h);
        return 0;
    }
    return h;
}

// Indexed by the position of the matching 32-bit field in FS_RTP_PARAM. Entry 0 has no name, and
// kRtpOrder leaves index 0 out, so the null is not passed on.
constexpr const char* kRtpNames[12] = {
    nullptr,
    "rtp_encode_type",
    "rtp_payload_type",
    "rtp_audio_sample",
    "rtp_audio_channels",
    "rtp_channel_count",
    "rtp_channel_id",
    "rtp_discard_flag",
    "rtp_audio_payload_type",
    "rtp_audio_encode_type",
    "rtp_deinter_lace",
    "rtp_frame_rate",
};
// The order in which the fields go to the analyzer: payload type, encode type, then the rest.
constexpr int kRtpOrder[11] = {2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11};

} // namespace

extern "C" {

int FS_CreateFrameSift(int bufferSize) { return CreateStream(0, bufferSize); }

int FS_CreateFrameSiftEx(int streamType, int bufferSize) { return CreateStream(streamType, bufferSize); }

int FS_ParseData(int handle, const void* data, int length)
{
    StreamCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    return call->ParseData(data, length);
}

// With a live handle and a non-null frame, the structure is written on failure too: empty records
// are flattened into it, so fields of an earlier frame do not linger. FS_GetFrameByIndex instead
// leaves it alone when it fails.
int FS_GetOneFrame(int handle, FS_FRAME_INFO* frame)
{
    StreamCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    if (!frame) return FS_ERR_PARAM;
    FS_FRAME_RECORD record{};
    FS_FRAME_EXT ext{};
    const int r = call->GetOneFrame(&record, &ext);
    WriteFrame(r == FS_OK ? record : FS_FRAME_RECORD{}, r == FS_OK ? ext : FS_FRAME_EXT{}, frame);
    return r;
}

int FS_GetRemainData(int handle, const uint8_t** data, int* length)
{
    StreamCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    return call->GetRemainData(data, length);
}

int FS_ClearBuffer(int handle)
{
    StreamCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    return call->ClearBuffer();
}

int FS_FlushBuffer(int handle)
{
    StreamCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    return call->FlushBuffer();
}

int FS_StreamEncryptKey(int handle, int keyType, const void* key, int keyLength)
{
    StreamCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    return call->SetDecryptKey(keyType, key, keyLength);
}

// The pointer is checked first because the invalid-handle path writes through it as well, setting
// the type to 0.
int FS_GetStreamType(int handle, int* type)
{
    if (!type) return FS_ERR_PARAM;
    StreamCall call(handle);
    if (!call) {
        *type = 0;
        return FS_ERR_INVALID_HANDLE;
    }
    *type = call->GetStreamType();
    return FS_OK;
}

// Type 0 is the RTP record. Types 2 to 8 carry a DECRYPT_PARAM, but only where PlaybackBuild()
// holds; otherwise they end like other nonzero types, with FS_OK and no effect.
int FS_SetParam(int handle, int paramType, const void* record, unsigned size)
{
    StreamCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    if (!record) return FS_ERR_PARAM;
    if (paramType >= 2 && paramType <= 8 && PlaybackBuild()) {
        // Typed key records of the playback build.
        if (size != sizeof(DECRYPT_PARAM)) return FS_ERR_PARAM;
        return call->SetKeyRecord(paramType, static_cast<const DECRYPT_PARAM*>(record));
    }
    if (paramType != 0) return FS_OK;
    if (size < sizeof(FS_RTP_PARAM)) return FS_ERR_PARAM;
    int32_t fields[12];
    // Copying into a local array means the caller's record needs no particular alignment.
    std::memcpy(fields, record, sizeof fields);
    // Going through uint32_t prevents sign extension: a field of -1 reaches SetParam as
    // 4294967295.
    for (int k : kRtpOrder) call->SetParam(kRtpNames[k], static_cast<int64_t>(static_cast<uint32_t>(fields[k])));
    return FS_OK;
}

// The size is both input and output: the capacity of the record on entry, the bytes written on
// success. A nonzero type sets it to 0 and leaves the record untouched.
int FS_GetParam(int handle, int paramType, void* record, unsigned* size)
{
    StreamCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    if (!record || !size) return FS_ERR_PARAM;
    if (paramType != 0) {
        *size = 0;
        return FS_OK;
    }
    if (*size < sizeof(FS_RTP_PARAM)) return FS_ERR_PARAM;
    int32_t fields[12] = {};
    // Starting from the caller's bytes keeps field 0, which the loop does not visit, unchanged on
    // the way back.
    std::memcpy(fields, record, sizeof fields);
    int64_t value = 0;
    for (int k : kRtpOrder) {
        call->GetParam(kRtpNames[k], value);
        fields[k] = static_cast<int32_t>(value);
    }
    std::memcpy(record, fields, sizeof fields);
    *size = sizeof(FS_RTP_PARAM);
    return FS_OK;
}

int FS_CreateFileParser(const char* path, FS_FRAME_CALLBACK frameCallback, void* user)
{
    return CreateFile(0, path, frameCallback, nullptr, user, false, 0, 0);
}

int FS_CreateFileParserEx(int fileType, const char* path, FS_FRAME_CALLBACK frameCallback, void* user)
{
    return CreateFile(fileType, path, frameCallback, nullptr, user, false, 0, 0);
}

int FS_CreateFileParserEx1(int fileType, const char* path, FS_FRAME_CALLBACK frameCallback,
                           FS_INDEX_CALLBACK indexCallback, void* user)
{
    return CreateFile(fileType, path, frameCallback, indexCallback, user, false, 0, 0);
}

// The 64-bit start and length arrive as halves. A negative high half in either one switches
// slicing off, so SetSlice is not called.
int FS_CreateSliceParser(const char* path, FS_FRAME_CALLBACK frameCallback, void* user, uint32_t startLow,
                         int32_t startHigh, uint32_t lengthLow, int32_t lengthHigh)
{
    const bool slice = startHigh >= 0 && lengthHigh >= 0;
    // The low half is unsigned, so its top bit does not spread: high 1 and low 0x80000000 give
    // 0x180000000.
    const int64_t start = (static_cast<int64_t>(startHigh) << 32) | startLow;
    const int64_t length = (static_cast<int64_t>(lengthHigh) << 32) | lengthLow;
    return CreateFile(0, path, frameCallback, nullptr, user, slice, start, length);
}

// Only opens the file; the callbacks are supplied later through FS_FileParser. As OpenFile runs
// before Register, a failed open can delete the engine directly.
int FS_CreateFileHandle(int fileType, const char* path)
{
    auto* engine = new (std::nothrow) CFileAnalyzer();
    if (!engine) return 0;
    if (engine->OpenFile(fileType, path) != FS_OK) {
        delete engine;
        return 0;
    }
    const int h = CHandleMgr::Instance().Register(engine, FS_KIND_FILE);
    if (h < 0) {
        delete engine;
        return 0;
    }
    return h;
}

int FS_FileParser(int handle, FS_FRAME_CALLBACK frameCallback, FS_INDEX_CALLBACK indexCallback, void* user)
{
    FileCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    return call->StartParse(frameCallback, indexCallback, user);
}

int FS_FileEncryptKey(int handle, int keyType, const void* key, int keyLength)
{
    FileCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    return call->SetDecryptKey(keyType, key, keyLength);
}

int FS_GetProcess(int handle, int* percent)
{
    FileCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    return call->GetProcess(percent);
}

// Only the entry reaches the caller: the record pair is a local that is dropped, and the last
// parameter is ignored.
int FS_GetOneIndex(int handle, int number, FS_INDEX_INFO* entry, int)
{
    FileCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    FS_FRAME_RECORD record{};
    FS_FRAME_EXT ext{};
    return call->GetOneIndex(number, entry, &record, &ext);
}

int FS_GetIndexCount(int handle, int frameFilter, int* count)
{
    FileCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    return call->GetIndexCount(frameFilter, count);
}

int FS_GetAllIndex(int handle, int frameFilter, FS_INDEX_INFO* entries, void*, int capacity, int* count)
{
    FileCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    return call->GetAllIndex(frameFilter, entries, nullptr, capacity, count);
}

int FS_GetFrameByIndex(int handle, const FS_INDEX_INFO* entry, FS_FRAME_INFO* frame)
{
    FileCall call(handle);
    if (!call) return FS_ERR_INVALID_HANDLE;
    if (!frame) return FS_ERR_PARAM;
    FS_FRAME_RECORD record{};
    FS_FRAME_EXT ext{};
    const int r = call->GetFrameByIndex(entry, &record, &ext);
    if (r == FS_OK) WriteFrame(record, ext, frame);
    return r;
}

// The handle is checked before the pointer, so a bad handle with a null pointer gives
// FS_ERR_INVALID_HANDLE, where FS_GetStreamType gives FS_ERR_PARAM.
int FS_GetFileStreamType(int handle, int* type)
{
    FileCall call(handle);
    if (!call) {
        if (type) *type = 0;
        return FS_ERR_INVALID_HANDLE;
    }
    if (!type) return FS_ERR_PARAM;
    *type = call->GetFileStreamType();
    return FS_OK;
}

// From here on Acquire refuses the handle, while calls already in progress finish on the live
// object.
int FS_Destroy(int handle) { return CHandleMgr::Instance().Destroy(handle) ? FS_OK : FS_ERR_INVALID_HANDLE; }

// Needs no guard: the table looks up the kind itself, and it still answers for a closing handle
// whose object another call holds.
int FS_GetLastError(int handle) { return CHandleMgr::Instance().LastError(handle); }

int FS_GetParseType(int streamType, int* parseType)
{
    if (!parseType) return FS_ERR_PARAM;
    *parseType = GetParseTypeOf(streamType);
    return FS_OK;
}

const char* FS_GetVersion() { return "1.3.44.38667"; }

int FS_LoadLibrary(const void*) { return FS_OK; }

int FS_ReleaseLibrary() { return FS_OK; }

} // extern "C"
