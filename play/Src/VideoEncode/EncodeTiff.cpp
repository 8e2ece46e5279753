/*
 * Turns a contiguous YUV 4:2:0 picture into TIFF bytes through a library bound on first use.
 * EncodeTiff binds if needed, then opens a handle, runs it once and closes it, so nothing is kept
 * between calls but the entry points. The result is copied to the caller before the handle goes.
 */
#include "EncodeTiff.h"

#include "Common/CLoadDependLibrary.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>

namespace klplay {

namespace {

using OpenFunc = void* (*)(TIFF_OPEN_PARAM*);
using StartFunc = int (*)(void*, TIFF_INPUT_PARAM*, TIFF_OUTPUT_PARAM*);
using CloseFunc = void (*)(void*);

std::atomic<OpenFunc> s_open{nullptr};
std::atomic<StartFunc> s_start{nullptr};
std::atomic<CloseFunc> s_close{nullptr};
std::atomic<bool> s_loaded{false};

} // namespace

int LoadTiffLibrary()
{
    if (s_loaded)
        return 1;
    void* library = CLoadDependLibrary::LoadLibrary("libtagimage.so");
    if (!library)
        return -1;
    auto open = reinterpret_cast<OpenFunc>(dlsym(library, "KLS_Packet_Open"));
    auto start = reinterpret_cast<StartFunc>(dlsym(library, "KLS_Packet_Start"));
    auto close = reinterpret_cast<CloseFunc>(dlsym(library, "KLS_Packet_Close"));
    if (!open || !start || !close)
        return -1;
    // The flag is stored last, so a thread that sees it set also sees the three pointers.
    s_open = open;
    s_start = start;
    s_close = close;
    s_loaded = true;
    return 1;
}

int EncodeTiff(uint8_t* output, int64_t capacity, int* length, const uint8_t* source, int width, int height)
{
    if (!output || !length || !source || width <= 0 || height <= 0)
        return 0;
    if (LoadTiffLibrary() != 1)
        return 0;
    TIFF_OPEN_PARAM param{{3, width, height, 3, 1, 2, 0, 0}};
    void* handle = s_open.load()(&param);
    if (!handle)
        return 0;
    const int64_t luma = int64_t(width) * height;
    // U follows Y, and V follows the quarter-size U: for 640 x 480 they start at 307200 and
    // 384000. The quarter is exact for even sizes.
    TIFF_INPUT_PARAM in{source, source + luma, source + luma + luma / 4, nullptr};
    TIFF_OUTPUT_PARAM out{nullptr, 0, 0};
    int result = 0;
    // The library's answer is checked against the caller's buffer before copying.
    if (s_start.load()(handle, &in, &out) >= 0 && out.length >= 0 && out.length <= capacity &&
        (out.data || out.length == 0)) {
        // An empty result may come with a null pointer, which memcpy must not get.
        if (out.length)
            memcpy(output, out.data, size_t(out.length));
        *length = out.length;
        result = 1;
    }
    s_close.load()(handle);
    return result;
}

} // namespace klplay
