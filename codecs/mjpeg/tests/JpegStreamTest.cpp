// Marker handling, return codes and the faults mended in the decoder, on pictures made
// by cjpeg and jpegtran and patched byte by byte.
#include "JpegTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

// This file's own names, apart from the other test sources built with it.
namespace JpegStreamTest_cpp {
using namespace jt;
namespace {

// Offset of the first marker `code` (at the 0xFF), or npos.
size_t findMarker(const std::vector<uint8_t>& d, uint8_t code, size_t from = 0)
{
    // The search goes from segment to segment and does not look for byte patterns, so `from` must
    // lie on a marker, or just behind one as in findScan. The bound i + 3 keeps both length bytes
    // readable, and so a marker in the last three bytes, such as a closing EOI, is not found.
    size_t i = from;
    while (i + 3 < d.size()) {
        // A 0xFF followed by 0 is a stuffed data byte, and one followed by 0xFF is a fill byte.
        // Stepping by one lets the last 0xFF of a fill run count as the marker's start.
        if (d[i] != 0xFF || d[i + 1] == 0 || d[i + 1] == 0xFF) {
            ++i;
            continue;
        }
        uint8_t m = d[i + 1];
        if (m == code) return i;
        // SOI and the restart markers carry no length field, so reading one here would jump by
        // whatever bytes happen to follow.
        if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        if (m == 0xDA) {  // skip the scan's data
            // The length counts its own two bytes but not the marker, hence the extra 2. This
            // passes the scan header; the loop below then runs over the coded data, taking stuffed
            // zeros and RST0 to RST7 as part of it.
            i += 2 + ((size_t(d[i + 2]) << 8) | d[i + 3]);
            while (i + 1 < d.size() && !(d[i] == 0xFF && d[i + 1] != 0 && !(d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7)))
                ++i;
            continue;
        }
        i += 2 + ((size_t(d[i + 2]) << 8) | d[i + 3]);
    }
    return std::string::npos;
}

// Removes every segment with marker `code` (not scans).
std::vector<uint8_t> stripSegments(std::vector<uint8_t> d, uint8_t code)
{
    // Each erase moves the later bytes forward, so the search begins anew from the start. Every
    // pass removes one segment, which ends the loop.
    for (size_t at; (at = findMarker(d, code)) != std::string::npos;) {
        // A DQT with length bytes 00 43 gives 2 + 67 = 69 bytes to remove.
        size_t len = 2 + ((size_t(d[at + 2]) << 8) | d[at + 3]);
        d.erase(d.begin() + long(at), d.begin() + long(at + len));
    }
    return d;
}

std::vector<uint8_t> make(int w, int h, const std::string& opts, const std::string& name)
{
    std::string f = cjpeg(makePpm(w, h), "-quality 90 " + opts, name);
    // ASSERT_* returns without a value and so cannot be used in a function that returns one. A
    // failed tool run is recorded here and the caller goes on with whatever readFile gives.
    EXPECT_FALSE(f.empty());
    return readFile(f);
}

// jpegtran rearranges the quantized coefficients without quantizing again, so the result must
// decode to exactly the planes of `src`. That is what lets the callers compare bytes and not allow
// a tolerance.
std::vector<uint8_t> transcode(const std::vector<uint8_t>& src, const std::string& opts, const std::string& name)
{
    std::string in = workDir() + "/" + name + "_src.jpg";
    writeFile(in, src);
    std::string f = jpegtran(in, opts, name);
    EXPECT_FALSE(f.empty());
    return readFile(f);
}

// Planes of a picture, compared over the written area.
void expectSamePlanes(const Decoded& a, const Decoded& b, const std::string& what)
{
    // A fatal failure leaves only this helper; the calling test continues with its next
    // comparison.
    ASSERT_GT(a.rc, 0) << what;
    ASSERT_GT(b.rc, 0) << what;
    ASSERT_EQ(a.out.stride[0], b.out.stride[0]) << what;
    ASSERT_EQ(a.out.stride[1], b.out.stride[1]) << what;
    const int h = a.out.height, w = a.out.width;
    // Only the w visible bytes of a row are compared, so the padding up to the stride may differ.
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(0, std::memcmp(&a.y[size_t(y) * a.out.stride[0]], &b.y[size_t(y) * b.out.stride[0]], size_t(w)))
            << what << " luma row " << y;
    // Halves round down: a 333x251 picture has 125 chroma rows of 166 bytes compared, and the odd
    // last column and row are left out.
    for (int y = 0; y < h / 2; ++y) {
        ASSERT_EQ(0, std::memcmp(&a.u[size_t(y) * a.out.stride[1]], &b.u[size_t(y) * b.out.stride[1]], size_t(w / 2)))
            << what << " u row " << y;
        ASSERT_EQ(0, std::memcmp(&a.v[size_t(y) * a.out.stride[2]], &b.v[size_t(y) * b.out.stride[2]], size_t(w / 2)))
            << what << " v row " << y;
    }
}

TEST(JpegTranscodes, EveryVariantOfOnePictureDecodesToTheSamePlanes)
{
    // Neither size is a multiple of 16, so both edges have partly covered blocks: 333 = 20 * 16 +
    // 13 and 251 = 15 * 16 + 11. The 17x9 picture needs a second block column for a single pixel.
    for (auto [w, h] : {std::pair{333, 251}, std::pair{17, 9}}) {
        std::string tag = std::to_string(w) + "x" + std::to_string(h);
        auto base = make(w, h, "", "tc_base_" + tag);
        Decoded ref = decode(base, w, h);
        // The suffix B counts the restart interval in MCUs; without it the number means MCU rows,
        // as in the "-restart 1" case below.
        const char* variants[] = {"-progressive", "-arithmetic", "-progressive -arithmetic", "-restart 2B",
                                  "-arithmetic -restart 2B", "-progressive -restart 2B"};
        int n = 0;
        for (const char* v : variants) {
            auto t = transcode(base, v, "tc_" + tag + "_" + std::to_string(n++));
            Decoded d = decode(t, w, h);
            // Sequential arithmetic pictures take the level shift after the transform;
            // a shift by 8192 before the final >> 6 is exact, so they agree too.
            expectSamePlanes(ref, d, v);
        }
        // Restart markers change only the entropy coding, so encoding the same source again at the
        // same quality gives the same coefficients and can be held against `ref`.
        expectSamePlanes(ref, decode(make(w, h, "-restart 1", "tc_rst1_" + tag), w, h), "cjpeg -restart 1");
        // Other chroma sampling gives other coefficients, so this picture and the 4:4:4 one are
        // compared with their own sequential form and not with `ref`.
        auto sub = make(w, h, "-sample 2x1", "tc_422_" + tag);
        expectSamePlanes(decode(sub, w, h), decode(transcode(sub, "-progressive", "tc_422p_" + tag), w, h),
                         "4:2:2 progressive");
        auto s444 = make(w, h, "-sample 1x1", "tc_444_" + tag);
        expectSamePlanes(decode(s444, w, h), decode(transcode(s444, "-progressive", "tc_444p_" + tag), w, h),
                         "4:4:4 progressive");
    }
}

TEST(JpegTranscodes, ScansWithSuccessiveApproximationMatchTheBaseline)
{
    // Spectral selection and successive approximation with Ah/Al down to 0.
    std::string scans = workDir() + "/scans.txt";
    writeFile(scans, [] {
        // Each line reads components: Ss-Se, Ah, Al. Luma AC first arrives in two bands, 1-5 and
        // 6-63, and is then refined across both at once. Every coefficient is brought down to Al
        // 0, without which the planes could not equal the baseline's.
        std::string s = "0,1,2: 0-0, 0, 2;\n0: 1-5, 0, 2;\n2: 1-63, 0, 1;\n1: 1-63, 0, 1;\n0: 6-63, 0, 2;\n"
                        "0: 1-63, 2, 1;\n0,1,2: 0-0, 2, 1;\n0,1,2: 0-0, 1, 0;\n2: 1-63, 1, 0;\n1: 1-63, 1, 0;\n"
                        "0: 1-63, 1, 0;\n";
        return std::vector<uint8_t>(s.begin(), s.end());
    }());
    auto base = make(333, 251, "", "sa_base");
    Decoded ref = decode(base, 333, 251);
    expectSamePlanes(ref, decode(transcode(base, "-scans '" + scans + "'", "sa_huff"), 333, 251), "scans");
    expectSamePlanes(ref, decode(transcode(base, "-arithmetic -scans '" + scans + "'", "sa_arith"), 333, 251),
                     "arithmetic scans");
}

TEST(JpegArithmetic, ConditioningStartsAtTheDefaultsWithoutDac)
{
    auto a = make(333, 251, "-arithmetic", "dac");
    // Without a DAC segment in the source, stripping would change nothing and the comparison would
    // prove nothing.
    ASSERT_NE(findMarker(a, 0xCC), std::string::npos);
    auto stripped = stripSegments(a, 0xCC);
    ASSERT_EQ(findMarker(stripped, 0xCC), std::string::npos);
    expectSamePlanes(decode(a, 333, 251), decode(stripped, 333, 251), "without DAC");
    // A DAC of another picture on the same context does not carry over.
    MJPEG_OpenParam op{333, 251};
    void* ctx = MJPEG_Open(&op);
    auto odd = a;
    size_t dac = findMarker(odd, 0xCC);
    odd[dac + 5] = 0x53;  // DC table 0: L = 3, U = 5
    // 336 and 256 are 333 and 251 rounded up to multiples of 16.
    Planes p1(336 * 256, 336 * 256);
    // The result is not checked, because the data was coded with other conditioning than the
    // patched DAC states. The call is there to leave the altered values in the context.
    decodeInto(ctx, odd, p1);
    Planes p2(336 * 256, 336 * 256);
    MJPEG_OutputFrame out{};
    ASSERT_GT(decodeInto(ctx, stripped, p2, 1, 0, 0, &out), 0);
    // The picture without DAC, decoded after the altered one, must equal its decode through a
    // separate context. Values left over from `odd` would shift the arithmetic decoder's contexts
    // and change the samples.
    Decoded fresh = decode(stripped, 333, 251);
    EXPECT_EQ(0, std::memcmp(p2.y.data(), fresh.y.data(), size_t(out.stride[0]) * 251));
    MJPEG_Close(ctx);
}

TEST(JpegContext, TablesOfAnEarlierPictureServeTheNext)
{
    auto a = make(100, 75, "", "twice");
    // Removes the Huffman tables (0xC4) and the quantization tables (0xDB), so `bare` can be
    // decoded only with tables that the context already holds.
    auto bare = stripSegments(stripSegments(a, 0xC4), 0xDB);
    ASSERT_LT(bare.size(), a.size());
    Decoded ref = decode(a, 100, 75);
    MJPEG_OpenParam op{100, 75};
    void* ctx = MJPEG_Open(&op);
    // 100x75 rounds up to 112x80 for luma; each chroma plane is 56x40, a quarter of that.
    Planes p1(112 * 80, 112 * 80 / 4), p2(112 * 80, 112 * 80 / 4);
    ASSERT_GT(decodeInto(ctx, a, p1), 0);
    MJPEG_OutputFrame out{};
    ASSERT_GT(decodeInto(ctx, bare, p2, 1, 0, 0, &out), 0);
    EXPECT_EQ(out.stride[0], 112);
    EXPECT_EQ(out.stride[1], 56);
    // 75 / 2 rounded down.
    EXPECT_EQ(out.chroma_height[0], 37);
    EXPECT_EQ(0, std::memcmp(p2.y.data(), ref.y.data(), 112 * 75));
    MJPEG_Close(ctx);
    // The counterpart: with no earlier picture to supply tables the same bytes are refused, so the
    // success above did come from the kept tables.
    EXPECT_EQ(decode(bare, 100, 75).rc, -112);
}

struct Patch {
    // Becomes part of the test's name, so it must be unique and consist of letters, digits or
    // underscores, as googletest demands.
    const char* name;
    int expect;
    // A plain function pointer: the lambdas in the table must not capture anything.
    void (*apply)(std::vector<uint8_t>&);
};

// Finds only the baseline marker 0xC0. A patch that changes that code must do it last, since a
// second call would return npos and the index made from it would be out of range.
size_t sof(const std::vector<uint8_t>& d) { return findMarker(d, 0xC0); }
size_t sos(const std::vector<uint8_t>& d) { return findMarker(d, 0xDA); }

// Offsets count from the 0xFF. In SOF: precision at 4, height at 5, width at 7, component count at
// 9, then id, sampling and table number for each component, so 11 and 12 belong to the first. In
// SOS with three components: length at 2, id and table pairs from 5, Ss at 11, Se at 12. The SOS
// offsets would be wrong for another component count.
const Patch kPatches[] = {
    {"Se64", -111, [](std::vector<uint8_t>& d) { d[sos(d) + 12] = 64; }},
    {"SsAboveSe", -111, [](std::vector<uint8_t>& d) { d[sos(d) + 11] = 9; d[sos(d) + 12] = 5; }},
    {"DqtTq4", -102, [](std::vector<uint8_t>& d) { d[findMarker(d, 0xDB) + 4] = 0x04; }},
    {"SofTq4", -108, [](std::vector<uint8_t>& d) { d[sof(d) + 12] = 4; }},
    {"Sof3", -3, [](std::vector<uint8_t>& d) { d[sof(d) + 1] = 0xC3; }},
    {"Sof5", -5, [](std::vector<uint8_t>& d) { d[sof(d) + 1] = 0xC5; }},
    {"Sof6", -6, [](std::vector<uint8_t>& d) { d[sof(d) + 1] = 0xC6; }},
    {"Sof7", -7, [](std::vector<uint8_t>& d) { d[sof(d) + 1] = 0xC7; }},
    {"Jpg", -1, [](std::vector<uint8_t>& d) { d[sof(d) + 1] = 0xC8; }},
    {"Sof11", -11, [](std::vector<uint8_t>& d) { d[sof(d) + 1] = 0xCB; }},
    {"Sof13", -13, [](std::vector<uint8_t>& d) { d[sof(d) + 1] = 0xCD; }},
    {"Sof14", -14, [](std::vector<uint8_t>& d) { d[sof(d) + 1] = 0xCE; }},
    {"Sof15", -15, [](std::vector<uint8_t>& d) { d[sof(d) + 1] = 0xCF; }},
    {"Precision12", -103, [](std::vector<uint8_t>& d) { d[sof(d) + 4] = 12; }},
    {"Width0", -104, [](std::vector<uint8_t>& d) { d[sof(d) + 7] = 0; d[sof(d) + 8] = 0; }},
    {"FiveComponents", -105, [](std::vector<uint8_t>& d) { d[sof(d) + 9] = 5; }},
    {"Sampling411", -107, [](std::vector<uint8_t>& d) { d[sof(d) + 11] = 0x41; }},
    {"SosLength", -111, [](std::vector<uint8_t>& d) { d[sos(d) + 3] += 1; }},
    {"SosUnknownComponent", -113, [](std::vector<uint8_t>& d) { d[sos(d) + 5] = 9; }},
    {"SosTableAbove3", -112, [](std::vector<uint8_t>& d) { d[sos(d) + 6] = 0x40; }},
    {"SosComponentsOutOfOrder", -112, [](std::vector<uint8_t>& d) { std::swap(d[sos(d) + 7], d[sos(d) + 9]); }},
    {"DhtClass2", -109, [](std::vector<uint8_t>& d) { d[findMarker(d, 0xC4) + 4] = 0x20; }},
    {"DhtOverlappingCodes", -110, [](std::vector<uint8_t>& d) {
         // Two codes of length 1 and one of length 2: the third overlaps.
         std::vector<uint8_t> seg = {0xFF, 0xC4, 0x00, 22, 0x00, 2, 1};
         // Marker and length take 4 bytes, the table's class and number 1, and the code counts 16;
         // the resize sets the counts for lengths 3 to 16 to zero. With three symbols that makes
         // 24 bytes, which is the stated length 22 plus the marker.
         seg.resize(4 + 1 + 16, 0);
         seg.insert(seg.end(), {0, 1, 2});
         // Placed right behind SOI, so the decoder meets it before the picture's own tables.
         d.insert(d.begin() + 2, seg.begin(), seg.end());
     }},
    {"NoSoi", -100, [](std::vector<uint8_t>& d) { d[1] = 0x00; }},
    {"JpegExtension", -1, [](std::vector<uint8_t>& d) { d[findMarker(d, 0xDB) + 1] = 0xF7; }},
    {"Empty", -100, [](std::vector<uint8_t>& d) { d.clear(); }},
    {"SoiOnly", -100, [](std::vector<uint8_t>& d) { d.resize(2); }},
    {"HeaderWithoutMarkerAfter", -101, [](std::vector<uint8_t>& d) { d.resize(sof(d)); d.push_back(0x12); d.push_back(0x34); }},
};

class JpegReturnCodes : public ::testing::TestWithParam<Patch> {};

// Beside the code, a refused picture must print something and leave the output frame's sizes at
// zero, so a caller cannot take it for a decoded one.
TEST_P(JpegReturnCodes, PatchedPictureGivesItsCodeAndMessage)
{
    auto d = make(100, 75, "", "codes");
    GetParam().apply(d);
    // The decoder reports on standard output. Capture starts after the picture is made, so nothing
    // printed while making it can count as the message.
    testing::internal::CaptureStdout();
    Decoded r = decode(d, 100, 75);
    std::string msg = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.rc, GetParam().expect) << msg;
    EXPECT_FALSE(msg.empty());
    EXPECT_EQ(r.out.width, 0);
    EXPECT_EQ(r.out.chroma_height[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Patches, JpegReturnCodes, ::testing::ValuesIn(kPatches),
                         [](const ::testing::TestParamInfo<Patch>& i) { return std::string(i.param.name); });

TEST(JpegMessages, ExactTexts)
{
    struct M {
        void (*apply)(std::vector<uint8_t>&);
        // Two texts are easily misread. "0x75" is width 0 by height 75, not a hexadecimal number.
        // 0x41111100 is one sampling byte per component, 0x41, 0x11 and 0x11, with 00 for the
        // absent fourth.
        const char* text;
    } cases[] = {
        {[](std::vector<uint8_t>& d) { d[sof(d) + 1] = 0xC3; }, "mjpeg: unsupported coding type (SOF3)\nSOF3: lossless, huffman\n"},
        {[](std::vector<uint8_t>& d) { d[findMarker(d, 0xDB) + 4] = 0x04; }, "dqt: unsupported the number of dqt more than 4\n"},
        {[](std::vector<uint8_t>& d) { d[sof(d) + 9] = 5; }, "picture components number invalid (5)\n"},
        {[](std::vector<uint8_t>& d) { d[sof(d) + 11] = 0x41; }, "Unhandled pixel format 0x41111100\nUnsupported colorspace type\n"},
        {[](std::vector<uint8_t>& d) { d[sof(d) + 7] = 0; d[sof(d) + 8] = 0; }, "picture size invalid (0x75)\n"},
        {[](std::vector<uint8_t>& d) { d.clear(); }, "No JPEG data found in image\n"},
    };
    for (auto& c : cases) {
        auto d = make(100, 75, "", "codes");
        c.apply(d);
        testing::internal::CaptureStdout();
        decode(d, 100, 75);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }
}

TEST(JpegFaults, UnknownDqtPrecisionEndsAtItsLength)
{
    auto d = make(100, 75, "", "dqtpq");
    Decoded ref = decode(d, 100, 75);
    // A segment of precision 2 whose body holds bytes that look like a SOF3 marker.
    std::vector<uint8_t> seg = {0xFF, 0xDB, 0x00, 0x43, 0x20};
    // If the decoder left the segment early and searched on for a marker, it would meet FF C3 in
    // the body and refuse the picture as SOF3.
    for (int i = 0; i < 64; ++i) seg.push_back(i == 10 ? 0xFF : i == 11 ? 0xC3 : 0x01);
    d.insert(d.begin() + 2, seg.begin(), seg.end());
    Decoded r = decode(d, 100, 75);
    expectSamePlanes(ref, r, "DQT with precision 2");
}

TEST(JpegFaults, FourComponentPicturesKeepTheFourthOutOfThePlanes)
{
    std::string ppm = makePpm(64, 48);
    std::string out = workDir() + "/cmyk.jpg";
    // The picture needs an outside tool, so its absence skips the test and does not fail it.
    if (!run("convert '" + ppm + "' -colorspace CMYK -quality 90 '" + out + "'")) GTEST_SKIP() << "no ImageMagick";
    auto d = readFile(out);
    Decoded r = decode(d, 64, 48, 1);
    ASSERT_GT(r.rc, 0);
    // The chroma stride equals the picture's width, so these planes are full size. The next check
    // shows that the fill value 0xA5 was overwritten.
    EXPECT_EQ(r.out.stride[1], 64);
    EXPECT_NE(r.u[0], 0xA5);
}

TEST(JpegFaults, ThreeComponentsWithAnUnknownAdobeTransformAre444)
{
    auto d = make(100, 75, "-sample 1x1", "adobe");
    Decoded ref = decode(d, 100, 75);
    // Length 0x0E covers itself (2), "Adobe" (5), the version (2), two flag words (4) and the
    // transform (1). The transform is byte 15 of the segment, hence index 2 + 15 once it sits
    // behind SOI.
    std::vector<uint8_t> app14 = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 7};
    auto patched = d;
    patched.insert(patched.begin() + 2, app14.begin(), app14.end());
    expectSamePlanes(ref, decode(patched, 100, 75), "Adobe transform 7");
    // Transform 0 makes it RGB: same samples, full-size chroma planes.
    patched[2 + 15] = 0;
    Decoded rgb = decode(patched, 100, 75);
    ASSERT_GT(rgb.rc, 0);
    EXPECT_EQ(rgb.out.stride[1], 112);
}

TEST(JpegCapacity, LargerPictureThanOpenedIsRefusedUnlessTheCallerStatesRoom)
{
    auto big = make(333, 251, "", "cap_big");
    auto small = make(100, 75, "", "cap_small");
    MJPEG_OpenParam op{100, 75};
    void* ctx = MJPEG_Open(&op);
    const size_t luma = 112 * 80;
    // Room for the opened size only; the buffers reach further than the size asked for, and the
    // extra bytes hold the 0xA5 sentinel.
    Planes p(luma, luma / 4);
    ASSERT_GT(decodeInto(ctx, small, p), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(decodeInto(ctx, big, p), -104);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "picture size invalid (333x251)\n");
    // Nothing written past the planes' end (the sentinel bytes stay).
    for (size_t i = luma; i < p.y.size(); ++i) ASSERT_EQ(p.y[i], 0xA5);
    Planes bigPlanes(336 * 256, 336 * 256 / 4);
    MJPEG_OutputFrame out{};
    // The same context accepts the large picture once the call states a luma room of 336 * 256
    // bytes. The size given at opening is thus a default and not a fixed limit.
    EXPECT_GT(decodeInto(ctx, big, bigPlanes, 1, 336 * 256, 0, &out), 0);
    EXPECT_EQ(out.width, 333);
    for (size_t i = 336 * 256; i < bigPlanes.y.size(); ++i) ASSERT_EQ(bigPlanes.y[i], 0xA5);
    for (size_t i = 336 * 256 / 4; i < bigPlanes.u.size(); ++i) ASSERT_EQ(bigPlanes.u[i], 0xA5);
    MJPEG_Close(ctx);
    // Without any stated size nothing is written.
    void* bare = MJPEG_Open(nullptr);
    // Even the small picture that fitted before is refused, since neither the opening nor the call
    // gives a size.
    EXPECT_EQ(decodeInto(bare, small, p), -104);
    MJPEG_Close(bare);
}

TEST(JpegTruncation, CutPicturesDecodeTheirStartAndNeverReadPastTheData)
{
    for (const char* opts : {"", "-progressive", "-arithmetic", "-progressive -arithmetic"}) {
        // An empty option string has no leading dash to drop, and opts + 1 would point past its
        // terminator.
        auto d = make(100, 75, opts, std::string("cut") + (opts[0] ? opts + 1 : ""));
        Decoded full = decode(d, 100, 75);
        // Half the file, a cut that takes the two EOI bytes and one byte before them, and a fixed
        // 700 bytes. Each picture must be longer than 700 bytes or the copy below would run past
        // its end.
        for (size_t keep : {d.size() / 2, d.size() - 3, size_t(700)}) {
            // An exact-size copy, so that a read past it is caught by the sanitizers.
            std::vector<uint8_t> cut(d.begin(), d.begin() + long(keep));
            Decoded r = decode(cut, 100, 75);
            // Only the baseline picture cut in half has its result checked. The other combinations
            // must merely return without reading outside the buffer.
            if (std::string(opts).empty() && keep == d.size() / 2) {
                EXPECT_GT(r.rc, 0) << "a cut scan ends at the end of the data";
                // The first 16 rows are one MCU row, coded well before the cut, and must be
                // complete. Row 79, the last of the 80 padded rows, must still hold the fill
                // value, so nothing was written for the lost part.
                EXPECT_EQ(0, std::memcmp(r.y.data(), full.y.data(), 112 * 16));
                EXPECT_EQ(r.y[112 * 79], 0xA5);
            }
        }
    }
}

TEST(JpegTruncation, PictureEndingRightBehindAScanHeader)
{
    for (const char* opts : {"", "-progressive", "-arithmetic"}) {
        auto d = make(17, 9, opts, std::string("hdrend") + (opts[0] ? opts + 1 : ""));
        size_t at = findMarker(d, 0xDA);
        ASSERT_NE(at, std::string::npos);
        // Keeps everything up to the end of the scan header, the marker's 2 bytes plus its length,
        // so the scan has no coded byte at all.
        std::vector<uint8_t> cut(d.begin(), d.begin() + long(at + 2 + ((d[at + 2] << 8) | d[at + 3])));
        Decoded r = decode(cut, 17, 9);  // on a fresh context: no work buffer yet
        EXPECT_GT(r.rc, 0) << opts;
    }
}

TEST(JpegTransform, ClosedForms)
{
    struct {
        int dc;
        int want;
    } cases[] = {{1024, 128}, {1032, 129}, {0, 0}, {-1024, -128}};
    // A block with a DC term alone is flat at DC / 8: 1032 gives 129 in all 64 places. Negative
    // results stay negative, so the transform neither adds the level shift nor clamps to 0..255.
    for (auto c : cases) {
        int16_t b[64] = {};
        b[0] = int16_t(c.dc);
        MJPEG_Idct(b);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], c.want) << "dc " << c.dc;
    }
}

