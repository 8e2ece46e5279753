// Snapshots of the shown picture through the real decode front: the last picture's
// planes equal ffmpeg's own decode of that frame; the files and buffers of every picture
// type are read back by djpeg, ImageMagick and tiffinfo and compared with ffmpeg's
// picture of the same frame; the error codes of the picture functions.
#include "Common/PlayErrors.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PictureApiTest_cpp {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
// Bytes of one yuv420p frame: 160 x 120 = 19200 for luma and 80 x 60 = 4800 for each of the two
// chroma planes, 28800 in all. Frame k of the raw file starts at k times this number.
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;

// Returns what the command prints, stderr included, because compare writes its metric there.
// `status` receives the value of pclose, which is 0 when the command ends with exit code 0. If
// popen fails, `status` is left alone, so callers start it at -1 to have that case count as a
// failure.
std::string Shell(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    // Reads to the end of the output before pclose; a command that still writes into a closed pipe
    // would be stopped and report a failure of its own.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    const int rc = pclose(p);
    if (status != nullptr) {
        *status = rc;
    }
    return out;
}

// A file that is missing or cannot be opened gives an empty vector and no error, so the size tells
// whether there is anything to index.
std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ImageMagick's PSNR of two pictures (inf when equal).
double Psnr(const std::string& a, const std::string& b)
{
    const std::string out = Shell("compare -metric PSNR '" + a + "' '" + b + "' null:");
    // Equal pictures print "inf", which becomes a finite number above every threshold used here.
    // Text that starts with no number, such as an error message, turns into 0 in atof and so fails
    // the comparison.
    if (out.rfind("inf", 0) == 0) {
        return 1000.0;
    }
    return std::atof(out.c_str());
}

// The same on luma only, for JPEG files: a JPEG decoder's smoothed chroma upsampling
// differs from the reference's at the test picture's colour edges.
double PsnrLuma(const std::string& a, const std::string& b)
{
    // The grey copies are written beside the inputs under the input's name plus ".gray.png", so
    // both folders must be writable. A later call with the same reference simply overwrites its
    // copy.
    Shell("convert '" + a + "' -colorspace Gray '" + a + ".gray.png'");
    Shell("convert '" + b + "' -colorspace Gray '" + b + ".gray.png'");
    return Psnr(a + ".gray.png", b + ".gray.png");
}

// Prints format, size and JPEG quality in one line, for example "JPEG 160x120 70"; the tests
// search this text for its parts.
std::string Identify(const std::string& path)
{
    return Shell("identify -format '%m %wx%h %Q' '" + path + "'");
}

// One played port, paused on a picture, shared by the tests of the suite: the recording,
// ffmpeg's raw frames of it and the port.
class Snapshots : public ::testing::Test {
protected:
    // Runs once before the first test of a suite. PictureFiles inherits it, so it runs again for
    // that suite with new strings and an emptied folder, after the earlier suite has freed its
    // own.
    static void SetUpTestSuite()
    {
        s_path = new std::string(Make(kH264Mp4));
        s_dir = new std::string(WorkDir() + "/pictures");
        // Clears the folder of an earlier run. Reference() keeps a PNG that already exists, so a
        // stale one would be compared with the wrong picture.
        fs::remove_all(*s_dir);
        fs::create_directories(*s_dir);
        // Allocated before the early return, because SetUp reads its size once a recording exists
        // and TearDownTestSuite deletes it in either case.
        s_raw = new std::vector<uint8_t>();
        if (s_path->empty()) {
            return;
        }
        const std::string raw = *s_dir + "/all.yuv";
        // Raw video output puts the frames one after another without headers or row padding, in
        // the order that FindFrame counts them.
        Shell("ffmpeg -nostdin -v error -y -i '" + *s_path + "' -f rawvideo -pix_fmt yuv420p '" + raw + "'");
        *s_raw = FileBytes(raw);
    }
    static void TearDownTestSuite()
    {
        delete s_path;
        delete s_dir;
        delete s_raw;
    }

    void SetUp() override
    {
        // Skips when there is no recording or when ffmpeg delivered less than one whole frame. The
        // port is not yet taken then, and TearDown, which still runs, sees m_port at -1.
        if (s_path->empty() || s_raw->size() < kFrameBytes) {
            GTEST_SKIP() << "recording not made";
        }
        ASSERT_EQ(PLAY_GetFreePort(&m_port), 1);
    }
    void TearDown() override
    {
        // Every test has its own fixture object and so its own port. Stop and close come before
        // the release, and they are also called for tests that opened or played nothing.
        if (m_port >= 0) {
            PLAY_Stop(m_port);
            PLAY_CloseFile(m_port);
            PLAY_ReleasePort(m_port);
        }
    }

