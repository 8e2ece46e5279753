// The algorithm chain holder with scripted algorithms, split views and mosaic masking.
#include "CScaleSymbol.h"
#include "CSplitProc.h"
#include "CVideoAlgorithmProc.h"
#include "CVideoMosaic.h"
#include "ImageTestUtil.h"

#include <algorithm>

// This file's own names, apart from the other test sources built with it.
namespace AlgorithmChainTest_cpp {
using namespace klplay;
using namespace imgtest;
namespace {

// Counters shared by the scripted algorithms. They are global because the creator is a plain
// function that receives just the slot number, and the test never holds the objects the chain
// makes. A test resets them before it starts its chain.
struct Script {
    int created = 0, stopped = 0, deleted = 0, resized = 0;
    int lastWidth = 0;
    std::vector<int> buffersWritten;
    // Must point at the running chain before a stage succeeds, as Process asks it which buffer was
    // written.
    CVideoAlgorithmProc* holder = nullptr;
};
Script g_script;

// Adds its slot number + 1 to every luma sample; fails when told to.
class AddAlgorithm : public IVideoAlgorithm {
public:
    // Counted here and in the destructor, so that comparing the two totals shows an object the
    // chain did not delete.
    explicit AddAlgorithm(int slot) : m_slot(slot) { ++g_script.created; }
    ~AddAlgorithm() override { ++g_script.deleted; }
    int IsStart() override { return m_started; }
    int Start(void* start, void*) override
    {
        // Any non-null start pointer makes the stage fail; the value behind it is not read.
        m_fail = start != nullptr;
        m_started = 1;
        return 0;
    }
    int Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out) override
    {
        // The failure comes before the buffer is noted, so a failed stage adds no entry to
        // buffersWritten.
        if (m_fail)
            return -1;
        g_script.buffersWritten.push_back(g_script.holder->BufferIndex(out->pPlane[0]));
        // Covers the luma rows with their padding and uses one index for both sides, so input and
        // output must have equal luma strides. RunChain sees to that by copying the record. Chroma
        // is not written.
        const size_t n = size_t(in->nStride[0]) * in->nHeight[0];
        for (size_t i = 0; i < n; ++i)
            out->pPlane[0][i] = uint8_t(in->pPlane[0][i] + m_slot + 1);
        return 0;
    }
    int Stop() override
    {
        ++g_script.stopped;
        // A value of its own, so the test can tell that the holder passes on the algorithm's
        // answer and not one it made up.
        return 5;
    }
    int Resize(int width, int, int) override
    {
        ++g_script.resized;
        g_script.lastWidth = width;
        return 0;
    }

private:
    int m_slot;
    int m_started = 0;
    bool m_fail = false;
};

IVideoAlgorithm* CreateScripted(int type)
{
    // Slots 0 to 3 get a scripted stage; for the others the chain receives no object.
    return type <= 3 ? new AddAlgorithm(type) : nullptr;
}

// Copies every plane at the output's strides, padding each row to its stride, the planes
// in order Y, U, V: a plane laid over another shows in the one written before.
class CopyPlanes : public IVideoAlgorithm {
public:
    int IsStart() override { return 1; }
    int Start(void*, void*) override { return 0; }
    int Stop() override { return 0; }
    int Process(SF_YUV_FRAME* in, SF_YUV_FRAME* out) override
    {
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < in->nHeight[p]; ++r) {
                uint8_t* row = out->pPlane[p] + ptrdiff_t(out->nStride[p]) * r;
                std::copy_n(in->pPlane[p] + ptrdiff_t(in->nStride[p]) * r, in->nWidth[p], row);
                // The filler reaches the end of the stride, so planes that overlap just in their
                // padding show as well. The stride must be at least the row width, or the fill
                // would have its end before its start.
                std::fill(row + in->nWidth[p], row + out->nStride[p], uint8_t(0xEE));
            }
        return 0;
    }
};

IVideoAlgorithm* CreateCopying(int type)
{
    // Two slots are enough to make a run write both of the chain's buffers.
    return type <= 1 ? new CopyPlanes : nullptr;
}