// Blocks with a DC term alone take a short way in the vector form: every DC value, and
// blocks that differ from such a block by one coefficient (which must take the full way).
TEST(JpegTransform, VectorFormEqualsPortableFormOnEveryDcOnlyBlock)
{
    // The counter is an int because an int16_t could never exceed 32767 and the loop would not
    // end.
    for (int dc = -32768; dc <= 32767; ++dc) {
        int16_t a[64] = {}, b[64] = {};
        a[0] = b[0] = int16_t(dc);
        MJPEG_Idct(a);
        MJPEG_IdctPortable(b);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "dc " << dc;
    }
    // Every position gets its turn, so a short-way test that overlooks even one coefficient shows
    // up. The values 1 and -1 are the smallest that must be noticed, the other two are the ends of
    // the range.
    for (int at = 1; at < 64; ++at)
        for (int v : {1, -1, 32767, -32768}) {
            int16_t a[64] = {}, b[64] = {};
            a[0] = b[0] = 1000;
            a[at] = b[at] = int16_t(v);
            MJPEG_Idct(a);
            MJPEG_IdctPortable(b);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "coefficient " << at << " = " << v;
        }
}

TEST(JpegTransform, VectorFormEqualsPortableFormOnRandomAndExtremeBlocks)
{
    // The fixed seed makes every run use the same blocks, so a reported block number can be
    // reproduced.
    uint32_t seed = 99;
    auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int n = 0; n < 200000; ++n) {
        int16_t a[64], b[64];
        const int kind = n % 4;
        for (int i = 0; i < 64; ++i) {
            // The low bits of such a generator repeat after short periods, so the lowest eight are
            // dropped.
            uint32_t r = rnd() >> 8;
            // The four kinds take turns, 50000 blocks each. The second leaves about three of four
            // coefficients zero and draws the rest from -1024..1023; the last stays within
            // -128..127.
            int v = kind == 0 ? int(r & 0xFFFF) - 32768                        // anything
                    : kind == 1 ? ((r & 3) == 0 ? int(r >> 2 & 0x7FF) - 1024 : 0)  // sparse, coded range
                    : kind == 2 ? ((r & 1) ? 32767 : -32768)                     // saturation
                                : int(r & 0xFF) - 128;
            a[i] = b[i] = int16_t(v);
        }
        MJPEG_Idct(a);
        MJPEG_IdctPortable(b);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "block " << n;
    }
}

} // namespace

