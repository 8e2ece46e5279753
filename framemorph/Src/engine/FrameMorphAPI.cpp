// The flat FM_ functions over the conversion engine.
#include "framemorph/FrameMorphAPI.h"

#include <cstddef>
#include <cstring>

#include "engine/StreamConvManager.h"

using Tarvo::FrameMorph::CStreamConvManager;

// These checks stop the build when the size or one of these offsets changes, because callers
// compiled against the earlier layout would then read the wrong bytes.
static_assert(sizeof(FM_FRAME_INFO) == 256, "FM_FRAME_INFO keeps its 256 bytes");
static_assert(offsetof(FM_FRAME_INFO, pts) == 36, "FM_FRAME_INFO layout");
static_assert(offsetof(FM_FRAME_INFO, dts) == 44, "FM_FRAME_INFO layout");
static_assert(offsetof(FM_FRAME_INFO, encode_type) == 52, "FM_FRAME_INFO layout");
static_assert(offsetof(FM_FRAME_INFO, format3) == 64, "FM_FRAME_INFO layout");
static_assert(offsetof(FM_FRAME_INFO, valid) == 92, "FM_FRAME_INFO layout");

extern "C" {

uint8_t FM_Init(void) {
    CStreamConvManager::instance();
    return 1;
}

uint8_t FM_Cleanup(void) { return 1; }

const char* FM_GetVersion(void) { return "1.3.31.38871"; }

int32_t FM_Open(FM_OUTPUT_TYPE type, FM_DATA_CALLBACK callback, void* user, FM_HANDLE* handle) {
    auto& engine = CStreamConvManager::instance();
    switch (type) {
    // Refused with 2 before the engine is asked, so type 20 (WAV), for example, cannot be opened
    // for callback output here.
    case 3: case 7: case 13: case 17: case 18: case 19: case 20: return 2;
    default: break;
    }
    return engine.openStream(0, type, callback, nullptr, user, handle);
}

int32_t FM_OpenFile(FM_OUTPUT_TYPE type, const char* path, uint32_t pathLength, FM_HANDLE* handle) {
    auto& engine = CStreamConvManager::instance();
    // The length must equal strlen exactly, without the terminator: "a.wav" needs 5. A mismatch
    // gives 15, as does a null path or handle.
    if (!path || !handle || std::strlen(path) != pathLength) return 15;
    return engine.openFile(type, path, handle, 0);
}

int32_t FM_OpenProc(int32_t sourceType, FM_OUTPUT_TYPE type, FM_PROC_CALLBACK proc, FM_FRAME_CALLBACK frame, void* user,
                    FM_HANDLE* handle) {
    return CStreamConvManager::instance().openProc(sourceType, type, proc, frame, user, handle, 0);
}

int32_t FM_InputData(FM_HANDLE handle, const void* data, uint32_t length) {
    return CStreamConvManager::instance().inputData(handle, data, length);
}

int32_t FM_EndInput(FM_HANDLE handle) { return CStreamConvManager::instance().endInput(handle); }

int32_t FM_Close(FM_HANDLE handle) { return CStreamConvManager::instance().closeHandle(handle); }

int32_t FM_SetParam(FM_HANDLE handle, const char* name, int32_t value) {
    auto& engine = CStreamConvManager::instance();
    // Only the first 8 characters are compared, so a longer name that starts this way matches too.
    // The value is not used: the call itself selects mode 1.
    if (name && std::strncmp(name, "mutiMode", 8) == 0) return engine.setConvertMode(handle, 1, 0);
    return engine.setNamedParam(handle, name, static_cast<int64_t>(value));
}

int32_t FM_SetExtInfo(FM_HANDLE handle, const char* name, const void* data, int32_t length) {
    auto& engine = CStreamConvManager::instance();
    // Turning away zero and negative lengths here keeps the casts to unsigned below from wrapping.
    if (!name || !data || length <= 0) return 4;
    const size_t n = std::strlen(name);
    // Matches when the given name is a leading part of "Decryptkey_aes", so the order of the two
    // tests matters: "Decryptkey" stops here with 1, while the full "Decryptkey_aes256" has 17
    // characters, more than the 14 allowed, and goes on to the test that passes 8.
    if (n <= std::strlen("Decryptkey_aes") && std::strncmp(name, "Decryptkey_aes", n) == 0)
        return engine.setKey(handle, 1, data, static_cast<uint32_t>(length));
    if (n <= std::strlen("Decryptkey_aes256") && std::strncmp(name, "Decryptkey_aes256", n) == 0)
        return engine.setKey(handle, 8, data, static_cast<uint32_t>(length));
    return engine.setNamedData(handle, name, data, static_cast<uint32_t>(length));
}

}
