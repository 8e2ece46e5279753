/*
 * Checks how C3rdDecryptBase picks a registered hook by type, opens a session, and replaces the
 * enciphered span of a frame with plain text. Fake hooks count their calls and hand out marker
 * handles, so the tests can tell which hook opened or closed a session. A frame is a header, an
 * enciphered span and a tail; when the plain text has another length, the tail must move and the
 * frame length must follow. The hook registry is shared by the whole process, so the fixture
 * empties it around each test. The last test drives type 4 through CKtKMCAdapater and a fake
 * library loaded at run time.
 */
#include "C3rdDecryptBase.h"
#include "CKtKMCAdapater.h"
#include "Common/CLoadDependLibrary.h"
#include "PlayGraph/CPlayFrontFactory.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

// This file's own names, apart from the other test sources built with it.
namespace DecryptHookTest_cpp {
using namespace klplay;
namespace {

// Fake decryptors: type 5 XORs with 0x11 and can drop 8 bytes or grow by 8.
std::atomic<int> g_inits{0}, g_opens{0}, g_closes{0};
// Plain text length minus cipher text length for XorDecrypt; set it before the Decrypt call it
// concerns.
std::atomic<int> g_delta{0};
void* g_lastClosed = nullptr;
int g_closedBy = 0;

// Returns the new count, so the first call after SetUp gives 1 and the result is non-zero.
int InitA() { return ++g_inits; }
void* OpenA()
{
    ++g_opens;
    // A marker, not a real address: it is only compared, to prove that the closer gets back the
    // handle its own opener returned.
    return reinterpret_cast<void*>(0xA);
}
void* OpenB()
{
    ++g_opens;
    return reinterpret_cast<void*>(0xB);
}
// A null handle stands for a failed open.
void* OpenNone() { return nullptr; }
int CloseA(void* h)
{
    ++g_closes;
    g_lastClosed = h;
    g_closedBy = 'A';
    return 1;
}
int CloseB(void* h)
{
    ++g_closes;
    g_lastClosed = h;
    g_closedBy = 'B';
    return 1;
}
// On entry outLength holds the room in out, on return the bytes written. With g_delta at 8, a
// 48-byte span gives 56 bytes, and the extra ones read 0xEE ^ 0x11 = 0xFF.
int XorDecrypt(void*, const uint8_t* in, int length, uint8_t* out, int* outLength)
{
    int n = length + g_delta;
    // Refuses before writing anything, so a result that does not fit leaves both out and outLength
    // as they were.
    if (n < 0 || n > *outLength) return 0;
    for (int i = 0; i < n; ++i) out[i] = uint8_t((i < length ? in[i] : 0xEE) ^ 0x11);
    *outLength = n;
    return 1;
}
// A negative result, not 0, shows that Decrypt turns other failure codes into its own 0.
int FailDecrypt(void*, const uint8_t*, int, uint8_t*, int*) { return -3; }

class DecryptHookTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Hooks left by an earlier test would make RegisterHook refuse the same type or run out of
        // slots.
        C3rdDecryptBase::ResetRegistryForTests();
        g_inits = g_opens = g_closes = 0;
        g_delta = 0;
        g_lastClosed = nullptr;
        g_closedBy = 0;
    }
    // The hooks point at this file's fakes, which tests from other sources in the same program
    // must not find.
    void TearDown() override { C3rdDecryptBase::ResetRegistryForTests(); }
};

std::vector<uint8_t> Frame(int header, int span, int tail)
{
    std::vector<uint8_t> f(size_t(header + span + tail));
    // Each byte holds its own index (modulo 256), so a byte that was moved or changed shows up in
    // a comparison.
    for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i);
    return f;
}

} // namespace

TEST_F(DecryptHookTest, Registry)
{
    DECRYPT_HOOK a{5, InitA, nullptr, OpenA, XorDecrypt, CloseA};
    EXPECT_EQ(C3rdDecryptBase::RegisterHook(&a), 1);
    // A second hook for a taken type is refused. Its decryptor fails, so the successful type 5
    // Decrypt below also proves that it did not replace the first.
    DECRYPT_HOOK second{5, nullptr, nullptr, OpenB, FailDecrypt, CloseB};
    EXPECT_EQ(C3rdDecryptBase::RegisterHook(&second), 0);
    // Types 6 to 12 are seven hooks, which with type 5 fill the eight slots; the next new type is
    // refused.
    for (uint32_t type = 6; type < 13; ++type) {
        DECRYPT_HOOK h{type, nullptr, nullptr, OpenA, XorDecrypt, CloseA};
        EXPECT_EQ(C3rdDecryptBase::RegisterHook(&h), 1) << type;
    }
    DECRYPT_HOOK ninth{20, nullptr, nullptr, OpenA, XorDecrypt, CloseA};
    EXPECT_EQ(C3rdDecryptBase::RegisterHook(&ninth), 0);
    EXPECT_EQ(C3rdDecryptBase::RegisterHook(static_cast<const DECRYPT_HOOK*>(nullptr)), 0);
    // The first type-5 hook is the one used.
    C3rdDecryptBase base;
    auto frame = Frame(4, 16, 4);
    int length = int(frame.size());
    EXPECT_EQ(base.Decrypt(5, frame.data(), &length, 64, 4, 16), 1);
    // Index 4 is the first byte after the header, so it turns from 0x04 into 0x15.
    EXPECT_EQ(frame[4], uint8_t(4 ^ 0x11));
    // The play graph's factory makes this class.
    std::unique_ptr<I3rdDecryptFront> front(CPlayFrontFactory::Create3rdDecrypt(0));
    EXPECT_NE(dynamic_cast<C3rdDecryptBase*>(front.get()), nullptr);
}

