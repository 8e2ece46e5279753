/*
 * Dewarps frames through a fisheye library that is loaded on demand and shared by all objects.
 * Start asks the library what memory it wants, allocates those tables, creates the handle with
 * them and keeps the start values. Process then works frame by frame, and Stop deletes the handle
 * and frees the tables. Resize rebuilds the handle from the kept start values and sends the stored
 * options again. A non-null handle is the started flag that frame and option calls test.
 */
#include "CFisheyeProc.h"

#include "Common/CLoadDependLibrary.h"
#include "Common/SFLog.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>

namespace klplay {

namespace {

using GetMemSizeFunc = int (*)(FISHEYE_MEM_REQUEST*);
using CreateHandleFunc = int (*)(void**, FISHEYE_MEM_REQUEST*);
using DeleteHandleFunc = int (*)(void*);
using DeWarpFunc = int (*)(void*, FISHEYE_IMAGE*, FISHEYE_IMAGE*, int);
using SetParamFunc = int (*)(void*, FISHEYE_OPT_PARAM*);
using EptzUpdateFunc = int (*)(void*, void*);
using GetParamFunc = int (*)(void*, FISHEYE_OPT_PARAM*);
using TrackFrameFunc = int (*)();
using CoordinateFunc = int (*)(int, int32_t, int);
using CurveFunc = int (*)(int, int32_t, int32_t, int, int);

// Process-wide binding; every loader writes the same values.
struct FisheyeLibrary {
    // Set after the pointers are stored, so a thread that reads true also sees them.
    std::atomic<bool> loaded{false};
    GetMemSizeFunc getMemSize = nullptr;
    CreateHandleFunc createHandle = nullptr;
    DeleteHandleFunc deleteHandle = nullptr;
    DeWarpFunc deWarp = nullptr;
    SetParamFunc setParam = nullptr;
    EptzUpdateFunc eptzUpdate = nullptr;
    GetParamFunc getParam = nullptr;
    // The last three pointers are not required for loading to succeed; the coordinate and curve
    // callers test theirs before use.
    TrackFrameFunc trackFrame = nullptr;
    CoordinateFunc coordinate = nullptr;
    CurveFunc curve = nullptr;
} s_lib;

template <typename F>
F Bind(void* library, const char* name)
{
    return reinterpret_cast<F>(dlsym(library, name));
}

// Copies plane pointers and sizes, not pixels, so the library works on the caller's own buffers.
FISHEYE_IMAGE ImageOf(const SF_YUV_FRAME* picture)
{
    FISHEYE_IMAGE image{};
    for (int i = 0; i < 3; ++i) {
        image.plane[i] = picture->pPlane[i];
        image.stride[i] = picture->nStride[i];
        image.width[i] = picture->nWidth[i];
        image.height[i] = picture->nHeight[i];
    }
    return image;
}

// The options up to the sub-record pointer are what a set stores.
constexpr size_t kStoredOptionBytes = offsetof(FISHEYE_OPT_PARAM, subRecord);

} // namespace

CFisheyeProc::CFisheyeProc()
    : m_handle(nullptr), m_width(0), m_height(0), m_startType(0), m_funcType(0), m_surfaceOutput(0),
      m_channelNum(0), m_maxOutputWidth(0), m_maxOutputHeight(0), m_channel{}, m_hasChannel(false), m_subRecord{}, m_options{},
      m_outputMode(1), m_tables{}
{
}

CFisheyeProc::~CFisheyeProc()
{
    // The channel values outlive Stop because Resize passes them to the next Start, so they are
    // released here.
    delete[] m_channel.values;
    // The chain stops before deleting; a bare object destroyed while running releases its
    // handle and tables here rather than leaking them.
    if (m_handle)
        Stop();
    FreeTables();
}

bool CFisheyeProc::LoadLibraryA()
{
    if (s_lib.loaded)
        return true;
    void* library = CLoadDependLibrary::LoadLibrary("libfisheye.so");
    if (!library) {
        SF_LOG(4, "Can not load fish eye library!\n");
        return false;
    }
    SF_LOG(6, "load fish eye library Success!\n");
    s_lib.getMemSize = Bind<GetMemSizeFunc>(library, "Fisheye_GetMemSize");
    s_lib.createHandle = Bind<CreateHandleFunc>(library, "Fisheye_CreateHandle");
    s_lib.deleteHandle = Bind<DeleteHandleFunc>(library, "Fisheye_DeleteHandle");
    s_lib.deWarp = Bind<DeWarpFunc>(library, "Fisheye_DeWarp");
    s_lib.setParam = Bind<SetParamFunc>(library, "Fisheye_SetParam");
    s_lib.eptzUpdate = Bind<EptzUpdateFunc>(library, "Fisheye_EptzUpdate");
    s_lib.getParam = Bind<GetParamFunc>(library, "Fisheye_GetParam");
    s_lib.trackFrame = Bind<TrackFrameFunc>(library, "Fisheye_TrancForm_TrackFrame");
    s_lib.coordinate = Bind<CoordinateFunc>(library, "Fisheye_TrancForm_Coordinate");
    s_lib.curve = Bind<CurveFunc>(library, "Fisheye_TrancForm_Curve");
    // These seven entries are required. If one is absent, loaded stays false and the next call
    // tries again.
    if (s_lib.getMemSize && s_lib.createHandle && s_lib.deleteHandle && s_lib.deWarp && s_lib.setParam &&
        s_lib.eptzUpdate && s_lib.getParam) {
        s_lib.loaded = true;
        return true;
    }
    SF_LOG(4, "Can not Get fish eye Proc!\n");
    return false;
}

int CFisheyeProc::TrancFormCoordinate(int a, int32_t* p, int b)
{
    // Needs the library but no handle, so it works before Start. The value behind p is read and
    // passed on by value.
    if (!LoadLibraryA() || !s_lib.coordinate || !p)
        return -1;
    return s_lib.coordinate(a, *p, b);
}

int CFisheyeProc::TrancFormCurve(int a, int32_t* p, int32_t* q, int b, int c)
{
    if (!LoadLibraryA() || !s_lib.curve || !p || !q)
        return -1;
    return s_lib.curve(a, *p, *q, b, c);
}

int CFisheyeProc::IsStart()
{
    return m_handle != nullptr;
}

void CFisheyeProc::FreeTables()
{
    // Taken by reference so that the member itself becomes null; a second call then frees only
    // null pointers, which does nothing.
    for (void*& block : m_tables) {
        free(block);
        block = nullptr;
    }
}

int CFisheyeProc::Start(void* start, void*)
{
    auto* param = static_cast<FISHEYE_START_PARAM*>(start);
    if (!param)
        return -1;
    SF_LOG(6, "Enter CFisheyeProc Start, %d*%d, %d, %d, %p, %d, imgMaxOutput:%d*%d\n", param->width,
           param->height, param->startType, param->funcType, static_cast<void*>(param->channelParam),
           param->channelNum, param->maxOutputWidth, param->maxOutputHeight);
    if (m_handle) {
        SF_LOG(2, "Start failed, already started.\n");
        // Reported as success, but the new values are ignored: the running handle keeps its old
        // ones.
        return 0;
    }
    if (!LoadLibraryA()) {
        SF_LOG(2, "Start failed, load fisheye failed\n");
        return -1;
    }
    int32_t width = param->width, height = param->height;
    // One bad side replaces both: 1920 x 0 becomes 352 x 288. The caller's record is left as it
    // was.
    if (width <= 0 || height <= 0) {
        width = 352;
        height = 288;
    }
    // Mode 2 also changes Process, which copies the library's output description back to the
    // caller in mode 1 only.
    m_outputMode = param->surfaceOutput ? 2 : 1;
    m_surfaceOutput = param->surfaceOutput ? 1 : 0;

    FISHEYE_MEM_REQUEST request{};
    request.format = 1;
    request.outputMode = m_outputMode;
    request.width = width;
    request.height = height;
    request.maxOutputWidth = param->maxOutputWidth;
    request.maxOutputHeight = param->maxOutputHeight;
    request.startType = param->startType;
    request.funcType = param->funcType;
    request.channelParam = param->channelParam;
    request.channelNum = param->channelNum;
    if (s_lib.getMemSize(&request) != 0) {
        SF_LOG(2, "Start failed, Fisheye_GetMemSize failed\n");
        return -1;
    }
    // The count comes from the library and drives the indexes below, so it is checked before any
    // table is touched.
    if (request.tableCount < 0 || request.tableCount > 4) {
        SF_LOG(2, "Start failed, malloc memory failed, size:%d\n", request.tableCount);
        return -1;
    }
    for (int i = 0; i < request.tableCount; ++i) {
        FISHEYE_MEM_TAB& table = request.tables[i];
        const uint32_t align = table.alignment;
        // A power of two keeps the base inside the block; anything else is refused.
        void* raw = (align != 0 && (align & (align - 1)) == 0) ? malloc(size_t(table.size) + align) : nullptr;
        if (!raw) {
            SF_LOG(2, "Start failed, malloc memory failed, size:%d\n", int(table.size));
            FreeTables();
            return -1;
        }
        // The raw pointer is kept because free needs it, not the aligned base. Storing it at once
        // lets FreeTables release the earlier blocks if a later one fails.
        m_tables[i] = raw;
        const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
        // Moves the base up by 1 to align bytes. With align 16, an address ending in hex 8 moves
        // by 8 and an already aligned one by the full 16. The align bytes added to the allocation
        // cover that worst case, so table.size bytes always follow the base.
        table.base = static_cast<uint8_t*>(raw) + align - (address & (align - 1));
    }
    FISHEYE_MEM_REQUEST copy = request;
    const int created = s_lib.createHandle(&m_handle, &copy);
    if (created != 0) {
        SF_LOG(2, "Start failed, Fisheye_CreateHandle failed.nRet is %d\n", created);
        m_handle = nullptr;
        FreeTables();
        return -1;
    }
    // Kept for Resize, which fills its start record from them; they change only once a handle
    // exists.
    m_width = width;
    m_height = height;
    m_startType = param->startType;
    m_funcType = param->funcType;
    m_channelNum = param->channelNum;
    m_maxOutputWidth = param->maxOutputWidth;
    m_maxOutputHeight = param->maxOutputHeight;
    const FISHEYE_CHANNEL_PARAM* channel = param->channelParam;
    // Takes its own copy, so the caller's array need not outlive this call. On a Resize, channel
    // is m_channel itself; with values already held the block is skipped, and the array is not
    // copied onto itself.
    if (channel && !m_channel.values) {
        m_hasChannel = true;
        m_channel.first = channel->first;
        m_channel.second = channel->second;
        // Stays 0 unless the values are really copied, so a failed allocation leaves no count
        // without an array behind it.
        m_channel.count = 0;
        if (channel->values && channel->count > 0) {
            m_channel.values = new (std::nothrow) int32_t[size_t(channel->count)];
            if (m_channel.values) {
                memcpy(m_channel.values, channel->values, sizeof(int32_t) * size_t(channel->count));
                m_channel.count = channel->count;
            }
        }
    }
    return 0;
}

int CFisheyeProc::Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out)
{
    if (!m_handle) {
        SF_LOG(2, "Process failed, not started.\n");
        return -1;
    }
    if (!in || !out)
        return -1;
    // SetFisheyeParams stores these modes without sending them to the library, and frames are
    // refused while one is set.
    if (m_options.mode >= 26 && m_options.mode <= 28) {
        SF_LOG(4, "3D fisheye mode:%d\n", m_options.mode);
        return -1;
    }
    FISHEYE_IMAGE input = ImageOf(in);
    FISHEYE_IMAGE output = ImageOf(out);
    const int result = s_lib.deWarp(m_handle, &input, &output, 0);
    if (m_outputMode == 1) {
        // The library may move the output or change its size.
        for (int i = 0; i < 3; ++i) {
            out->pPlane[i] = output.plane[i];
            out->nStride[i] = output.stride[i];
            out->nWidth[i] = output.width[i];
            out->nHeight[i] = output.height[i];
        }
    }
    // Result 1 makes the input the output: the record copy replaces whatever was written back
    // above, and out then points at the planes of in, with no pixels copied.
    if (result == 1) {
        *out = *in;
        return 0;
    }
    return result == 0 ? 0 : -1;
}

