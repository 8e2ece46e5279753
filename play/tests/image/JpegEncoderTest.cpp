// The baseline JPEG encoder checked with libjpeg's own reader and the djpeg/jpegtran tools.
#include "CImageConvert.h"
#include "ImageTestUtil.h"
#include "JpegDct.h"
#include "JpegEncoder.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

// This file's own names, apart from the other test sources built with it.
namespace JpegEncoderTest_cpp {
using namespace klplay;
using namespace imgtest;
namespace {

// The natural position of each zigzag position.
constexpr uint8_t kZigzagOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

std::vector<uint8_t> Encode(const std::vector<uint8_t>& pic, int w, int h, int type, int quality)
{
    CImageConvert conv;
    EXPECT_EQ(1, conv.Convert(pic.data(), 0, w, h, type, PICTURE_FORMAT_JPEG, quality));
    return std::vector<uint8_t>(conv.GetBuffer(), conv.GetBuffer() + conv.GetLength());
}

struct Coefficients {
    int width = 0, height = 0;
    int hSamp = 0, vSamp = 0;
    uint16_t quant[2][64] = {};                         // natural order
    std::vector<std::vector<int16_t>> comp[3];          // blocks, 64 natural-order values
    int blocksWide[3] = {}, blocksHigh[3] = {};
    bool ok = false;
};

struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void OnError(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<ErrorMgr*>(cinfo->err)->jump, 1);
}

Coefficients ReadCoefficients(const std::vector<uint8_t>& file)
{
    Coefficients out;
    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return out;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    out.width = int(cinfo.image_width);
    out.height = int(cinfo.image_height);
    out.hSamp = cinfo.comp_info[0].h_samp_factor;
    out.vSamp = cinfo.comp_info[0].v_samp_factor;
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 64; ++i)
            out.quant[t][i] = cinfo.quant_tbl_ptrs[t]->quantval[i];
    for (int c = 0; c < 3; ++c) {
        jpeg_component_info* ci = &cinfo.comp_info[c];
        out.blocksWide[c] = int(ci->width_in_blocks);
        out.blocksHigh[c] = int(ci->height_in_blocks);
        for (JDIMENSION by = 0; by < ci->height_in_blocks; ++by) {
            JBLOCKARRAY row = cinfo.mem->access_virt_barray(j_common_ptr(&cinfo), arrays[c], by, 1, FALSE);
            for (JDIMENSION bx = 0; bx < ci->width_in_blocks; ++bx)
                out.comp[c].emplace_back(row[0][bx], row[0][bx] + 64);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out.ok = true;
    return out;
}

// Float DCT of an 8 x 8 block of a padded plane, quantised with rounding.
void ReferenceBlock(const std::vector<uint8_t>& plane, int stride, int bx, int by, const uint16_t* q, int* out)
{
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += (plane[size_t(by * 8 + y) * stride + bx * 8 + x] - 128.0) *
                         std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            s *= 0.25 * (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2);
            out[v * 8 + u] = int(std::lround(s / q[v * 8 + u]));
        }
}

// Limited-range samples widened to full range, as a JFIF reader expects them.
int WideLuma(int v)
{
    return std::clamp((v - 16) * 255 / 219, 0, 255);
}

int WideChroma(int v)
{
    return std::clamp(128 + int(std::lround((v - 128) * 255.0 / 224.0)), 0, 255);
}

// Pads a w x h plane to pw x ph after widening it to full range: padding samples repeat
// the last sample of their row, padding rows the row above.
std::vector<uint8_t> Pad(const uint8_t* src, int stride, int w, int h, int pw, int ph, bool luma)
{
    std::vector<uint8_t> p(size_t(pw) * ph);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const int v = src[size_t(std::min(y, h - 1)) * stride + std::min(x, w - 1)];
            p[size_t(y) * pw + x] = uint8_t(luma ? WideLuma(v) : WideChroma(v));
        }
    return p;
}