// Describes a packed 4:2:0 picture without padding. For 32 x 16 the chroma planes start at 512 and
// 640 of 768 bytes. Width and height must be even. The record borrows the buffer, which has to
// outlive it and must not be resized meanwhile.
SF_YUV_FRAME Record(std::vector<uint8_t>& buf, int w, int h)
{
    SF_YUV_FRAME f{};
    f.pPlane[0] = buf.data();
    f.pPlane[1] = buf.data() + w * h;
    f.pPlane[2] = buf.data() + w * h * 5 / 4;
    const int32_t widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
    for (int i = 0; i < 3; ++i) {
        f.nWidth[i] = f.nStride[i] = widths[i];
        f.nHeight[i] = heights[i];
    }
    return f;
}

// The play graph's chain run over slots 0 to 6.
SF_YUV_FRAME RunChain(CVideoAlgorithmProc& chain, const SF_YUV_FRAME& input)
{
    // Starts as the caller's record, so with no stage started the result still points at the input
    // planes.
    SF_YUV_FRAME current = input;
    for (int type = 0; type <= 6; ++type) {
        if (!chain.IsStart(type))
            continue;
        // The copy hands GetOutBuffer the sizes and strides to lay out; the call then replaces the
        // plane pointers.
        SF_YUV_FRAME out = current;
        // Without a buffer the run ends with the last good picture.
        if (chain.GetOutBuffer(&out) != 0)
            break;
        // The output becomes the next input just on success. After a failed stage the next one
        // reads the same picture again, so a half-written buffer is never passed on.
        if (chain.Process(type, &current, &out) >= 0)
            current = out;
    }
    return current;
}

} // namespace

TEST(AlgorithmChain, SlotNumbersAndMissingLibraries)
{
    CVideoAlgorithmProc chain;
    // 0x107 & 0x1FF is still 0x107, whose low byte is 7, so it is refused as 7 is. The low byte of
    // -1 is 255.
    for (int slot : {7, -1, 0x107 & 0x1FF, 0x80}) {
        EXPECT_EQ(0, chain.IsStart(slot));
        EXPECT_EQ(-1, chain.Start(slot, nullptr, nullptr));
        EXPECT_EQ(-1, chain.Stop(slot));
        EXPECT_EQ(-1, chain.SetParams(slot, 0, nullptr, nullptr));
    }
    // Without a start record or a library the companion adapters refuse to start; a
    // stopped sharpener answers 0, the others have no handle to delete.
    for (int slot = 0; slot <= 4; ++slot) {
        EXPECT_EQ(-1, chain.Start(slot, nullptr, nullptr)) << slot;
        EXPECT_EQ(0, chain.IsStart(slot));
        EXPECT_EQ(slot == ALGORITHM_SHARPEN ? 0 : -1, chain.Stop(slot)) << slot;
        // The first Stop emptied the slot even after a refused Start, so the second answers -1 for
        // the sharpener too.
        EXPECT_EQ(-1, chain.Stop(slot)) << "the slot is empty after a stop";
    }
    EXPECT_EQ(0x105 & 0xFF, 5);
    int mode = 1;
    // The low byte of 0x105 is 5, so this starts the split slot, with mode 1.
    EXPECT_EQ(0, chain.Start(0x105, &mode, nullptr)) << "the low byte counts";
    EXPECT_EQ(1, chain.IsStart(5));
    std::vector<uint8_t> pic = Frame(16, 16);
    SF_YUV_FRAME in = Record(pic, 16, 16);
    SF_YUV_FRAME out = RunChain(chain, in);
    EXPECT_NE(in.pPlane[0], out.pPlane[0]);
    // The comparison runs on from the luma plane through the chroma, so it also requires the
    // output planes to lie one after another without gaps.
    EXPECT_TRUE(std::equal(pic.begin(), pic.end(), out.pPlane[0])) << "a same-size split copies";
}