    // Plays until a few pictures were shown, pauses, and finds the shown frame among
    // ffmpeg's frames by its planes.
    void PlayAndPause()
    {
        ASSERT_EQ(PLAY_OpenFile(m_port, s_path->c_str()), 1);
        ASSERT_EQ(PLAY_Play(m_port, 0), 1);
        SF_LAST_YUV_FRAME last{};
        // The planes are read after the call has succeeded, never before. FindFrame gives -1 for a
        // picture that matches no frame, which keeps the wait going just as the indexes 0 to 4 do.
        ASSERT_TRUE(WaitUntil([&] { return PLAY_GetLastYUVFrame(m_port, &last) == 1 && FindFrame(last.pPlane[0]) >= 5; }));
        // A picture on its way to the renderer is the shown one once the pause returns.
        ASSERT_EQ(PLAY_Pause(m_port, 1), 1);
        // Asks again after the pause, because playback may have moved on since the wait ended. The
        // tests rely on m_frame being the picture that stays shown while the port is paused.
        ASSERT_EQ(PLAY_GetLastYUVFrame(m_port, &last), 1) << "code " << PLAY_GetLastError(m_port);
        m_frame = FindFrame(last.pPlane[0]);
        ASSERT_GE(m_frame, 0) << "the shown planes are none of ffmpeg's frames";
    }

    // Compares 28800 bytes from `planes` with one raw frame after another, so the three planes
    // must lie together in memory. Returns the index of the first equal frame, counted from 0, or
    // -1. With two identical frames the lower index wins.
    static int FindFrame(const uint8_t* planes)
    {
        // The bound leaves out an incomplete frame at the end: of 60000 raw bytes, two frames
        // (57600 bytes) are compared and the last 2400 are ignored.
        for (size_t k = 0; (k + 1) * kFrameBytes <= s_raw->size(); ++k) {
            if (std::memcmp(planes, s_raw->data() + k * kFrameBytes, kFrameBytes) == 0) {
                return int(k);
            }
        }
        return -1;
    }

    // ffmpeg's picture of the shown frame, as PNG.
    std::string Reference()
    {
        // Needs m_frame from PlayAndPause. The PNG is named by frame index, so tests that pause on
        // the same frame share one file.
        const std::string ref = *s_dir + "/ref" + std::to_string(m_frame) + ".png";
        if (!fs::exists(ref)) {
            // The filter's `n` counts from 0 like FindFrame's index. The comma is escaped because
            // a bare one would end the filter, and the single quotes bring the backslash through
            // the shell.
            Shell("ffmpeg -nostdin -v error -y -i '" + *s_path + "' -vf 'select=eq(n\\," + std::to_string(m_frame) +
                  ")' -frames:v 1 '" + ref + "'");
        }
        return ref;
    }

    // Static, because gtest builds a new fixture for each test while the recording and its decoded
    // frames are costly to make. They are owned by SetUpTestSuite and TearDownTestSuite.
    static std::string* s_path;
    static std::string* s_dir;
    static std::vector<uint8_t>* s_raw;
    // -1 tells TearDown that no port was obtained and nothing is to be released.
    int m_port = -1;
    int m_frame = -1;
};

std::string* Snapshots::s_path = nullptr;
std::string* Snapshots::s_dir = nullptr;
std::vector<uint8_t>* Snapshots::s_raw = nullptr;

