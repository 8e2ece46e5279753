// FM_InputData with random bytes and piece sizes. The first byte picks the output (raw
// frames, MP4, KLAV, TS, PS, AVI or FLV through callbacks) and the source type, the second the
// piece sizes; the rest is the stream. Every handle is ended and closed.
#include <cstddef>
#include <cstdint>

#include "framemorph/FrameMorphAPI.h"

namespace {
void onFrame(const FM_FRAME_INFO*, const void* data, uint32_t length, void*) {
    volatile uint8_t sink = 0;
    if (data && length) sink = static_cast<const uint8_t*>(data)[length - 1];
    (void)sink;
}
void onProc(const void* data, uint32_t length, int64_t, int64_t, void*) {
    volatile uint8_t sink = 0;
    if (data && length) sink = static_cast<const uint8_t*>(data)[0];
    (void)sink;
}
void onData(const void* data, uint32_t length, void*) { onProc(data, length, 0, 0, nullptr); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = FM_Init();
    (void)ready;
    if (size < 2) return 0;
    const uint8_t choice = data[0];
    const uint8_t pieces = data[1];
    data += 2;
    size -= 2;
    static const int kSources[] = {0, 8, 12, 7, 22, 23};
    const int source = kSources[(choice >> 4) % 6];
    FM_HANDLE h = 0;
    int rc;
    switch (choice & 7) {
    case 0: rc = FM_OpenProc(source, 25, nullptr, onFrame, nullptr, &h); break;
    case 1: rc = FM_OpenProc(source, 3, onProc, nullptr, nullptr, &h); break;
    case 2: rc = FM_OpenProc(source, 11, onProc, nullptr, nullptr, &h); break;
    case 3: rc = FM_Open(12, onData, nullptr, &h); break;
    case 4: rc = FM_Open(0, onData, nullptr, &h); break;
    case 5: rc = FM_Open(1, onData, nullptr, &h); break;
    case 6: rc = FM_OpenProc(source, 17, onProc, nullptr, nullptr, &h); break;
    default:
        // The high bit picks the containers that take sound frame by frame (AVI, FLV).
        if (choice & 0x80) rc = FM_OpenProc(source, (choice & 0x40) ? 13 : 6, onProc, nullptr, nullptr, &h);
        else rc = FM_OpenProc(source, 26, onProc, onFrame, nullptr, &h);
        break;
    }
    if (rc != 0) return 0;
    if (choice & 8) FM_SetExtInfo(h, "Decryptkey_aes", "0123456789abcdef", 16);
    size_t at = 0;
    uint32_t step = 1u + (pieces & 0x3F) * 97u;
    while (at < size) {
        const size_t n = size - at < step ? size - at : step;
        FM_InputData(h, data + at, static_cast<uint32_t>(n));
        at += n;
        step = step * 5u % 4093u + 1u;
    }
    FM_EndInput(h);
    FM_Close(h);
    return 0;
}
