/*
 * Bridges the player's decrypt-hook interface to a key-management library loaded at run time.
 * Initial loads the library, registers the hook operations and stores the server settings; the
 * hook's user then calls Init to pass those settings on, Open for a pipe, Decrypt on that pipe and
 * Close at its end. They share one process-wide State, whose mutex covers loading, the settings
 * and the pipe list but is not held during calls to the library's own functions.
 */
#include "CKtKMCAdapater.h"

#include "C3rdDecryptBase.h"
#include "Common/CLoadDependLibrary.h"
#include "Common/SFLog.h"
#include "SF_Platform/CSFSystem.h"

#include <cstring>
#include <list>
#include <mutex>

namespace klplay {

namespace {

typedef int (*KmcInit)(const char*, uint16_t, const char*);
typedef int (*KmcUnInit)(void);
typedef int (*KmcOpenPipe)(void**);
typedef int (*KmcClosePipe)(void**);
typedef int (*KmcDecrypt23)(void*, const uint8_t*, uint8_t*, uint32_t*, int, uint8_t*, int*);
typedef const char* (*KmcErrorString)(int);

// One entry per open pipe; word and area start zeroed and are the extra buffers that Decrypt
// passes to the library beside the handle.
struct Pipe {
    uint32_t word;
    uint8_t area[64];
    void* handle;
};

struct State {
    std::mutex lock; // load, settings, pipe list
    bool loaded = false;
    KmcInit init = nullptr;
    KmcUnInit uninit = nullptr;
    KmcOpenPipe openPipe = nullptr;
    KmcClosePipe closePipe = nullptr;
    KmcDecrypt23 decrypt23 = nullptr;
    KmcErrorString errorString = nullptr;
    void* decrypt = nullptr;
    char address[64] = {};
    char mac[64] = {};
    uint32_t port = 0;
    std::list<Pipe> pipes;
};

// Built on first use, so callers do not depend on the order in which globals are constructed.
State& S()
{
    static State state;
    return state;
}

// The library may lack the error-text function and still count as loaded, so a missing function or
// a null text becomes an empty string that %s can print.
const char* ErrorText(int code)
{
    KmcErrorString f = S().errorString;
    const char* text = f ? f(code) : nullptr;
    return text ? text : "";
}

} // namespace

bool CKtKMCAdapater::LoadKMCLibrary()
{
    State& s = S();
    // The mutex is not recursive, so Initial has to call this before it takes the same lock for
    // the settings.
    std::lock_guard<std::mutex> lock(s.lock);
    if (s.loaded) return true;
    void* module = CLoadDependLibrary::LoadLibrary("libkt_kmc.so");
    if (!module) {
        SF_LOG(2, "LoadKMCLibrary Failed.\n");
        return false;
    }
    s.init = reinterpret_cast<KmcInit>(CSFSystem::SFGetProcAddress(module, "KT_KMC_Init"));
    s.uninit = reinterpret_cast<KmcUnInit>(CSFSystem::SFGetProcAddress(module, "KT_KMC_UnInit"));
    s.openPipe = reinterpret_cast<KmcOpenPipe>(CSFSystem::SFGetProcAddress(module, "KT_KMC_SM4_OpenPipe"));
    s.closePipe = reinterpret_cast<KmcClosePipe>(CSFSystem::SFGetProcAddress(module, "KT_KMC_SM4_ClosePipe"));
    s.decrypt23 = reinterpret_cast<KmcDecrypt23>(CSFSystem::SFGetProcAddress(module, "KT_KMC_SM4_Decrypt_23"));
    s.errorString = reinterpret_cast<KmcErrorString>(CSFSystem::SFGetProcAddress(module, "KT_KMC_GetErrorString"));
    s.decrypt = CSFSystem::SFGetProcAddress(module, "KT_KMC_SM4_Decrypt");
    if (!s.init || !s.uninit || !s.openPipe || !s.closePipe || !s.decrypt23 || !s.decrypt) {
        SF_LOG(2, "LoadKMCLibrary Failed. Symbol is null.\n");
        return false;
    }
    // Set only after the required symbols were found; until then each call tries the load again.
    s.loaded = true;
    return true;
}

int CKtKMCAdapater::Initial(const char* serverAddress, uint32_t port, const char* macAddress)
{
    if (!serverAddress || !macAddress || !LoadKMCLibrary()) return 0;
    DECRYPT_HOOK hook{4, &CKtKMCAdapater::Init, &CKtKMCAdapater::DeInit, &CKtKMCAdapater::Open,
                      &CKtKMCAdapater::Decrypt, &CKtKMCAdapater::Close};
    C3rdDecryptBase::RegisterHook(&hook); // an earlier type-4 hook stays
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.lock);
        std::memset(s.address, 0, sizeof(s.address));
        std::memset(s.mac, 0, sizeof(s.mac));
        // At most 63 characters go into a zeroed 64-byte array, so the last byte stays zero: a
        // 70-character address is cut to 63 and still ends properly.
        std::strncpy(s.address, serverAddress, 63);
        std::strncpy(s.mac, macAddress, 63);
        s.port = port;
    }
    SF_LOG(6, "CKtKMCAdapater Initial Success. %s, %d, %s\n", s.address, int(port), s.mac);
    return 1;
}