// Compares every coefficient of a file with the float reference over the padded planes.
void ExpectNearReference(const std::vector<uint8_t>& file, const std::vector<uint8_t> planes[3],
                         const int pw[3], int* total, int* equal)
{
    Coefficients c = ReadCoefficients(file);
    ASSERT_TRUE(c.ok);
    for (int comp = 0; comp < 3; ++comp) {
        const uint16_t* q = c.quant[comp ? 1 : 0];
        const int bw = pw[comp] / 8;
        const int bh = int(planes[comp].size()) / pw[comp] / 8;
        ASSERT_LE(c.blocksWide[comp], bw);
        for (int by = 0; by < c.blocksHigh[comp] && by < bh; ++by)
            for (int bx = 0; bx < c.blocksWide[comp]; ++bx) {
                int ref[64];
                ReferenceBlock(planes[comp], pw[comp], bx, by, q, ref);
                const auto& got = c.comp[comp][size_t(by) * c.blocksWide[comp] + bx];
                for (int i = 0; i < 64; ++i) {
                    ASSERT_LE(std::abs(ref[i] - got[i]), 1)
                        << "component " << comp << " block " << bx << "," << by << " coefficient " << i;
                    ++*total;
                    *equal += ref[i] == got[i];
                }
            }
    }
}

std::string Djpeg(const std::vector<uint8_t>& file, const std::string& name)
{
    const std::string path = WorkDir() + "/" + name + ".jpg";
    WriteFile(path, file.data(), file.size());
    std::string log;
    EXPECT_EQ(0, RunCommand("djpeg -verbose -verbose -verbose -outfile /dev/null " + path, &log)) << log;
    return log;
}

} // namespace

TEST(JpegEncoder, ToolsAcceptOurFiles)
{
    const int sizes[][2] = {{352, 288}, {1920, 1080}, {16, 160}, {4, 2}};
    for (auto& s : sizes) {
        const int w = s[0], h = s[1];
        for (int q : {100, 70, 10}) {
            if (w == 1920 && q != 70)
                continue;
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " q" + std::to_string(q));
            const auto file = Encode(Frame(w, h), w, h, YUV_I420, q);
            const std::string name = "t" + std::to_string(w) + "x" + std::to_string(h) + "q" + std::to_string(q);
            const std::string log = Djpeg(file, name);
            EXPECT_NE(std::string::npos, log.find("Start Of Frame 0xc0: width=" + std::to_string(w) +
                                                  ", height=" + std::to_string(h) + ", components=3"))
                << log;
            EXPECT_NE(std::string::npos, log.find("Define Restart Interval " + std::to_string((w + 15) / 16)))
                << log;
            int restarts = 0;
            for (size_t at = log.find("\nRST"); at != std::string::npos; at = log.find("\nRST", at + 1))
                ++restarts;
            EXPECT_EQ((h + 15) / 16 - 1, restarts);
            EXPECT_EQ(std::string::npos, log.find("Corrupt JPEG data")) << log;
            EXPECT_EQ(std::string::npos, log.find("JFIF")) << "no application segment";
            std::string out;
            EXPECT_EQ(0, RunCommand("jpegtran -copy none -outfile " + WorkDir() + "/" + name + "_t.jpg " +
                                 WorkDir() + "/" + name + ".jpg", &out))
                << out;
            EXPECT_TRUE(out.empty()) << out;
        }
    }
}

namespace {

// Pixels of a binary PPM written by djpeg -pnm.
std::vector<uint8_t> PpmPixels(const std::vector<uint8_t>& file, int* w, int* h)
{
    std::string header(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
    int maxval = 0, used = 0;
    if (std::sscanf(header.c_str(), "P6 %d %d %d%n", w, h, &maxval, &used) != 3 || maxval != 255)
        return {};
    return std::vector<uint8_t>(file.begin() + used + 1, file.end());
}

// PSNR of each of the three interleaved channels.
void ChannelPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, double psnr[3])
{
    double se[3] = {};
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - b[i];
        se[i % 3] += d * d;
    }
    for (int c = 0; c < 3; ++c) {
        const double mse = se[c] / double(a.size() / 3);
        psnr[c] = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
    }
}

} // namespace

