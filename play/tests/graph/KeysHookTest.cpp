// Outside frame decryptors registered through PLAY_Register3rdDecryptHook and run by the
// graph's hook step: plain text longer than the protected span uses the room of the frame's
// buffer or fails the frame without writing past it; frames the parser could not decrypt
// or verify reach the digital-signature callback.
#include "C3rdDecryptBase.h"
#include "Common/FrameTypes.h"
#include "PlayGraph/CPlayGraph.h"
#include "PlayGraph/CPlayGraphKeys.h"
#include "klplay/PlayAPI.h"
#include "portmanager/CPortMgr.h"

#include <gtest/gtest.h>

#include <vector>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace KeysHookTest_cpp {
namespace {

// Type 40 adds 8 bytes, 41 drops 8, 42 always fails, 43 claims more than its own buffer.
int g_opens = 0;
// The handle is the counter's address, a non-null pointer that stays valid for the whole run; the
// other hooks ignore the handle they are given.
void* OpenHook()
{
    ++g_opens;
    return &g_opens;
}
int CloseHook(void*) { return 1; }
// The first `length` bytes are the input XORed with 0x5A, then 8 marker bytes 0xA0 to 0xA7 follow,
// so 32 bytes in give 40 out.
int Grow(void*, const uint8_t* in, int length, uint8_t* out, int* outLength)
{
    for (int i = 0; i < length; ++i) {
        out[i] = uint8_t(in[i] ^ 0x5A);
    }
    for (int i = 0; i < 8; ++i) {
        out[length + i] = 0xA0 + uint8_t(i);
    }
    *outLength = length + 8;
    return 1;
}
int Shrink(void*, const uint8_t* in, int length, uint8_t* out, int* outLength)
{
    // Writing the bound as `i + 8 < length` stops the loop after length - 8 bytes: 32 in give 24
    // out, and the last 8 input bytes are dropped.
    for (int i = 0; i + 8 < length; ++i) {
        out[i] = uint8_t(in[i] ^ 0x5A);
    }
    *outLength = length - 8;
    return 1;
}
int Fail(void*, const uint8_t*, int, uint8_t*, int*) { return 0; }
// Reports success and writes nothing, so the step can refuse it only by checking the claimed
// length against the output buffer's size.
int Overclaim(void*, const uint8_t*, int, uint8_t*, int* outLength)
{
    *outLength = C3rdDecryptBase::kOutputSize + 1;
    return 1;
}

class HookDecryption : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registrations outlive a test, and a type that is already taken is refused, so without
        // this reset the assertions below would fail from the second test on.
        C3rdDecryptBase::ResetRegistryForTests();
        const DECRYPT_HOOK hooks[] = {
            {40, nullptr, nullptr, OpenHook, Grow, CloseHook},
            {41, nullptr, nullptr, OpenHook, Shrink, CloseHook},
            {42, nullptr, nullptr, OpenHook, Fail, CloseHook},
            {43, nullptr, nullptr, OpenHook, Overclaim, CloseHook},
        };
        for (const DECRYPT_HOOK& h : hooks) {
            ASSERT_EQ(PLAY_Register3rdDecryptHook(const_cast<DECRYPT_HOOK*>(&h)), 1);
        }
    }
    // Keeps types 40 to 43 from staying registered for other tests in the same program.
    void TearDown() override { C3rdDecryptBase::ResetRegistryForTests(); }
};

TEST_F(HookDecryption, ASecondRegistrationOfATypeAnswersZero)
{
    // Type 40 is taken by SetUp. This record carries a different decrypt function, so the refusal
    // rests on the type alone.
    DECRYPT_HOOK again{40, nullptr, nullptr, OpenHook, Fail, CloseHook};
    EXPECT_EQ(PLAY_Register3rdDecryptHook(&again), 0);
    EXPECT_EQ(PLAY_Register3rdDecryptHook(nullptr), 0);
}

