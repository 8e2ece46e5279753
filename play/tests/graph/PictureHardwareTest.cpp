// Snapshots of pictures that stay on the decoder (hardware surfaces): the decode front
// copies them into memory first; a copy that fails gives code 30, and the functions that
// take memory pictures only give code 15.
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "PlayGraph/CPlayGraph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PictureHardwareTest_cpp {
namespace {

// Both sizes are even, so the half-size chroma planes come out whole: 160 x 120 = 19200 bytes of
// luma and 80 x 60 = 4800 for each chroma plane, 28800 in all.
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// The surface's content once copied into memory: a gradient in each plane.
const std::vector<uint8_t>& SurfacePlanes()
{
    // Built once and kept until the process ends, so the plane pointers Present hands out stay
    // valid after the decoder is gone.
    static const std::vector<uint8_t> planes = [] {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3 / 2);
        for (size_t i = 0; i < p.size(); ++i) {
            // Values stay within 16 to 215. A row of 160 bytes moves the pattern on by 1120 % 200
            // = 120, so row 0 starts at 16 and row 1 at 136, and a copy shifted by a row shows up.
            p[i] = uint8_t(16 + (i * 7) % 200);
        }
        return p;
    }();
    return planes;
}

// Global because the factory creates the decoder and the test never holds a pointer to it; atomic
// because Present may read it on another thread than the test's.
std::atomic<bool> g_failCopy{false};

// A decode front whose pictures are surfaces (kind 3) until Present copies them.
class SurfaceDecode : public IVideoDecodeFront {
public:
    void SetRefFrameGetter(IGetRefFrame* getter) override { m_getter = getter; }
    void SetDecInfoCallback(ISFDecInfoCallback*) override {}
    void SetListener(IVideoDecodeListener*) override {}
    void SetWindow(PLAY_HWND) override {}
    int DecodeBegin(const SF_FRAME_INFO* frame, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME*) override
    {
        if (m_getter == nullptr || frame->nFrameType != kFrameVideo) {
            return 0;
        }
        m_getter->SetFrameSize(kWidth, kHeight);
        // A surface picture still takes a reference buffer, since Decode names the picture by that
        // buffer's index. Without one the answer is 0, as Decode uses pOutBuffer unchecked.
        input->pOutBuffer = m_getter->GetRefFrame(nullptr, 1);
        return input->pOutBuffer != nullptr ? 1 : 0;
    }
    int Decode(const SF_FRAME_INFO*, VIDEO_DECODE_INPUT* input, SF_YUV_FRAME* picture) override
    {
        // Clearing the record also leaves the plane pointers null: until Present fills them the
        // picture has no memory to read.
        std::memset(picture, 0, sizeof(*picture));
        picture->nFrameType = kPictureSurface;
        picture->nBufIndex = input->pOutBuffer->nIndex;
        picture->nSurfaceID = 1;
        const int32_t widths[3] = {kWidth, kWidth / 2, kWidth / 2};
        const int32_t heights[3] = {kHeight, kHeight / 2, kHeight / 2};
        for (int i = 0; i < 3; ++i) {
            // Stride equals width, matching the unpadded planes that Present points to.
            picture->nWidth[i] = picture->nStride[i] = widths[i];
            picture->nHeight[i] = heights[i];
        }
        // Empty input still counts as one byte used, so the result is never 0.
        return input->nDataLen > 0 ? input->nDataLen : 1;
    }
    int GetFrame(SF_YUV_FRAME*, int) override { return 1; }
    int ChooseEngine(const SF_FRAME_INFO*) override { return 2; }
    int CountGOP(const SF_FRAME_INFO*) override { return 0; }
    void Reset() override {}
    void Close() override {}
    int GetDecodeEngine() override { return 2; }
    int GetDecodeType() override { return 0; }
    int GetThreadNum() override { return 0; }
    // Fills in the plane pointers only. On a refusal the picture is left as it was, and on success
    // its kind remains kPictureSurface.
    int Present(SF_YUV_FRAME* picture) override
    {
        if (g_failCopy.load() || picture->nFrameType != kPictureSurface) {
            return 0;
        }
        uint8_t* y = const_cast<uint8_t*>(SurfacePlanes().data());
        picture->pPlane[0] = y;
        // The planes lie one after another: the second starts at byte 19200, the third at 19200 x
        // 5 / 4 = 24000.
        picture->pPlane[1] = y + kWidth * kHeight;
        picture->pPlane[2] = y + kWidth * kHeight * 5 / 4;
        return 1;
    }
    int GetFreeBuffer(SF_YUV_FRAME*) override { return 1; }
    int LockGPUBuffer(SF_YUV_FRAME*) override { return 1; }
    int UnlockGPUBuffer(SF_YUV_FRAME*) override { return 1; }
    int IsBufferBusy() override { return 0; }
    int ReleaseBuffer(SF_YUV_FRAME*, int) override { return 1; }
    int SetDecodeKey(const uint8_t*, int) override { return 0; }
    void SetStreamMode(int) override {}
    int SetColor(int, int, int, int) override { return 0; }
    int SetDisplayBuf(int) override { return 0; }
    int SetThrowFrameMode(int) override { return 0; }
    int SetThrowFrameFlag(int) override { return 0; }
    int CanThrowFrame() override { return 0; }

private:
    // Borrowed, never deleted here; while it is null DecodeBegin turns every frame away.
    IGetRefFrame* m_getter = nullptr;
};