namespace {

// Offset of the scan header whose (Ss, Se) are given, or npos.
size_t findScan(const std::vector<uint8_t>& d, int ss, int se)
{
    // Resuming at at + 2 steps over the marker just found; starting at `at` would return the same
    // scan for ever.
    for (size_t at = findMarker(d, 0xDA); at != std::string::npos; at = findMarker(d, 0xDA, at + 2)) {
        // Ss and Se follow the component pairs, so their place depends on the count: with one
        // component they are at offsets 7 and 8.
        const size_t ns = d[at + 4];
        if (d[at + 5 + 2 * ns] == ss && d[at + 6 + 2 * ns] == se) return at;
    }
    return std::string::npos;
}

TEST(JpegFaults, ProgressiveRunsPastTheBandRefuseTheScan)
{
    std::string scans = workDir() + "/band_scans.txt";
    std::string text = "0,1,2: 0-0, 0, 0;\n0: 1-9, 0, 0;\n0: 10-63, 0, 0;\n1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n";
    writeFile(scans, std::vector<uint8_t>(text.begin(), text.end()));
    auto base = make(100, 75, "", "band_base");
    auto prog = transcode(base, "-scans '" + scans + "'", "band_prog");
    // Shows that the unpatched picture decodes correctly, so the refusal below is due to the
    // changed Se alone.
    expectSamePlanes(decode(base, 100, 75), decode(prog, 100, 75), "band scans");
    size_t at = findScan(prog, 1, 9);
    ASSERT_NE(at, std::string::npos);
    auto cut = prog;
    // The scan has one component, so Se is at 6 + 2 * 1.
    cut[at + 6 + 2] = 2;  // Se 9 -> 2: the coded runs reach past the band
    testing::internal::CaptureStdout();
    Decoded r = decode(cut, 100, 75);
    std::string msg = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.rc, -111) << msg;
    EXPECT_NE(msg.find("error scan 1 \n"), std::string::npos) << msg;
    // The planes keep their earlier content: the output pass has not run.
    EXPECT_EQ(r.y[0], 0xA5);
}