TEST_F(Snapshots, LastYuvPlanesAreFfmpegsFrame)
{
    PlayAndPause();
    SF_LAST_YUV_FRAME last;
    // Fills the record with a pattern first, to tell the fields that the call writes from those it
    // leaves: nZero must turn to 0, while nKeep and wDayOfWeek must still show 0x5A bytes.
    std::memset(&last, 0x5A, sizeof(last));
    ASSERT_EQ(PLAY_GetLastYUVFrame(m_port, &last), 1);
    EXPECT_EQ(last.nZero, 0);
    EXPECT_EQ(last.nKeep[0], 0x5A5A5A5A) << "left as the caller set it";
    EXPECT_EQ(last.nKeep[1], 0x5A5A5A5A);
    EXPECT_EQ(last.wDayOfWeek, 0x5A5A);
    // The planes follow each other without a gap: the second starts 19200 bytes after the first
    // and the third at 19200 * 5 / 4 = 24000. FindFrame and the memcmp below depend on this.
    EXPECT_EQ(last.pPlane[1], last.pPlane[0] + kWidth * kHeight);
    EXPECT_EQ(last.pPlane[2], last.pPlane[0] + kWidth * kHeight * 5 / 4);
    // Rows are stride, width and height; columns are the three planes. A stride equal to the width
    // means rows without padding, 160 for luma and 80 for chroma.
    const int32_t sizes[3][3] = {{kWidth, kWidth / 2, kWidth / 2}, {kWidth, kWidth / 2, kWidth / 2},
                                 {kHeight, kHeight / 2, kHeight / 2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(last.nStride[i], sizes[0][i]);
        EXPECT_EQ(last.nWidth[i], sizes[1][i]);
        EXPECT_EQ(last.nHeight[i], sizes[2][i]);
    }
    // The port is still paused, so this second query must give the frame that PlayAndPause found.
    EXPECT_EQ(std::memcmp(last.pPlane[0], s_raw->data() + size_t(m_frame) * kFrameBytes, kFrameBytes), 0);
    EXPECT_EQ(PLAY_GetLastYUVFrame(m_port, nullptr), 0);
    EXPECT_EQ(PLAY_GetLastError(m_port), kErrorParameter);
}

// What one picture type must produce. A 0 in `quality` or `bmpBits` switches off the checks that
// belong to it. `minPsnr` falls with the JPEG quality, from 35 at quality 100 to 20 at quality 10.
struct FileCase {
    int type;
    const char* format; // ImageMagick's name
    int quality;        // JPEG only
    int bmpBits;        // BMP only
    double minPsnr;
};

// Picture types 0..7 and one not listed; JPEG types at their qualities.
const FileCase kFileCases[] = {
    {0, "BMP3", 0, 32, 35}, {1, "JPEG", 100, 0, 35}, {2, "JPEG", 70, 0, 28}, {3, "JPEG", 50, 0, 26},
    {4, "JPEG", 30, 0, 24}, {5, "JPEG", 10, 0, 20},  {6, "BMP3", 0, 24, 35}, {7, "TIFF", 0, 0, 35},
    {9, "BMP3", 0, 32, 35},
};

TEST_F(Snapshots, CatchPicExWritesEachTypeIntoNewFolders)
{
    PlayAndPause();
    const std::string ref = Reference();
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        const std::string folder = *s_dir + "/new" + std::to_string(c.type) + "/a/b";
        // Removes the top folder of the case, so the call has to create three levels by itself.
        // The file name has no extension, which leaves the type number alone to decide the format.
        fs::remove_all(*s_dir + "/new" + std::to_string(c.type));
        const std::string path = folder + "/snap";
        ASSERT_EQ(PLAY_CatchPicEx(m_port, path.c_str(), c.type), 1);
        const std::vector<uint8_t> bytes = FileBytes(path);
        // 54 bytes are the two headers of a BMP file, 14 + 40. The check also makes the access to
        // byte 28 below valid.
        ASSERT_GT(bytes.size(), 54u);
        const std::string id = Identify(path);
        // The format is the part of the identify line before the first space, so "TIFF 160x120
        // ..." is compared as "TIFF".
        EXPECT_EQ(id.substr(0, id.find(' ')), std::string(c.format).substr(0, 4) == "BMP3" ? "BMP3" : c.format)
            << id;
        EXPECT_NE(id.find("160x120"), std::string::npos) << id;
        if (c.quality != 0) {
            EXPECT_NE(id.find(" " + std::to_string(c.quality)), std::string::npos) << id;
            // A decoder other than ImageMagick must accept the file too. The picture itself is
            // thrown away and the exit status alone is looked at.
            int status = -1;
            Shell("djpeg -pnm -outfile /dev/null '" + path + "'", &status);
            EXPECT_EQ(status, 0) << "djpeg refused the file";
        }
        if (c.bmpBits != 0) {
            // The bits per pixel of a BMP are stored at offset 28: 14 bytes of file header plus 14
            // into the info header. The values 24 and 32 fit into the low byte.
            EXPECT_EQ(bytes[28], c.bmpBits);
        }
        if (std::string(c.format) == "TIFF") {
            const std::string info = Shell("tiffinfo '" + path + "'");
            EXPECT_NE(info.find("Image Width: 160 Image Length: 120"), std::string::npos) << info;
        }
        EXPECT_GT(c.quality != 0 ? PsnrLuma(path, ref) : Psnr(path, ref), c.minPsnr);
    }
}