IVideoDecodeFront* MakeSurfaceDecode(int)
{
    return new SurfaceDecode;
}

// A file that cannot be opened gives an empty vector, not an error, so it shows up as a mismatch
// in the comparison.
std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PictureHardware, SurfacesAreCopiedBeforeTheyAreTaken)
{
    const std::string path = Make(kH264Mp4);
    if (path.empty()) {
        GTEST_SKIP() << "recording not made";
    }
    const std::string dir = WorkDir() + "/surface";
    // Files left by an earlier run would spoil the checks below that no file was written.
    std::filesystem::remove_all(dir);
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    // The port's graph is built by the open, with the surface decoder.
    CPlayFrontFactory::VideoDecodeCreator previous = CPlayFrontFactory::SetVideoDecodeCreator(&MakeSurfaceDecode);
    // The result is checked only after the previous creator is back: a failing ASSERT leaves the
    // test at once and would leave later tests with the surface decoder.
    const int opened = PLAY_OpenFile(port, path.c_str());
    CPlayFrontFactory::SetVideoDecodeCreator(previous);
    ASSERT_EQ(opened, 1);
    g_failCopy = false;
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    // Room for four bytes a pixel plus the 54 bytes of BMP headers: 76854.
    std::vector<uint8_t> buffer(kWidth * kHeight * 4 + 54);
    uint32_t size = 0;
    // Asked again until a first picture has been decoded. Every surface has the same content, so
    // it does not matter which picture is caught.
    ASSERT_TRUE(WaitUntil([&] { return PLAY_GetPicBMP(port, buffer.data(), uint32_t(buffer.size()), &size) == 1; }));
    ASSERT_EQ(PLAY_Pause(port, 1), 1);

    // The copied surface is what the buffer holds: the library's conversion of its planes.
    const std::string ref = dir + "/ref.bmp";
    ASSERT_EQ(PLAY_ConvertToBmpFileEx(SurfacePlanes().data(), int(SurfacePlanes().size()), kWidth, kHeight, 0,
                                      ref.c_str(), 2),
              1);
    const std::vector<uint8_t> expected = FileBytes(ref);
    // Must hold before the comparison below, which reads expected.size() bytes from the buffer.
    ASSERT_EQ(size, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    ASSERT_EQ(PLAY_CatchPicEx(port, (dir + "/snap.bmp").c_str(), 0), 1);
    EXPECT_EQ(FileBytes(dir + "/snap.bmp"), expected);

    // Memory pictures only.
    SF_LAST_YUV_FRAME last{};
    // Copies still succeed at this point, so the refusal comes from the picture's kind and not
    // from a failed copy.
    EXPECT_EQ(PLAY_GetLastYUVFrame(port, &last), 0);
    EXPECT_EQ(PLAY_GetLastError(port), kErrorNoPicture);
    EXPECT_EQ(PLAY_CatchResizePic(port, (dir + "/resized.tif").c_str(), 80, 60, 7), 0);
    EXPECT_EQ(PLAY_GetLastError(port), kErrorNoPicture);
    EXPECT_FALSE(std::filesystem::exists(dir + "/resized.tif"));

    // A copy that fails: code 30, no file.
    g_failCopy = true;
    // The calls are plain function pointers, so the lambdas capture nothing and get the port and
    // folder as arguments.
    struct FailCase {
        const char* name;
        int (*call)(int port, const std::string& dir);
    };
    const FailCase cases[] = {
        {"CatchPic", [](int p, const std::string& d) { return PLAY_CatchPic(p, (d + "/f0.bmp").c_str()); }},
        {"CatchPicEx", [](int p, const std::string& d) { return PLAY_CatchPicEx(p, (d + "/f1.jpg").c_str(), 1); }},
        {"GetPicJPEG",
         [](int p, const std::string&) {
             // More than the 76800 bytes of the picture at four bytes a pixel, so a lack of room
             // is not what makes the call fail.
             std::vector<uint8_t> b(100000);
             uint32_t n = 0;
             return PLAY_GetPicJPEG(p, b.data(), uint32_t(b.size()), &n, 80);
         }},
        {"GetPicTIFF",
         [](int p, const std::string&) {
             std::vector<uint8_t> b(100000);
             uint32_t n = 0;
             return PLAY_GetPicTIFF(p, b.data(), uint32_t(b.size()), &n);
         }},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(port, dir), 0);
        // Read straight after the call, before another call on the port can replace the code.
        EXPECT_EQ(PLAY_GetLastError(port), kErrorHardwareCopy);
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/f0.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/f1.jpg"));
    // The flag outlives this test and is shared by every SurfaceDecode, so it is put back.
    g_failCopy = false;
    EXPECT_EQ(PLAY_Stop(port), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    EXPECT_EQ(PLAY_ReleasePort(port), 1);
}

} // namespace
}  // namespace PictureHardwareTest_cpp
} // namespace klplay::test