int CFisheyeProc::Stop()
{
    int result = -1;
    if (m_handle) {
        result = s_lib.deleteHandle(m_handle) == 0 ? 0 : -1;
        m_handle = nullptr;
    }
    // Comes after the handle is deleted, since the library was given these blocks when it created
    // the handle. It also runs when nothing was started, although the result is then -1.
    FreeTables();
    return result;
}

int CFisheyeProc::SetParams(int type, void* params, void*)
{
    switch (type) {
    case 0:
        return SetFisheyeParams(static_cast<FISHEYE_OPT_PARAM*>(params));
    case 1:
        return GetFisheyeParams(static_cast<FISHEYE_OPT_PARAM*>(params));
    case 2:
        return EptzUpdateMap(params);
    default:
        // An unknown type is ignored and counts as success, even without a handle.
        return 0;
    }
}

int CFisheyeProc::Resize(int width, int height, int)
{
    if (!m_handle)
        return -1;
    if (width == m_width && height == m_height)
        return 0;
    m_width = width;
    m_height = height;
    // Frees the handle and tables but keeps the start values, the channel copy and m_options,
    // which the steps below reuse.
    Stop();
    FISHEYE_START_PARAM param{width,
                              height,
                              m_startType,
                              m_funcType,
                              m_hasChannel ? &m_channel : nullptr,
                              m_channelNum,
                              m_maxOutputWidth,
                              m_maxOutputHeight,
                              m_surfaceOutput};
    // The new handle has not been given any options yet, so the stored ones are sent again.
    if (Start(&param, nullptr) == 0)
        SetFisheyeParams(&m_options);
    return 0;
}