TEST(AlgorithmChain, StagesAlternateBuffersAndFailuresDropOut)
{
    // The creator is shared by all chains in the process; the old one is kept and put back at the
    // end.
    auto old = CVideoAlgorithmProc::SetAlgorithmCreator(CreateScripted);
    g_script = Script{};
    {
        // The inner scope destroys the chain before the totals are compared below.
        CVideoAlgorithmProc chain;
        g_script.holder = &chain;
        std::vector<uint8_t> pic(32 * 16 * 3 / 2, 10);
        SF_YUV_FRAME in = Record(pic, 32, 16);
        SF_YUV_FRAME out = RunChain(chain, in);
        EXPECT_EQ(in.pPlane[0], out.pPlane[0]) << "nothing started: the input itself";
        ASSERT_EQ(0, chain.Start(0, nullptr, nullptr));
        ASSERT_EQ(0, chain.Start(1, nullptr, nullptr));
        ASSERT_EQ(0, chain.Start(3, nullptr, nullptr));
        out = RunChain(chain, in);
        // Three stages ran over two buffers: each writes the one its input is not in, and the
        // third comes back to the first.
        EXPECT_EQ((std::vector<int>{0, 1, 0}), g_script.buffersWritten);
        // Slot n adds n + 1, so slots 0, 1 and 3 add 1, 2 and 4: 10 becomes 17.
        EXPECT_EQ(10 + 1 + 2 + 4, out.pPlane[0][0]);
        // The stages must not write into the caller's picture.
        EXPECT_EQ(10, pic[0]);

        // A failing stage leaves the picture to the next one unchanged.
        ASSERT_EQ(5, chain.Stop(1));
        // The address is what makes the stage fail, not the 1.
        int fail = 1;
        ASSERT_EQ(0, chain.Start(1, &fail, nullptr));
        EXPECT_EQ(4, g_script.created) << "a stopped type starts as a new object";
        out = RunChain(chain, in);
        // Slot 1 drops out and its 2 is missing: 10 + 1 + 4 = 15.
        EXPECT_EQ(10 + 1 + 4, out.pPlane[0][0]);

        EXPECT_EQ(0, chain.Resize(64, 32, 64));
        // Slots 0, 1 and 3 are resized; the failing stage still counts as started.
        EXPECT_EQ(3, g_script.resized);
        EXPECT_EQ(64, g_script.lastWidth);
    }
    // Four objects were made. One was stopped by hand, and the chain's destruction must stop and
    // delete the other three.
    EXPECT_EQ(g_script.created, g_script.deleted);
    EXPECT_EQ(g_script.created, g_script.stopped);
    CVideoAlgorithmProc::SetAlgorithmCreator(old);
}