// A decoder reads our files as full range: the colours djpeg shows must be those ffmpeg
// gives for the same limited-range frame, in luma and in chroma (a snapshot must not come
// out desaturated), for planar, semi-planar and packed layouts. Both sides repeat chroma
// samples (djpeg -nosmooth, ffmpeg's default), so only coding and rounding differ.
TEST(JpegEncoder, DecodedColoursMatchFfmpeg)
{
    const int w = 352, h = 288;
    const auto& i420 = Frame(w, h);
    // NV12 made from the I420 frame, so that both share ffmpeg's picture of the I420 one.
    std::vector<uint8_t> nv12(i420.begin(), i420.begin() + w * h);
    for (int i = 0; i < w * h / 4; ++i) {
        nv12.push_back(i420[size_t(w) * h + i]);
        nv12.push_back(i420[size_t(w) * h * 5 / 4 + i]);
    }
    struct Case {
        const char* name;
        const std::vector<uint8_t>* pic;
        const char* pixfmt; // of the picture ffmpeg converts for the reference
        const std::vector<uint8_t>* refPic;
        int type;
    } cases[] = {{"I420", &i420, "yuv420p", &i420, YUV_I420},
                 {"NV12", &nv12, "yuv420p", &i420, YUV_NV12},
                 {"YUY2", &Frame(w, h, "yuyv422"), "yuyv422", &Frame(w, h, "yuyv422"), YUV_YUY2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& pic = *c.pic;
        const auto reference = FfmpegConvert(*c.refPic, w, h, c.pixfmt, "rgb24");
        ASSERT_EQ(size_t(w) * h * 3, reference.size());
        const std::string base = WorkDir() + "/colour_" + c.name;
        const auto file = Encode(pic, w, h, c.type, 100);
        WriteFile(base + ".jpg", file.data(), file.size());
        std::string log;
        ASSERT_EQ(0, RunCommand("djpeg -pnm -nosmooth -outfile " + base + ".ppm " + base + ".jpg", &log)) << log;
        int pw = 0, ph = 0;
        const auto decoded = PpmPixels(ReadFile(base + ".ppm"), &pw, &ph);
        ASSERT_EQ(w, pw);
        ASSERT_EQ(h, ph);
        ASSERT_EQ(reference.size(), decoded.size());
        double psnr[3];
        ChannelPsnr(decoded, reference, psnr);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_GE(psnr[ch], 40.0) << "RGB"[ch];
    }
}

TEST(JpegEncoder, CoefficientsMatchAFloatDctReference)
{
    int total = 0, equal = 0;
    const int sizes[][2] = {{352, 288}, {16, 160}, {20, 9}};
    for (auto& s : sizes) {
        const int w = s[0], h = s[1];
        const auto pic = w == 20 ? RandomBytes(size_t(w) * h * 2, 3) : Frame(w, h);
        for (int q : {100, 75, 30}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " q" + std::to_string(q));
            const auto file = Encode(pic, w, h, YUV_I420, q);
            const int pw = (w + 15) / 16 * 16, ph = (h + 15) / 16 * 16;
            const int cw = (w + 1) / 2, ch = (h + 1) / 2;
            const uint8_t* u = pic.data() + w * h;
            const uint8_t* v = u + (w / 2) * ch;
            std::vector<uint8_t> planes[3] = {Pad(pic.data(), w, w, h, pw, ph, true),
                                              Pad(u, w / 2, cw, ch, pw / 2, ph / 2, false),
                                              Pad(v, w / 2, cw, ch, pw / 2, ph / 2, false)};
            const int widths[3] = {pw, pw / 2, pw / 2};
            ExpectNearReference(file, planes, widths, &total, &equal);
        }
    }
    ASSERT_GT(total, 0);
    EXPECT_GE(double(equal) / total, 0.99) << equal << " of " << total;
}

TEST(JpegEncoder, QualityScalesTheTables)
{
    // First row of the luminance base table and the chrominance base's last entry.
    const uint16_t lumaBase[8] = {16, 11, 10, 16, 24, 40, 51, 61};
    const auto pic = Frame(16, 160);
    struct Case {
        int quality;
        int equivalent;
    } cases[] = {{0, 1}, {-5, 1}, {150, 100}, {50, 50}, {75, 75}, {1, 1}, {100, 100}};
    for (const Case& c : cases) {
        const Coefficients got = ReadCoefficients(Encode(pic, 16, 160, YUV_I420, c.quality));
        ASSERT_TRUE(got.ok);
        const int q = c.equivalent;
        const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(std::clamp((lumaBase[i] * scale + 50) / 100, 1, 255), got.quant[0][i])
                << "quality " << c.quality << " entry " << i;
        EXPECT_EQ(std::clamp((99 * scale + 50) / 100, 1, 255), got.quant[1][63]);
    }
}

