// The image algorithm slots of a port through the PLAY_ functions: scripted algorithms in
// the port's holder, a render that keeps what reaches each region, the fisheye second view
// in region 16, and the functions' own edge cases.
#include "ProcessTestSupport.h"

#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "ImageProcessor/CFisheyeProc.h"
#include "ImageProcessor/CImageProcessor.h"
#include "ImageProcessor/CVideoAlgorithmProc.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "PlayGraph/CPlayGraph.h"
#include "PlayGraph/NullFronts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace ProcessSlotsTest_cpp {
namespace {

// What the scripted algorithms and the render saw, for the whole process.
struct Journal {
    // The algorithms and the render write while the test thread polls, so events, regionLuma and
    // renders are used under this lock. It is not recursive: code that holds it must not call Add,
    // Has or Index.
    std::mutex lock;
    std::vector<std::string> events;
    std::map<int, std::vector<uint8_t>> regionLuma; // first luma byte of each picture per region
    std::map<int, int> renders;
    // The arguments of the latest SetFishRenderParam call, in their order there.
    int fishParams[6] = {};
    // What the render answers to SetFishRenderParam; a test sets -1 to play a render that fails.
    int renderAnswer = 0;

    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
    }
    // Matches whole lines: "start 1" is not found when the journal holds "start 1 3 1".
    bool Has(const std::string& e)
    {
        std::lock_guard<std::mutex> g(lock);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    // Gives the position of the first such line, or the number of lines if there is none, which is
    // past all those present.
    size_t Index(const std::string& e)
    {
        std::lock_guard<std::mutex> g(lock);
        return size_t(std::find(events.begin(), events.end(), e) - events.begin());
    }
    // The journal is shared by the whole process, so without this a test would find the lines of
    // the one before. g_failFisheyeSize is not part of it and has to be put back separately.
    void Reset()
    {
        std::lock_guard<std::mutex> g(lock);
        events.clear();
        regionLuma.clear();
        renders.clear();
        std::memset(fishParams, 0, sizeof(fishParams));
        renderAnswer = 0;
    }
};
Journal g_journal;
// While set, slot 4 refuses its parameter of type 1, which leaves the output size of the fisheye
// stage unknown.
std::atomic<bool> g_failFisheyeSize{false};

// Slot n writes luma 10 n + 1 everywhere and keeps chroma.
class ScriptedAlgorithm : public IVideoAlgorithm {
public:
    explicit ScriptedAlgorithm(int slot) : m_slot(slot) {}
    int IsStart() override { return m_started; }
    int Start(void* start, void* extra) override
    {
        m_started = 1;
        std::string e = "start " + std::to_string(m_slot);
        // Slot 1 gets two pointers to 32-bit values, and the line shows them: strengths 3 and 1
        // give "start 1 3 1".
        if (m_slot == 1 && start && extra) {
            e += " " + std::to_string(*static_cast<int32_t*>(start)) + " " +
                 std::to_string(*static_cast<int32_t*>(extra));
        }
        if (m_slot == 5 && start) {
            e += " mode " + std::to_string(*static_cast<int32_t*>(start));
        }
        // Compares the pointers without reading through them: the mosaic test passes 0x11 and
        // 0x22, which point to no memory.
        if (m_slot == 6) {
            const bool given = start == reinterpret_cast<void*>(0x11) && extra == reinterpret_cast<void*>(0x22);
            e += given ? " values" : " other";
        }
        g_journal.Add(e);
        return 0;
    }
    // Since all luma is overwritten, the value shown tells which slot ran last: 1 for slot 0, 31
    // for slot 3, 41 for slot 4 and 61 for slot 6.
    int Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out) override
    {
        for (int y = 0; y < in->nHeight[0]; ++y) {
            // Goes row by row, as a row's stride may be longer than its width and may differ
            // between the two pictures.
            std::memset(out->pPlane[0] + size_t(y) * out->nStride[0], 10 * m_slot + 1, size_t(in->nWidth[0]));
        }
        for (int p = 1; p < 3; ++p) {
            for (int y = 0; y < in->nHeight[p]; ++y) {
                std::memcpy(out->pPlane[p] + size_t(y) * out->nStride[p], in->pPlane[p] + size_t(y) * in->nStride[p],
                            size_t(in->nWidth[p]));
            }
        }
        return 0;
    }
    int Stop() override
    {
        g_journal.Add("stop " + std::to_string(m_slot));
        m_started = 0;
        return 0;
    }
    int SetParams(int type, void*, void*) override
    {
        // Refused before anything is written to the journal, so a failed size leaves no "params 4
        // 1" line.
        if (m_slot == 4 && type == 1 && g_failFisheyeSize.load()) {
            return -1;
        }
        // Slot 6 accepts its parameters without a journal line.
        if (m_slot != 6) {
            g_journal.Add("params " + std::to_string(m_slot) + " " + std::to_string(type));
        }
        return 0;
    }
    int Resize(int, int, int) override { return 0; }

private:
    int m_slot;
    int m_started = 0;
};