int CFisheyeProc::SetFisheyeParams(FISHEYE_OPT_PARAM* param)
{
    if (!param || !m_handle) {
        SF_LOG(2, "SetFisheyeParams failed, wrong param or not started.\n");
        return -1;
    }
    // A zero on either side replaces both with the started size. This writes into the caller's
    // record, before it is stored.
    if (param->width == 0 || param->height == 0) {
        param->width = m_width;
        param->height = m_height;
    }
    // Resize passes m_options itself, and memcpy must not be given overlapping blocks. The copy
    // ends before the sub-record pointer, so the caller's pointer is not stored.
    if (param != &m_options)
        memcpy(&m_options, param, kStoredOptionBytes);
    if (m_startType > 0 && param->subRecord) {
        // The sub-record is copied into this object's buffer, so the stored options never point
        // into the caller's memory. On a Resize the pointer already leads to that buffer and the
        // copy is skipped.
        if (param->subRecord != m_subRecord)
            memcpy(m_subRecord, param->subRecord, kSubRecordSize);
        m_options.subRecord = m_subRecord;
        m_options.subValue = param->subValue;
    }
    // Modes 26 to 30 are stored and reported as success without reaching the library. Of these,
    // Process refuses 26 to 28; with 29 and 30 it still calls the library.
    if (param->mode >= 26 && param->mode <= 30)
        return 0;
    const int result = s_lib.setParam(m_handle, param);
    if (result != 0)
        SF_LOG(2, "SetFisheyeParams failed, nRet:%d\n", result);
    // Result 1 is logged like a failure but counts as success.
    return result == 0 || result == 1 ? 0 : -1;
}

int CFisheyeProc::GetFisheyeParams(FISHEYE_OPT_PARAM* param)
{
    if (!param || !m_handle) {
        SF_LOG(2, "GetFisheyeParams failed, wrong param or not started.\n");
        return -1;
    }
    // Works on the caller's record alone; the stored options are neither used nor updated.
    const int result = s_lib.getParam(m_handle, param);
    if (result != 0)
        SF_LOG(2, "GetFisheyeParams failed, nRet:%d\n", result);
    return result == 0 || result == 1 ? 0 : -1;
}

int CFisheyeProc::EptzUpdateMap(void* param)
{
    if (!m_handle) {
        SF_LOG(2, "EptzUpdateMap failed, not started.\n");
        return -1;
    }
    if (!param) {
        SF_LOG(2, "EptzUpdateMap failed, wrong param.\n");
        return -1;
    }
    const int result = s_lib.eptzUpdate(m_handle, param);
    // Stricter than set and get: 1 is a failure here. The parameter is not kept, so Resize does
    // not send it again.
    if (result != 0) {
        SF_LOG(2, "EptzUpdateMap failed, nRet:%d\n", result);
        return -1;
    }
    return 0;
}

} // namespace klplay