TEST(JpegEncoder, RestartMarkersPerMcuRow)
{
    struct Case {
        int w, h, rows;
    } cases[] = {{16, 16, 1}, {32, 32, 2}, {16, 160, 10}, {17, 9, 1}};
    for (const Case& c : cases) {
        const auto file = Encode(RandomBytes(size_t(c.w + 3) * c.h * 2, 9), c.w, c.h, YUV_I420, 90);
        std::vector<uint8_t> markers;
        for (size_t i = 0; i + 1 < file.size(); ++i)
            if (file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7)
                markers.push_back(file[i + 1]);
        ASSERT_EQ(size_t(c.rows - 1), markers.size()) << c.w << "x" << c.h;
        for (size_t i = 0; i < markers.size(); ++i)
            EXPECT_EQ(0xD0 + i % 8, markers[i]);
        EXPECT_EQ(0xFF, file[file.size() - 2]);
        EXPECT_EQ(0xD9, file.back());
        // Every 0xFF in the data is stuffed or a marker.
        for (size_t i = 2; i + 1 < file.size(); ++i)
            if (file[i] == 0xFF) {
                ASSERT_TRUE(file[i + 1] == 0 || file[i + 1] >= 0xC0) << i;
            }
    }
}

// Every layout describes the same picture; each must give the same file as the planar
// one with the same sampling.
TEST(JpegEncoder, AllLayoutsOfOnePictureAgree)
{
    const int w = 20, h = 10; // stride 20, chroma 10 x 5
    const auto& full = Frame(w, h, "yuv444p");
    ASSERT_EQ(size_t(w) * h * 3, full.size());
    const std::vector<uint8_t> y(full.begin(), full.begin() + w * h);
    const std::vector<uint8_t> cb(full.begin() + w * h, full.begin() + 2 * w * h);
    const std::vector<uint8_t> cr(full.begin() + 2 * w * h, full.end());
    auto at = [&](const std::vector<uint8_t>& p, int x, int r) { return p[size_t(r) * w + x]; };
    const int cw = w / 2, ch = h / 2;
    std::vector<uint8_t> i420 = y, imc2 = y, imc4 = y, nv12 = y;
    for (int r = 0; r < ch; ++r)
        for (int x = 0; x < cw; ++x)
            i420.push_back(at(cb, x, r));
    for (int r = 0; r < ch; ++r)
        for (int x = 0; x < cw; ++x)
            i420.push_back(at(cr, x, r));
    auto wide = [&](const std::vector<uint8_t>& p) {
        std::vector<uint8_t> o;
        for (int r = 0; r < ch; ++r) {
            for (int x = 0; x < cw; ++x)
                o.push_back(at(p, x, r));
            for (int x = cw; x < w; ++x)
                o.push_back(0xEE);
        }
        return o;
    };
    auto append = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto imc3 = append(append(y, wide(cb)), wide(cr));
    const auto imc1 = append(append(y, wide(cr)), wide(cb));
    for (int r = 0; r < ch; ++r) {
        for (int x = 0; x < cw; ++x)
            imc2.push_back(at(cr, x, r));
        for (int x = 0; x < cw; ++x)
            imc2.push_back(at(cb, x, r));
        for (int x = 0; x < cw; ++x)
            imc4.push_back(at(cb, x, r));
        for (int x = 0; x < cw; ++x)
            imc4.push_back(at(cr, x, r));
        for (int x = 0; x < cw; ++x) {
            nv12.push_back(at(cb, x, r));
            nv12.push_back(at(cr, x, r));
        }
    }
    const auto ref = Encode(i420, w, h, YUV_I420, 80);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* pic;
        int type;
    } cases[] = {{"IMC1", &imc1, YUV_IMC1}, {"IMC3", &imc3, YUV_IMC3}, {"IMC2", &imc2, YUV_IMC2},
                 {"IMC4", &imc4, YUV_IMC4}, {"NV12", &nv12, YUV_NV12}};
    for (const Case& c : cases)
        EXPECT_EQ(ref, Encode(*c.pic, w, h, c.type, 80)) << c.name;

    // 4:2:2 packed: chroma of every row.
    std::vector<uint8_t> uyvy, yuy2;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < cw; ++x) {
            const uint8_t y0 = at(y, 2 * x, r), y1 = at(y, 2 * x + 1, r), u = at(cb, x, r), v = at(cr, x, r);
            uyvy.insert(uyvy.end(), {u, y0, v, y1});
            yuy2.insert(yuy2.end(), {y0, u, y1, v});
        }
    const auto a = Encode(uyvy, w, h, YUV_UYVY, 80);
    EXPECT_EQ(a, Encode(yuy2, w, h, YUV_YUY2, 80));
    Coefficients c422 = ReadCoefficients(a);
    ASSERT_TRUE(c422.ok);
    EXPECT_EQ(2, c422.hSamp);
    EXPECT_EQ(1, c422.vSamp);

    // 4:4:4 packed AYUV: V, U, Y, A.
    std::vector<uint8_t> ayuv;
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            ayuv.insert(ayuv.end(), {at(cr, x, r), at(cb, x, r), at(y, x, r), 0x55});
    const auto file444 = Encode(ayuv, w, h, YUV_AYUV, 80);
    Coefficients c444 = ReadCoefficients(file444);
    ASSERT_TRUE(c444.ok);
    EXPECT_EQ(1, c444.hSamp);
    std::vector<uint8_t> planes[3] = {Pad(y.data(), w, w, h, 24, 16, true), Pad(cb.data(), w, w, h, 24, 16, false),
                                      Pad(cr.data(), w, w, h, 24, 16, false)};
    const int widths[3] = {24, 24, 24};
    int total = 0, equal = 0;
    ExpectNearReference(file444, planes, widths, &total, &equal);
    EXPECT_GE(double(equal) / total, 0.99);
    EXPECT_EQ(std::string::npos, Djpeg(file444, "ayuv").find("Corrupt"));
}

