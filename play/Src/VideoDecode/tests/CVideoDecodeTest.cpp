// The decode front over a scripted decoder: key-frame families, stream changes,
// engines and the software fallback, settings and their hand-over, draining and the
// buffer give-back rules.
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "FakeVideoDecoder.h"
#include "SF_Platform/SFLastError.h"
#include "VideoDecode/CVideoDecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace CVideoDecodeTest_cpp {
namespace {

// Stands in for the picture pool. It lends four zeroed frames in rotation, without sample memory,
// and records what the front asked for. A test can make it miss a few times or refuse altogether.
class StubSupply : public IGetRefFrame {
public:
    StubSupply()
    {
        for (int i = 0; i < 4; ++i) {
            std::memset(&m_frames[i], 0, sizeof(SF_REF_FRAME));
            // Indexes run from 1 to 4, so no lent frame carries 0.
            m_frames[i].nIndex = i + 1;
        }
    }
    int SetFrameSize(int width, int height) override
    {
        lastWidth = width;
        lastHeight = height;
        return 1;
    }
    SF_REF_FRAME* GetRefFrame(const uint8_t*, int allocate) override
    {
        lastAllocate = allocate;
        // A miss first when asked to, as the pool does before it grows.
        if (missesLeft > 0) {
            --missesLeft;
            return nullptr;
        }
        // Nothing tracks whether a frame is still in use; the fifth request gets the first frame
        // again.
        return empty ? nullptr : &m_frames[next++ % 4];
    }
    void ResetRefStates() override { ++resets; }