TEST_F(DecryptHookTest, FrameLengthsAndFailures)
{
    DECRYPT_HOOK a{5, InitA, nullptr, OpenA, XorDecrypt, CloseA};
    ASSERT_EQ(C3rdDecryptBase::RegisterHook(&a), 1);
    DECRYPT_HOOK failing{6, nullptr, nullptr, OpenB, FailDecrypt, CloseB};
    ASSERT_EQ(C3rdDecryptBase::RegisterHook(&failing), 1);
    DECRYPT_HOOK noOpen{7, nullptr, nullptr, OpenNone, XorDecrypt, nullptr};
    ASSERT_EQ(C3rdDecryptBase::RegisterHook(&noOpen), 1);
    // The real span is 48 bytes in each case, so a frame starts at 10 + 48 + 6 = 64 bytes. The
    // span field is only what Decrypt is told: 60 would end at 70, past the frame.
    struct Case {
        int type, delta, capacity, header, span, tail;
        int result, newLength;
    } cases[] = {
        {5, -8, 100, 10, 48, 6, 1, 56},   // 40 bytes for 48: frame shrinks by 8
        {5, 0, 100, 10, 48, 6, 1, 64},    // same size
        {5, 8, 72, 10, 48, 6, 1, 72},     // grows into the buffer's room
        {5, 8, 71, 10, 48, 6, 0, 64},     // plain text that does not fit fails, frame kept
        {5, 0, 100, 10, 60, 6, 0, 64},    // span past the frame's end
        {9, 0, 100, 10, 48, 6, 0, 64},    // no hook for the type
        {6, 0, 100, 10, 48, 6, 0, 64},    // decryptor fails
        {7, 0, 100, 10, 48, 6, 0, 64},    // open fails
    };
    for (const Case& c : cases) {
        // A new object for each case, so no session opened for an earlier type is carried over.
        C3rdDecryptBase base;
        g_delta = c.delta;
        auto frame = Frame(c.header, 48, c.tail);
        // The spare room gets its own filler and is part of the copy below, so a failed call that
        // wrote past the frame's end is noticed too.
        frame.resize(size_t(c.capacity), 0xCD);
        auto original = frame;
        int length = c.header + 48 + c.tail;
        EXPECT_EQ(base.Decrypt(c.type, frame.data(), &length, c.capacity, c.header, c.span), c.result) << c.type << " "
                                                                                                       << c.delta;
        EXPECT_EQ(length, c.newLength);
        if (c.result == 0) {
            EXPECT_EQ(frame, original);
            continue;
        }
        // With delta -8 the plain text is 40 bytes, so the tail that was at 58 to 63 must now be
        // at 50 to 55; with delta 8 it lands at 66 to 71.
        int plain = 48 + c.delta;
        for (int i = 0; i < c.header; ++i) ASSERT_EQ(frame[size_t(i)], original[size_t(i)]);
        // When the text grew, only the first 48 bytes have a source byte to compare with.
        for (int i = 0; i < std::min(plain, 48); ++i)
            ASSERT_EQ(frame[size_t(c.header + i)], uint8_t(original[size_t(c.header + i)] ^ 0x11));
        for (int i = 0; i < c.tail; ++i)
            ASSERT_EQ(frame[size_t(c.header + plain + i)], original[size_t(c.header + 48 + i)]) << "tail " << i;
    }
    // The front's form cannot grow the frame.
    C3rdDecryptBase base;
    g_delta = 8;
    auto frame = Frame(10, 48, 6);
    int length = 64;
    // This overload takes no capacity, so the frame's current 64 bytes are the limit and the 72
    // needed are refused.
    EXPECT_EQ(base.Decrypt(5, frame.data(), &length, 10, 48), 0);
    EXPECT_EQ(base.Decrypt(5, nullptr, &length, 10, 48), 0);
}

