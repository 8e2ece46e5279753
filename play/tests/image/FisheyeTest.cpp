// The fisheye adapter against a scripted fisheye companion.
#include "CFisheyeProc.h"
#include "CVideoAlgorithmProc.h"
#include "FakeCompanion.h"
#include "ImageTestUtil.h"

#include <cstring>

// This file's own names, apart from the other test sources built with it.
namespace FisheyeTest_cpp {
using namespace klplay;
using namespace imgtest;
namespace {

// Mirrors the fake's state record.
struct FakeFisheyeState {
    // Return codes the fake hands back, one index per library call: the tests use 0 for the memory
    // request, 1 for the create, 3 for the dewarp, 4 for setting options, 5 for the pan-tilt-zoom
    // update and 6 for reading options. After the memset in SetUp they are 0, which the adapter
    // takes as success.
    int32_t answers[7];
    int32_t tableCount;
    // Size and alignment of the working tables the fake asks for; tableCount tells how many of the
    // five entries count.
    uint32_t sizes[5], alignments[5];
    int32_t getMem, creates, deletes, dewarps, sets, eptz, gets;
    FISHEYE_MEM_REQUEST lastRequest, createRequest;
    FISHEYE_OPT_PARAM lastOptions;
    // Copy of the 108-byte sub-record, so a test can wipe its own array and still compare what
    // reached the library.
    uint8_t lastSub[108];
    FISHEYE_IMAGE lastIn, lastOut;
    int32_t dewarpLast;
    int32_t basesAligned;
    void* lastEptz;
    int32_t outputDesc[8];
};

// Points the adapter at the "good" fake library and starts a test with a zeroed state record. The
// test and the fake share that record: answers are scripted in it before a call, counters and
// arguments are read from it afterwards.
class FisheyeFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the first assertion, because a fatal failure in SetUp skips the test body
        // but still runs TearDown, which puts this handle back.
        m_old = CLoadDependLibrary::GetModuleHandle();
        void* lib = UseFakeFolder("good", "libfisheye.so", "Fisheye_DeWarp");
        ASSERT_NE(nullptr, lib);
        s = FakeState<FakeFisheyeState>(lib, "FakeFisheye_State");
        ASSERT_NE(nullptr, s);
        // The library stays loaded between tests, so counters and scripted answers would otherwise
        // leak from one test into the next.
        memset(s, 0, sizeof(*s));
        s->tableCount = 2;
        // Two tables, the second at an alignment of 4096. That is more than plain malloc promises,
        // so the second block needs an aligned allocation.
        s->sizes[0] = 100, s->alignments[0] = 16;
        s->sizes[1] = 4000, s->alignments[1] = 4096;
    }
    void TearDown() override { CLoadDependLibrary::SetModuleHandle(m_old); }

    FakeFisheyeState* s = nullptr;
    const void* m_old = nullptr;
};

} // namespace

// Runs first: the binding is process-wide and stays once made.
TEST(FisheyeBinding, MissingLibraryOrEntryFailsAndIsRetried)
{
    // A plain TEST and not the fixture, whose SetUp would make the good library available first
    // and leave nothing to fail. A shuffled test order breaks this test for the same reason. The
    // handle saved here is put back by hand at the end.
    const void* old = CLoadDependLibrary::GetModuleHandle();
    LogCapture log;
    FISHEYE_START_PARAM start{352, 288, 0, 0, nullptr, 0, 1280, 1024, 0};
    int32_t word = 7;
    UseEmptyFolder();
    {
        CFisheyeProc fisheye;
        EXPECT_EQ(-1, fisheye.Start(&start, nullptr));
        EXPECT_EQ(0, fisheye.IsStart());
        EXPECT_TRUE(log.Has("Can not load fish eye library!"));
        EXPECT_TRUE(log.Has("Start failed, load fisheye failed"));
        // The static transforms have no object whose start could be checked; with no library bound
        // they answer -1 too.
        EXPECT_EQ(-1, CFisheyeProc::TrancFormCoordinate(1, &word, 3));
    }
    // Dropped so that the messages expected next can't be met by lines of the first attempt.
    log.Clear();
    // This library loads but lacks an entry the adapter looks up, so the success line for the load
    // and the failure line for the lookup both appear, and the start is still refused.
    ASSERT_NE(nullptr, UseFakeFolder("noentry", "libfisheye.so", "Fisheye_DeWarp"));
    {
        CFisheyeProc fisheye;
        EXPECT_EQ(-1, fisheye.Start(&start, nullptr));
        EXPECT_TRUE(log.Has("load fish eye library Success!"));
        EXPECT_TRUE(log.Has("Can not Get fish eye Proc!"));
        EXPECT_EQ(-1, CFisheyeProc::TrancFormCurve(1, &word, &word, 2, 3));
    }
    // The chain reports a refused start; the library's absence touches no other slot.
    CVideoAlgorithmProc chain;
    EXPECT_EQ(-1, chain.Start(ALGORITHM_FISHEYE, &start, nullptr));
    EXPECT_EQ(0, chain.IsStart(ALGORITHM_FISHEYE));
    ASSERT_NE(nullptr, UseFakeFolder("good", "libfisheye.so", "Fisheye_DeWarp"));
    // The same process binds the good library after the failed attempts, which shows that a
    // failure is not remembered.
    EXPECT_TRUE(CFisheyeProc::LoadLibraryA());
    int32_t q = 4;
    // The fake packs its arguments into decimal digits, so a swapped or dropped argument changes
    // the sum: 1, 7 and 3 give 10703 here, and 1, 7, 4, 2 and 5 give 17425 for the curve.
    EXPECT_EQ(1 * 10000 + 7 * 100 + 3, CFisheyeProc::TrancFormCoordinate(1, &word, 3));
    EXPECT_EQ(1 * 10000 + 7 * 1000 + 4 * 100 + 2 * 10 + 5, CFisheyeProc::TrancFormCurve(1, &word, &q, 2, 5));
    CLoadDependLibrary::SetModuleHandle(old);
}