TEST(JpegEncoder, BadLayoutsAndBuffersAreRefused)
{
    MessageCapture capture;
    std::vector<uint8_t> pic(64 * 3 / 2, 100), out(4096);
    int length = -7;
    for (int type : {0, 10, -1}) {
        capture.Clear();
        EXPECT_EQ(0, EncodeJpeg(out.data(), int64_t(out.size()), pic.data(), &length, 8, 8, type, 50));
        EXPECT_EQ("Illegal YUVtype.\n", capture.Text());
    }
    EXPECT_EQ(0, EncodeJpeg(nullptr, 4096, pic.data(), &length, 8, 8, 3, 50));
    EXPECT_EQ(0, EncodeJpeg(out.data(), 4096, nullptr, &length, 8, 8, 3, 50));
    EXPECT_EQ(-7, length);
    CImageConvert conv;
    EXPECT_EQ(0, conv.Convert(pic.data(), 0, 8, 8, 12, PICTURE_FORMAT_JPEG, 50));
}

// The snapshot buffer of W x H x 4 + 54 bytes is too small for tiny noisy pictures at
// quality 100: the encoder stops at its end and the converter retries with room.
TEST(JpegEncoder, NeverWritesPastTheBuffer)
{
    int tooSmall = 0;
    for (int w = 1; w <= 16; ++w)
        for (int h = 1; h <= 16; ++h) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            const auto pic = RandomBytes(size_t(w + 3) * h * 2, uint32_t(w * 17 + h));
            const int64_t small = int64_t(w) * h * 4 + 54;
            std::vector<uint8_t> out(size_t(small) + 16, 0xA5);
            int length = 0;
            const int r = EncodeJpeg(out.data(), small, pic.data(), &length, w, h, YUV_I420, 100);
            if (r == 1) {
                EXPECT_LE(length, small);
            } else {
                EXPECT_EQ(-1, r);
                ++tooSmall;
            }
            for (size_t i = size_t(small); i < out.size(); ++i)
                ASSERT_EQ(0xA5, out[i]);
            const auto file = Encode(pic, w, h, YUV_I420, 100);
            Coefficients c = ReadCoefficients(file);
            ASSERT_TRUE(c.ok);
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        }
    EXPECT_GT(tooSmall, 0) << "the old buffer size must have been too small somewhere";
}