TEST(JpegMarkers, AvidCommentAndRestartIntervalEndThePictureAfterItsScan)
{
    auto d = make(100, 75, "", "avid");
    Decoded ref = decode(d, 100, 75);
    // Garbage without a marker behind the scan: -101 normally, fine after "AVID".
    auto tail = d;
    tail.resize(tail.size() - 2);  // drop EOI
    // None of the three bytes is 0xFF, so a search for the next marker finds none before the data
    // ends.
    tail.insert(tail.end(), {0x12, 0x34, 0x56});
    EXPECT_EQ(decode(tail, 100, 75).rc, -101);
    // Length 7 is two length bytes plus the five characters.
    std::vector<uint8_t> com = {0xFF, 0xFE, 0x00, 0x07, 'A', 'V', 'I', 'D', '\n'};
    auto avid = tail;
    avid.insert(avid.begin() + 2, com.begin(), com.end());
    Decoded a = decode(avid, 100, 75);
    expectSamePlanes(ref, a, "AVID");
    // A restart interval also ends the picture after its scan.
    auto rst = make(100, 75, "-restart 1", "avid_rst");
    rst.resize(rst.size() - 2);
    rst.insert(rst.end(), {0x12, 0x34});
    // `ref` comes from the picture without restart markers, which has the same coefficients.
    expectSamePlanes(ref, decode(rst, 100, 75), "restart interval, no EOI");
}

} // namespace

