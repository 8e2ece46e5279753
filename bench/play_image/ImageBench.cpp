// One picture operation of the playback library's picture code, run on one 1080p yuv420p
// frame a given number of times on one thread, the way a peer program processes the same
// frame looped (compare.sh runs both in turn). Before timing it checks its own result
// against a reference: a peer's output file, or the per-sample formula.
//   bench_image OP FRAMES frame.yuv [reference]
// OP: bgra (reference: ffmpeg bgra), scale720 (ffmpeg bilinear 1280x720 yuv420p),
//     rotate (ffmpeg transpose=clock), jpeg70, jpeg90, jpeg100 (checked by libjpeg decoding),
//     libjpeg70, libjpeg90, libjpeg100 (the peer of jpegNN: libjpeg-turbo coding the same frame
//     widened by the same code, 4:2:0, the same quantisation tables and restart interval),
//     bmp (ffmpeg rgb24), colour, osd (per-sample formulas).
// Prints CPU milliseconds per frame (and Mpixel/s) on standard error; exit 1 on a mismatch.
#include "CImageConvert.h"
#include "CImageProcessor.h"
#include "JpegEncoder.h"
#include "Scaler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <time.h>

using namespace klplay;

namespace {

constexpr int W = 1920, H = 1080;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::vector<uint8_t> ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

SF_YUV_FRAME Frame(uint8_t* p, int w, int h)
{
    SF_YUV_FRAME f{};
    f.pPlane[0] = p;
    f.pPlane[1] = p + size_t(w) * h;
    f.pPlane[2] = p + size_t(w) * h * 5 / 4;
    const int32_t widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
    for (int i = 0; i < 3; ++i) {
        f.nWidth[i] = f.nStride[i] = widths[i];
        f.nHeight[i] = heights[i];
    }
    return f;
}

// skipEvery4th: the fourth byte of packed BGRA, whose alpha is 0 here and 255 in the peer.
int MaxDiff(const uint8_t* a, const uint8_t* b, size_t n, bool skipEvery4th)
{
    int worst = 0;
    for (size_t i = 0; i < n; ++i)
        if (!skipEvery4th || i % 4 != 3)
            worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

bool CheckAgainst(const char* what, const uint8_t* ours, size_t n, const std::vector<uint8_t>& ref, int limit,
                  bool skipEvery4th = false)
{
    if (ref.size() != n) {
        std::fprintf(stderr, "%s: reference has %zu bytes, ours %zu\n", what, ref.size(), n);
        return false;
    }
    const int worst = MaxDiff(ours, ref.data(), n, skipEvery4th);
    std::fprintf(stderr, "%s: largest difference to the reference %d (allowed %d)\n", what, worst, limit);
    return worst <= limit;
}

// Luma PSNR of a JPEG file against the source, decoded by libjpeg (the encoder widens
// luma 16..235 to 0..255).
double JpegLumaPsnr(const uint8_t* file, size_t size, const uint8_t* luma)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file, size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&cinfo);
    std::vector<uint8_t> row(size_t(cinfo.output_width) * 3);
    double sum = 0;
    bool sized = cinfo.output_width == unsigned(W) && cinfo.output_height == unsigned(H);
    while (sized && cinfo.output_scanline < cinfo.output_height) {
        const int y = int(cinfo.output_scanline);
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        for (int x = 0; x < W; ++x) {
            const int wide = std::clamp((luma[size_t(y) * W + x] - 16) * 255 / 219, 0, 255);
            const double d = double(row[size_t(x) * 3]) - wide;
            sum += d * d;
        }
    }
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (!sized)
        return 0;
    const double mse = sum / (double(W) * H);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The peer of EncodeJpeg: the frame widened to full range by the encoder's own widening
// into padded planes, then coded by libjpeg-turbo from those planes (raw data, 4:2:0, its
// integer transform, a restart marker every MCU row as ours), into memory.
class LibjpegEncoder {
public:
    explicit LibjpegEncoder(int quality)
    {
        m_cinfo.err = jpeg_std_error(&m_err);
        jpeg_create_compress(&m_cinfo);
        m_cinfo.image_width = W;
        m_cinfo.image_height = H;
        m_cinfo.input_components = 3;
        m_cinfo.in_color_space = JCS_YCbCr;
        jpeg_set_defaults(&m_cinfo);
        jpeg_set_quality(&m_cinfo, quality, TRUE);
        m_cinfo.raw_data_in = TRUE;
        m_cinfo.dct_method = JDCT_ISLOW;
        m_cinfo.restart_interval = W / 16;
        m_cinfo.comp_info[0].h_samp_factor = m_cinfo.comp_info[0].v_samp_factor = 2;
        for (int c = 1; c < 3; ++c)
            m_cinfo.comp_info[c].h_samp_factor = m_cinfo.comp_info[c].v_samp_factor = 1;
        for (int c = 0; c < 3; ++c)
            m_planes[c].resize(size_t(kPadW >> (c ? 1 : 0)) * (kPadH >> (c ? 1 : 0)));
        m_out = static_cast<unsigned char*>(malloc(kCapacity));
    }
    ~LibjpegEncoder()
    {
        jpeg_destroy_compress(&m_cinfo);
        free(m_out);
    }

