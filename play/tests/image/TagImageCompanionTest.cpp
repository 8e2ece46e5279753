// The real TIFF companion (libtagimage.so beside the playback library): its files read by
// tiffinfo and decoded by ffmpeg against our own BMP of the same picture.
#include "CImageConvert.h"
#include "ImageTestUtil.h"
#include "VideoEncode/EncodeTiff.h"

#include <cstdlib>
#include <dlfcn.h>

// This file's own names, apart from the other test sources built with it.
namespace TagImageCompanionTest_cpp {
using namespace klplay;
using namespace imgtest;
namespace {

using OpenFunc = void* (*)(TIFF_OPEN_PARAM*);
using StartFunc = int (*)(void*, TIFF_INPUT_PARAM*, TIFF_OUTPUT_PARAM*);
using CloseFunc = void (*)(void*);

// A pointer stays null when its symbol or the whole library was not found.
struct TagImage {
    OpenFunc open = nullptr;
    StartFunc start = nullptr;
    CloseFunc close = nullptr;
};

// Loads the library once, on the first call, and keeps it loaded: no dlclose follows, so the three
// pointers stay valid for the rest of the process. A failed load is recorded as a test failure and
// leaves them null, which is why EntryPointsArePlainCSymbols asserts on them before calling
// through them.
const TagImage& Library()
{
    static const TagImage lib = [] {
        TagImage t;
        // RTLD_LOCAL keeps the KLS_Packet names out of the global symbol lookup. The scripted
        // libtagimage.so exports the same names, so each must be reached through its own handle.
        void* handle = dlopen(KLPLAY_TAGIMAGE_DIR "libtagimage.so", RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(nullptr, handle) << dlerror();
        if (handle) {
            t.open = reinterpret_cast<OpenFunc>(dlsym(handle, "KLS_Packet_Open"));
            t.start = reinterpret_cast<StartFunc>(dlsym(handle, "KLS_Packet_Start"));
            t.close = reinterpret_cast<CloseFunc>(dlsym(handle, "KLS_Packet_Close"));
        }
        return t;
    }();
    return lib;
}

// The records as the snapshot converter fills them; the file's bytes, or empty on failure.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& pic, int w, int h, int* answer = nullptr)
{
    const TagImage& lib = Library();
    // Width and height are the second and third values. The other six are the constants that
    // TiffCompanionTest expects the converter to send.
    TIFF_OPEN_PARAM param{{3, w, h, 3, 1, 2, 0, 0}};
    void* handle = lib.open(&param);
    // A refused open leaves *answer as the caller set it, so the -1 that the test starts with
    // still reads as a failure.
    if (!handle)
        return {};
    // U starts after w x h luma bytes and V a quarter of that count later. 16x160 gives U at 2560
    // and V at 3200; 17x9 gives 153 and, with 153 / 4 cut to 38, 191. The 64-bit product cannot
    // overflow for int sizes.
    const int64_t luma = int64_t(w) * h;
    TIFF_INPUT_PARAM in{pic.data(), pic.data() + luma, pic.data() + luma + luma / 4, nullptr};
    TIFF_OUTPUT_PARAM out{nullptr, 0, 0};
    const int rc = lib.start(handle, &in, &out);
    if (answer)
        *answer = rc;
    std::vector<uint8_t> file;
    // The bytes are copied before close, so the result does not depend on the library's buffer
    // outliving its handle.
    if (rc >= 0 && out.data)
        file.assign(out.data, out.data + out.length);
    lib.close(handle);
    return file;
}

} // namespace

TEST(TagImageCompanion, EntryPointsArePlainCSymbols)
{
    const TagImage& lib = Library();
    ASSERT_TRUE(lib.open && lib.start && lib.close);
    // Sizes the writer cannot hold are refused at open.
    for (auto wh : {std::pair{0, 8}, {8, 0}, {-4, 8}, {70000, 2}, {30000, 30000}}) {
        // 30000 x 30000 at three bytes a pixel is 2,700,000,000 bytes, past the signed 32-bit
        // range, although both sides are positive.
        TIFF_OPEN_PARAM param{{3, wh.first, wh.second, 3, 1, 2, 0, 0}};
        EXPECT_EQ(nullptr, lib.open(&param)) << wh.first << "x" << wh.second;
    }
    EXPECT_EQ(nullptr, lib.open(nullptr));
    TIFF_OPEN_PARAM param{{3, 16, 8, 3, 1, 2, 0, 0}};
    void* handle = lib.open(&param);
    ASSERT_NE(nullptr, handle);
    // With null planes, start must answer below zero and leave the length at 0. The handle is
    // still ours to close after that.
    TIFF_INPUT_PARAM none{nullptr, nullptr, nullptr, nullptr};
    TIFF_OUTPUT_PARAM out{nullptr, 0, 0};
    EXPECT_LT(lib.start(handle, &none, &out), 0);
    EXPECT_EQ(0, out.length);
    lib.close(handle);
}

TEST(TagImageCompanion, TiffinfoAndFfmpegReadOurFiles)
{
    struct Case {
        int w, h;
        bool ffmpegFrame; // else random bytes in the converter's own layout (odd sizes)
    } cases[] = {{352, 288, true}, {16, 160, true}, {6, 2, true}, {17, 9, false}, {1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // The two extra bytes give odd sizes some slack: 1x1 has 1 * 3 / 2 = 1 byte plus 2, while
        // its U and V pointers both land on byte 1.
        const std::vector<uint8_t> pic =
            c.ffmpegFrame ? Frame(c.w, c.h) : RandomBytes(size_t(c.w) * c.h * 3 / 2 + 2, uint32_t(c.w));
        int answer = -1;
        const std::vector<uint8_t> tiff = Encode(pic, c.w, c.h, &answer);
        ASSERT_EQ(0, answer);
        ASSERT_FALSE(tiff.empty());
        const std::string base = WorkDir() + "/tag_" + std::to_string(c.w) + "x" + std::to_string(c.h);
        WriteFile(base + ".tif", tiff.data(), tiff.size());

        std::string info;
        ASSERT_EQ(0, RunCommand("tiffinfo " + base + ".tif", &info)) << info;
        EXPECT_NE(std::string::npos,
                  info.find("Image Width: " + std::to_string(c.w) + " Image Length: " + std::to_string(c.h)))
            << info;
        EXPECT_NE(std::string::npos, info.find("Samples/Pixel: 3")) << info;
        EXPECT_NE(std::string::npos, info.find("Bits/Sample: 8")) << info;

        // Raw rgb24 has no row padding, so the output must be exactly w * h * 3 bytes: 459 for
        // 17x9.
        ASSERT_EQ(0, RunCommand("ffmpeg -nostdin -y -loglevel error -i " + base +
                                ".tif -f rawvideo -pix_fmt rgb24 " + base + ".rgb"));
        const std::vector<uint8_t> rgb = ReadFile(base + ".rgb");
        ASSERT_EQ(size_t(c.w) * c.h * 3, rgb.size());

        CImageConvert bmp;
        ASSERT_EQ(1, bmp.Convert(pic.data(), 0, c.w, c.h, 3, PICTURE_FORMAT_BMP24, 0));
        // BMP rows are padded to a multiple of four bytes: 17 pixels take 51 bytes and are stored
        // in 52.
        const int rowSize = (c.w * 3 + 3) / 4 * 4;
        int worst = 0;
        for (int y = 0; y < c.h; ++y) {
            // Pixels follow 54 header bytes with the bottom row first, so the top row of 17x9
            // starts at 54 + 52 * 8 = 470. Each pixel is stored blue first, hence the 2 - k below.
            const uint8_t* b = bmp.GetBuffer() + 54 + size_t(rowSize) * (c.h - 1 - y);
            for (int x = 0; x < c.w; ++x)
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int(rgb[(size_t(y) * c.w + x) * 3 + k]) - int(b[x * 3 + 2 - k])));
        }
        // The largest difference over all pixels and channels may be 2, which leaves room for
        // rounding between the two conversions.
        EXPECT_LE(worst, 2);
    }
}
}  // namespace TagImageCompanionTest_cpp