// Installed by SetUp, it is called with a slot's number in place of the creator of the real
// algorithms.
IVideoAlgorithm* CreateScripted(int slot)
{
    return new ScriptedAlgorithm(slot);
}

// Keeps what the tests look at; calls not overridden here go to the null render.
class RecordingRender : public CNullVideoRenderFront {
public:
    int Render(SF_YUV_FRAME* picture, int region) override
    {
        // Locks by hand because three fields change together, and Add would block on the same
        // lock.
        std::lock_guard<std::mutex> g(g_journal.lock);
        ++g_journal.renders[region];
        // A call without a picture still counts as a render but adds no luma, so the two maps may
        // differ in length.
        if (picture && picture->pPlane[0]) {
            // One byte stands for the picture, since a scripted slot writes the same luma
            // everywhere.
            g_journal.regionLuma[region].push_back(picture->pPlane[0][0]);
        }
        return 0;
    }
    int SetFishRenderParam(int x, int y, int radius, int mount, int mode, int angle) override
    {
        const int values[6] = {x, y, radius, mount, mode, angle};
        std::memcpy(g_journal.fishParams, values, sizeof(values));
        return g_journal.renderAnswer;
    }
    int SetSecondRegion(int enable) override
    {
        g_journal.Add("second region " + std::to_string(enable));
        return 0;
    }
    int SetCalibratMode(int mode) override
    {
        g_journal.Add("calibration " + std::to_string(mode));
        return 0;
    }
};

IVideoRenderFront* CreateRecordingRender(int)
{
    return new RecordingRender;
}

class ProcessSlots : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_journal.Reset();
        // Both creators are replaced before the port is opened and played, so that its graph works
        // with the scripted algorithms and the recording render. The calls return the previous
        // creators, which TearDown puts back.
        m_algorithms = CVideoAlgorithmProc::SetAlgorithmCreator(&CreateScripted);
        m_render = CPlayFrontFactory::SetVideoRenderCreator(&CreateRecordingRender);
        m_path = Make(kH264Mp4);
        ASSERT_EQ(PLAY_GetFreePort(&m_port), 1);
        ASSERT_EQ(PLAY_SetFileEndCallBack(m_port, &RawCollector::OnFileEnd, &m_collector), 1);
        ASSERT_EQ(PLAY_OpenFile(m_port, m_path.c_str()), 1);
    }
    void TearDown() override
    {
        // Runs also when SetUp or the test stopped at a failed assertion, and after PlayToEnd has
        // already stopped the port, so the results are not checked.
        PLAY_Stop(m_port);
        PLAY_CloseFile(m_port);
        PLAY_ReleasePort(m_port);
        // Put back after the port is released, so that its graph lives wholly under the scripted
        // creators and later tests get the former ones.
        CVideoAlgorithmProc::SetAlgorithmCreator(m_algorithms);
        CPlayFrontFactory::SetVideoRenderCreator(m_render);
    }
    // Hides the function of the same name that takes a path, because here the port is already open
    // with its slots started.
    void PlayToEnd()
    {
        ASSERT_EQ(PLAY_Play(m_port, 0), 1);
        EXPECT_TRUE(WaitUntil([&] { return m_collector.ends.load() > 0; }));
        // The last pictures are shown after the file end.
        EXPECT_TRUE(WaitUntil([&] {
            // Reading a region not rendered yet adds a zero entry to the map, which does not
            // disturb the count.
            std::lock_guard<std::mutex> g(g_journal.lock);
            return g_journal.renders[0] > 0;
        }));
        // Stops the playback before the caller reads the journal.
        PLAY_Stop(m_port);
    }
    // Returns a copy made under the lock; a region without pictures gives an empty list, which
    // callers check before looping over it.
    std::vector<uint8_t> Luma(int region)
    {
        std::lock_guard<std::mutex> g(g_journal.lock);
        return g_journal.regionLuma[region];
    }

    CVideoAlgorithmProc::AlgorithmCreator m_algorithms = nullptr;
    CPlayFrontFactory::VideoRenderCreator m_render = nullptr;
    std::string m_path;
    RawCollector m_collector;
    int m_port = -1;
};

