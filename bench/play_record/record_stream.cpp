// Records a stream file through the recorder front and prints the frames per second of the
// writes (the frames are cut into memory first, so only recording is timed).
//   bench_play_record <in.ts> <out> <record type>
// Re-encodes raw I420 pictures to MPEG-4 through the record type 6 recorder:
//   bench_play_record --mpeg4 <in.yuv> <width> <height> <out.mp4> [companion folder]
#include "Common/CLoadDependLibrary.h"
#include "Common/ConvertFrameInfo.h"
#include "MediaTool/CRecorder.h"
#include "framesift/FrameSiftAPI.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The frame and body pointers in info are aimed at this object's own vectors, so a plain copy of a
// Frame would still point into the original's bytes. Cut hands frames out by unique_ptr, which
// keeps each one in place.
struct Frame {
    klplay::SF_FRAME_INFO info{};
    std::vector<uint8_t> data;
    std::vector<uint8_t> body;
};

// A path that cannot be opened gives an empty vector, not an error; the callers then see no frames
// or no pictures.
std::vector<uint8_t> ReadAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::unique_ptr<Frame>> Cut(const std::vector<uint8_t>& bytes)
{
    std::vector<std::unique_ptr<Frame>> frames;
    const int parser = FS_CreateFrameSift(1 << 22);
    // The bytes go in 1 MiB pieces, the last one shorter: 2.5 MiB is fed as 1, 1 and 0.5 MiB.
    for (size_t pos = 0; pos < bytes.size(); pos += 1 << 20) {
        const size_t n = std::min<size_t>(1 << 20, bytes.size() - pos);
        FS_ParseData(parser, bytes.data() + pos, int(n));
        // One piece can complete several frames, so the parser is drained until it reports none
        // before it gets more bytes.
        for (;;) {
            Tarvo::FrameSift::FS_FRAME_INFO in;
            std::memset(&in, 0, sizeof in);
            if (FS_GetOneFrame(parser, &in) != 0) {
                break;
            }
            auto f = std::make_unique<Frame>();
            klplay::ConvertFrameInfo(&in, &f->info);
            // Both buffers are copied because the frames are recorded after the parser has taken
            // further pieces and been destroyed. The pointers are then turned to the copies.
            f->data.assign(f->info.pFrameData, f->info.pFrameData + f->info.nFrameLen);
            f->body.assign(f->info.pFrameBodyData, f->info.pFrameBodyData + f->info.nFrameBodyLen);
            f->info.pFrameData = f->data.data();
            f->info.pFrameBodyData = f->body.data();
            // The extra data is not copied, so its pointer is cleared rather than kept past the
            // parser's life.
            f->info.pExtraData = nullptr;
            // Frames of type 1 all get 25 frames per second, whatever rate the stream gave.
            if (f->info.nFrameType == 1) {
                f->info.nFrameRate = 25;
            }
            frames.push_back(std::move(f));
        }
    }
    FS_Destroy(parser);
    return frames;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

int RecordStream(const char* in, const char* out, int type)
{
    const auto frames = Cut(ReadAll(in));
    if (frames.empty()) {
        std::fprintf(stderr, "no frames in %s\n", in);
        return 1;
    }
    klplay::CRecorder rec;
    // Opening and closing the output lie inside the timed span, so what the recorder does at the
    // end counts as well.
    const auto start = std::chrono::steady_clock::now();
    if (!rec.Open(type, out, nullptr)) {
        std::fprintf(stderr, "cannot open %s\n", out);
        return 1;
    }
    for (const auto& f : frames) {
        rec.Write(&f->info, nullptr, nullptr);
    }
    rec.Close();
    const double s = Seconds(start, std::chrono::steady_clock::now());
    std::printf("%zu frames in %.3f s: %.0f frames/s\n", frames.size(), s, double(frames.size()) / s);
    return 0;
}

int EncodePictures(const char* in, int width, int height, const char* out, const char* folder)
{
    const std::string lib = std::string(folder) + "/libvisualcoder.so";
    // The module is left loaded until the process ends, since the address registered below lies
    // inside it.
    void* module = dlopen(lib.c_str(), RTLD_NOW);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", lib.c_str());
        return 1;
    }
    // What is registered is the address of Mpeg4_Enc_Init, not the dlopen handle, and it is set
    // before the recorder is opened.
    klplay::CLoadDependLibrary::SetModuleHandle(dlsym(module, "Mpeg4_Enc_Init"));
    std::vector<uint8_t> yuv = ReadAll(in);
    // One I420 picture takes width * height * 3 / 2 bytes, 460800 for 640x480. The division below
    // counts whole pictures only, so a cut-off last one is left out.
    const size_t size = size_t(width) * size_t(height) * 3 / 2;
    const size_t count = yuv.size() / size;
    klplay::CRecorder rec;
    if (!rec.Open(6, out, nullptr)) {
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i) {
        klplay::SF_FRAME_INFO f{};
        f.nSize = sizeof f;
        f.nFrameType = 1;
        // Subtype 0 marks a key frame: pictures 0, 50, 100 and so on; the others get 1.
        f.nFrameSubType = i % 50 == 0 ? 0 : 1;
        f.nEncodeType = 4;
        // The payload is a single zero byte; the picture itself reaches the recorder as the second
        // argument of Write.
        static uint8_t byte = 0;
        f.pFrameData = f.pFrameBodyData = &byte;
        f.nFrameLen = f.nFrameBodyLen = 1;
        f.nFrameID = uint32_t(i + 1);
        f.nFrameRate = 25;
        f.nWidth = uint16_t(width);
        f.nHeight = uint16_t(height);
        klplay::SF_YUV_FRAME p{};
        p.pPlane[0] = yuv.data() + i * size;
        // The planes lie back to back in the file: for 640x480, U starts 307200 bytes after Y and
        // V another 76800 after U. With no padding, each stride equals its plane's width.
        p.pPlane[1] = p.pPlane[0] + width * height;
        p.pPlane[2] = p.pPlane[1] + width * height / 4;
        p.nStride[0] = p.nWidth[0] = width;
        p.nStride[1] = p.nStride[2] = p.nWidth[1] = p.nWidth[2] = width / 2;
        p.nHeight[0] = height;
        p.nHeight[1] = p.nHeight[2] = height / 2;
        rec.Write(&f, &p, nullptr);
    }
    rec.Close();
    const double s = Seconds(start, std::chrono::steady_clock::now());
    std::printf("%zu pictures in %.3f s: %.1f pictures/s\n", count, s, double(count) / s);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // This mode needs four values after the switch; the companion folder is optional and falls
    // back to the current directory.
    if (argc >= 6 && std::strcmp(argv[1], "--mpeg4") == 0) {
        return EncodePictures(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5], argc > 6 ? argv[6] : ".");
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <in.ts> <out> <record type>\n"
                             "       %s --mpeg4 <in.yuv> <width> <height> <out.mp4> [companion folder]\n",
                     argv[0], argv[0]);
        return 2;
    }
    return RecordStream(argv[1], argv[2], std::atoi(argv[3]));
}