// Output buffers follow the record's own strides: odd widths and heights, padded luma or
// chroma rows; two copying stages (both buffers) keep every plane intact. Strides that
// cannot hold a row are refused.
TEST(AlgorithmChain, OutputBuffersFollowTheRecordsStrides)
{
    auto old = CVideoAlgorithmProc::SetAlgorithmCreator(CreateCopying);
    struct Case {
        int w, h, lumaStride, chromaStride;
    } cases[] = {{33, 17, 48, 24}, {33, 17, 33, 17}, {35, 9, 64, 40}, {32, 16, 32, 16}, {7, 3, 7, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " strides " +
                     std::to_string(c.lumaStride) + "/" + std::to_string(c.chromaStride));
        // Chroma sizes round up: 33 x 17 luma has 17 x 9 chroma.
        const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
        // Sized by strides, not widths: strides 48/24 with 17 and 9 rows take 816 + 2 * 216 = 1248
        // bytes. Random content makes a shifted row or swapped plane show.
        std::vector<uint8_t> pic = RandomBytes(size_t(c.lumaStride) * c.h + 2 * size_t(c.chromaStride) * ch, 5);
        SF_YUV_FRAME in{};
        in.pPlane[0] = pic.data();
        in.pPlane[1] = pic.data() + c.lumaStride * c.h;
        in.pPlane[2] = in.pPlane[1] + c.chromaStride * ch;
        const int widths[3] = {c.w, cw, cw}, heights[3] = {c.h, ch, ch};
        const int strides[3] = {c.lumaStride, c.chromaStride, c.chromaStride};
        for (int p = 0; p < 3; ++p) {
            in.nWidth[p] = widths[p];
            in.nHeight[p] = heights[p];
            in.nStride[p] = strides[p];
        }
        CVideoAlgorithmProc chain;
        ASSERT_EQ(0, chain.Start(0, nullptr, nullptr));
        ASSERT_EQ(0, chain.Start(1, nullptr, nullptr));
        const SF_YUV_FRAME out = RunChain(chain, in);
        ASSERT_EQ(1, chain.BufferIndex(out.pPlane[0])) << "the second stage wrote the other buffer";
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(strides[p], out.nStride[p]);
            // Just the picture part of a row is compared, because CopyPlanes fills the padding
            // with 0xEE instead of copying it.
            for (int r = 0; r < heights[p]; ++r)
                ASSERT_TRUE(std::equal(in.pPlane[p] + ptrdiff_t(strides[p]) * r,
                                       in.pPlane[p] + ptrdiff_t(strides[p]) * r + widths[p],
                                       out.pPlane[p] + ptrdiff_t(strides[p]) * r))
                    << "plane " << p << " row " << r;
        }
        // A gap between planes is allowed, an overlap is not.
        EXPECT_GE(out.pPlane[1], out.pPlane[0] + ptrdiff_t(c.lumaStride) * c.h);
        EXPECT_GE(out.pPlane[2], out.pPlane[1] + ptrdiff_t(c.chromaStride) * ch);
    }
    // Rows that do not fit their stride: half an odd luma stride, a luma stride below the width.
    struct Bad {
        int w, h, lumaStride, chromaStride;
    } bad[] = {{33, 17, 33, 16}, {33, 17, 48, 0}, {33, 17, 32, 24}, {0, 17, 48, 24}};
    CVideoAlgorithmProc chain;
    std::vector<uint8_t> pic(64 * 64);
    for (const Bad& b : bad) {
        SF_YUV_FRAME f{};
        // The three planes share one address, so a refused call that had already moved a plane
        // would show below.
        f.pPlane[0] = f.pPlane[1] = f.pPlane[2] = pic.data();
        f.nWidth[0] = b.w;
        f.nHeight[0] = b.h;
        f.nStride[0] = b.lumaStride;
        f.nStride[1] = f.nStride[2] = b.chromaStride;
        // A 33 wide picture needs 17 chroma samples per row, so a chroma stride of 16 is refused,
        // as are a luma stride of 32 and a width of 0.
        EXPECT_EQ(-1, chain.GetOutBuffer(&f)) << b.w << " " << b.lumaStride << " " << b.chromaStride;
        EXPECT_EQ(pic.data(), f.pPlane[1]) << "a refused record keeps its planes";
    }
    CVideoAlgorithmProc::SetAlgorithmCreator(old);
}