TEST_F(FisheyeFake, StartBuildsTheMemoryRequestAndAlignedTables)
{
    LogCapture log;
    int32_t values[3] = {11, 12, 13};
    FISHEYE_CHANNEL_PARAM channel{5, 6, values, 3};
    FISHEYE_START_PARAM start{0, 0, 2, 3, &channel, 4, 1280, 1024, 0};
    CFisheyeProc fisheye;
    ASSERT_EQ(0, fisheye.Start(&start, nullptr));
    EXPECT_EQ(1, fisheye.IsStart());
    const FISHEYE_MEM_REQUEST& r = s->lastRequest;
    EXPECT_EQ(1, r.format);
    EXPECT_EQ(1, r.outputMode);
    EXPECT_EQ(352, r.width) << "width 0 starts the default size";
    EXPECT_EQ(288, r.height);
    EXPECT_EQ(1280, r.maxOutputWidth);
    EXPECT_EQ(1024, r.maxOutputHeight);
    EXPECT_EQ(2, r.startType);
    EXPECT_EQ(3, r.funcType);
    // On the first start the library sees the caller's own record; the object's copy comes into
    // play on the restart checked further down.
    EXPECT_EQ(&channel, r.channelParam);
    EXPECT_EQ(4, r.channelNum);
    EXPECT_EQ(1, s->basesAligned) << "the library wrote its whole tables";
    EXPECT_EQ(2, s->createRequest.tableCount);
    // The log shows the size as asked for, 0*0, and not the 352 by 288 that replaced it.
    EXPECT_TRUE(log.Has("Enter CFisheyeProc Start, 0*0, 2, 3,"));

    // A second start leaves the running dewarper alone.
    EXPECT_EQ(0, fisheye.Start(&start, nullptr));
    // The answer is 0 and only the log tells the difference: parameters passed to a running object
    // are not applied, so a change needs a Stop first.
    EXPECT_TRUE(log.Has("Start failed, already started."));
    EXPECT_EQ(1, s->creates);

    // The channel array is the object's own copy, carried into a restart.
    values[0] = 99;
    // The caller's values[0] is 99 by now, so the 11 found in the kept record proves a copy of the
    // values as well as of the record around them.
    ASSERT_EQ(0, fisheye.Resize(64, 32, 0));
    EXPECT_EQ(64, s->lastRequest.width);
    const auto* kept = static_cast<const FISHEYE_CHANNEL_PARAM*>(s->lastRequest.channelParam);
    ASSERT_NE(nullptr, kept);
    EXPECT_NE(&channel, kept);
    ASSERT_EQ(3, kept->count);
    EXPECT_EQ(11, kept->values[0]);
    EXPECT_EQ(5, kept->first);
    EXPECT_EQ(0, fisheye.Stop());
    // One handle was deleted by the restart inside Resize and one by this Stop.
    EXPECT_EQ(2, s->deletes);
    EXPECT_EQ(-1, fisheye.Stop()) << "no handle";

    // Surface output asks for output mode 2.
    start.surfaceOutput = 7;
    ASSERT_EQ(0, fisheye.Start(&start, nullptr));
    EXPECT_EQ(2, s->lastRequest.outputMode);
    fisheye.Stop();
}