TEST_F(DecryptHookTest, TypeSwitchClosesWithTheOldHook)
{
    DECRYPT_HOOK a{5, InitA, nullptr, OpenA, XorDecrypt, CloseA};
    DECRYPT_HOOK b{6, InitA, nullptr, OpenB, XorDecrypt, CloseB};
    ASSERT_EQ(C3rdDecryptBase::RegisterHook(&a), 1);
    ASSERT_EQ(C3rdDecryptBase::RegisterHook(&b), 1);
    {
        C3rdDecryptBase base;
        auto frame = Frame(4, 16, 0);
        int length = 20;
        ASSERT_EQ(base.Decrypt(5, frame.data(), &length, 20, 4, 16), 1);
        length = 20;
        // The handle from OpenA must go back to CloseA before the object turns to type 6; closing
        // it with the new hook would pass it to the wrong library.
        ASSERT_EQ(base.Decrypt(6, frame.data(), &length, 20, 4, 16), 1);
        EXPECT_EQ(g_closedBy, 'A');
        EXPECT_EQ(g_lastClosed, reinterpret_cast<void*>(0xA));
        EXPECT_EQ(g_opens, 2);
        length = 20;
        ASSERT_EQ(base.Decrypt(6, frame.data(), &length, 20, 4, 16), 1);
        EXPECT_EQ(g_opens, 2); // kept open
    }
    EXPECT_EQ(g_closedBy, 'B'); // the destructor closes with the current hook
    EXPECT_EQ(g_lastClosed, reinterpret_cast<void*>(0xB));
    EXPECT_EQ(g_closes, 2);
    EXPECT_EQ(g_inits, 2); // each type initialised once
    C3rdDecryptBase other;
    auto frame = Frame(4, 16, 0);
    int length = 20;
    ASSERT_EQ(other.Decrypt(5, frame.data(), &length, 20, 4, 16), 1);
    // Initialisation belongs to the registered hook, not to the object, so a new object using type
    // 5 does not run it again.
    EXPECT_EQ(g_inits, 2);
}

TEST_F(DecryptHookTest, KeyManagementAdapter)
{
    // No library beside the module: type 4 cannot be set up.
    CLoadDependLibrary::SetModuleHandle(reinterpret_cast<const void*>(&InitA));
    EXPECT_EQ(CKtKMCAdapater::Initial("10.0.0.1", 9000, "00:11:22:33:44:55"), 0);
    EXPECT_EQ(CKtKMCAdapater::Initial(nullptr, 9000, "mac"), 0);
    // The stand-in library's folder.
    void* fake = dlopen(KLPLAY_KMC_DIR "libkt_kmc.so", RTLD_NOW);
    ASSERT_NE(fake, nullptr) << dlerror();
    // dlopen gives one copy of a library per process, so these counters are the ones the adapter's
    // own calls change.
    auto initCount = reinterpret_cast<int (*)()>(dlsym(fake, "FakeKmc_InitCount"));
    auto closeCount = reinterpret_cast<int (*)()>(dlsym(fake, "FakeKmc_CloseCount"));
    ASSERT_TRUE(initCount && closeCount);
    // An address inside the fake library makes that library's folder the place to search.
    CLoadDependLibrary::SetModuleHandle(dlsym(fake, "KT_KMC_Init"));
    // An address far longer than an IP address must still be accepted.
    std::string longAddress(100, '1');
    ASSERT_EQ(CKtKMCAdapater::Initial(longAddress.c_str(), 9000, "00:11:22:33:44:55"), 1);
    {
        // The test registers no hook for type 4 itself; after Initial, Decrypt finds one. Each
        // object holds a pipe of its own, while the library is initialised once.
        C3rdDecryptBase port1, port2;
        for (C3rdDecryptBase* port : {&port1, &port2}) {
            auto frame = Frame(8, 32, 8);
            auto original = frame;
            int length = 48;
            ASSERT_EQ(port->Decrypt(4, frame.data(), &length, 48, 8, 32), 1);
            EXPECT_EQ(length, 48);
            EXPECT_EQ(frame[8], uint8_t(original[8] ^ 0x5A));
            // Index 47 is the last byte of the tail (8 + 32 + 8 = 48) and must not change.
            EXPECT_EQ(frame[47], original[47]);
        }
        EXPECT_EQ(initCount(), 1); // once for both ports
        EXPECT_EQ(CKtKMCAdapater::PipeCount(), 2);
        // The library's failure: the frame stays.
        auto frame = Frame(8, 32, 8);
        // The fake library fails on a span that begins with 0xFF.
        frame[8] = 0xFF;
        auto original = frame;
        int length = 48;
        EXPECT_EQ(port1.Decrypt(4, frame.data(), &length, 48, 8, 32), 0);
        EXPECT_EQ(frame, original);
    }
    // Both objects are gone here, and their destructors must have closed their pipes.
    EXPECT_EQ(CKtKMCAdapater::PipeCount(), 0);
    EXPECT_EQ(closeCount(), 2);
    EXPECT_EQ(CKtKMCAdapater::Decrypt(nullptr, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(CKtKMCAdapater::Close(nullptr), 1);
    EXPECT_EQ(CKtKMCAdapater::DeInit(), 1);
}
}  // namespace DecryptHookTest_cpp