namespace {

uint64_t Fnv1a(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

// A gradient with a diagonal edge: deterministic, with work for every coefficient.
std::vector<uint8_t> Pattern(int w, int h)
{
    std::vector<uint8_t> p(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = uint8_t(x + y > w / 2 ? 16 + (x * 7 + y * 3) % 200 : 235 - y);
    for (size_t i = size_t(w) * h; i < p.size(); ++i)
        p[i] = uint8_t(64 + (i * 13) % 128);
    return p;
}

} // namespace

// Locks the encoder's exact output for the worked sizes (any change to tables, DCT,
// rounding or bit writing shows here).
TEST(JpegEncoder, GoldenFiles)
{
    struct Case {
        int w, h, quality;
        size_t size;
        uint64_t hash;
    } cases[] = {
        {16, 16, 75, 720, 0x0ade433458798b76ull},
        {32, 32, 75, 1057, 0x26e5907fcd82c9f7ull},
        {16, 160, 100, 3967, 0x3c2c6a640be32676ull},
    };
    for (const Case& c : cases) {
        const auto file = Encode(Pattern(c.w, c.h), c.w, c.h, YUV_I420, c.quality);
        std::string log = Djpeg(file, "golden");
        EXPECT_EQ(std::string::npos, log.find("Corrupt"));
        EXPECT_EQ(c.size, file.size()) << c.w << "x" << c.h;
        EXPECT_EQ(c.hash, Fnv1a(file)) << c.w << "x" << c.h;
    }
}

// The same lock at full size, where the two-block transform, quantisation and the bit
// writer's fast paths carry almost every block: a picture and noise (long codes, many
// 0xFF bytes), 4:2:0 and 4:2:2, at the qualities snapshots use.
TEST(JpegEncoder, GoldenFilesAtFullSize)
{
    const int w = 1920, h = 1080;
    struct Case {
        const char* what;
        int type, quality;
        size_t size;
        uint64_t hash;
    } cases[] = {
        {"pattern", YUV_I420, 90, 1040369, 0x5375dbfaa762d35bull},
        {"noise", YUV_I420, 90, 2480998, 0x51b13acc9fa80170ull},
        {"noise", YUV_I420, 70, 1631236, 0x9c0dca13b1feb1a7ull},
        {"noise", YUV_UYVY, 100, 6601131, 0xc8e97c1d03d45a49ull},
    };
    for (const Case& c : cases) {
        const bool noise = std::string(c.what) == "noise";
        const size_t bytes = c.type == YUV_UYVY ? size_t(w) * h * 2 : size_t(w) * h * 3 / 2;
        const std::vector<uint8_t> pic = noise ? RandomBytes(bytes, 7) : Pattern(w, h);
        const auto file = Encode(pic, w, h, c.type, c.quality);
        EXPECT_EQ(c.size, file.size()) << c.what << " q" << c.quality;
        EXPECT_EQ(c.hash, Fnv1a(file)) << c.what << " q" << c.quality;
    }
}

// The vector transform against the plain one on random, flat and extreme blocks, at an
// odd row stride: every coefficient equal.
TEST(JpegEncoder, VectorTransformsEqualThePlainOne)
{
    const int stride = 13;
    std::vector<std::vector<uint8_t>> blocks;
    // Enough random blocks that sums landing exactly on a rounding boundary occur.
    const std::vector<uint8_t> noise = RandomBytes(size_t(stride) * 8 * 50000, 1);
    for (size_t n = 0; n < 50000; ++n)
        blocks.emplace_back(noise.begin() + ptrdiff_t(n * stride * 8), noise.begin() + ptrdiff_t((n + 1) * stride * 8));
    for (int fill : {0, 255, 128}) {
        blocks.emplace_back(size_t(stride) * 8, uint8_t(fill));
    }
    std::vector<uint8_t> checker(size_t(stride) * 8), stripes(size_t(stride) * 8);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < stride; ++c) {
            checker[size_t(r) * stride + c] = (r + c) % 2 ? 255 : 0;
            stripes[size_t(r) * stride + c] = c % 2 ? 0 : 255;
        }
    blocks.push_back(checker);
    blocks.push_back(stripes);
    // For every basis function, the block of extremes that follows its signs: the largest
    // coefficient of that kind, and the largest sums inside the transform.
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            for (bool negate : {false, true}) {
                std::vector<uint8_t> b(size_t(stride) * 8, 0);
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c) {
                        const double basis = std::cos((2 * r + 1) * v * M_PI / 16) * std::cos((2 * c + 1) * u * M_PI / 16);
                        b[size_t(r) * stride + c] = (basis >= 0) != negate ? 255 : 0;
                    }
                blocks.push_back(b);
            }
    for (size_t n = 0; n < blocks.size(); ++n) {
        int32_t fast[64], plain[64];
        JpegForwardDct(blocks[n].data(), stride, fast);
        JpegForwardDctPlain(blocks[n].data(), stride, plain);
        ASSERT_TRUE(std::equal(fast, fast + 64, plain)) << "block " << n;
    }
    // The two-block form (where the processor has it), each block paired with the next:
    // quantised by two tables (fine and coarse) as the plain path quantises.
    const JpegDctQuantisePairFunction pair = JpegDctQuantisePairKernel();
    if (!pair)
        return;
    for (const int base : {1, 37}) {
        uint8_t zigzag[64];
        for (int i = 0; i < 64; ++i)
            zigzag[i] = uint8_t(std::min(255, base + 3 * i));
        const JpegQuantVectors quant = JpegQuantVectorsOf(zigzag);
        for (size_t n = 0; n + 1 < blocks.size(); ++n) {
            alignas(16) int16_t a[64], b[64];
            ASSERT_TRUE(pair(blocks[n].data(), blocks[n + 1].data(), stride, JpegDctPairWeights(), quant, a, b));
            for (size_t k : {n, n + 1}) {
                int32_t plain[64];
                JpegForwardDctPlain(blocks[k].data(), stride, plain);
                int16_t zz[64];
                JpegQuantise(plain, zigzag, zz);
                const int16_t* got = k == n ? a : b;
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(zz[i], got[kZigzagOrder[i]]) << "pair " << n << (k == n ? ", first" : ", second");
            }
        }
    }
}