// The split slot answers as every other slot: 0 when started, -1 when refused, so the
// play graph (stop, then start with the user's mode) hands back the success value.
TEST(SplitViews, StartAnswersThroughTheHolderAsEverySlot)
{
    // Modes 1, 4 and 6 are taken; 0, 7 and -2 are refused. The answer is a status and not the
    // mode: mode 4 answers 0.
    struct Case {
        int mode;
        int answer;
        int started;
    } cases[] = {{1, 0, 1}, {4, 0, 1}, {6, 0, 1}, {0, -1, 0}, {7, -1, 0}, {-2, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        CVideoAlgorithmProc chain;
        int mode = c.mode;
        EXPECT_EQ(c.answer, chain.Start(ALGORITHM_SPLIT, &mode, nullptr));
        EXPECT_EQ(c.started, chain.IsStart(ALGORITHM_SPLIT));
        // Restarting as the graph does: the stop answers 0, the new start as the first.
        EXPECT_EQ(0, chain.Stop(ALGORITHM_SPLIT));
        // The mode is read from the pointer again, so a refused mode is refused a second time and
        // leaves the slot not started.
        EXPECT_EQ(c.answer, chain.Start(ALGORITHM_SPLIT, &mode, nullptr));
        EXPECT_EQ(c.started, chain.IsStart(ALGORITHM_SPLIT));
    }
    CVideoAlgorithmProc chain;
    EXPECT_EQ(-1, chain.Start(ALGORITHM_SPLIT, nullptr, nullptr)) << "no mode";
    EXPECT_EQ(0, chain.IsStart(ALGORITHM_SPLIT));
}

// Views are read at the input's strides and drawn at the output's: a same-size view copies
// the picture between padded and tight layouts both ways, within the output buffer.
TEST(SplitViews, EachSideAtItsOwnStrides)
{
    const int w = 64, h = 32;
    struct Case {
        int inLuma, inChroma, outLuma, outChroma;
    } cases[] = {{64, 32, 96, 48}, {96, 48, 64, 32}, {80, 48, 72, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inLuma) + "/" + std::to_string(c.inChroma) + " to " +
                     std::to_string(c.outLuma) + "/" + std::to_string(c.outChroma));
        // Lays the planes one after another by their strides. With strides 80/48 and 32 rows, U
        // starts at 2560, V at 3328, and the picture ends at 4096.
        auto layout = [&](std::vector<uint8_t>& buf, int luma, int chroma) {
            SF_YUV_FRAME f{};
            f.pPlane[0] = buf.data();
            f.pPlane[1] = buf.data() + luma * h;
            f.pPlane[2] = f.pPlane[1] + chroma * h / 2;
            const int widths[3] = {w, w / 2, w / 2}, strides[3] = {luma, chroma, chroma};
            for (int p = 0; p < 3; ++p) {
                f.nWidth[p] = widths[p];
                f.nHeight[p] = p ? h / 2 : h;
                f.nStride[p] = strides[p];
            }
            return f;
        };
        // Two chroma planes of h / 2 rows each take chroma stride * h bytes: strides 96/48 give
        // 3072 + 1536 = 4608.
        const size_t outSize = size_t(c.outLuma) * h + size_t(c.outChroma) * h;
        std::vector<uint8_t> src = RandomBytes(size_t(c.inLuma) * h + size_t(c.inChroma) * h, 8);
        // The 64 extra bytes are a guard zone with a known value, checked after the split.
        std::vector<uint8_t> dst(outSize + 64, 0xA5);
        SF_YUV_FRAME in = layout(src, c.inLuma, c.inChroma), out = layout(dst, c.outLuma, c.outChroma);
        CSplitProc split;
        int mode = 1;
        ASSERT_EQ(0, split.Start(&mode, nullptr));
        ASSERT_EQ(0, split.Process(&in, &out));
        // Each side steps by its own stride and just the visible width is compared, so padding on
        // either side does not matter.
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < in.nHeight[p]; ++r)
                ASSERT_TRUE(std::equal(in.pPlane[p] + in.nStride[p] * r, in.pPlane[p] + in.nStride[p] * r + in.nWidth[p],
                                       out.pPlane[p] + out.nStride[p] * r))
                    << "plane " << p << " row " << r;
        for (size_t i = outSize; i < dst.size(); ++i)
            ASSERT_EQ(0xA5, dst[i]) << "written past the output at " << i;
    }
}

