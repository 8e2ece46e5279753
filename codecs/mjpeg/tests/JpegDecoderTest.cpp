// Decoding checked against the JPEG library of the system and its tools: coefficients
// equal the library's, samples equal our transform of those coefficients and stay
// within 1 of the library's integer transform; transcoded variants decode alike.
#include "JpegTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <jpeglib.h>
#include <map>
#include <tuple>

// This file's own names, apart from the other test sources built with it.
namespace JpegDecoderTest_cpp {
using namespace jt;
namespace {

// Encodes generated pictures with command-line tools, decodes them through the MJPEG calls and
// compares the result with libjpeg and djpeg. One test follows a picture through each stage:
// quantised coefficients caught by a block hook, luma samples recomputed from the library's
// coefficients, then samples against the library's own transform. The other covers doubled
// sampling factors and checks only the samples, with and without forced 4:2:0. Both are driven by
// tables of cases, whose names also name the files in the work directory.
struct RefCoefs {
    int nc = 0;
    int wb[4] = {}, hb[4] = {};
    std::vector<std::vector<int16_t>> coef;   // per component, blocks row-major, 64 each
    std::vector<std::vector<uint16_t>> quant;  // per component, natural order
};

// Reads the quantised coefficients without any transform. An error in the library ends the whole
// test program, as its default error handler exits the process.
RefCoefs readRefCoefficients(const std::vector<uint8_t>& data)
{
    RefCoefs rc;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    // The arrays belong to the library and die with cinfo, so everything is copied out before the
    // finish and destroy calls below.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    rc.nc = cinfo.num_components;
    rc.coef.resize(rc.nc);
    rc.quant.resize(rc.nc);
    for (int c = 0; c < rc.nc; ++c) {
        jpeg_component_info* ci = &cinfo.comp_info[c];
        rc.wb[c] = int(ci->width_in_blocks);
        rc.hb[c] = int(ci->height_in_blocks);
        rc.quant[c].assign(ci->quant_table->quantval, ci->quant_table->quantval + 64);
        rc.coef[c].resize(size_t(rc.wb[c]) * rc.hb[c] * 64);
        for (int by = 0; by < rc.hb[c]; ++by) {
            // Asks for a single block row, read-only. The pointer holds only until the next
            // access, so the row is copied at once.
            JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                                 JDIMENSION(by), 1, FALSE);
            for (int bx = 0; bx < rc.wb[c]; ++bx)
                for (int i = 0; i < 64; ++i) rc.coef[c][(size_t(by) * rc.wb[c] + bx) * 64 + i] = row[0][bx][i];
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return rc;
}

// The library's raw component planes with its integer transform (no upsampling).
std::vector<std::vector<uint8_t>> readRefRaw(const std::vector<uint8_t>& data, int& w, int& h,
                                             std::vector<int>& pw)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Raw output has to be chosen before jpeg_start_decompress. It bypasses upsampling and colour
    // conversion, so each plane keeps its component's own size.
    cinfo.raw_data_out = TRUE;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    w = int(cinfo.output_width);
    h = int(cinfo.output_height);
    const int nc = cinfo.num_components;
    const int vmax = cinfo.max_v_samp_factor;
    std::vector<std::vector<uint8_t>> planes(nc);
    pw.assign(nc, 0);
    std::vector<std::vector<JSAMPROW>> rows(nc);
    std::vector<JSAMPARRAY> arr(nc);
    for (int c = 0; c < nc; ++c) {
        jpeg_component_info* ci = &cinfo.comp_info[c];
        pw[c] = int(ci->width_in_blocks) * 8;
        // The library delivers whole MCU rows, so the height is rounded up to them: 5 block rows
        // with factor 2 become 6, or 48 sample rows, and 64 spare rows are added.
        int ph = int((ci->height_in_blocks + ci->v_samp_factor - 1) / ci->v_samp_factor * ci->v_samp_factor) * 8 + 64;
        planes[c].assign(size_t(pw[c]) * ph, 0);
        rows[c].resize(size_t(ci->v_samp_factor) * 8);
        arr[c] = rows[c].data();
    }
    int y = 0;
    while (cinfo.output_scanline < cinfo.output_height) {
        // The row pointers are set anew for each MCU row. In a component with factor 1 under a
        // maximum of 2, picture row 16 starts at plane row 8.
        for (int c = 0; c < nc; ++c) {
            jpeg_component_info* ci = &cinfo.comp_info[c];
            for (int r = 0; r < ci->v_samp_factor * 8; ++r)
                rows[c][r] = planes[c].data() + size_t(y * ci->v_samp_factor / vmax + r) * pw[c];
        }
        // Each call delivers one MCU row and needs room for vmax * 8 lines. A result of 0 means no
        // progress, and the loop would not end without the break.
        JDIMENSION n = jpeg_read_raw_data(&cinfo, arr.data(), JDIMENSION(vmax * 8));
        if (n == 0) break;
        y += vmax * 8;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return planes;
}

// Collects the blocks that the decoder hands to its hook, keyed by component, block row and block
// column.
struct HookSink {
    std::map<std::tuple<int, int, int>, std::vector<int16_t>> blocks;
    static void cb(void* user, int c, int by, int bx, const int16_t* coef)
    {
        // The 64 values are copied because the decoder goes on to reuse or free its buffer. A
        // second report for the same key replaces the first.
        static_cast<HookSink*>(user)->blocks[{c, by, bx}] = std::vector<int16_t>(coef, coef + 64);
    }
};

// Result of a plane comparison: the largest absolute difference, and how many of the total samples
// differ at all.
struct Stats {
    int maxDiff = 0;
    size_t off = 0, total = 0;
};

// Compares the top left w by h samples of two planes. The strides are separate, so padded decoder
// rows can be set against tightly packed ones.
Stats compare(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int w, int h)
{
    Stats s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int d = std::abs(int(a[size_t(y) * strideA + x]) - int(b[size_t(y) * strideB + x]));
            s.maxDiff = std::max(s.maxDiff, d);
            s.off += d != 0;
            ++s.total;
        }
    return s;
}

// A picture size and the cjpeg options to encode it with. The test reads the options again to
// choose what it expects, so their spelling matters.
struct Case {
    int w, h;
    const char* opts;
    const char* name;
};

class ReferenceTest : public ::testing::TestWithParam<Case> {};

// Goes from the exact to the tolerant checks: coefficients and recomputed luma must be equal,
// while samples from the library's transform may be off by 1. A failure in an early stage
// therefore points at entropy decoding or the transform before the sample layout comes into play.
TEST_P(ReferenceTest, MatchesLibraryCoefficientsTransformAndSamples)
{
    const Case c = GetParam();
    std::string ppm = makePpm(c.w, c.h);
    std::string name = std::string(c.name) + "_" + std::to_string(c.w) + "x" + std::to_string(c.h);
    std::string jpg = cjpeg(ppm, std::string("-quality 90 ") + c.opts, name);
    ASSERT_FALSE(jpg.empty());
    std::vector<uint8_t> data = readFile(jpg);

    MJPEG_OpenParam op{c.w, c.h};
    void* ctx = MJPEG_Open(&op);
    HookSink sink;
    // The hook has to be in place before decoding, and sink must live until the decoding is done.
    MJPEG_SetBlockHook(ctx, &HookSink::cb, &sink);
    // Both sizes are rounded up to multiples of 16: 17x9 needs 32 * 16 = 512 samples, since the
    // decoder also writes the padding of the last blocks.
    size_t luma = size_t((c.w + 15) / 16 * 16) * size_t((c.h + 15) / 16 * 16);
    Planes p(luma, luma);
    MJPEG_OutputFrame out{};
    int rc = decodeInto(ctx, data, p, 1, 0, int(luma), &out);
    MJPEG_Close(ctx);
    ASSERT_GT(rc, 0);
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
    // The reported chroma size rounds down, so 17x9 gives 8x4, whereas the sample comparison
    // further down covers the rounded-up 9x5.
    EXPECT_EQ(out.chroma_width[0], c.w / 2);
    EXPECT_EQ(out.chroma_height[1], c.h / 2);
    EXPECT_EQ(out.index, 77);
    EXPECT_EQ(out.stride[0], (c.w + 15) / 16 * 16);

    // Coefficients of every block the library holds.
    RefCoefs ref = readRefCoefficients(data);
    // The decoder has no output plane for a fourth component, so at most three are compared.
    const int ncomp = std::min(ref.nc, 3);
    for (int k = 0; k < ncomp; ++k)
        for (int by = 0; by < ref.hb[k]; ++by)
            for (int bx = 0; bx < ref.wb[k]; ++bx) {
                auto it = sink.blocks.find({k, by, bx});
                // Only blocks the library counts are looked up. The sink may hold more: at 17
                // samples across the library has 3 luma blocks, but MCUs of two blocks bring a
                // fourth.
                ASSERT_NE(it, sink.blocks.end()) << "component " << k << " block " << by << "," << bx;
                const int16_t* want = &ref.coef[k][(size_t(by) * ref.wb[k] + bx) * 64];
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(it->second[i], want[i]) << "component " << k << " block " << by << "," << bx
                                                      << " coefficient " << i;
            }

    // Luma samples are our transform of those coefficients.
    const bool arithSeq = std::string(c.opts).find("-arithmetic") != std::string::npos &&
                          std::string(c.opts).find("-progressive") == std::string::npos;
    // Covers whole blocks, also beyond the picture's edge: 17x9 has 3x2 blocks, so 24x16 samples
    // are checked in a plane of 32x16.
    for (int by = 0; by < ref.hb[0]; ++by)
        for (int bx = 0; bx < ref.wb[0]; ++bx) {
            int16_t blk[64];
            const int16_t* src = &ref.coef[0][(size_t(by) * ref.wb[0] + bx) * 64];
            for (int i = 0; i < 64; ++i) blk[i] = int16_t(src[i] * ref.quant[0][i]);
            // The level shift must sit where the decoder puts it: in the DC value for Huffman and
            // all progressive pictures, on the samples for sequential arithmetic ones.
            if (!arithSeq) blk[0] = int16_t(blk[0] + 1024);
            MJPEG_Idct(blk);
            for (int r = 0; r < 8; ++r)
                for (int col = 0; col < 8; ++col) {
                    int v = blk[8 * r + col] + (arithSeq ? 128 : 0);
                    v = v < 0 ? 0 : v > 255 ? 255 : v;
                    ASSERT_EQ(p.y[size_t(8 * by + r) * out.stride[0] + 8 * bx + col], v)
                        << "block " << by << "," << bx << " sample " << r << "," << col;
                }
        }

    // Against the library's integer transform.
    const bool rgb = std::string(c.opts).find("-rgb") != std::string::npos;
    int rw = 0, rh = 0;
    std::vector<int> pw;
    auto raw = readRefRaw(data, rw, rh, pw);
    // RGB pictures are left out because their first plane holds a colour component, not the luma
    // that djpeg computes for grey output.
    if (!rgb) {
        std::string pgm = workDir() + "/" + name + ".pgm";
        ASSERT_TRUE(run("djpeg -dct int -grayscale -pnm -outfile '" + pgm + "' '" + jpg + "'"));
        std::vector<uint8_t> g = readFile(pgm);
        ASSERT_GE(g.size(), size_t(c.w) * c.h);
        // The length of the PGM header varies, so the samples are found from the end of the file,
        // as its last w * h bytes.
        const uint8_t* gy = g.data() + g.size() - size_t(c.w) * c.h;
        Stats s = compare(p.y.data(), out.stride[0], gy, c.w, c.w, c.h);
        EXPECT_LE(s.maxDiff, 1);
        // Fewer than 5 percent of the samples may differ. For the 1x1 picture that means none, as
        // one difference out of one is already over the limit.
        EXPECT_LT(double(s.off), 0.05 * double(s.total));
    }
    if (ref.nc == 3) {
        // Chroma planes of 4:2:0 pictures carry the component samples as they are.
        bool is420 = pw[1] * 2 >= pw[0] && raw[1].size() * 4 <= raw[0].size() + 4096 && c.opts[0] != '-';
        // Among the cases below only those with empty options get here, because the other option
        // strings begin with a dash.
        if (is420) {
            for (int k = 1; k < 3; ++k) {
                Stats s = compare(k == 1 ? p.u.data() : p.v.data(), out.stride[1], raw[k].data(), pw[k],
                                  (c.w + 1) / 2, (c.h + 1) / 2);
                EXPECT_LE(s.maxDiff, 1) << "component " << k;
                // On small planes a few roundings weigh too much: 17x9 has 9 * 5 = 45 chroma
                // samples, where three differences would exceed 5 percent.
                if (s.total >= 400) {
                    EXPECT_LT(double(s.off), 0.05 * double(s.total)) << "component " << k;
                }
            }
        }
    }
}

// Name and size together must be unique, since they form both the test name and the file names.
// Odd sizes exercise partly filled edge blocks, and the restart cases reset the decoder state in
// the middle of a scan.
const Case kCases[] = {
    {1, 1, "", "base"},
    {17, 9, "", "base"},
    {100, 75, "", "base"},
    {333, 251, "", "base"},
    {1920, 1080, "", "base"},
    {17, 9, "-sample 2x1", "s422"},
    {333, 251, "-sample 2x1", "s422"},
    {100, 75, "-sample 1x1", "s444"},
    {333, 251, "-sample 1x1", "s444"},
    {17, 9, "-grayscale", "gray"},
    {333, 251, "-grayscale", "gray"},
    {100, 75, "-rgb", "rgb"},
    {1, 1, "-progressive", "prog"},
    {17, 9, "-progressive", "prog"},
    {333, 251, "-progressive", "prog"},
    {1920, 1080, "-progressive", "prog"},
    {333, 251, "-progressive -sample 2x1", "prog422"},
    {100, 75, "-progressive -sample 1x1", "prog444"},
    {100, 75, "-progressive -grayscale", "proggray"},
    {1, 1, "-arithmetic", "arith"},
    {17, 9, "-arithmetic", "arith"},
    {333, 251, "-arithmetic", "arith"},
    {333, 251, "-arithmetic -sample 1x1", "arith444"},
    {17, 9, "-progressive -arithmetic", "progarith"},
    {333, 251, "-progressive -arithmetic", "progarith"},
    {1920, 1080, "-progressive -arithmetic", "progarith"},
    {100, 75, "-restart 1", "rst1"},
    {333, 251, "-restart 1B", "rst1b"},
    {333, 251, "-arithmetic -restart 1", "arithrst"},
    {333, 251, "-progressive -restart 1B", "progrst"},
    {333, 251, "-progressive -arithmetic -restart 3B", "progarithrst"},
};

// Builds the same text as the name inside the test, so a failed test leads straight to its files.
// GoogleTest accepts only letters, digits and underscores here, so option strings cannot be used.
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.name) + "_" + std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
}