TEST_F(FisheyeFake, RefusedStartsLeaveNothingBehind)
{
    LogCapture log;
    FISHEYE_START_PARAM start{64, 32, 0, 0, nullptr, 0, 1280, 1024, 0};
    // Failures in the order the start meets them: the memory request, the table count, the
    // alignment of table 1, the create. In the second case the logged size is the table count 5,
    // in the third it is the 4000 bytes of table 1.
    struct Case {
        int getMem, tables, align1, create;
        const char* line;
    } cases[] = {
        {3, 2, 4096, 0, "Start failed, Fisheye_GetMemSize failed"},
        {0, 5, 4096, 0, "Start failed, malloc memory failed, size:5"},
        {0, 2, 48, 0, "Start failed, malloc memory failed, size:4000"}, // not a power of two
        {0, 2, 4096, 9, "Start failed, Fisheye_CreateHandle failed.nRet is 9"},
    };
    for (const Case& c : cases) {
        log.Clear();
        // The four scripted values are all rewritten per case, so no failure carries over from the
        // case before.
        s->answers[0] = c.getMem;
        s->tableCount = c.tables;
        s->alignments[1] = uint32_t(c.align1);
        s->answers[1] = c.create;
        CFisheyeProc fisheye;
        EXPECT_EQ(-1, fisheye.Start(&start, nullptr)) << c.line;
        EXPECT_EQ(0, fisheye.IsStart());
        EXPECT_TRUE(log.Has(c.line)) << c.line;
        EXPECT_EQ(-1, fisheye.Process(nullptr, nullptr));
    }
    EXPECT_EQ(-1, CFisheyeProc().Start(nullptr, nullptr));
}

TEST_F(FisheyeFake, DewarpAnswersAndOutputModes)
{
    const int w = 16, h = 8;
    std::vector<uint8_t> src = RandomBytes(w * h * 3 / 2, 4), dst(src.size(), 0);
    SF_YUV_FRAME in = PackedPicture(src, w, h);
    FISHEYE_START_PARAM start{w, h, 0, 0, nullptr, 0, 1280, 1024, 0};
    CFisheyeProc fisheye;
    LogCapture log;
    EXPECT_EQ(-1, fisheye.Process(&in, &in));
    EXPECT_TRUE(log.Has("Process failed, not started."));
    ASSERT_EQ(0, fisheye.Start(&start, nullptr));

    // Output mode 1: the record follows the library's half-size output.
    SF_YUV_FRAME out = PackedPicture(dst, w, h);
    ASSERT_EQ(0, fisheye.Process(&in, &out));
    EXPECT_EQ(0, s->dewarpLast);
    EXPECT_EQ(src.data(), s->lastIn.plane[0]);
    EXPECT_EQ(w, s->lastIn.stride[0]);
    EXPECT_EQ(h / 2, s->lastIn.height[1]);
    // The fake halves the picture: 16 by 8 becomes 8 by 4 with chroma rows of 4, and these sizes
    // and strides end up in the caller's record.
    EXPECT_EQ(w / 2, out.nWidth[0]);
    EXPECT_EQ(h / 2, out.nHeight[0]);
    EXPECT_EQ(w / 2, out.nStride[0]);
    EXPECT_EQ(w / 4, out.nWidth[1]);
    // Output sample (1, 1) at index 9 is the inverse of input sample (2, 2) at index 34, which
    // ties both the halving and the new stride of 8 to the picture data.
    EXPECT_EQ(uint8_t(255 - src[2 * w + 2]), out.pPlane[0][1 * (w / 2) + 1]);

    // "Nothing to do" hands the input on; another answer fails.
    s->answers[3] = 1;
    // Rebuilt because the call before shrank the sizes in the record.
    out = PackedPicture(dst, w, h);
    ASSERT_EQ(0, fisheye.Process(&in, &out));
    // The whole record is equal, plane pointers included, so the caller has to go on with the
    // planes in out and not with dst.
    EXPECT_EQ(0, memcmp(&in, &out, sizeof(in)));
    s->answers[3] = 2;
    EXPECT_EQ(-1, fisheye.Process(&in, &out));
    // Needed before the next start, since a start on a running object would keep the old output
    // mode.
    fisheye.Stop();

    // Output mode 2: the library draws into the surface, the record stays.
    start.surfaceOutput = 1;
    s->answers[3] = 0;
    ASSERT_EQ(0, fisheye.Start(&start, nullptr));
    out = PackedPicture(dst, w, h);
    ASSERT_EQ(0, fisheye.Process(&in, &out));
    EXPECT_EQ(w, out.nWidth[0]);
    EXPECT_EQ(h, out.nHeight[0]);
}