// Widening luma and chroma (32 samples at a time where the processor has AVX2, then sixteen,
// then the tail): every value as the formula; the ends of the limited ranges reach the ends
// of the full range, grey stays grey.
TEST(JpegEncoder, WideningOfEveryValue)
{
    std::vector<uint8_t> src(256 + 16 + 7), luma(src.size(), 0), chroma(src.size(), 0);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 5 + 3 * (i >> 8)); // every value, in the vector part and the tail
    JpegWidenLuma(src.data(), luma.data(), int(src.size()));
    JpegWidenChroma(src.data(), chroma.data(), int(src.size()));
    for (size_t i = 0; i < src.size(); ++i) {
        ASSERT_EQ(WideLuma(src[i]), luma[i]) << int(src[i]);
        ASSERT_EQ(WideChroma(src[i]), chroma[i]) << int(src[i]);
    }
    const uint8_t ends[] = {16, 128, 240, 235};
    uint8_t wide[4];
    JpegWidenChroma(ends, wide, 4);
    EXPECT_EQ(0, wide[0]);
    EXPECT_EQ(128, wide[1]);
    EXPECT_EQ(255, wide[2]);
    JpegWidenLuma(ends, wide, 4);
    EXPECT_EQ(0, wide[0]);
    EXPECT_EQ(255, wide[3]);
}

// Quantisation by every divisor of every coefficient a transform of 8-bit samples can give
// (and beyond, where the plain path takes over): equal to the integer definition.
TEST(JpegEncoder, QuantisationEqualsIntegerDivision)
{
    for (int q = 1; q <= 255; ++q) {
        uint8_t table[64];
        for (int i = 0; i < 64; ++i)
            table[i] = uint8_t(i % 2 ? q : 256 - q); // two divisors per block
        // Every value within +-9000, then blocks reaching past 2^14.
        for (int a0 = -9024; a0 <= 17000; a0 += a0 < 9000 ? 64 : 64 * 37) {
            int32_t coef[64];
            for (int k = 0; k < 64; ++k)
                coef[k] = a0 < 9000 ? a0 + k : a0 + k * 37;
            int16_t zz[64];
            JpegQuantise(coef, table, zz);
            for (int i = 0; i < 64; ++i) {
                const int a = coef[kZigzagOrder[i]], d = table[i];
                int v = a >= 0 ? (a + d / 2) / d : -((d / 2 - a) / d);
                v = std::clamp(v, i == 0 ? -2047 : -1023, i == 0 ? 2047 : 1023);
                ASSERT_EQ(v, zz[i]) << "a " << a << " q " << d << " at " << i;
            }
        }
    }
}
}  // namespace JpegEncoderTest_cpp