TEST_F(Snapshots, CatchPicAndResizedPictures)
{
    PlayAndPause();
    // The "catch" folder does not exist after the suite's set-up, so this call creates it as well.
    // PLAY_CatchPic takes no type and gives a 32-bit BMP, as type 0 does.
    const std::string bmp = *s_dir + "/catch/pic.bmp";
    ASSERT_EQ(PLAY_CatchPic(m_port, bmp.c_str()), 1);
    const std::vector<uint8_t> bytes = FileBytes(bmp);
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(bytes[28], 32);
    EXPECT_GT(Psnr(bmp, Reference()), 35);

    struct ResizeCase {
        int width, height, type;
        const char* size;
    };
    // Sizes below, above and equal to the picture's 160x120. A width of 0 gives the picture's own
    // size even though the height is 60. Enlarging to 320x240 works here, while PLAY_GetPicBMPEx
    // refuses that size.
    const ResizeCase cases[] = {
        {80, 60, 7, "80x60"}, {320, 240, 1, "320x240"}, {96, 72, 6, "96x72"}, {0, 60, 6, "160x120"},
        {160, 120, 3, "160x120"},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = *s_dir + "/resize/" + std::to_string(c.width) + "_" + std::to_string(c.type);
        ASSERT_EQ(PLAY_CatchResizePic(m_port, path.c_str(), c.width, c.height, c.type), 1);
        EXPECT_NE(Identify(path).find(c.size), std::string::npos) << Identify(path);
        // Among the cases type 7 occurs once, at 80x60, which is why the expected text is fixed.
        if (c.type == 7) {
            const std::string info = Shell("tiffinfo '" + path + "'");
            EXPECT_NE(info.find("Image Width: 80 Image Length: 60"), std::string::npos) << info;
        }
    }
    // The scaled picture is ffmpeg's frame at that size, up to the two scaling filters.
    const std::string scaledRef = *s_dir + "/ref_scaled.png";
    Shell("ffmpeg -nostdin -v error -y -i '" + Reference() + "' -vf scale=320:240 '" + scaledRef + "'");
    // Compares the file that the 320x240 case of the loop above has written, a JPEG, hence luma
    // only.
    EXPECT_GT(PsnrLuma(*s_dir + "/resize/320_1", scaledRef), 25);
}

// The buffer functions give the bytes that the file functions write.
TEST_F(Snapshots, BuffersHoldTheFilesBytes)
{
    PlayAndPause();
    // The buffer functions take different arguments, so each is wrapped in a lambda without
    // captures that converts to one common function pointer. `fileType` is the PLAY_CatchPicEx
    // type whose file must have the same bytes.
    struct BufferCase {
        const char* name;
        int fileType;
        int (*get)(int port, uint8_t* buffer, uint32_t size, uint32_t* picSize);
    };
    // The pairs show how the arguments correspond: a last argument of 1 in PLAY_GetPicBMPEx
    // matches file type 6 (24 bits) and 2 matches type 0 (32 bits). Size 0 x 0 gives the same
    // result as the full size. JPEG qualities 50 and 100 match types 3 and 1.
    const BufferCase cases[] = {
        {"bmp32", 0, [](int p, uint8_t* b, uint32_t s, uint32_t* n) { return PLAY_GetPicBMP(p, b, s, n); }},
        {"bmp24", 6,
         [](int p, uint8_t* b, uint32_t s, uint32_t* n) { return PLAY_GetPicBMPEx(p, b, s, n, 0, 0, 1); }},
        {"bmp32ex", 0,
         [](int p, uint8_t* b, uint32_t s, uint32_t* n) { return PLAY_GetPicBMPEx(p, b, s, n, 160, 120, 2); }},
        {"jpeg50", 3, [](int p, uint8_t* b, uint32_t s, uint32_t* n) { return PLAY_GetPicJPEG(p, b, s, n, 50); }},
        {"jpeg100", 1, [](int p, uint8_t* b, uint32_t s, uint32_t* n) { return PLAY_GetPicJPEG(p, b, s, n, 100); }},
        {"tiff", 7, [](int p, uint8_t* b, uint32_t s, uint32_t* n) { return PLAY_GetPicTIFF(p, b, s, n); }},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = *s_dir + "/buffers/" + c.name;
        // File and buffer can be equal byte for byte because the paused port hands out the same
        // picture in both calls.
        ASSERT_EQ(PLAY_CatchPicEx(m_port, path.c_str(), c.fileType), 1);
        const std::vector<uint8_t> file = FileBytes(path);
        // The buffer is 100 bytes larger than needed, so a returned size equal to the file's
        // proves that the picture's length is reported and not the buffer's.
        std::vector<uint8_t> buffer(file.size() + 100, 0xAB);
        uint32_t size = 0;
        ASSERT_EQ(c.get(m_port, buffer.data(), uint32_t(buffer.size()), &size), 1);
        ASSERT_EQ(size, file.size());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), buffer.begin()));
        // One byte short: code 28 and nothing written.
        std::vector<uint8_t> small(file.size() - 1, 0xAB);
        // 7 is a marker that must survive the failed call, as the 0xAB bytes must. The error code
        // is kErrorBmp for the JPEG and TIFF cases too.
        uint32_t smallSize = 7;
        EXPECT_EQ(c.get(m_port, small.data(), uint32_t(small.size()), &smallSize), 0);
        EXPECT_EQ(PLAY_GetLastError(m_port), kErrorBmp);
        EXPECT_EQ(smallSize, 7u);
        EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xAB; }));
    }
}