// A bare object released while running gives its handle back to the library.
TEST_F(FisheyeFake, DestroyingARunningObjectStopsIt)
{
    FISHEYE_START_PARAM start{16, 8, 0, 0, nullptr, 0, 1280, 1024, 0};
    {
        CFisheyeProc fisheye;
        ASSERT_EQ(0, fisheye.Start(&start, nullptr));
    }
    EXPECT_EQ(1, s->deletes);
    {
        CFisheyeProc fisheye;
        ASSERT_EQ(0, fisheye.Start(&start, nullptr));
        // The destructor still runs after this Stop; a second delete from it would make the count
        // 3.
        EXPECT_EQ(0, fisheye.Stop());
    }
    EXPECT_EQ(2, s->deletes) << "a stopped object is not stopped twice";
}

TEST_F(FisheyeFake, OptionsThreeDModesAndPanTiltZoom)
{
    const int w = 16, h = 8;
    LogCapture log;
    CFisheyeProc fisheye;
    FISHEYE_OPT_PARAM opt{};
    // Type 0 sets the options, 1 reads them back and 2 updates the pan-tilt-zoom map; before a
    // start the three answer -1, with a message of their own.
    EXPECT_EQ(-1, fisheye.SetParams(0, &opt, nullptr));
    EXPECT_TRUE(log.Has("SetFisheyeParams failed, wrong param or not started."));
    EXPECT_EQ(-1, fisheye.SetParams(1, &opt, nullptr));
    EXPECT_TRUE(log.Has("GetFisheyeParams failed, wrong param or not started."));
    int eptz = 0;
    EXPECT_EQ(-1, fisheye.SetParams(2, &eptz, nullptr));
    EXPECT_TRUE(log.Has("EptzUpdateMap failed, not started."));

    FISHEYE_START_PARAM start{w, h, 1, 0, nullptr, 0, 1280, 1024, 0};
    ASSERT_EQ(0, fisheye.Start(&start, nullptr));
    EXPECT_EQ(0, fisheye.SetParams(9, nullptr, nullptr)) << "unknown types do nothing";

    // Width and height 0: the input size is written into the caller's record.
    uint8_t sub[108];
    // A byte equal to its index makes a short or shifted copy visible: the last one must arrive as
    // 107.
    for (int i = 0; i < 108; ++i)
        sub[i] = uint8_t(i);
    opt.originX = 8;
    opt.radius = 5;
    opt.mode = 3;
    opt.subRecord = sub;
    opt.subValue = 77;
    ASSERT_EQ(0, fisheye.SetParams(0, &opt, nullptr));
    EXPECT_EQ(w, opt.width);
    EXPECT_EQ(h, opt.height);
    EXPECT_EQ(1, s->sets);
    EXPECT_EQ(8, s->lastOptions.originX);
    s->answers[4] = 1;
    EXPECT_EQ(0, fisheye.SetParams(0, &opt, nullptr)) << "1 is success too";
    s->answers[4] = 4;
    EXPECT_EQ(-1, fisheye.SetParams(0, &opt, nullptr));
    EXPECT_TRUE(log.Has("SetFisheyeParams failed, nRet:4"));
    // Reset, as the restart in Resize sends the options again and would meet the scripted failure.
    s->answers[4] = 0;

    // A resize restarts and re-applies the stored options once, with the kept sub-record.
    for (int i = 0; i < 108; ++i)
        sub[i] = 0;
    // The count so far; the checks that follow measure against it to show one set for the restart
    // and none for the 3D modes.
    const int sets = s->sets;
    ASSERT_EQ(0, fisheye.Resize(w, h, 0));
    EXPECT_EQ(1, s->creates) << "same size: nothing";
    ASSERT_EQ(0, fisheye.Resize(32, 16, 0));
    EXPECT_EQ(2, s->creates);
    EXPECT_EQ(sets + 1, s->sets);
    EXPECT_EQ(5, s->lastOptions.radius);
    EXPECT_EQ(77, s->lastOptions.subValue);
    EXPECT_EQ(107, s->lastSub[107]) << "the sub-record was copied at the set";

    // The 3D modes are kept, not sent; their pictures pass through unchanged.
    opt.mode = 27;
    ASSERT_EQ(0, fisheye.SetParams(0, &opt, nullptr));
    EXPECT_EQ(sets + 1, s->sets);
    std::vector<uint8_t> src = RandomBytes(32 * 16 * 3 / 2, 5), dst(src.size());
    SF_YUV_FRAME in = PackedPicture(src, 32, 16), out = PackedPicture(dst, 32, 16);
    // The library is not asked for mode 27: Process answers -1 and the dewarp counter stays 0.
    // Mode 29 does go through to the library, although its options were not sent either.
    EXPECT_EQ(-1, fisheye.Process(&in, &out));
    EXPECT_TRUE(log.Has("3D fisheye mode:27"));
    EXPECT_EQ(0, s->dewarps);
    opt.mode = 29; // drawn by the library with the options it last accepted
    ASSERT_EQ(0, fisheye.SetParams(0, &opt, nullptr));
    EXPECT_EQ(sets + 1, s->sets);
    EXPECT_EQ(0, fisheye.Process(&in, &out));
    EXPECT_EQ(1, s->dewarps);

    // Reading the options back: the output description, 1 counts as success.
    FISHEYE_OPT_PARAM got{};
    s->answers[6] = 1;
    ASSERT_EQ(0, fisheye.SetParams(1, &got, nullptr));
    ASSERT_NE(nullptr, got.outputDesc);
    EXPECT_EQ(640, static_cast<int32_t*>(got.outputDesc)[4]);
    EXPECT_EQ(480, static_cast<int32_t*>(got.outputDesc)[5]);
    s->answers[6] = 6;
    EXPECT_EQ(-1, fisheye.SetParams(1, &got, nullptr));
    EXPECT_TRUE(log.Has("GetFisheyeParams failed, nRet:6"));

    EXPECT_EQ(-1, fisheye.SetParams(2, nullptr, nullptr));
    EXPECT_TRUE(log.Has("EptzUpdateMap failed, wrong param."));
    EXPECT_EQ(0, fisheye.SetParams(2, &eptz, nullptr));
    // The library gets the caller's pointer itself, not a copy of what it points to.
    EXPECT_EQ(&eptz, s->lastEptz);
    s->answers[5] = 3;
    EXPECT_EQ(-1, fisheye.SetParams(2, &eptz, nullptr));
    EXPECT_TRUE(log.Has("EptzUpdateMap failed, nRet:3"));
    fisheye.Stop();
}