TEST_F(HookDecryption, PlainTextFitsTheFrameBufferOrFailsCleanly)
{
    // A frame buffer: 4 bytes before the body, body = 4 clear + 32 protected + 4 clear,
    // then `room` spare bytes inside the frame, then guard bytes outside it.
    struct Case {
        const char* name;
        uint8_t type;
        uint32_t room;
        int result;
        // On success this is 40 - 32 + the plain length: 48 when 32 bytes grow to 40, 32 when they
        // shrink to 24. A failure leaves it at 40.
        uint32_t bodyLength; // after the step
    };
    // The first two rows sit on either side of the limit: growing needs exactly 8 spare bytes, so
    // 8 succeeds and 7 fails.
    const Case cases[] = {
        {"growing into the frame's room", 40, 8, 1, 48},
        {"growing past the frame's room", 40, 7, -1, 40},
        {"shrinking", 41, 0, 1, 32},
        {"failing", 42, 8, -1, 40},
        {"claiming more than it has", 43, 64, -1, 40},
        {"no hook for the type", 44, 8, -1, 40},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(4 + 40 + c.room + 16);
        for (size_t i = 0; i < buffer.size(); ++i) {
            // The largest buffer is 124 bytes, so no value repeats and a byte that is moved or
            // overwritten shows up in the comparisons.
            buffer[i] = uint8_t(i);
        }
        const std::vector<uint8_t> before = buffer;
        SF_FRAME_INFO f{};
        f.nFrameType = kFrameVideo;
        f.nEncryptType = c.type;
        f.pFrameData = buffer.data();
        // Counted from pFrameData, so it takes in the 4 leading bytes and the room but not the 16
        // guard bytes.
        f.nFrameLen = 4 + 40 + c.room;
        f.pFrameBodyData = buffer.data() + 4;
        f.nFrameBodyLen = 40;
        // The offset counts from the body, so the protected span is buffer bytes 8 to 39 and the
        // clear tail starts at byte 40.
        f.nEncryptOffset = 4;
        f.nEncryptLen = 32;
        CPlayGraphKeys keys(0);
        EXPECT_EQ(keys.DecryptHook(&f), c.result) << c.name;
        EXPECT_EQ(f.nFrameBodyLen, c.bodyLength) << c.name;
        // Nothing past the frame is ever written.
        EXPECT_TRUE(std::equal(buffer.begin() + 4 + 40 + c.room, buffer.end(), before.begin() + 4 + 40 + c.room))
            << c.name;
        // A refused frame must keep its protected bytes too, not just its length, so the whole
        // buffer is compared. The checks further down apply only to decrypted frames.
        if (c.result < 0) {
            EXPECT_EQ(buffer, before) << c.name;
            continue;
        }
        const uint8_t* body = buffer.data() + 4;
        const int plain = c.type == 40 ? 40 : 24;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(body[i], before[4 + i]) << c.name;
        }
        // For type 40 the loop stops at 32, because the 8 appended bytes have no input to compare
        // with. At i = 0 the input is 8 and the expected byte is 0x52.
        for (int i = 0; i < (c.type == 40 ? 32 : 24); ++i) {
            EXPECT_EQ(body[4 + i], uint8_t(before[8 + i] ^ 0x5A)) << c.name << " " << i;
        }
        // The clear tail follows the plain text.
        for (int i = 0; i < 4; ++i) {
            // The tail moves with the plain text's length: from body offset 36 to 44 after
            // growing, or to 28 after shrinking.
            EXPECT_EQ(body[4 + plain + i], before[40 + i]) << c.name;
        }
    }
}

TEST_F(HookDecryption, AFailedHookDropsTheFrameInTheFramePath)
{
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_OpenStream(port, nullptr, 0, 1 << 20), 1);
    CPlayGraph* graph = g_PortMgr.GetPlayGraph(port);
    ASSERT_NE(graph, nullptr);
    std::vector<uint8_t> body(64, 0x11);
    SF_INDEX_INFO entry{};
    entry.stFrameInfo.nFrameType = kFrameVideo;
    entry.stFrameInfo.nEncryptType = 42;
    entry.stFrameInfo.pFrameData = entry.stFrameInfo.pFrameBodyData = body.data();
    entry.stFrameInfo.nFrameLen = entry.stFrameInfo.nFrameBodyLen = 64;
    entry.stFrameInfo.nEncryptLen = 32;
    // Type 42 is the hook that fails, and its result has to come out of the whole frame path as
    // -1, with the body left as it was.
    EXPECT_EQ(graph->DealFrame(0, &entry, 0), -1);
    EXPECT_EQ(body, std::vector<uint8_t>(64, 0x11));
    PLAY_CloseStream(port);
    PLAY_ReleasePort(port);
}


// The callback is a plain function, so the collector travels through the user pointer.
struct Signs {
    static void On(int, int frame, int result, void* user)
    {
        static_cast<Signs*>(user)->calls.push_back({frame, result});
    }
    std::vector<std::pair<int, int>> calls;
};

TEST(ParserDecryption, AFrameTheParserCouldNotDecryptOrVerifyIsReported)
{
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    ASSERT_EQ(PLAY_OpenStream(port, nullptr, 0, 1 << 20), 1);
    Signs signs;
    ASSERT_EQ(PLAY_SetDigitalSignCallBack(port, &Signs::On, &signs), 1);
    CPlayGraph* graph = g_PortMgr.GetPlayGraph(port);
    ASSERT_NE(graph, nullptr);
    std::vector<uint8_t> body(64, 0x11);
    // Frame IDs are 40 + valid, so the two frames are numbered 53 and 40 and a report can be
    // traced to its frame. Only the one with the nonzero value may be reported.
    for (uint32_t valid : {13u, 0u}) {
        SF_INDEX_INFO entry{};
        entry.stFrameInfo.nFrameType = kFrameData;
        entry.stFrameInfo.nFrameID = 40 + valid;
        entry.stFrameInfo.nFrameValid = valid;
        entry.stFrameInfo.pFrameData = entry.stFrameInfo.pFrameBodyData = body.data();
        entry.stFrameInfo.nFrameLen = entry.stFrameInfo.nFrameBodyLen = 64;
        graph->DealFrame(0, &entry, 0);
    }
    // Read without waiting, so the callback has to run before DealFrame returns.
    ASSERT_EQ(signs.calls.size(), 1u);
    EXPECT_EQ(signs.calls[0], std::make_pair(53, 0));
    PLAY_CloseStream(port);
    PLAY_ReleasePort(port);
}

} // namespace
}  // namespace KeysHookTest_cpp
} // namespace klplay::test
