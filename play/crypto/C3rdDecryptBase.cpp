/*
 * Replaces the protected span of a frame by the plain text that a registered hook produces. Hooks
 * sit in a process-wide table under one lock; a decryptor object copies the hook for its current
 * type, opens a handle on first use and keeps both for later frames. The result is built in a
 * separate output buffer and checked before the frame is changed. A static object hands the
 * creator function to the front factory when the library loads.
 */
#include "C3rdDecryptBase.h"

#include "Common/SFLog.h"
#include "PlayGraph/CPlayFrontFactory.h"

#include <cstring>
#include <mutex>
#include <new>

namespace klplay {

namespace {

// An entry is free while inUse is false; initialised records that the hook's Init has been
// claimed.
struct Entry {
    DECRYPT_HOOK hook;
    bool inUse;
    bool initialised;
};

// Guards the whole table. Hook functions are called without it held, so a hook may register
// another one without a deadlock.
std::mutex g_registryLock;
Entry g_entries[C3rdDecryptBase::kMaxHooks];

// Calls a hook's Init once per process (per registered type).
void InitOnce(uint32_t type)
{
    int (*init)(void) = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_registryLock);
        for (Entry& e : g_entries) {
            if (e.inUse && e.hook.type == type && !e.initialised) {
                // Setting the flag under the lock lets just one caller take the pointer, even when
                // several objects reach a type together. The result of Init is ignored.
                e.initialised = true;
                init = e.hook.Init;
            }
        }
    }
    if (init) init();
}

I3rdDecryptFront* CreateDecryptFront(int) { return new (std::nothrow) C3rdDecryptBase; }

struct RegisterWithFactory {
    RegisterWithFactory() { CPlayFrontFactory::Set3rdDecryptCreator(CreateDecryptFront); }
} g_register;

} // namespace

// The allocation may fail and leave a null buffer; Decrypt checks for that and refuses to work.
C3rdDecryptBase::C3rdDecryptBase() : m_hook{}, m_output(new (std::nothrow) uint8_t[kOutputSize]), m_handle(nullptr) {}

C3rdDecryptBase::~C3rdDecryptBase()
{
    delete[] m_output;
    if (m_hook.Close) m_hook.Close(m_handle);
}

// Stores a copy of the record, so the caller's structure may go away, but the functions it points
// to must stay loaded. The type check and the search for a free entry share one lock, so a type
// cannot be entered twice.
int C3rdDecryptBase::RegisterHook(const DECRYPT_HOOK* hook)
{
    if (!hook) return 0;
    std::lock_guard<std::mutex> lock(g_registryLock);
    for (const Entry& e : g_entries)
        if (e.inUse && e.hook.type == hook->type) return 0;
    for (Entry& e : g_entries) {
        if (!e.inUse) {
            e.hook = *hook;
            e.inUse = true;
            e.initialised = false;
            return 1;
        }
    }
    return 0;
}

void C3rdDecryptBase::ResetRegistryForTests()
{
    std::lock_guard<std::mutex> lock(g_registryLock);
    for (Entry& e : g_entries) e = Entry{};
}

// Passes the present length as the capacity. A null length becomes 0 here and is refused by the
// other overload.
int C3rdDecryptBase::Decrypt(int type, uint8_t* data, int* length, int headerLength, int protectedLength)
{
    return Decrypt(type, data, length, length ? *length : 0, headerLength, protectedLength);
}

int C3rdDecryptBase::Decrypt(int type, uint8_t* data, int* length, int capacity, int headerLength,
                             int protectedLength)
{
    if (!data || !length || !m_output) return 0;
    // A new object has type 0 and no functions, so the second condition forces a lookup even for
    // type 0. While the type stays the same, the table is not searched again.
    if (uint32_t(type) != m_hook.type || (!m_hook.Open && !m_hook.Decrypt && !m_hook.Close)) {
        DECRYPT_HOOK found{};
        bool ok = false;
        {
            std::lock_guard<std::mutex> lock(g_registryLock);
            for (const Entry& e : g_entries) {
                if (e.inUse && e.hook.type == uint32_t(type)) {
                    found = e.hook;
                    ok = true;
                }
            }
        }
        if (!ok) {
            SF_LOG(2, "3rd Decrypt get type failed.\n");
            return 0;
        }
        // The old decryptor's handle is closed by the old decryptor before the switch.
        if (m_handle && m_hook.Close) m_hook.Close(m_handle);
        m_handle = nullptr;
        m_hook = found;
    }
    InitOnce(m_hook.type);
    // Opened once and kept from frame to frame, so a hook can carry state in its handle.
    if (!m_handle && m_hook.Open) {
        m_handle = m_hook.Open();
        if (!m_handle) {
            SF_LOG(2, "3rd Decrypt Open Failed.\n");
            return 0;
        }
    }
    // The span must lie inside the frame before the decryptor reads it.
    int64_t tail = int64_t(*length) - headerLength - protectedLength;
    // For a length of 1000, a header of 24 and a span of 100, the tail is 876 bytes. The 64-bit
    // sum keeps large arguments from wrapping past this test.
    if (headerLength < 0 || protectedLength < 0 || tail < 0) {
        SF_LOG(2, "3rd Decrypt occur exception! nEncryptLen:%d, nOutLen:%d\n", protectedLength, 0);
        return 0;
    }
    // Goes in as the size of m_output and comes back as the plain text's length.
    int outLength = kOutputSize;
    if (m_hook.Decrypt) {
        int n = m_hook.Decrypt(m_handle, data + headerLength, protectedLength, m_output, &outLength);
        if (n < 1) {
            SF_LOG(2, "3rd Decrypt Failed. nRet:%d\n", n);
            return 0;
        }
    }
    SF_LOG(6, "3rd Decrypt. nRet:%d, nOutLen:%d\n", 1, outLength);
    // The plain text must fit the frame buffer.
    int64_t newLength = int64_t(*length) + outLength - protectedLength;
    // The frame is still unchanged here, so a refusal leaves it as it was.
    if (outLength < 0 || outLength > kOutputSize || newLength > capacity) {
        SF_LOG(2, "3rd Decrypt occur exception! nEncryptLen:%d, nOutLen:%d\n", protectedLength, outLength);
        return 0;
    }
    // The tail moves first, because plain text longer than the span would overwrite its start.
    // With the numbers above and 90 bytes of plain text, it moves from offset 124 to 114 and the
    // new length is 990. The areas may overlap, hence memmove.
    std::memmove(data + headerLength + outLength, data + headerLength + protectedLength, size_t(tail));
    std::memcpy(data + headerLength, m_output, size_t(outLength));
    *length = int(newLength);
    return 1;
}

} // namespace klplay