INSTANTIATE_TEST_SUITE_P(Pictures, ReferenceTest, ::testing::ValuesIn(kCases), caseName);

// Pictures whose sampling factors are all doubled in one direction (as ffmpeg writes
// 4:4:4 and 4:2:2 and cjpeg writes on request) have the layout of the halved factors,
// but their MCUs group the blocks by the coded factors.
struct SamplingCase {
    // "ffmpeg": arg is a pixel format, the picture our own; "testsrc2": arg is a pixel
    // format (and encoder options), the picture ffmpeg's test pattern (odd sizes scaled
    // from it); "cjpeg": arg is options
    const char* tool;
    const char* arg;
    int w, h;
    bool is422;        // 4:2:2 layout (chroma columns halved); else 4:4:4
    const char* name;
};

class DoubledSamplingTest : public ::testing::TestWithParam<SamplingCase> {};

// Peak signal-to-noise ratio in dB for 8-bit samples. Identical planes give 99 instead of a
// division by zero. If every sample is off by 1 the result is about 48 dB, still above the limit
// of 40 used below.
double psnr(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int w, int h)
{
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = double(a[size_t(y) * strideA + x]) - double(b[size_t(y) * strideB + x]);
            se += d * d;
        }
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * w * h / se);
}

// Luma against djpeg's, chroma against the library's component planes taken at the
// positions that the delivered plane keeps (its rows, columns or both halved). Both
// decode the same coefficients; their integer transforms round apart by at most 1, so
// samples differ by at most 1 (PSNR far above 40 dB, where a wrong block order gives
// 6 to 22 dB).
TEST_P(DoubledSamplingTest, DecodesAsTheReferenceDoes)
{
    const SamplingCase c = GetParam();
    std::string ppm = makePpm(c.w, c.h);
    std::string jpg = workDir() + "/" + c.name + ".jpg";
    if (std::string(c.tool) == "ffmpeg") {
        // A picture already in the work directory is used again without running ffmpeg, so a case
        // with a changed arg needs a new name or an emptied directory.
        ASSERT_TRUE(std::filesystem::exists(jpg) ||
                    run("ffmpeg -nostdin -loglevel error -y -i '" + ppm + "' -frames:v 1 -pix_fmt " + c.arg +
                        " -c:v mjpeg -q:v 2 '" + jpg + "'"));
    } else if (std::string(c.tool) == "testsrc2") {
        // The pattern's source rounds odd sizes down: those are scaled to the size.
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        // The OR has its lowest bit set when either size is odd: 321x241 gets the scale filter,
        // 320x240 does not.
        const std::string scale =
            (c.w | c.h) & 1 ? " -vf scale=" + std::to_string(c.w) + ":" + std::to_string(c.h) : "";
        ASSERT_TRUE(std::filesystem::exists(jpg) ||
                    run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + size + " -frames:v 1" +
                        scale + " -pix_fmt " + c.arg + " -c:v mjpeg -f mjpeg '" + jpg + "'"));
    } else {
        jpg = cjpeg(ppm, std::string("-quality 90 ") + c.arg, c.name);
        ASSERT_FALSE(jpg.empty());
    }
    std::vector<uint8_t> data = readFile(jpg);
    std::string pgm = workDir() + "/" + c.name + ".pgm";
    ASSERT_TRUE(run("djpeg -dct int -grayscale -pnm -outfile '" + pgm + "' '" + jpg + "'"));
    std::vector<uint8_t> g = readFile(pgm);
    ASSERT_GE(g.size(), size_t(c.w) * c.h);
    const uint8_t* gy = g.data() + g.size() - size_t(c.w) * c.h;
    int rw = 0, rh = 0;
    std::vector<int> pw;
    auto raw = readRefRaw(data, rw, rh, pw);
    // The chroma checks below index components 1 and 2, so anything but three planes has to stop
    // the test here.
    ASSERT_EQ(raw.size(), 3u);

    // Each picture is decoded both ways. Forcing 4:2:0 changes only the 4:4:4 pictures; 4:2:2 ones
    // must come out the same, as their chroma rows are halved anyway.
    for (int force420 : {0, 1}) {
        SCOPED_TRACE("force420 " + std::to_string(force420));
        Decoded d = decode(data, c.w, c.h, force420);
        ASSERT_GT(d.rc, 0);
        ASSERT_EQ(d.out.width, c.w);
        ASSERT_EQ(d.out.height, c.h);
        Stats s = compare(d.y.data(), d.out.stride[0], gy, c.w, c.w, c.h);
        EXPECT_LE(s.maxDiff, 1) << "luma";
        EXPECT_GT(psnr(d.y.data(), d.out.stride[0], gy, c.w, c.w, c.h), 40.0) << "luma";

        // Step between the reference samples that a delivered chroma sample takes.
        const bool half = c.is422 || force420 == 1;
        // Plain 4:4:4 takes every sample (1, 1) and forced 4:2:0 every second one both ways (2,
        // 2). In 4:2:2 the coded chroma is already half as wide, so only rows are skipped (1, 2).
        const int sx = half && !c.is422 ? 2 : 1, sy = half ? 2 : 1;
        // Rounding up keeps the last odd row and column: 61x37 gives 31x19, and its last sample is
        // taken from column 60 and row 36 of the reference.
        const int cw = half ? (c.w + 1) / 2 : c.w, ch = half ? (c.h + 1) / 2 : c.h;
        ASSERT_EQ(d.out.stride[1], half ? d.out.stride[0] / 2 : d.out.stride[0]);
        for (int k = 1; k < 3; ++k) {
            std::vector<uint8_t> want(size_t(cw) * ch);
            // The expected plane is picked from the reference without averaging, because the
            // decoder drops the samples in between and does not filter them. It is packed tightly,
            // with cw as its stride.
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) want[size_t(y) * cw + x] = raw[k][size_t(y * sy) * pw[k] + x * sx];
            const uint8_t* got = k == 1 ? d.u.data() : d.v.data();
            Stats cs = compare(got, d.out.stride[1], want.data(), cw, cw, ch);
            EXPECT_LE(cs.maxDiff, 1) << "component " << k;
            // The PSNR limit looks at the plane as a whole, so blocks stored in the wrong order
            // show up clearly next to the per-sample limit.
            EXPECT_GT(psnr(got, d.out.stride[1], want.data(), cw, cw, ch), 40.0) << "component " << k;
        }
    }
}