TEST_F(FisheyeFake, ResizeOfAStoppedOrFailingDewarper)
{
    CFisheyeProc fisheye;
    EXPECT_EQ(-1, fisheye.Resize(64, 32, 0)) << "not started";
    FISHEYE_START_PARAM start{16, 8, 0, 0, nullptr, 0, 1280, 1024, 0};
    ASSERT_EQ(0, fisheye.Start(&start, nullptr));
    s->answers[1] = 2; // the restart is refused
    // Resize answers 0 although the restart failed, so its result doesn't tell whether the object
    // still runs. IsStart does, and Process answers -1 from then on.
    EXPECT_EQ(0, fisheye.Resize(64, 32, 0));
    EXPECT_EQ(0, fisheye.IsStart());
    std::vector<uint8_t> src(64 * 32 * 3 / 2);
    SF_YUV_FRAME in = PackedPicture(src, 64, 32);
    EXPECT_EQ(-1, fisheye.Process(&in, &in));
}

TEST_F(FisheyeFake, ChainRunsFisheyeInSlotFour)
{
    const int w = 16, h = 8;
    CVideoAlgorithmProc chain;
    FISHEYE_START_PARAM start{w, h, 0, 0, nullptr, 0, 1280, 1024, 0};
    ASSERT_EQ(0, chain.Start(ALGORITHM_FISHEYE, &start, nullptr));
    EXPECT_EQ(1, chain.IsStart(ALGORITHM_FISHEYE));
    std::vector<uint8_t> src = RandomBytes(w * h * 3 / 2, 6);
    SF_YUV_FRAME in = PackedPicture(src, w, h), out = in;
    ASSERT_EQ(0, chain.GetOutBuffer(&out));
    ASSERT_EQ(0, chain.Process(ALGORITHM_FISHEYE, &in, &out));
    EXPECT_EQ(w / 2, out.nWidth[0]);
    EXPECT_EQ(0, chain.Resize(32, 16, 32));
    // A chain resize reaches the running fisheye slot and restarts it, hence the second create
    // here and the two deletes after the Stop.
    EXPECT_EQ(2, s->creates);
    EXPECT_EQ(0, chain.Stop(ALGORITHM_FISHEYE));
    EXPECT_EQ(2, s->deletes);
    EXPECT_EQ(0, chain.IsStart(ALGORITHM_FISHEYE));
}
}  // namespace FisheyeTest_cpp