TEST(SplitViews, StartRegionsAndLayouts)
{
    CSplitProc split;
    int mode = 7;
    EXPECT_EQ(-1, split.Start(&mode, nullptr));
    EXPECT_EQ(0, split.IsStart());
    mode = 4;
    EXPECT_EQ(0, split.Start(&mode, nullptr));
    EXPECT_EQ(1, split.IsStart());
    // SetParams writes the rounded regions back into this array: odd edges go down to even ones,
    // so that the region falls on whole chroma samples. {1, 3, 101, 77} becomes {0, 2, 100, 76}.
    MOSAIC_REGION regions[3] = {{1, 3, 101, 77}, {0, 0, 64, 32}, {64, 32, 128, 64}};
    ASSERT_EQ(0, split.SetParams(0, regions, nullptr));
    EXPECT_EQ(0, regions[0].left);
    EXPECT_EQ(2, regions[0].top);
    EXPECT_EQ(100, regions[0].right);
    EXPECT_EQ(76, regions[0].bottom);
    // A call without regions is refused and the earlier ones stay in force; the picture below is
    // still drawn from them.
    EXPECT_EQ(-1, split.SetParams(0, nullptr, nullptr));

    // Mode 4 on 352 x 288: the whole picture in the strip {0, q, W, H} with q = 168.
    const int w = 352, h = 288, q = 168;
    std::vector<uint8_t> pic = Frame(w, h), outBuf(pic.size(), 0);
    SF_YUV_FRAME in = Record(pic, w, h), out = Record(outBuf, w, h);
    ASSERT_EQ(0, split.Process(&in, &out));
    // The strip is 288 - 168 = 120 rows high at full width, so ffmpeg's bilinear scaling to 352 x
    // 120 gives the expected samples.
    const auto strip = FfmpegConvert(pic, w, h, "yuv420p", "yuv420p", "-vf scale=352:120:flags=bilinear");
    for (int y = 0; y < h - q; ++y)
        ASSERT_TRUE(std::equal(strip.begin() + y * w, strip.begin() + (y + 1) * w, outBuf.begin() + (q + y) * w))
            << y;
    // Region 0 {0, 2, 100, 76} scaled into {0, 0, p, q} with p = 204.
    std::vector<uint8_t> region;
    // Cuts the region out as a packed picture of its own. Right and bottom are exclusive: 100 x 74
    // luma samples.
    for (int y = 2; y < 76; ++y)
        region.insert(region.end(), pic.begin() + y * w, pic.begin() + y * w + 100);
    // Chroma uses halved coordinates: rows 1 to 37 and 50 samples each, first from U, then from V.
    for (int y = 1; y < 38; ++y)
        region.insert(region.end(), pic.begin() + w * h + y * (w / 2), pic.begin() + w * h + y * (w / 2) + 50);
    for (int y = 1; y < 38; ++y)
        region.insert(region.end(), pic.begin() + w * h * 5 / 4 + y * (w / 2),
                      pic.begin() + w * h * 5 / 4 + y * (w / 2) + 50);
    const auto view = FfmpegConvert(region, 100, 74, "yuv420p", "yuv420p", "-vf scale=204:168:flags=bilinear");
    // The largest error and the number of differing samples are gathered over the whole view, so a
    // failure message shows how far it is off.
    int worst = 0, differ = 0;
    for (int y = 0; y < q; ++y)
        for (int x = 0; x < 204; ++x) {
            const int d = std::abs(int(view[y * 204 + x]) - int(outBuf[y * w + x]));
            worst = std::max(worst, d);
            differ += d != 0;
        }
    EXPECT_EQ(0, worst) << differ << " samples differ";

    // A region reaching outside the picture is clamped, not a reason to skip the split.
    MOSAIC_REGION outside[3] = {{-10, -10, 500, 400}, {0, 0, 64, 32}, {64, 32, 128, 64}};
    ASSERT_EQ(0, split.SetParams(0, outside, nullptr));
    std::vector<uint8_t> outBuf2(pic.size(), 0);
    SF_YUV_FRAME out2 = Record(outBuf2, w, h);
    ASSERT_EQ(0, split.Process(&in, &out2));
    EXPECT_EQ(out.pPlane[0] == out2.pPlane[0], false);
    // The strip shows the whole picture and does not depend on the regions, so it must equal the
    // one of the first split.
    EXPECT_TRUE(std::equal(outBuf.begin() + q * w, outBuf.begin() + h * w, outBuf2.begin() + q * w));
}

namespace {
// Carries values both ways: the test sets blockSize and count for the callback to hand out, and
// the callback notes the port, the frame and how often it ran.
struct MosaicCall {
    int port = -1, frame = -1, calls = 0;
    int blockSize = 16;
    int count = 1;
};
void OnMosaic(int port, int frameId, MOSAIC_REGION_LIST* list, void* user)
{
    MosaicCall* call = static_cast<MosaicCall*>(user);
    call->port = port;
    call->frame = frameId;
    ++call->calls;
    list->blockSize = call->blockSize;
    list->count = call->count;
    // The region is written whatever the count says, so the count alone decides whether masking
    // happens.
    list->regions[0] = {0, 0, 64, 64};
}
} // namespace