// The 37-row pictures test dropped padding: MCUs 16 samples high cover 48 rows, or six block rows,
// where the picture needs only five. The cjpeg entries repeat doubled factors with restarts,
// arithmetic coding and progressive scans, which take different paths to the planes.
const SamplingCase kSamplingCases[] = {
    {"ffmpeg", "yuvj444p", 176, 144, false, "ff444_176x144"},
    {"ffmpeg", "yuvj444p", 61, 37, false, "ff444_61x37"},
    {"ffmpeg", "yuvj422p", 176, 144, true, "ff422_176x144"},
    {"ffmpeg", "yuvj422p", 62, 37, true, "ff422_62x37"},
    {"testsrc2", "yuvj444p", 320, 240, false, "ts444_320x240"},
    {"testsrc2", "yuvj444p -q:v 2", 320, 240, false, "ts444q2_320x240"},
    {"testsrc2", "yuvj422p", 320, 240, true, "ts422_320x240"},
    {"testsrc2", "yuvj444p", 640, 480, false, "ts444_640x480"},
    {"testsrc2", "yuvj422p", 640, 480, true, "ts422_640x480"},
    {"testsrc2", "yuvj444p", 321, 241, false, "ts444_321x241"},
    {"testsrc2", "yuvj422p", 319, 239, true, "ts422_319x239"},
    {"testsrc2", "yuvj444p", 333, 251, false, "ts444_333x251"},
    {"ffmpeg", "yuvj444p", 321, 241, false, "ff444_321x241"},
    {"ffmpeg", "yuvj422p", 640, 480, true, "ff422_640x480"},
    {"cjpeg", "-sample 1x2,1x2,1x2", 61, 37, false, "cj1x2_61x37"},
    {"cjpeg", "-sample 2x1,2x1,2x1", 61, 37, false, "cj2x1_61x37"},
    {"cjpeg", "-sample 2x2,1x2,1x2", 61, 37, true, "cj2x2_61x37"},
    {"cjpeg", "-sample 1x2,1x2,1x2 -restart 1", 61, 37, false, "cj1x2rst_61x37"},
    {"cjpeg", "-sample 2x2,1x2,1x2 -arithmetic", 61, 37, true, "cj2x2arith_61x37"},
    {"cjpeg", "-sample 1x2,1x2,1x2 -progressive", 61, 37, false, "cj1x2prog_61x37"},
    {"cjpeg", "-sample 2x2,1x2,1x2 -progressive -arithmetic", 61, 37, true, "cj2x2progarith_61x37"},
};

// The names already contain the size and are used unchanged, so each must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pictures, DoubledSamplingTest, ::testing::ValuesIn(kSamplingCases),
                         [](const ::testing::TestParamInfo<SamplingCase>& info) { return std::string(info.param.name); });

} // namespace
}  // namespace JpegDecoderTest_cpp
