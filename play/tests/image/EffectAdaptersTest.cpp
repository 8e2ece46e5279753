// Dehazing, edge enhancement, analysis effects and stabilisation against scripted companions.
#include "CCrispenProc.h"
#include "CDeHazeProc.h"
#include "CIVSEProc.h"
#include "CStableProc.h"
#include "CVideoAlgorithmProc.h"
#include "FakeCompanion.h"
#include "ImageTestUtil.h"

#include <algorithm>
#include <cstring>

// This file's own names, apart from the other test sources built with it.
namespace EffectAdaptersTest_cpp {
using namespace klplay;
using namespace imgtest;
namespace {

// Mirrors the fakes' state record.
struct FakeEffectState {
    // Each slot scripts the value the fake library gives back for that kind of call, so zeroed
    // answers mean success. The analysis test uses the process slot differently: it holds the
    // region key whose call should fail.
    int32_t answers[4]; // create/init, delete/release, process, set
    // Calls counted since the last reset. The tests compare them to show whether a request reached
    // the library or was turned away by the adapter.
    int32_t creates, deletes, processes, sets;
    // Arguments of the latest create or init call. How many entries are filled depends on the
    // effect: three for dehazing, four for stabilisation and nine for the analysis effect.
    int32_t args[9];
    int32_t params[5];
    // Region keys in the order the library received them, with keyCount as the fill level. A test
    // sets keyCount back to 0 to look at a single run.
    int32_t keys[16];
    int32_t keyCount;
    IVSE_IMAGE image;
    void* handleAddress;
};

// Ties a chain slot to the library file that serves it and to one symbol, whose address is used to
// find the folder that library was loaded from.
struct Member {
    int slot;
    const char* file;
    const char* symbol;
};
// The tests pick entries by literal index (0 dehazing, 1 edge enhancement, 2 analysis, 3
// stabilisation), so reordering the rows would point them at the wrong fake.
const Member kMembers[] = {
    {ALGORITHM_DEHAZE, "libdehazing.so", "Dehazing"},
    {ALGORITHM_SHARPEN, "libCrispen.so", "FakeEffect_State"},
    {ALGORITHM_IVSE, "libRegionfx.so", "IVSE_Process"},
    {ALGORITHM_STABLE, "libJitterless.so", "EIS"},
};

// Switches loading to the good folder and hands back that library's state record, zeroed, or null
// when the library or its getter can't be found. Call it before starting an effect, since the
// reset also wipes counts and recorded arguments.
FakeEffectState* UseGood(const Member& m)
{
    void* lib = UseFakeFolder("good", m.file, m.symbol);
    FakeEffectState* s = lib ? FakeState<FakeEffectState>(lib, "FakeEffect_State") : nullptr;
    if (s)
        memset(s, 0, sizeof(*s));
    // Opening a library that is already loaded yields the same instance, so without the reset
    // above, counts and answers from an earlier test would carry over.
    return s;
}

// The companion folder is process-wide state, so the fixture saves the module handle before each
// test and puts it back afterwards. Otherwise a test that switched to a fake folder would affect
// whichever test runs next.
class EffectFake : public ::testing::Test {
protected:
    void SetUp() override { m_old = CLoadDependLibrary::GetModuleHandle(); }
    void TearDown() override { CLoadDependLibrary::SetModuleHandle(m_old); }
    const void* m_old = nullptr;
};

} // namespace

// Runs first: bindings are process-wide and stay once made.
TEST_F(EffectFake, MissingLibraryOrEntryRefusesTheStartAndIsRetried)
{
    int32_t level = 3, mode = 1;
    for (const Member& m : kMembers) {
        ALGORITHM_SIZE_PARAM size{32, 16, 32};
        // Edge enhancement starts from a level and a mode, while the other effects take a size
        // record and no second argument.
        void* start = m.slot == ALGORITHM_SHARPEN ? static_cast<void*>(&level) : &size;
        void* extra = m.slot == ALGORITHM_SHARPEN ? &mode : nullptr;
        UseEmptyFolder();
        CVideoAlgorithmProc chain;
        EXPECT_EQ(-1, chain.Start(m.slot, start, extra)) << m.file;
        EXPECT_EQ(0, chain.IsStart(m.slot));
        // A library lacking one entry is not bound, and a later start tries again.
        void* lib = UseFakeFolder("noentry", m.file, "FakeEffect_State");
        // The incomplete library still exports its state getter. That lets the test locate its
        // folder and then confirm that the refused start made no create call.
        ASSERT_NE(nullptr, lib);
        EXPECT_EQ(-1, chain.Start(m.slot, start, extra)) << m.file;
        EXPECT_EQ(0, FakeState<FakeEffectState>(lib, "FakeEffect_State")->creates) << m.file;
        FakeEffectState* s = UseGood(m);
        ASSERT_NE(nullptr, s);
        // The same chain object that was refused twice now succeeds, so a failed binding must not
        // be remembered as final.
        EXPECT_EQ(0, chain.Start(m.slot, start, extra)) << m.file;
        EXPECT_EQ(1, chain.IsStart(m.slot));
        EXPECT_EQ(0, chain.Stop(m.slot));
    }
}

TEST_F(EffectFake, RecordsReceivedAndAnswersPassedOn)
{
    const int w = 32, h = 16;
    std::vector<uint8_t> src = RandomBytes(w * h * 3 / 2, 8), dst(src.size());

    // Dehazing: the default size lands in the caller's record; library codes pass through.
    FakeEffectState* s = UseGood(kMembers[0]);
    ASSERT_NE(nullptr, s);
    {
        CDeHazeProc dehaze;
        SF_YUV_FRAME in = PackedPicture(src, w, h), out = PackedPicture(dst, w, h);
        // Before a start, both processing and setting parameters are refused with -1.
        EXPECT_EQ(-1, dehaze.Process(&in, &out));
        DEHAZE_PARAM p{{40, 1, 1, 0}};
        EXPECT_EQ(-1, dehaze.SetParams(0, &p, nullptr));
        ALGORITHM_SIZE_PARAM size{0, 0, 0};
        ASSERT_EQ(0, dehaze.Start(&size, nullptr));
        EXPECT_EQ(352, size.width);
        EXPECT_EQ(288, size.height);
        // The zero width and height became 352 and 288, but the third value has no default here
        // and reaches the library as 0.
        EXPECT_EQ((std::vector<int32_t>{352, 288, 0}), std::vector<int32_t>(s->args, s->args + 3));
        EXPECT_NE(nullptr, s->handleAddress);
        EXPECT_EQ(-1, dehaze.Start(&size, nullptr)) << "already started";
        s->answers[2] = 12;
        EXPECT_EQ(12, dehaze.Process(&in, &out));
        // The fake adds one to the sample. The cast wraps 255 to 0 as the stored byte does, and
        // the match shows the picture was written although the call answered 12.
        EXPECT_EQ(uint8_t(src[5] + 1), dst[5]);
        ASSERT_EQ(0, dehaze.SetParams(3, &p, nullptr));
        EXPECT_EQ((std::vector<int32_t>{40, 1, 1, 0}), std::vector<int32_t>(s->params, s->params + 4));
        s->answers[3] = -8;
        DEHAZE_PARAM refused{{1, 2, 3, 4}};
        EXPECT_EQ(-8, dehaze.SetParams(0, &refused, nullptr));
        s->answers[3] = 0;
        s->answers[1] = 6;
        // The library's 6 is passed on, yet the effect counts as stopped, which is why the second
        // stop answers -1.
        EXPECT_EQ(6, dehaze.Stop());
        EXPECT_EQ(-1, dehaze.Stop());
        s->answers[0] = -5;
        // A failing init passes its code through and must leave the effect not started.
        EXPECT_EQ(-5, dehaze.Start(&size, nullptr));
        EXPECT_EQ(0, dehaze.IsStart());
    }

    // Edge enhancement: the level is clamped, the mode kept.
    s = UseGood(kMembers[1]);
    ASSERT_NE(nullptr, s);
    {
        CCrispenProc crispen;
        // Level before any start has supplied one.
        EXPECT_EQ(4, crispen.Level());
        SF_YUV_FRAME in = PackedPicture(src, w, h), out = PackedPicture(dst, w, h);
        EXPECT_EQ(-1, crispen.Process(&in, &out)) << "not running";
        // Levels are held to 0..6: 9 becomes 6, -3 becomes 0 and 2 stays as it is.
        struct Case {
            int32_t level, stored;
        } cases[] = {{9, 6}, {-3, 0}, {2, 2}};
        for (const Case& c : cases) {
            int32_t level = c.level, mode = 5;
            // Starting again without a stop in between is accepted here, unlike dehazing, and each
            // start replaces the stored level.
            ASSERT_EQ(0, crispen.Start(&level, &mode));
            EXPECT_EQ(c.stored, crispen.Level()) << c.level;
            EXPECT_EQ(0, crispen.Process(&in, &out));
            EXPECT_EQ(c.stored, s->params[0]);
            EXPECT_EQ(5, s->params[1]);
        }
        EXPECT_EQ(0, crispen.Resize(64, 64, 64));
        // Null parameters are accepted with 0, as is the resize before it.
        EXPECT_EQ(0, crispen.SetParams(0, nullptr, nullptr));
        EXPECT_EQ(0, crispen.Stop());
        EXPECT_EQ(0, crispen.IsStart());
        EXPECT_EQ(-1, crispen.Process(&in, &out));
    }

    // Stabilisation: a null record is refused before the library; non-zero answers are -1.
    s = UseGood(kMembers[3]);
    ASSERT_NE(nullptr, s);
    {
        CStableProc stable;
        // One invalid dimension replaces both: width -1 turns the usable height 16 into 288 as
        // well. The third value 0 becomes 352, matching the new width.
        ALGORITHM_SIZE_PARAM size{-1, 16, 0};
        ASSERT_EQ(0, stable.Start(&size, nullptr));
        EXPECT_EQ((std::vector<int32_t>{352, 288, 352}), (std::vector<int32_t>{size.width, size.height, size.third}));
        EXPECT_EQ((std::vector<int32_t>{352, 288, 352, 0}), std::vector<int32_t>(s->args, s->args + 4));
        SF_YUV_FRAME in = PackedPicture(src, w, h), out = PackedPicture(dst, w, h);
        EXPECT_EQ(-1, stable.Process(&in, nullptr));
        EXPECT_EQ(0, s->processes);
        EXPECT_EQ(0, stable.Process(&in, &out));
        s->answers[2] = 3;
        // The library's 3 is reduced to -1 when processing, whereas the stop below passes its 4 on
        // unchanged.
        EXPECT_EQ(-1, stable.Process(&in, &out));
        s->answers[1] = 4;
        EXPECT_EQ(4, stable.Stop());
    }
}

TEST_F(EffectFake, AnalysisRegionsRunInKeyOrderOnACopy)
{
    const int w = 32, h = 16;
    FakeEffectState* s = UseGood(kMembers[2]);
    ASSERT_NE(nullptr, s);
    CIVSEProc fx;
    IVSE_REGION region{};
    int32_t on = 1, off = 0;
    EXPECT_EQ(-1, fx.SetParams(0, &region, &on)) << "not started";
    ALGORITHM_SIZE_PARAM size{w, h, 40};
    ASSERT_EQ(0, fx.Start(&size, nullptr));
    // Three strides, then three widths, then three heights, in plane order. The chroma values are
    // halves of the luma ones, so stride 40 gives 20 and 32 x 16 gives 16 x 8.
    EXPECT_EQ((std::vector<int32_t>{40, 20, 20, 32, 16, 16, 16, 8, 8}), std::vector<int32_t>(s->args, s->args + 9));

    std::vector<uint8_t> src = RandomBytes(w * h * 3 / 2, 9), dst(src.size(), 0);
    SF_YUV_FRAME in = PackedPicture(src, w, h), out = PackedPicture(dst, w, h);
    ASSERT_EQ(0, fx.Process(&in, &out));
    EXPECT_EQ(src, dst) << "no region: a plain copy";
    EXPECT_EQ(0, s->processes);

    // Key 5 is added twice and out of order. Two regions remain, and they later run as 2, then 5.
    for (int32_t key : {5, 2, 5}) {
        region.key = key;
        region.data[0] = uint8_t(key);
        ASSERT_EQ(0, fx.SetParams(0, &region, &on));
    }
    EXPECT_EQ(2u, fx.RegionCount()) << "a key is replaced";
    region.key = 7;
    EXPECT_EQ(-1, fx.SetParams(0, &region, &off)) << "absent key";
    ASSERT_EQ(0, fx.Process(&in, &out));
    EXPECT_EQ((std::vector<int32_t>{2, 5}), std::vector<int32_t>(s->keys, s->keys + s->keyCount));
    EXPECT_EQ(dst.data(), s->image.plane[0]) << "the regions work on the output";
    EXPECT_EQ(dst.data() + w * h, s->image.plane[1]);
    EXPECT_EQ(w / 2, s->image.stride[1]);
    EXPECT_EQ(h / 2, s->image.height[2]);
    EXPECT_EQ(0, s->image.reserved);

    s->answers[2] = 2; // the region with key 2 fails: the loop ends there
    s->keyCount = 0;
    EXPECT_EQ(-1, fx.Process(&in, &out));
    // The failing call is itself recorded, so a count of one shows that key 5 was never reached.
    EXPECT_EQ(1, s->keyCount);
    // Matches neither stored key, so no region is scripted to fail from here on.
    s->answers[2] = -100;

    // Same width and height with another stride: nothing; a new size restarts, keeps regions.
    ASSERT_EQ(0, fx.Resize(w, h, 64));
    EXPECT_EQ(1, s->creates);
    ASSERT_EQ(0, fx.Resize(64, 32, 64));
    EXPECT_EQ(2, s->creates);
    EXPECT_EQ(1, s->deletes);
    EXPECT_EQ(64, s->args[0]);
    EXPECT_EQ(2u, fx.RegionCount());
    region.key = 5;
    // Switching a stored key off removes its region; the same request for the absent key 7 was
    // refused above.
    EXPECT_EQ(0, fx.SetParams(0, &region, &off));
    EXPECT_EQ(1u, fx.RegionCount());

    // A refused restart leaves it stopped: resize still answers 0, processing -1.
    s->answers[0] = 1;
    EXPECT_EQ(0, fx.Resize(16, 16, 16));
    EXPECT_EQ(0, fx.IsStart());
    EXPECT_EQ(-1, fx.Process(&in, &out));
    // The failed restart already left nothing running, so there is nothing to stop.
    EXPECT_EQ(-1, fx.Stop());
}

// The copy into the output follows each record's strides: padded input rows into a tight
// output stay within it and keep every visible sample.
TEST_F(EffectFake, AnalysisCopyFollowsBothStrides)
{
    const int w = 32, h = 16;
    FakeEffectState* s = UseGood(kMembers[2]);
    ASSERT_NE(nullptr, s);
    CIVSEProc fx;
    ALGORITHM_SIZE_PARAM size{w, h, w};
    ASSERT_EQ(0, fx.Start(&size, nullptr));
    const int inStrides[3] = {40, 24, 24};
    // Luma rows take 40 bytes and chroma rows 24, giving 640 + 2 * 192 = 1024 bytes, against 768
    // for the tight output.
    std::vector<uint8_t> src = RandomBytes(40 * h + 2 * 24 * h / 2, 4);
    SF_YUV_FRAME in{};
    in.pPlane[0] = src.data();
    in.pPlane[1] = src.data() + 40 * h;
    in.pPlane[2] = in.pPlane[1] + 24 * h / 2;
    const int widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
    for (int i = 0; i < 3; ++i) {
        in.nStride[i] = inStrides[i];
        in.nWidth[i] = widths[i];
        in.nHeight[i] = heights[i];
    }
    const size_t tight = size_t(w) * h * 3 / 2;
    // The 64 extra bytes hold a marker value. Copying with the input's strides would run past byte
    // 768 and overwrite them.
    std::vector<uint8_t> dst(tight + 64, 0xA5);
    SF_YUV_FRAME out = PackedPicture(dst, w, h);
    // No region has been set, so what lands in the output is the copy alone.
    ASSERT_EQ(0, fx.Process(&in, &out));
    for (int i = 0; i < 3; ++i)
        for (int r = 0; r < heights[i]; ++r)
            ASSERT_TRUE(std::equal(in.pPlane[i] + inStrides[i] * r, in.pPlane[i] + inStrides[i] * r + widths[i],
                                   out.pPlane[i] + out.nStride[i] * r))
                << "plane " << i << " row " << r;
    for (size_t i = tight; i < dst.size(); ++i)
        ASSERT_EQ(0xA5, dst[i]) << "written past the output at " << i;
}

// A new picture size restarts every running effect once, with its settings.
TEST_F(EffectFake, ResizeRestartsWithTheStoredSettings)
{
    FakeEffectState* dehaze = UseGood(kMembers[0]);
    ASSERT_NE(nullptr, dehaze);
    CVideoAlgorithmProc chain;
    ALGORITHM_SIZE_PARAM size{32, 16, 0};
    ASSERT_EQ(0, chain.Start(ALGORITHM_DEHAZE, &size, nullptr));
    DEHAZE_PARAM p{{9, 1, 0, 1}};
    ASSERT_EQ(0, chain.SetParams(ALGORITHM_DEHAZE, 0, &p, nullptr));
    // This moves the companion folder while dehazing is running. The dehazing record stays
    // readable because its library is not closed.
    FakeEffectState* stable = UseGood(kMembers[3]);
    ASSERT_NE(nullptr, stable);
    ALGORITHM_SIZE_PARAM ssize{32, 16, 32};
    ASSERT_EQ(0, chain.Start(ALGORITHM_STABLE, &ssize, nullptr));

    ASSERT_EQ(0, chain.Resize(32, 16, 32));
    EXPECT_EQ(1, dehaze->creates) << "same size";
    ASSERT_EQ(0, chain.Resize(64, 48, 64));
    EXPECT_EQ(2, dehaze->creates);
    EXPECT_EQ(1, dehaze->deletes);
    // The third value stays the 0 given at the start, although the resize passed 64.
    EXPECT_EQ((std::vector<int32_t>{64, 48, 0}), std::vector<int32_t>(dehaze->args, dehaze->args + 3));
    // One call came from the test's own SetParams and the second from the restart.
    EXPECT_EQ(2, dehaze->sets) << "the parameters are applied again";
    EXPECT_EQ(9, dehaze->params[0]);
    EXPECT_EQ(2, stable->creates);
    EXPECT_EQ((std::vector<int32_t>{64, 48, 64, 0}), std::vector<int32_t>(stable->args, stable->args + 4));

    // Stopping through the chain discards the settings: a new start is fresh.
    EXPECT_EQ(0, chain.Stop(ALGORITHM_DEHAZE));
    ASSERT_EQ(0, chain.Start(ALGORITHM_DEHAZE, &size, nullptr));
    ASSERT_EQ(0, chain.Resize(16, 16, 16));
    // The two earlier calls plus one from this restart; the new start itself set nothing.
    EXPECT_EQ(3, dehaze->sets);
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0}), std::vector<int32_t>(dehaze->params, dehaze->params + 4))
        << "a fresh object re-applies its zero parameters";
}
}  // namespace EffectAdaptersTest_cpp