int CKtKMCAdapater::Init()
{
    State& s = S();
    if (!s.init) return 0;
    char address[64], mac[64];
    uint32_t port;
    {
        // Local copies let the lock go before the library call, and a concurrent Initial cannot
        // change the texts while they are in use.
        std::lock_guard<std::mutex> lock(s.lock);
        std::memcpy(address, s.address, 64);
        std::memcpy(mac, s.mac, 64);
        port = s.port;
    }
    int n = s.init(address, uint16_t(port), mac);
    SF_LOG(6, "CKtKMCAdapater Init. nRet:%d, errString:%s\n", n, ErrorText(n));
    // The library reports success as 0 and the hook as 1, so 0 becomes 1 and any other code
    // becomes 0.
    return n == 0;
}

int CKtKMCAdapater::DeInit()
{
    if (S().uninit) S().uninit();
    SF_LOG(6, "CKtKMCAdapater DeInit.\n");
    return 1;
}

void* CKtKMCAdapater::Open()
{
    State& s = S();
    if (!s.openPipe) return nullptr;
    void* pipe = nullptr;
    s.openPipe(&pipe);
    // The handle, not the call's result, decides: a null one is not listed and goes back to the
    // caller as the failure value.
    if (pipe) {
        std::lock_guard<std::mutex> lock(s.lock);
        try {
            s.pipes.push_back(Pipe{0, {}, pipe});
        } catch (const std::bad_alloc&) {
            SF_LOG(2, "not enough memory\n");
            return nullptr;
        }
    }
    SF_LOG(6, "CKtKMCAdapater Open handle:%p\n", pipe);
    return pipe;
}

int CKtKMCAdapater::Decrypt(void* pipe, const uint8_t* input, int inputLength, uint8_t* output, int* outputLength)
{
    State& s = S();
    if (!s.decrypt23 || !pipe || !outputLength) return 0;
    // Starts zeroed, so a handle that is not in the list still reaches the library with defined
    // buffers.
    Pipe record{0, {}, pipe};
    {
        std::lock_guard<std::mutex> lock(s.lock);
        for (const Pipe& p : s.pipes)
            if (p.handle == pipe) record = p;
    }
    int outLength = 0;
    int n = s.decrypt23(pipe, input, record.area, &record.word, inputLength, output, &outLength);
    // Success is judged by the bytes produced; n only feeds the log line, so a call that yields no
    // output returns 0 whatever n was.
    if (outLength != 0) {
        *outputLength = outLength;
        return 1;
    }
    *outputLength = 0;
    SF_LOG(2, "CKtKMCAdapater Decrypt Error. nRet:%d, errString:%s\n", n, ErrorText(n));
    return 0;
}

int CKtKMCAdapater::Close(void* pipe)
{
    State& s = S();
    if (!s.closePipe || !pipe) return 1;
    SF_LOG(6, "CKtKMCAdapater Close. handle:%p\n", pipe);
    {
        // The entry leaves the list before the handle is closed, so the list does not keep a
        // handle the library has already released.
        std::lock_guard<std::mutex> lock(s.lock);
        for (auto it = s.pipes.begin(); it != s.pipes.end(); ++it) {
            if (it->handle == pipe) {
                s.pipes.erase(it);
                SF_LOG(6, "CKtKMCAdapater Close. erase ok.\n");
                break;
            }
        }
    }
    // This clears at most the local parameter; the caller's own copy of the handle is untouched
    // and must not be used again.
    s.closePipe(&pipe);
    return 1;
}

int CKtKMCAdapater::PipeCount()
{
    std::lock_guard<std::mutex> lock(S().lock);
    return int(S().pipes.size());
}

} // namespace klplay