    unsigned long Encode(const uint8_t* yuv)
    {
        for (int c = 0; c < 3; ++c) {
            const int w = W >> (c ? 1 : 0), h = H >> (c ? 1 : 0), pw = kPadW >> (c ? 1 : 0), ph = kPadH >> (c ? 1 : 0);
            const uint8_t* src = yuv + (c == 0 ? 0 : c == 1 ? size_t(W) * H : size_t(W) * H * 5 / 4);
            uint8_t* dst = m_planes[c].data();
            for (int r = 0; r < h; ++r)
                (c ? JpegWidenChroma : JpegWidenLuma)(src + size_t(r) * w, dst + size_t(r) * pw, w);
            for (int r = h; r < ph; ++r)
                std::memcpy(dst + size_t(r) * pw, dst + size_t(h - 1) * pw, size_t(pw));
        }
        // One buffer of the worst case for every frame: libjpeg never grows it.
        unsigned long size = kCapacity;
        jpeg_mem_dest(&m_cinfo, &m_out, &size);
        jpeg_start_compress(&m_cinfo, TRUE);
        JSAMPROW rows[3][16];
        JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
        for (int y = 0; y < kPadH; y += 16) {
            for (int r = 0; r < 16; ++r)
                rows[0][r] = m_planes[0].data() + size_t(y + r) * kPadW;
            for (int c = 1; c < 3; ++c)
                for (int r = 0; r < 8; ++r)
                    rows[c][r] = m_planes[c].data() + size_t(y / 2 + r) * (kPadW / 2);
            jpeg_write_raw_data(&m_cinfo, planes, 16);
        }
        jpeg_finish_compress(&m_cinfo);
        return size;
    }
    const uint8_t* Output() const { return m_out; }

private:
    static constexpr int kPadW = (W + 15) / 16 * 16, kPadH = (H + 15) / 16 * 16;
    static inline const unsigned long kCapacity = (unsigned long)JpegWorstCaseSize(W, H);
    jpeg_compress_struct m_cinfo{};
    jpeg_error_mgr m_err{};
    std::vector<uint8_t> m_planes[3];
    unsigned char* m_out = nullptr;
};

// Eight text items: four flat, four turned by 30 degrees into their own rotated buffers.
struct OsdScene {
    std::unique_ptr<OSD_OVERLAY_LIST> list = std::make_unique<OSD_OVERLAY_LIST>();
    std::vector<uint8_t> glyphs = std::vector<uint8_t>(size_t(320 / 8) * 40);
    std::vector<std::vector<uint8_t>> rotated = std::vector<std::vector<uint8_t>>(8);