TEST_F(Snapshots, LargerThanThePictureFailsWithoutACode)
{
    PlayAndPause();
    // Room for 400 x 400 pixels of 4 bytes plus the headers, 640054 bytes. The largest size asked
    // for below needs 320 * 240 * 3 + 54 = 230454, so no refusal can come from a short buffer.
    std::vector<uint8_t> buffer(400 * 400 * 4 + 54);
    uint32_t size = 0;
    // A known code first: a larger size leaves it as it was.
    std::vector<uint8_t> tiny(10);
    ASSERT_EQ(PLAY_GetPicJPEG(m_port, tiny.data(), uint32_t(tiny.size()), &size, 50), 0);
    ASSERT_EQ(PLAY_GetLastError(m_port), kErrorBmp);
    // One pixel too wide, one too high, and both dimensions too large, so width and height are
    // each shown to be checked alone.
    const int sizes[][2] = {{161, 120}, {160, 121}, {320, 240}};
    for (const auto& s : sizes) {
        EXPECT_EQ(PLAY_GetPicBMPEx(m_port, buffer.data(), uint32_t(buffer.size()), &size, s[0], s[1], 1), 0);
        EXPECT_EQ(PLAY_GetLastError(m_port), kErrorBmp);
    }
    // A smaller size scales.
    ASSERT_EQ(PLAY_GetPicBMPEx(m_port, buffer.data(), uint32_t(buffer.size()), &size, 80, 60, 1), 1);
    // A row of 80 pixels has 240 bytes, already a multiple of 4 and so without padding: 54 + 240 *
    // 60 = 14454.
    EXPECT_EQ(size, 54u + 80 * 3 * 60);
}

TEST_F(Snapshots, BeforeTheFirstPicture)
{
    // The file is opened but PLAY_Play is not called, so the port has no picture yet.
    ASSERT_EQ(PLAY_OpenFile(m_port, s_path->c_str()), 1);
    const std::string path = *s_dir + "/none/pic.bmp";
    fs::remove_all(*s_dir + "/none");
    struct NoPictureCase {
        const char* name;
        int (*call)(int port, const char* path);
    };
    const NoPictureCase cases[] = {
        {"CatchPic", [](int p, const char* f) { return PLAY_CatchPic(p, f); }},
        {"CatchPicEx", [](int p, const char* f) { return PLAY_CatchPicEx(p, f, 1); }},
        {"CatchResizePic", [](int p, const char* f) { return PLAY_CatchResizePic(p, f, 80, 60, 7); }},
        {"GetPicJPEG",
         [](int p, const char*) {
             // 64 bytes would be too small for the picture, yet kErrorNoPicture is expected and
             // not the kErrorBmp of a short buffer: the missing picture is noticed first.
             uint8_t b[64];
             uint32_t n = 0;
             return PLAY_GetPicJPEG(p, b, sizeof b, &n, 50);
         }},
        {"GetLastYUVFrame",
         [](int p, const char*) {
             SF_LAST_YUV_FRAME last{};
             return PLAY_GetLastYUVFrame(p, &last);
         }},
    };
    for (const NoPictureCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(m_port, path.c_str()), 0);
        EXPECT_EQ(PLAY_GetLastError(m_port), kErrorNoPicture);
    }
    // The path is shared by the cases that write files, so one check at the end covers them all.
    EXPECT_FALSE(fs::exists(path));
}