namespace {

TEST(JpegFaults, Progressive444HalfSizeChromaFitsPlanesSizedFor420)
{
    auto d = make(100, 75, "-progressive -sample 1x1", "p444fit");
    MJPEG_OpenParam op{100, 75};
    void* ctx = MJPEG_Open(&op);
    const size_t luma = 112 * 80;
    // The chroma planes have room for 56x40 samples, though the picture codes chroma at full size.
    // Writing it unreduced would overrun them into the sentinel bytes checked below.
    Planes p(luma, luma / 4);
    MJPEG_OutputFrame out{};
    ASSERT_GT(decodeInto(ctx, d, p, 1, 0, 0, &out), 0);
    EXPECT_EQ(out.stride[1], 56);
    for (size_t i = luma / 4; i < p.u.size(); ++i) ASSERT_EQ(p.u[i], 0xA5);
    // The same samples as its sequential twin.
    auto seq = make(100, 75, "-sample 1x1", "p444fit_seq");
    Planes q(luma, luma / 4);
    // The sequential picture runs on the context that has just decoded a progressive one, so it
    // also shows that no progressive state disturbs it.
    ASSERT_GT(decodeInto(ctx, seq, q), 0);
    // 37 rows of the full 56-byte stride, the chroma height of a 75-row picture.
    EXPECT_EQ(0, std::memcmp(p.u.data(), q.u.data(), 56 * 37));
    MJPEG_Close(ctx);
}

TEST(JpegFaults, ProgressivePictureWithBytesBehindItsEndIsDecoded)
{
    auto d = make(100, 75, "-progressive", "prog_tail");
    Decoded ref = decode(d, 100, 75);
    auto tail = d;
    tail.insert(tail.end(), {0x00, 0x00, 0x12, 0x34});
    Decoded r = decode(tail, 100, 75);
    // The return code must be the same as without the four extra bytes, so it may not depend on
    // the length of the input.
    EXPECT_EQ(r.rc, ref.rc);
    expectSamePlanes(ref, r, "trailing bytes");
}

} // namespace
}  // namespace JpegStreamTest_cpp