// ---- slots reach the render ----

struct SlotCase {
    const char* name;
    // Plain function pointers, so the PLAY_ functions fit directly. Edge enhancement needs two
    // more arguments and gets them from a lambda without captures.
    int (*start)(int port);
    int (*stop)(int port);
    int slot;
    const char* started; // the scripted algorithm's start line
};

class SlotStartStop : public ProcessSlots, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(SlotStartStop, StartedSlotProcessesShownPicturesAndStops)
{
    const SlotCase& sc = GetParam();
    EXPECT_EQ(sc.start(m_port), 1);
    // The line is there as soon as the start function returns, before anything is played: the
    // algorithm starts with the call and not with the first picture.
    EXPECT_TRUE(g_journal.Has(sc.started));
    PlayToEnd();
    const std::vector<uint8_t> shown = Luma(0);
    ASSERT_FALSE(shown.empty());
    for (uint8_t v : shown) {
        ASSERT_EQ(v, 10 * sc.slot + 1);
    }
    // The playback has ended by now, yet the slot is still there to be stopped and answers 1.
    EXPECT_EQ(sc.stop(m_port), 1);
    EXPECT_TRUE(g_journal.Has("stop " + std::to_string(sc.slot)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SlotStartStop,
    ::testing::Values(SlotCase{"dehaze", &PLAY_StartDeHaze, &PLAY_StopDeHaze, 0, "start 0"},
                      SlotCase{"edge", [](int p) { return PLAY_StartEdgeEnhance(p, 3, 1); }, &PLAY_StopEdgeEnhance, 1,
                               "start 1 3 1"},
                      SlotCase{"ivse", &PLAY_StartIVSE, &PLAY_StopIVSE, 2, "start 2"},
                      SlotCase{"stable", &PLAY_StartVideoStable, &PLAY_StopVideoStable, 3, "start 3"},
                      SlotCase{"fisheye", &PLAY_StartFisheye, &PLAY_StopFisheye, 4, "start 4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessSlots, SlotsRunInOrderAndStoppedOnesDropOut)
{
    ASSERT_EQ(PLAY_StartDeHaze(m_port), 1);
    ASSERT_EQ(PLAY_StartVideoStable(m_port), 1);
    ASSERT_EQ(PLAY_StopDeHaze(m_port), 1);
    PlayToEnd();
    const std::vector<uint8_t> shown = Luma(0);
    ASSERT_FALSE(shown.empty());
    // Slot 3 leaves 10 * 3 + 1 = 31.
    for (uint8_t v : shown) {
        ASSERT_EQ(v, 31); // the stabilisation slot's mark, last
    }
}

TEST_F(ProcessSlots, FisheyeSecondRegionRendersInRegion16)
{
    ASSERT_EQ(PLAY_StartFisheye(m_port), 1);
    // Started after the fisheye on purpose: the slots run in their own fixed order. In the order
    // of starting, dehaze would come last and the main picture would show 1 instead of 41.
    ASSERT_EQ(PLAY_StartDeHaze(m_port), 1);
    FISHEYE_OPT_PARAM options;
    std::memset(&options, 0, sizeof(options));
    // The first number after the port and the options matter less than the last argument: 1
    // switches the second view on, and the render is told at once.
    EXPECT_EQ(PLAY_FisheyeSecondRegion(m_port, 0, &options, 1), 1);
    EXPECT_TRUE(g_journal.Has("second region 1"));
    PlayToEnd();
    const std::vector<uint8_t> main = Luma(0);
    const std::vector<uint8_t> second = Luma(16);
    ASSERT_FALSE(main.empty());
    ASSERT_FALSE(second.empty());
    for (uint8_t v : main) {
        ASSERT_EQ(v, 41); // dehaze, then fisheye
    }
    for (uint8_t v : second) {
        ASSERT_EQ(v, 41); // the second holder runs its fisheye on the unprocessed picture
    }
    // Switching off needs no options, so null is accepted.
    EXPECT_EQ(PLAY_FisheyeSecondRegion(m_port, 0, nullptr, 0), 1);
    EXPECT_TRUE(g_journal.Has("second region 0"));
    EXPECT_EQ(PLAY_StopFisheye(m_port), 1);
    // Stopping the fisheye also sets the render's calibration mode to 1.
    EXPECT_TRUE(g_journal.Has("calibration 1"));
}

TEST_F(ProcessSlots, EptzUpdateNeedsTheSecondHolderForTheSecondRegion)
{
    int params[4] = {};
    // Asks for the second region while no second view has been opened, so there is no holder to
    // take the values.
    EXPECT_EQ(PLAY_FisheyeEptzUpdate(m_port, params, 1), 0);
    EXPECT_EQ(PLAY_StartFisheye(m_port), 1);
    // Region 0 belongs to the main holder, where the fisheye now runs; the values reach slot 4 as
    // its parameter of type 2.
    EXPECT_EQ(PLAY_FisheyeEptzUpdate(m_port, params, 0), 1);
    EXPECT_TRUE(g_journal.Has("params 4 2"));
}

// Hardware-surface pictures through the fisheye stage: an unknown output size ends the
// loop (the picture is shown as processed so far); a surface that cannot be locked (the
// decode front has no decoder) skips only that stage.
struct SurfaceCase {
    const char* name;
    bool failSize;
    // Dehaze leaves 1, then stabilisation 31. If the loop ends at the fisheye, 31 is shown; if
    // just that stage is skipped, the mosaic still runs and leaves 61.
    uint8_t shownLuma;
};

class SurfaceFisheye : public ProcessSlots, public ::testing::WithParamInterface<SurfaceCase> {};

TEST_P(SurfaceFisheye, FisheyeStageOnAHardwarePicture)
{
    const SurfaceCase& sc = GetParam();
    g_failFisheyeSize.store(sc.failSize);
    // Built directly and not through a PLAY_ port, so that a picture made by hand can be
    // presented. It still gets the scripted algorithms and the recording render from the creators
    // set in SetUp.
    auto graph = std::make_shared<CPlayGraph>(77);
    ASSERT_EQ(graph->StartDeHaze(), 1);
    ASSERT_EQ(graph->StartStabilization(), 1);
    ASSERT_EQ(graph->StartFisheye(), 1);
    ASSERT_EQ(graph->StartMosaic(1, nullptr, nullptr), 1);
    // Luma 200 is none of the slots' marks, so an unprocessed picture would stand out.
    std::vector<uint8_t> buf(160 * 120 * 3 / 2, 200);
    SF_YUV_FRAME picture{};
    picture.pPlane[0] = buf.data();
    picture.pPlane[1] = buf.data() + 160 * 120;
    picture.pPlane[2] = buf.data() + 160 * 120 * 5 / 4;
    const int32_t widths[3] = {160, 80, 80}, heights[3] = {120, 60, 60};
    for (int i = 0; i < 3; ++i) {
        picture.nWidth[i] = picture.nStride[i] = widths[i];
        picture.nHeight[i] = heights[i];
    }
    // Marked as a surface although its planes point into buf, so the scripted slots can read it
    // like any other picture.
    picture.nFrameType = kPictureSurface;
    SF_YUV_FRAME shown[2];
    EXPECT_EQ(graph->PresentPicture(&picture, nullptr, shown), 1);
    EXPECT_EQ(shown[0].pPlane[0][0], sc.shownLuma);
    // The braces make a list of one element, so this also checks that exactly one picture reached
    // region 0.
    EXPECT_EQ(Luma(0), std::vector<uint8_t>{sc.shownLuma});
    // Journal::Reset does not clear this flag, and a later fisheye test would find its size
    // refused.
    g_failFisheyeSize.store(false);
    graph->Release();
}

INSTANTIATE_TEST_SUITE_P(Table, SurfaceFisheye,
                         ::testing::Values(SurfaceCase{"unknown_output_size", true, 31},
                                           SurfaceCase{"surface_not_locked", false, 61}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- edge cases of the functions ----

TEST_F(ProcessSlots, OptFisheyeParamsRefusesOtherTypesBeforeThePort)
{
    FISHEYE_OPT_PARAM options;
    std::memset(&options, 0, sizeof(options));
    // -1 and 512 are no valid ports, yet the error is that of the parameter and not of the port
    // range: type 2 is refused before the port is looked at.
    for (int port : {m_port, -1, 512}) {
        EXPECT_EQ(PLAY_OptFisheyeParams(port, 2, &options), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorParameter) << "port " << port;
    }
    EXPECT_EQ(PLAY_OptFisheyeParams(m_port, 0, nullptr), 0);
}

TEST_F(ProcessSlots, OptFisheyeParamsHandsTheRenderTheCircle)
{
    FISHEYE_OPT_PARAM options;
    std::memset(&options, 0, sizeof(options));
    options.originX = 80;
    options.originY = 60;
    options.radius = 50;
    options.value24 = 2;
    options.mode = 5;
    // The parameters go to the fisheye slot, which must run.
    EXPECT_EQ(PLAY_OptFisheyeParams(m_port, 0, &options), 0);
    ASSERT_EQ(PLAY_StartFisheye(m_port), 1);
    EXPECT_EQ(PLAY_OptFisheyeParams(m_port, 0, &options), 1);
    // The first five are the values set above. The sixth, 180, is passed although the options
    // leave their remaining fields zero.
    const int expected[6] = {80, 60, 50, 2, 5, 180};
    EXPECT_EQ(0, std::memcmp(g_journal.fishParams, expected, sizeof(expected)));
    EXPECT_TRUE(g_journal.Has("params 4 0"));
    // Views the render draws itself answer with the render's result.
    for (int mode : {26, 30}) {
        options.mode = mode;
        g_journal.renderAnswer = -1;
        EXPECT_EQ(PLAY_OptFisheyeParams(m_port, 0, &options), 0) << mode;
        g_journal.renderAnswer = 0;
        EXPECT_EQ(PLAY_OptFisheyeParams(m_port, 0, &options), 1) << mode;
    }
}

TEST_F(ProcessSlots, SplitProcStopsAndRestarts)
{
    // Mode 0 means stop; it answers 1 even with nothing running and starts no algorithm.
    EXPECT_EQ(PLAY_SplitProc(m_port, 0), 1);
    EXPECT_FALSE(g_journal.Has("start 5 mode 0"));
    // The holder's success value comes back as it is.
    EXPECT_EQ(PLAY_SplitProc(m_port, 2), 0);
    EXPECT_TRUE(g_journal.Has("start 5 mode 2"));
    EXPECT_EQ(PLAY_SplitProc(m_port, 3), 0);
    // A new mode is not handed to the running algorithm: it is stopped and started again.
    EXPECT_LT(g_journal.Index("stop 5"), g_journal.Index("start 5 mode 3"));
    int area[4] = {0, 0, 80, 60};
    // The area goes to the running slot 5 as its parameter of type 0, without a restart.
    EXPECT_EQ(PLAY_SplitProcUpdate(m_port, area), 1);
    EXPECT_TRUE(g_journal.Has("params 5 0"));
}

void CountingMosaic(int, int, MOSAIC_REGION_LIST* list, void* user)
{
    ++*static_cast<int*>(user);
    list->count = 0;
}

TEST_F(ProcessSlots, MosaicCallbackIsForgottenBeforeTheSlotStarts)
{
    int calls = 0;
    EXPECT_EQ(PLAY_StartMosaic(m_port, 2, reinterpret_cast<void*>(&CountingMosaic), &calls), 1);
    // Type 1 starts the slot itself and hands both pointers on unchanged. The callback of the call
    // before must be dropped, or calls would rise during playback.
    EXPECT_EQ(PLAY_StartMosaic(m_port, 1, reinterpret_cast<void*>(0x11), reinterpret_cast<void*>(0x22)), 1);
    EXPECT_TRUE(g_journal.Has("start 6 values"));
    PlayToEnd();
    EXPECT_EQ(calls, 0);
    for (uint8_t v : Luma(0)) {
        // 61 is the mark of slot 6, so the pictures went through the algorithm and not through the
        // callback.
        ASSERT_EQ(v, 61);
    }
    EXPECT_EQ(PLAY_StopMosaic(m_port), 1);
    EXPECT_TRUE(g_journal.Has("stop 6"));
}

TEST_F(ProcessSlots, FunctionsOnABadPortAnswerZeroWithCode6)
{
    // One value below the valid ports and one above them.
    for (int port : {-1, 512}) {
        EXPECT_EQ(PLAY_StartDeHaze(port), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), kErrorPortRange);
        EXPECT_EQ(PLAY_StartMosaic(port, 1, nullptr, nullptr), 0);
        // On a good port mode 0 answers 1, so the 0 here comes from the port.
        EXPECT_EQ(PLAY_SplitProc(port, 0), 0);
        EXPECT_EQ(PLAY_SetPrivacyRecover(port, 1), 0);
        EXPECT_EQ(PLAY_FisheyeEptzUpdate(port, nullptr, 0), 0);
    }
    // The same call on a good port answers 1 before anything has been played, so the zeros above
    // are due to the port alone.
    EXPECT_EQ(PLAY_SetPrivacyRecover(m_port, 1), 1);
}

} // namespace
}  // namespace ProcessSlotsTest_cpp
} // namespace klplay::test