// Caller pictures converted into files: ffmpeg's own frame in, ffmpeg's PNG of it to
// compare with; failures leave no file.
class PictureFiles : public Snapshots {};

TEST_F(PictureFiles, CallerPicturesConvertAndFailuresLeaveNoFile)
{
    // The first raw frame serves as the caller's picture and the PNG below is made from the same
    // frame of the recording. Nothing is played; the convert functions take no port, so their
    // error is read with PLAY_GetLastErrorEx.
    const uint8_t* frame = s_raw->data();
    const std::string ref = *s_dir + "/ref_first.png";
    Shell("ffmpeg -nostdin -v error -y -i '" + *s_path + "' -frames:v 1 '" + ref + "'");
    const std::string root = *s_dir + "/convert";
    fs::remove_all(root);

    // The folders j, b and c are new, since `root` was just removed. The plain BMP call gives 24
    // bits and the Ex call with 2 gives 32, which byte 28 confirms below.
    ASSERT_EQ(PLAY_ConvertToJpegFile(frame, kWidth, kHeight, 3, 100, (root + "/j/a.jpg").c_str()), 1);
    ASSERT_EQ(PLAY_ConvertToBmpFile(frame, int(kFrameBytes), kWidth, kHeight, 0, (root + "/b/a.bmp").c_str()), 1);
    ASSERT_EQ(PLAY_ConvertToBmpFileEx(frame, int(kFrameBytes), kWidth, kHeight, 0, (root + "/c/a.bmp").c_str(), 2),
              1);
    EXPECT_GT(PsnrLuma(root + "/j/a.jpg", ref), 35);
    EXPECT_GT(Psnr(root + "/b/a.bmp", ref), 35);
    EXPECT_EQ(FileBytes(root + "/b/a.bmp")[28], 24);
    EXPECT_EQ(FileBytes(root + "/c/a.bmp")[28], 32);
    int status = -1;
    Shell("djpeg -outfile /dev/null '" + root + "/j/a.jpg'", &status);
    EXPECT_EQ(status, 0);

    // A file where a folder should be: code 24, nothing made below it.
    std::ofstream(root + "/plain").put('x');
    struct FailCase {
        const char* name;
        int (*call)(const uint8_t* yuv, const char* path);
        const char* path;
        uint32_t code;
    };
    // 28800 is kFrameBytes written out. The last case aims at "/j", the folder that the first
    // conversion above created and filled, so the steps before this table must have run.
    const FailCase cases[] = {
        {"jpeg no folder", [](const uint8_t* y, const char* f) { return PLAY_ConvertToJpegFile(y, 160, 120, 3, 50, f); },
         "/plain/x/a.jpg", kErrorCreateFolder},
        {"bmp no folder",
         [](const uint8_t* y, const char* f) { return PLAY_ConvertToBmpFileEx(y, 28800, 160, 120, 0, f, 1); },
         "/plain/a.bmp", kErrorCreateFolder},
        {"jpeg zero width", [](const uint8_t* y, const char* f) { return PLAY_ConvertToJpegFile(y, 0, 120, 3, 50, f); },
         "/z/a.jpg", kErrorJpeg},
        {"bmp no picture", [](const uint8_t*, const char* f) { return PLAY_ConvertToBmpFile(nullptr, 0, 160, 120, 0, f); },
         "/z/b.bmp", kErrorBmp},
        {"bmp onto a folder",
         [](const uint8_t* y, const char* f) { return PLAY_ConvertToBmpFile(y, 28800, 160, 120, 0, f); }, "/j", kErrorCreateFile},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + c.path;
        EXPECT_EQ(c.call(frame, path.c_str()), 0);
        EXPECT_EQ(PLAY_GetLastErrorEx(), c.code);
        // The kErrorCreateFile case names a folder that exists and must stay, so absence can be
        // asked for in the other cases only.
        if (c.code != kErrorCreateFile) {
            EXPECT_FALSE(fs::exists(path));
        }
    }
    // The folder that could not be replaced keeps its file, and no temporary is left.
    EXPECT_TRUE(fs::is_directory(root + "/j"));
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root)) {
        // Counts names beginning with "j." beside the folder, where a temporary file named after
        // the target would lie. The folder "j" itself has no dot and is not counted.
        entries += e.path().filename().string().rfind("j.", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(entries, 0u);
}

} // namespace
}  // namespace PictureApiTest_cpp
} // namespace klplay::test
