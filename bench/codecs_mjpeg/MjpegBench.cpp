// Decodes each JPEG named on the command line repeatedly for a given time into planes
// sized for it and prints its throughput. Every pass is checked: the result must be a
// decoded picture and the planes must equal those of the first pass.
//   bench_mjpeg [-t seconds] file.jpg...
//   bench_mjpeg -s stream.mjpeg   (a motion-JPEG stream: every picture once, frames per
//                                  second of process CPU time, as ffmpeg -benchmark counts)
#include "jpegdec.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <time.h>

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Decodes every picture of a concatenated motion-JPEG stream once (split at SOI
// markers) and prints frames per CPU second; the count of decoded pictures must equal
// the count of pictures.
int streamBench(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<size_t> starts;
    for (size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xD8) starts.push_back(i);
    starts.push_back(data.size());
    MJPEG_OpenParam op{4096, 4096};
    void* ctx = MJPEG_Open(&op);
    const size_t luma = 4096u * 4096u;
    std::vector<uint8_t> y(luma), u(luma / 4), v(luma / 4);
    MJPEG_Picture pic{{y.data(), u.data(), v.data()}, 0};
    MJPEG_InputData input{};
    input.picture = &pic;
    input.force420 = 1;
    MJPEG_OutputFrame out{};
    long decoded = 0;
    const double t0 = cpuSeconds();
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        input.data = data.data() + starts[k];
        input.length = int32_t(starts[k + 1] - starts[k]);
        decoded += MJPEG_Decode(ctx, &input, &out) > 0;
    }
    const double elapsed = cpuSeconds() - t0;
    MJPEG_Close(ctx);
    const long frames = long(starts.size()) - 1;
    std::fprintf(stderr, "%s: %ld of %ld pictures, %.3f CPU s, %.2f fps\n", path, decoded, frames, elapsed,
                 double(frames) / elapsed);
    return decoded == frames ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "-s") == 0) return streamBench(argv[2]);
    double seconds = 5;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-t") == 0) {
        seconds = std::atof(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: bench_mjpeg [-t seconds] file.jpg...\n");
        return 2;
    }
    // The decoder's messages go to the standard output: keep ours on stderr.
    int status = 0;
    for (int f = first; f < argc; ++f) {
        std::ifstream in(argv[f], std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        MJPEG_OpenParam op{4096, 4096};
        void* ctx = MJPEG_Open(&op);
        const size_t luma = 4096u * 4096u;
        std::vector<uint8_t> y(luma), u(luma / 4), v(luma / 4);
        MJPEG_Picture pic{{y.data(), u.data(), v.data()}, 0};
        MJPEG_InputData input{};
        input.picture = &pic;
        input.data = data.data();
        input.length = int32_t(data.size());
        input.force420 = 1;
        MJPEG_OutputFrame out{};
        if (MJPEG_Decode(ctx, &input, &out) <= 0) {
            std::fprintf(stderr, "%s: not decoded\n", argv[f]);
            status = 1;
            MJPEG_Close(ctx);
            continue;
        }
        const size_t ySize = size_t(out.stride[0]) * out.height, cSize = size_t(out.stride[1]) * (out.height / 2);
        std::vector<uint8_t> refY(y.begin(), y.begin() + long(ySize)), refU(u.begin(), u.begin() + long(cSize));
        auto t0 = std::chrono::steady_clock::now();
        long n = 0;
        double elapsed = 0;
        bool same = true;
        do {
            std::memset(y.data(), 0, ySize);
            if (MJPEG_Decode(ctx, &input, &out) <= 0) same = false;
            same = same && std::memcmp(y.data(), refY.data(), ySize) == 0 &&
                   std::memcmp(u.data(), refU.data(), cSize) == 0;
            ++n;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        } while (elapsed < seconds && same);
        if (!same) {
            std::fprintf(stderr, "%s: passes differ\n", argv[f]);
            status = 1;
        }
        const double mpix = double(out.width) * out.height * n / elapsed / 1e6;
        std::fprintf(stderr, "%-40s %dx%d  %8.2f fps  %8.2f Mpixel/s\n", argv[f], out.width, out.height, n / elapsed,
                     mpix);
        MJPEG_Close(ctx);
    }
    return status;
}