TEST(MosaicMasking, CallbackRegionsArePixelated)
{
    CVideoMosaic mosaic;
    MosaicCall call;
    EXPECT_EQ(0, mosaic.IsStart());
    // The callback goes in as the start pointer and its user data as the second argument.
    ASSERT_EQ(0, mosaic.Start(reinterpret_cast<void*>(&OnMosaic), &call));
    EXPECT_EQ(1, mosaic.IsStart());
    int frame = 77, port = 3;
    // The callback runs inside this call, as its notes are read right after it. The first pointer
    // carries the frame number, the second the port.
    ASSERT_EQ(0, mosaic.SetParams(4, &frame, &port));
    EXPECT_EQ(3, call.port);
    EXPECT_EQ(77, call.frame);
    ASSERT_EQ(0, mosaic.SetParams(1, &frame, &port));
    EXPECT_EQ(1, call.calls) << "only type 4 asks the callback";

    const int w = 96, h = 80;
    std::vector<uint8_t> pic = RandomBytes(size_t(w) * h * 3 / 2, 14), outBuf(pic.size());
    SF_YUV_FRAME in = Record(pic, w, h), out = Record(outBuf, w, h);
    ASSERT_EQ(0, mosaic.Process(&in, &out));
    // 16 x 16 blocks from 0, 16, 32, 48, plus the one-sample column and row at 64.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Right and bottom count as inside here, unlike the split regions, so column 64 and
            // row 64 are masked too.
            const bool inside = x <= 64 && y <= 64;
            // Each sample takes the value of its block's top left corner: (20, 37) shows (16, 32).
            // Outside the region a sample stands for itself.
            const int sx = inside ? x / 16 * 16 : x, sy = inside ? y / 16 * 16 : y;
            ASSERT_EQ(pic[sy * w + sx], outBuf[y * w + x]) << x << "," << y;
        }
    // No regions: the picture record passes through.
    call.count = 0;
    ASSERT_EQ(0, mosaic.SetParams(4, &frame, &port));
    // Starts with null planes, so the pointer found below can just have come from Process copying
    // the record rather than the samples.
    SF_YUV_FRAME passed{};
    ASSERT_EQ(0, mosaic.Process(&in, &passed));
    EXPECT_EQ(in.pPlane[0], passed.pPlane[0]);
    // A count of 33 is handled as no regions at all: the call succeeds and the picture passes
    // through.
    call.count = 33;
    ASSERT_EQ(0, mosaic.SetParams(4, &frame, &port));
    ASSERT_EQ(0, mosaic.Process(&in, &passed));
    EXPECT_EQ(in.pPlane[0], passed.pPlane[0]);
    EXPECT_EQ(0, mosaic.Stop());
    EXPECT_EQ(0, mosaic.IsStart());
    EXPECT_EQ(-1, mosaic.Process(nullptr, &passed));
}

TEST(ScaleSymbol, BindingAndRefusals)
{
    CScaleSymbol* s = CScaleSymbol::Instance();
    ASSERT_TRUE(s->IsOK());
    // A non-null start value, never dereferenced, so that finding nullptr afterwards proves the
    // refused call wrote the handle.
    SCALE_HANDLE* handle = reinterpret_cast<SCALE_HANDLE*>(0x1);
    s->CreateScale(35, 20, 35, 16, 10, 16, 0, 0, &handle);
    EXPECT_EQ(nullptr, handle) << "odd sizes are refused";
    s->CreateScale(32, 20, 32, 16, 10, 16, 0, 0, &handle);
    ASSERT_NE(nullptr, handle);
    // A flat picture stays flat under scaling, so the check needs no reference. The target starts
    // at 0, which makes unwritten samples show.
    std::vector<uint8_t> a(32 * 20 * 3 / 2, 50), b(16 * 10 * 3 / 2, 0);
    SF_YUV_FRAME in = Record(a, 32, 20), out = Record(b, 16, 10);
    // The target record comes before the source.
    EXPECT_EQ(0, s->Scale(handle, &out, &in));
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 50; }));
    // The handle was made for a 16 x 10 target; the 32 x 20 record in that place is refused.
    EXPECT_EQ(-1, s->Scale(handle, &in, &in));
    // The handle belongs to the caller and is given back here, after its last use.
    s->DestroyScale(handle);
}
}  // namespace AlgorithmChainTest_cpp