    OsdScene()
    {
        for (size_t i = 0; i < glyphs.size(); ++i)
            glyphs[i] = uint8_t((i * 73) ^ (i >> 3)) & 0x7E;
        list->rasterise = 1;
        list->count = 8;
        for (int n = 0; n < 8; ++n) {
            OSD_OVERLAY_ITEM& it = list->items[n];
            it = OSD_OVERLAY_ITEM{};
            it.colorY = 235, it.colorU = 128, it.colorV = 128, it.alpha = 220;
            it.x = 100 + (n % 4) * 420, it.y = 100 + (n / 4) * 500;
            it.width = 320, it.height = 40;
            it.bitmap = glyphs.data();
            if (n < 4) {
                it.angle = 0, it.cos = 65536, it.sin = 0;
                continue;
            }
            it.angle = 30, it.cos = 56756, it.sin = 32768;
            it.boxLeft = it.x - 41, it.boxTop = it.y - 1, it.boxRight = it.boxLeft + 336, it.boxBottom = it.y + 196;
            it.rotatedRowBytes = 336 / 8;
            rotated[n].assign(size_t(it.rotatedRowBytes) * (it.boxBottom - it.boxTop), 0);
        }
    }
    // The drawing code starts every picture with clear rotated buffers.
    void Reset()
    {
        for (int n = 4; n < 8; ++n) {
            std::fill(rotated[n].begin(), rotated[n].end(), 0);
            list->items[n].rotated = rotated[n].data();
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_image OP FRAMES frame.yuv [reference]\n");
        return 2;
    }
    const std::string op = argv[1];
    const int frames = std::max(1, std::atoi(argv[2]));
    std::vector<uint8_t> src = ReadFile(argv[3]);
    const std::vector<uint8_t> ref = argc > 4 ? ReadFile(argv[4]) : std::vector<uint8_t>();
    if (src.size() != size_t(W) * H * 3 / 2) {
        std::fprintf(stderr, "%s is not one 1920x1080 yuv420p frame\n", argv[3]);
        return 2;
    }
    bool ok = true;
    double t0 = 0, t1 = 0;

    if (op == "bgra" || op == "scale720") {
        const bool scale = op == "scale720";
        const int dw = scale ? 1280 : W, dh = scale ? 720 : H;
        SCALE_PARAM p{W, H, W, dw, dh, dw, 2, PIX_FMT_YUV420P, scale ? PIX_FMT_YUV420P : PIX_FMT_BGRA, 0};
        SCALE_HANDLE* h = ScalerCreate(&p);
        if (!h)
            return 1;
        const size_t outSize = scale ? size_t(dw) * dh * 3 / 2 : size_t(dw) * dh * 4;
        std::vector<uint8_t> out(outSize);
        SCALE_PICTURE in{{src.data(), src.data() + W * H, src.data() + W * H * 5 / 4, nullptr}, {W, W / 2, W / 2, 0}};
        SCALE_PICTURE dst = scale ? SCALE_PICTURE{{out.data(), out.data() + dw * dh, out.data() + dw * dh * 5 / 4, nullptr},
                                                  {dw, dw / 2, dw / 2, 0}}
                                  : SCALE_PICTURE{{out.data(), nullptr, nullptr, nullptr}, {dw, 0, 0, 0}};
        t0 = CpuSeconds();
        for (int i = 0; i < frames; ++i)
            ok = ok && ScalerScale(h, &in, &dst) == 0;
        t1 = CpuSeconds();
        ScalerDestroy(h);
        // Same-size conversion within 3 of ffmpeg's; the scaling engine is ffmpeg's own.
        if (!ref.empty())
            ok = ok && CheckAgainst(op.c_str(), out.data(), out.size(), ref, scale ? 1 : 3, !scale);
    } else if (op == "rotate") {
        std::vector<uint8_t> out(src.size());
        const SF_YUV_FRAME in = Frame(src.data(), W, H);
        t0 = CpuSeconds();
        for (int i = 0; i < frames; ++i) {
            SF_YUV_FRAME dst{};
            dst.pPlane[0] = out.data();
            ok = ok && CImageProcessor::RotateAngle(&in, &dst, 1) == 1;
        }
        t1 = CpuSeconds();
        if (!ref.empty())
            ok = ok && CheckAgainst(op.c_str(), out.data(), out.size(), ref, 0);
    } else if (op == "jpeg70" || op == "jpeg90" || op == "jpeg100") {
        // As the snapshot code codes a picture: into the converter's buffer, not zeroed.
        const int quality = std::atoi(op.c_str() + 4);
        CImageConvert conv;
        t0 = CpuSeconds();
        for (int i = 0; i < frames; ++i)
            ok = ok && conv.Convert(src.data(), 0, W, H, YUV_I420, PICTURE_FORMAT_JPEG, quality) == 1;
        t1 = CpuSeconds();
        const int length = conv.GetLength();
        const double psnr = JpegLumaPsnr(conv.GetBuffer(), size_t(length), src.data());
        std::fprintf(stderr, "%s: %d bytes, luma PSNR %.2f dB by libjpeg\n", op.c_str(), length, psnr);
        ok = ok && psnr >= (quality == 100 ? 50 : 38);
    } else if (op == "libjpeg70" || op == "libjpeg90" || op == "libjpeg100") {
        const int quality = std::atoi(op.c_str() + 7);
        LibjpegEncoder peer(quality);
        unsigned long length = 0;
        t0 = CpuSeconds();
        for (int i = 0; i < frames; ++i)
            length = peer.Encode(src.data());
        t1 = CpuSeconds();
        const double psnr = JpegLumaPsnr(peer.Output(), length, src.data());
        std::fprintf(stderr, "%s: %lu bytes, luma PSNR %.2f dB by libjpeg\n", op.c_str(), length, psnr);
        ok = ok && psnr >= (quality == 100 ? 50 : 38);
    } else if (op == "bmp") {
        CImageConvert conv;
        t0 = CpuSeconds();
        for (int i = 0; i < frames; ++i)
            ok = ok && conv.Convert(src.data(), 0, W, H, YUV_I420, PICTURE_FORMAT_BMP24, 0) == 1;
        t1 = CpuSeconds();
        if (!ref.empty()) { // ffmpeg's rgb24 against our bottom-up BGR rows
            std::vector<uint8_t> rgb(size_t(W) * H * 3);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int k = 0; k < 3; ++k)
                        rgb[(size_t(y) * W + x) * 3 + k] = conv.GetBuffer()[54 + size_t(H - 1 - y) * W * 3 + x * 3 + 2 - k];
            ok = ok && CheckAgainst(op.c_str(), rgb.data(), rgb.size(), ref, 2);
        }
    } else if (op == "colour") {
        std::vector<uint8_t> out(src.size());
        const SF_YUV_FRAME in = Frame(src.data(), W, H);
        SF_YUV_FRAME dst = Frame(out.data(), W, H);
        t0 = CpuSeconds();
        for (int i = 0; i < frames; ++i)
            ok = ok && CImageProcessor::AdjustColor(&in, &dst, 100, 10, 30, 80) == 1;
        t1 = CpuSeconds();
        for (size_t i = 0; i < size_t(W) * H; ++i) // the luma formula
            ok = ok && out[i] == std::clamp(10 + ((100 * src[i] + 64) >> 7), 0, 255);
        std::fprintf(stderr, "colour: luma %s the formula\n", ok ? "equals" : "differs from");
    } else if (op == "osd") {
        OsdScene scene;
        std::vector<uint8_t> out(src.size());
        uint8_t* planes[3] = {src.data(), src.data() + W * H, src.data() + W * H * 5 / 4};
        SF_YUV_FRAME dst = Frame(out.data(), W, H);
        t0 = CpuSeconds();
        for (int i = 0; i < frames; ++i) {
            scene.Reset();
            ok = ok && CImageProcessor::OverlayOSD(planes, &dst, scene.list.get()) == 0;
        }
        t1 = CpuSeconds();
        // A set glyph bit of a flat item is blended at its place; a clear one is not.
        const OSD_OVERLAY_ITEM& it = scene.list->items[0];
        int blended = 0;
        for (int j = 0; j < it.height; ++j)
            for (int c = 0; c < it.width; ++c) {
                const bool set = it.bitmap[size_t(j) * (it.width / 8) + c / 8] & (0x80 >> (c % 8));
                const size_t at = size_t(it.y + j) * W + it.x + c;
                const int want = set ? (it.colorY * it.alpha + src[at] * (255 - it.alpha)) >> 8 : src[at];
                ok = ok && out[at] == want;
                blended += set;
            }
        std::fprintf(stderr, "osd: %d glyph pixels of the first item checked\n", blended);
    } else {
        std::fprintf(stderr, "unknown operation %s\n", op.c_str());
        return 2;
    }
    const double ms = (t1 - t0) * 1000 / frames;
    std::fprintf(stderr, "%s: %d frames, %.3f CPU ms per frame, %.1f Mpixel/s%s\n", op.c_str(), frames, ms,
                 double(W) * H / (ms * 1000), ok ? "" : ", RESULT WRONG");
    return ok ? 0 : 1;
}