    int lastWidth = 0, lastHeight = 0, lastAllocate = -1, resets = 0, missesLeft = 0;
    bool empty = false;

private:
    SF_REF_FRAME m_frames[4];
    int next = 0;
};

// Keeps the close reasons in order, so a test sees both how often a decoder was closed and why.
class CountingListener : public IVideoDecodeListener {
public:
    int OnDecoderClose(int reason) override
    {
        reasons.push_back(reason);
        return 0;
    }
    std::vector<int> reasons;
};

// Create hook: the user pointer must be a DecoderScript, because it is cast without a check.
// Engines are logged in order of creation, which lets the tests tell a fallback from a plain
// reopen.
IVideoDecode* createFake(int /*type*/, int engine, void* /*device*/, void* user)
{
    auto* script = static_cast<DecoderScript*>(user);
    script->createdEngines.push_back(engine);
    return new FakeVideoDecoder(script, engine);
}

// Probe hook that reports the hardware library as present.
int probeYes(int, void*)
{
    return 1;
}

int probeNo(int, void*)
{
    return 0;
}

// The tables below fill this by position, so the field order must stay: {0, 2, 640, 480, 8, 0}
// changes only the deinterlace value. The defaults describe a frame that may stay on the hardware
// engine.
struct FrameRecipe {
    int subType;
    int encodeType = 2;
    int width = 640;
    int height = 480;
    int bitDepth = 8;
    int deinterlace = 2;
    int streamType = 0;
};

// Clears the whole structure first, so fields a recipe does not name are zero.
SF_FRAME_INFO makeFrame(const FrameRecipe& s)
{
    SF_FRAME_INFO f;
    std::memset(&f, 0, sizeof(f));
    f.nSize = sizeof(f);
    f.nFrameType = kFrameVideo;
    f.nFrameSubType = uint8_t(s.subType);
    f.nEncodeType = uint8_t(s.encodeType);
    f.nStreamType = uint8_t(s.streamType);
    f.nWidth = uint16_t(s.width);
    f.nHeight = uint16_t(s.height);
    f.nExtByte449 = uint8_t(s.bitDepth);
    f.nDeinterlace = uint8_t(s.deinterlace);
    f.nFrameRate = 25;
    return f;
}

// A front wired to the fakes. The hooks hold the address of the script, so a Harness must not be
// copied or moved.
struct Harness {
    explicit Harness(int (*probe)(int, void*) = probeYes) : front(0, CVideoDecode::Hooks{createFake, probe, &script})
    {
        front.SetRefFrameGetter(&supply);
        front.SetListener(&listener);
    }
    // DecodeBegin and, when ready, Decode: the DecodeBegin result, or the Decode result
    // shifted by 100 so both show in one number.
    int feed(const FrameRecipe& recipe)
    {
        SF_FRAME_INFO f = makeFrame(recipe);
        // Static, so the bytes outlive the call even if something keeps the pointer.
        static const uint8_t body[8] = {0, 0, 0, 1, 9, 0x10, 0, 0};
        VIDEO_DECODE_INPUT in{nullptr, body, 8, 1, 1, 0, 0};
        SF_YUV_FRAME out{};
        const int begin = front.DecodeBegin(&f, &in, &out);
        if (begin != 1) {
            return begin;
        }
        // Read after DecodeBegin because the front may change the flag there; a refused frame
        // leaves the earlier value.
        lastFlag = in.nFlag;
        // A Decode result of 8 shows as 108 and -6 as 94, while a bare -1 means that DecodeBegin
        // refused the frame.
        return 100 + front.Decode(&f, &in, &out);
    }
    // The front comes after the objects it points at: members are built in this order and
    // destroyed in reverse, so the front goes first.
    DecoderScript script;
    StubSupply supply;
    CountingListener listener;
    CVideoDecode front;
    int lastFlag = -1;
};

// One frame sequence with the expected result of each frame, the number of decoders created and
// the close reasons.
struct FamilyCase {
    const char* name;
    std::vector<FrameRecipe> frames;
    std::vector<int> results;
    int decodersMade;
    std::vector<int> listenerReasons;
};

class FrontFamilies : public ::testing::TestWithParam<FamilyCase> {};

// The listener is checked while the harness is alive, so a close during its destruction does not
// count.
TEST_P(FrontFamilies, OpensClosesAndSkipsAsTheFramesRequire)
{
    const FamilyCase& c = GetParam();
    Harness h;
    std::vector<int> results;
    for (const FrameRecipe& f : c.frames) {
        results.push_back(h.feed(f));
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(int(h.script.createdEngines.size()), c.decodersMade);
    EXPECT_EQ(h.listener.reasons, c.listenerReasons);
}

// In size_change_on_p the key frame opens a decoder, the 320x240 P frame closes it and is refused,
// and the next key frame opens the second: 108, -1, 108 with one close reason. Subtypes 0 and 8
// share a decoder, as do 18 to 20, but going from 18 to 0 replaces it.
INSTANTIATE_TEST_SUITE_P(
    Table, FrontFamilies,
    ::testing::Values(
        FamilyCase{"p_frames_first", {{1}, {1}, {0}, {1}}, {-1, -1, 108, 108}, 1, {}},
        FamilyCase{"same_family_keys", {{0}, {1}, {8}, {0}}, {108, 108, 108, 108}, 1, {}},
        FamilyCase{"family_18_20", {{18}, {19}, {20}, {19}}, {108, 108, 108, 108}, 1, {}},
        FamilyCase{"18_then_0_reopens", {{18}, {19}, {0}}, {108, 108, 108}, 2, {0}},
        FamilyCase{"size_change_on_p", {{0}, {1, 2, 320, 240}, {0, 2, 320, 240}}, {108, -1, 108}, 2, {0}},
        FamilyCase{"depth_change", {{0, 12}, {0, 12, 640, 480, 10}}, {108, 108}, 2, {0}},
        FamilyCase{"type_change", {{0, 2}, {0, 12}}, {108, 108}, 2, {0}}),
    [](const ::testing::TestParamInfo<FamilyCase>& i) { return std::string(i.param.name); });

// openResult maps an engine to what its open returns, and decodeResults is used up one entry per
// decode. enginesMade lists every attempt, including those whose open failed.
struct EngineCase {
    const char* name;
    int requested;
    std::map<int, int> openResult;
    std::deque<int> decodeResults;
    std::vector<FrameRecipe> frames;
    bool reverse;
    std::vector<int> results;
    std::vector<int> enginesMade;
    int engineAfter;
};

class FrontEngines : public ::testing::TestWithParam<EngineCase> {};

// The engine is requested before the first frame, so the list of created engines starts with the
// front's first choice.
TEST_P(FrontEngines, ChoosesFallsBackAndStays)
{
    const EngineCase& c = GetParam();
    Harness h;
    h.script.openResult = c.openResult;
    h.script.decodeResults = c.decodeResults;
    if (c.reverse) {
        ASSERT_EQ(h.front.SetInt32(kKeyPlayDirection, 1), 1);
    }
    ASSERT_EQ(h.front.SetInt32(kKeyDecodeEngine, c.requested), 1);
    std::vector<int> results;
    for (const FrameRecipe& f : c.frames) {
        results.push_back(h.feed(f));
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(h.script.createdEngines, c.enginesMade);
    EXPECT_EQ(h.front.GetDecodeEngine(), c.engineAfter);
}

// A failed hardware open is retried in software within the same frame, except for -7. Decode
// failures -6 and -8 move to software at the next key frame: -6 gives 94, the P frame is refused
// with -1, and the key frame gives 108. After -5 the next key frame makes a new decoder on the
// same engine, hence {2, 2}.
INSTANTIATE_TEST_SUITE_P(
    Table, FrontEngines,
    ::testing::Values(
        EngineCase{"hw_open_fails_then_sw", 2, {{2, -1}}, {}, {{0}, {1}}, false, {108, 108}, {2, 1}, 1},
        EngineCase{"hw_open_minus7_no_fallback", 2, {{2, -7}}, {}, {{0}}, false, {-1}, {2}, 2},
        EngineCase{"sw_retry_fails_too", 2, {{2, -1}, {1, -1}}, {}, {{0}}, false, {-1}, {2, 1}, 1},
        EngineCase{"decode_minus6_goes_sw", 2, {}, {-6}, {{0}, {1}, {0}}, false, {94, -1, 108}, {2, 1}, 1},
        EngineCase{"decode_minus8_goes_sw", 2, {}, {-8}, {{0}, {0}}, false, {92, 108}, {2, 1}, 1},
        EngineCase{"decode_other_keeps_hw", 2, {}, {-5}, {{0}, {0}}, false, {95, 108}, {2, 2}, 2},
        EngineCase{"fast_without_device_is_hw", 3, {}, {}, {{0}}, false, {108}, {2}, 2},
        EngineCase{"not_h26x_is_sw", 2, {}, {}, {{0, 11}}, false, {108}, {1}, 1},
        EngineCase{"progressive_flag_is_sw", 2, {}, {}, {{0, 2, 640, 480, 8, 0}}, false, {108}, {1}, 1},
        EngineCase{"svc_stream_is_sw", 2, {}, {}, {{0, 2, 640, 480, 8, 2, 145}}, false, {108}, {1}, 1},
        EngineCase{"reverse_2160p_is_sw", 2, {}, {}, {{0, 2, 3840, 2160}}, true, {108}, {1}, 1},
        EngineCase{"reverse_small_stays_hw", 2, {}, {}, {{0, 2, 1920, 1080}}, true, {108}, {2}, 2},
        EngineCase{"msdk_used_as_is", 4, {}, {}, {{0, 2, 640, 480, 8, 0}}, false, {108}, {4}, 4}),
    [](const ::testing::TestParamInfo<EngineCase>& i) { return std::string(i.param.name); });

// With the probe answering no, engines 2, 3 and 5 are refused and engine 1 stays chosen. Engine 4
// is accepted all the same, so it does not depend on this probe.
TEST(FrontEngine, MissingHardwareLibraryRefusesTheEngine)
{
    Harness h(probeNo);
    EXPECT_EQ(h.front.SetInt32(kKeyDecodeEngine, 2), 0);
    EXPECT_EQ(h.front.SetInt32(kKeyDecodeEngine, 3), 0);
    EXPECT_EQ(h.front.SetInt32(kKeyDecodeEngine, 5), 0);
    EXPECT_EQ(h.front.GetDecodeEngine(), 1);
    EXPECT_EQ(h.front.SetInt32(kKeyDecodeEngine, 4), 1);
}

// The frames are only 640x480, so it is the length of the group, not the picture size, that leads
// to software here.
TEST(FrontEngine, ReverseHugeGopIsSoftware)
{
    Harness h;
    ASSERT_EQ(h.front.SetInt32(kKeyDecodeEngine, 2), 1);
    SF_FRAME_INFO key = makeFrame({0});
    SF_FRAME_INFO p = makeFrame({1});
    h.front.CountGOP(&key);
    // The key frame and 71 P frames make a group of 72; the key frame after the loop ends it.
    for (int i = 0; i < 71; ++i) {
        h.front.CountGOP(&p);
    }
    h.front.CountGOP(&key);
    EXPECT_EQ(h.front.GetGopMax(), 72);
    ASSERT_EQ(h.front.SetInt32(kKeyPlayDirection, 1), 1);
    EXPECT_EQ(h.front.ChooseEngine(&key), 1);
}

// Settings given before a decoder exists must be kept and handed over when it is made.
TEST(FrontSettings, HandsSettingsOverInOrderAndKeepsTheKey)
{
    Harness h;
    ASSERT_EQ(h.front.SetInt32(kKeyDecodeThreads, 3), 1);
    ASSERT_EQ(h.front.SetInt32(kKeyDecodeStrategy, 2), 1);
    ASSERT_EQ(h.front.SetInt32(kKeySvcLayer, 1), 1);
    // The refused value must leave the earlier 1 in place, which the log below shows as 1156=1.
    EXPECT_EQ(h.front.SetInt32(kKeySvcLayer, 2), 0);
    h.front.SetDisplayBuf(7);
    h.front.SetStreamMode(2);
    const uint8_t key[] = {'k', '1'};
    ASSERT_EQ(h.front.SetDecodeKey(key, 2), 1);
    EXPECT_EQ(h.feed({0}), 108);
    // The order is part of the check: settings and callbacks go in before the open, and the key,
    // though given earlier, only after it.
    const std::vector<std::string> expected = {
        "set 1154=3", "set 1155=2", "set 1156=1", "set 1158=0", "set 1164=7", "set 1163=2", "set 1160=0",
        "callback 1157-", "callback 1162+", "open 640x480 type 2 depth 8", "buffer 1153:k1", "decode flag 1"};
    EXPECT_EQ(h.script.log, expected);

    // The same key again does not reach the decoder; a new one does.
    SFSetLastError(kErrorNone);
    // A repeated key and a null key both return 0, so the last error is what tells them apart.
    EXPECT_EQ(h.front.SetDecodeKey(key, 2), 0);
    EXPECT_EQ(SFGetLastError(), kErrorFailed);
    EXPECT_EQ(h.front.SetDecodeKey(nullptr, 2), 0);
    EXPECT_EQ(SFGetLastError(), kErrorParameter);
    const uint8_t other[] = {'k', '2', '3'};
    EXPECT_EQ(h.front.SetDecodeKey(other, 3), 1);
    EXPECT_EQ(h.script.log.back(), "buffer 1153:k23");

    // Strategy is refused while a decoder is open; unknown keys change nothing.
    EXPECT_EQ(h.front.SetInt32(kKeyDecodeStrategy, 1), 0);
    EXPECT_EQ(h.front.SetInt32(kKeyDecoderHint, 1), 0);
    // A negative thread count gives -1, unlike the 0 of a refused or unknown setting.
    EXPECT_EQ(h.front.SetInt32(kKeyDecodeThreads, -1), -1);
    int32_t reverse = -1;
    // The variable starts at -1, so reading 0 proves that the call wrote it.
    EXPECT_EQ(h.front.GetInt32(kKeyPlayDirection, &reverse), 1);
    EXPECT_EQ(reverse, 0);
    EXPECT_EQ(h.front.GetInt32(kKeyDecodeThreads, &reverse), 0);
}

// Changing either setting on an open decoder takes effect at the next frame: a P frame is then
// refused, while a key frame opens the new decoder at once.
TEST(FrontSettings, ThreadAndReverseChangesReopenAtTheNextFrame)
{
    Harness h;
    EXPECT_EQ(h.feed({0}), 108);
    ASSERT_EQ(h.front.SetInt32(kKeyDecodeThreads, 4), 1);
    EXPECT_EQ(h.feed({1}), -1); // closed; waits for a key frame
    EXPECT_EQ(h.feed({0}), 108);
    ASSERT_EQ(h.front.SetInt32(kKeyPlayDirection, 1), 1);
    EXPECT_EQ(h.feed({0}), 108);
    EXPECT_EQ(h.script.createdEngines.size(), 3u);
    // One reset for each of the two reopens; the first open causes none.
    EXPECT_EQ(h.supply.resets, 2);
}

// A setting given while no decoder exists asks for a reset; when it comes as the reading
// thread makes the next decoder (here: from the create hook, the moment between the
// reset check and the new decoder), that decoder has it. It must not be closed at the
// next frame: a threaded decoder closed so gives out no picture at all.
TEST(FrontSettings, SettingGivenWhileTheDecoderIsMadeDoesNotReopenIt)
{
    // Takes the place of the plain script as user pointer, because this create hook also needs the
    // front to call back into.
    struct Maker {
        DecoderScript script;
        CVideoDecode* front = nullptr;
        int strategy = 0;
    } maker;
    // It captures nothing, so it converts to the plain function pointer the hooks take; its state
    // travels through the user pointer.
    auto create = [](int type, int engine, void* device, void* user) -> IVideoDecode* {
        auto* m = static_cast<Maker*>(user);
        // Counting up gives each creation a new value, so the setting is a change every time; the
        // first one is 1.
        EXPECT_EQ(m->front->SetInt32(kKeyDecodeStrategy, ++m->strategy), 1);
        return createFake(type, engine, device, &m->script);
    };
    StubSupply supply;
    CVideoDecode front(0, CVideoDecode::Hooks{create, probeYes, &maker});
    // Set before any frame is fed, since the hook uses it as soon as a decoder is made.
    maker.front = &front;
    front.SetRefFrameGetter(&supply);
    const auto feed = [&](int subType) {
        SF_FRAME_INFO f = makeFrame({subType});
        static const uint8_t body[8] = {0, 0, 0, 1, 9, 0x10, 0, 0};
        VIDEO_DECODE_INPUT in{nullptr, body, 8, 1, 1, 0, 0};
        SF_YUV_FRAME out{};
        const int begin = front.DecodeBegin(&f, &in, &out);
        return begin != 1 ? begin : 100 + front.Decode(&f, &in, &out);
    };
    EXPECT_EQ(feed(0), 108);
    // A wrongly closed decoder would show here as -1, because a P frame cannot open a new one.
    EXPECT_EQ(feed(1), 108);
    EXPECT_EQ(feed(1), 108);
    EXPECT_EQ(maker.script.createdEngines.size(), 1u);
    // The strategy given during the making reached the decoder.
    EXPECT_NE(std::find(maker.script.log.begin(), maker.script.log.end(),
                        "set " + std::to_string(kKeyDecodeStrategy) + "=1"),
              maker.script.log.end());
    // Settings given once it exists still reopen it at the next frame.
    ASSERT_EQ(front.SetInt32(kKeyDecodeThreads, 2), 1);
    EXPECT_EQ(feed(1), -1);
    EXPECT_EQ(feed(0), 108);
    EXPECT_EQ(feed(1), 108);
    EXPECT_EQ(maker.script.createdEngines.size(), 2u);
}

// Two misses followed by a buffer must still end in a decoded frame, so the front has to ask at
// least three times.
TEST(FrontBuffers, FetchesSizesAndRetriesThePool)
{
    Harness h;
    h.supply.missesLeft = 2;
    EXPECT_EQ(h.feed({0, 11, 704, 576}), 108);
    // Encode type 11 asks for buffers of twice the size each way: 704x576 becomes 1408x1152. Type
    // 2 below asks for the plain size.
    EXPECT_EQ(h.supply.lastWidth, 1408);
    EXPECT_EQ(h.supply.lastHeight, 1152);
    EXPECT_EQ(h.feed({0, 2, 704, 576}), 108);
    EXPECT_EQ(h.supply.lastWidth, 704);
    // With a pool that stays empty the retries must end, and DecodeBegin refuses the frame.
    h.supply.empty = true;
    EXPECT_EQ(h.feed({1, 2, 704, 576}), -1);
}

// Subtype 18 with encode type 2 changes the flag from 1 to 3, while subtype 20 with type 12 leaves
// it at 1.
TEST(FrontBuffers, SubtypeEighteenStreamsGetTheDecodeMode)
{
    Harness h;
    EXPECT_EQ(h.feed({18, 2}), 108);
    EXPECT_EQ(h.lastFlag, 3);
    Harness h5;
    EXPECT_EQ(h5.feed({20, 12}), 108);
    EXPECT_EQ(h5.lastFlag, 1);
    // A software decode failure of such a stream keeps its decoder.
    h.script.decodeResults = {-3};
    // The scripted -3 shows as 100 - 3 = 97.
    EXPECT_EQ(h.feed({19, 2}), 97);
    EXPECT_TRUE(h.front.HasDecoder());
}

TEST(FrontDrain, GetFrameDeliversHeldPicturesThenStops)
{
    Harness h;
    SF_YUV_FRAME out{};
    EXPECT_EQ(h.front.GetFrame(&out, 0), -1); // no decoder
    // Two held pictures mean two successful calls and then a failure, which is how a caller knows
    // to stop.
    h.script.heldPictures = 2;
    EXPECT_EQ(h.feed({0}), 108);
    EXPECT_EQ(h.front.GetFrame(&out, 0), 0);
    EXPECT_EQ(h.front.GetFrame(&out, 0), 0);
    EXPECT_NE(h.front.GetFrame(&out, 0), 0);

    Harness bare;
    // Set before the feed that creates the decoder; GetFrame then answers -1, as it does without a
    // decoder.
    bare.script.offerGetFrame = false;
    EXPECT_EQ(bare.feed({0}), 108);
    EXPECT_EQ(bare.front.GetFrame(&out, 0), -1);
}

// The picture kind, its surface, the release flag and the engine in use, with whether the decoder
// should be told.
struct ReleaseCase {
    int kind;
    int surface;
    int flag;
    int engine;
    bool reaches;
};

TEST(FrontBuffers, ReleaseBufferRules)
{
    // Kind 0 or surface 0 is not passed on. Kind 4 is held back with flag 1 but passes with 0x100.
    // Kind 3 is held back only by flag 1 together with engine 4, as the last three cases show by
    // changing one value at a time.
    const ReleaseCase cases[] = {
        {1, 5, 0, 1, true},  {1, 0, 0, 1, false}, {0, 5, 0, 1, false}, {4, 5, 1, 1, false},
        {4, 5, 0x100, 1, true}, {3, 5, 1, 4, false}, {3, 5, 1, 1, true}, {3, 5, 0, 4, true},
    };
    for (const ReleaseCase& c : cases) {
        // A new harness for each case starts the release count afresh.
        Harness h;
        ASSERT_EQ(h.front.SetInt32(kKeyDecodeEngine, c.engine), 1);
        // Opens a decoder, without which no release could arrive.
        h.feed({0, 2, 640, 480, 8, 0});
        SF_YUV_FRAME pic{};
        pic.nFrameType = c.kind;
        PictureSurfaceID(pic) = c.surface;
        h.front.ReleaseBuffer(&pic, c.flag);
        EXPECT_EQ(h.script.released, c.reaches ? 1 : 0)
            << "kind " << c.kind << " surface " << c.surface << " flag " << c.flag << " engine " << c.engine;
    }
}

// The first calls run with no decoder at all; the later ones with a decoder that lacks the release
// interface. LockGPUBuffer tells the two apart: 0 before the feed, 1 after it.
TEST(FrontBuffers, OptionalInterfacesAreSafeWhenMissing)
{
    Harness h;
    SF_YUV_FRAME pic{};
    EXPECT_EQ(h.front.GetFreeBuffer(&pic), 1);
    EXPECT_EQ(h.front.LockGPUBuffer(&pic), 0);
    EXPECT_EQ(h.front.UnlockGPUBuffer(&pic), 0);
    EXPECT_EQ(h.front.IsBufferBusy(), 0);
    EXPECT_EQ(h.front.Present(&pic), 0);
    EXPECT_EQ(h.front.SetColor(1, 2, 3, 4), 0);
    EXPECT_EQ(h.front.CanThrowFrame(), 0);
    EXPECT_EQ(h.front.SetThrowFrameMode(2), 0);
    EXPECT_EQ(h.front.PresentMain(&pic, nullptr), 0);
    // 64 and 63 lie on either side of the limit at which the call starts to be refused.
    EXPECT_EQ(h.front.SetRenderCallback(nullptr, 64), 0);
    EXPECT_EQ(h.front.SetRenderCallback(nullptr, 63), 1);
    h.script.offerRelease = false;
    EXPECT_EQ(h.feed({0}), 108);
    EXPECT_EQ(h.front.LockGPUBuffer(&pic), 1);
    EXPECT_EQ(h.front.GetDecodeRender(), static_cast<IDecodeRender*>(&h.front));
}

// Buffer calls from a render thread while the source thread decodes and reopens.
TEST(FrontThreads, BufferCallsDuringDecodeAndReopen)
{
    Harness h;
    std::atomic<bool> stop{false};
    std::thread render([&] {
        SF_YUV_FRAME pic{};
        pic.nFrameType = kPictureMemory;
        PictureSurfaceID(pic) = 1;
        // Results are ignored, since they depend on timing; the loop only keeps the calls
        // overlapping with the decoder's changes.
        while (!stop.load()) {
            h.front.ReleaseBuffer(&pic, 0);
            h.front.IsBufferBusy();
            h.front.GetFreeBuffer(&pic);
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Every third frame is a key frame and the width alternates: frame 0 opens at 640, frame 1
        // is a 320 P frame that closes the decoder, frame 2 is refused and frame 3 opens at 320.
        // The decoder thus comes and goes under the render thread.
        h.feed({i % 3 == 0 ? 0 : 1, 2, i % 2 == 0 ? 640 : 320, 480});
    }
    stop.store(true);
    // The thread uses the harness by reference, so it must end before the harness does.
    render.join();
    h.front.Close();
    EXPECT_FALSE(h.front.HasDecoder());
}

} // namespace
}  // namespace CVideoDecodeTest_cpp
} // namespace klplay::test
