// Turns a raw H.264 stream (Annex B) into an MP4 file through the flat API:
//   bench_framewrap_h264_mp4 <in.h264> <out.mp4>
// Access units are cut at parameter sets, SEI, delimiters and first slices of a picture.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framewrap/FrameWrapAPI.h"

namespace {
void writeAt(FW_PACKET_INFO* info, void* user) {
    FILE* f = static_cast<FILE*>(user);
    if (fseeko(f, static_cast<off_t>(info->offset64), SEEK_SET) != 0 ||
        fwrite(info->data, 1, info->length, f) != info->length)
        info->length = 0;
}

// The input, mapped read-only.
struct Input {
    const uint8_t* p = nullptr;
    size_t n = 0;
    bool open(const char* path) {
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_size <= 0) {
            ::close(fd);
            return false;
        }
        n = static_cast<size_t>(st.st_size);
        void* m = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        ::close(fd);
        if (m == MAP_FAILED) return false;
        p = static_cast<const uint8_t*>(m);
        return true;
    }
    ~Input() {
        if (p) munmap(const_cast<uint8_t*>(p), n);
    }
    size_t size() const { return n; }
    const uint8_t* data() const { return p; }
    uint8_t operator[](size_t i) const { return p[i]; }
};
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <in.h264> <out.mp4>\n", argv[0]);
        return 2;
    }
    Input in;
    if (!in.open(argv[1])) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    FW_CREATE_PARAM cp{};
    cp.size = sizeof cp;
    cp.user = out;
    cp.data_callback = writeAt;
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_MP4, &cp);
    FW_HEADER_INFO hi{};
    FW_CreateHeader(h, &hi);

    FW_FRAME_INFO f{};
    f.size = sizeof f;
    f.frame_type = 1;
    f.encode_type = 4;
    f.frame_rate = 25;
    size_t auStart = 0;
    bool hasSlice = false, key = false;
    int frames = 0;
    auto emit = [&](size_t end) {
        f.frame_pointer = const_cast<uint8_t*>(in.data() + auStart);
        f.frame_size = static_cast<uint32_t>(end - auStart);
        f.frame_sub_type = key ? 0 : 1;
        if (FW_InputFrame(h, &f) == 0) ++frames;
    };
    const size_t n = in.size();
    for (size_t i = 0; i + 3 < n;) {
        const void* z = memchr(in.data() + i, 0, n - 3 - i);
        if (!z) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(z) - in.data());
        if (!(in[i + 1] == 0 && in[i + 2] == 1)) {
            ++i;
            continue;
        }
        size_t sc = (i > 0 && in[i - 1] == 0) ? i - 1 : i;
        uint8_t hdr = in[i + 3];
        int type = hdr & 0x1F;
        bool slice = type == 1 || type == 5;
        bool first = slice && i + 4 < n && (in[i + 4] & 0x80);
        bool prefix = type >= 6 && type <= 9;
        if (hasSlice && (prefix || first)) {
            emit(sc);
            auStart = sc;
            hasSlice = false;
            key = false;
        }
        if (slice) {
            hasSlice = true;
            key = key || type == 5;
        }
        i += 3;
    }
    if (hasSlice) emit(n);
    int rc = FW_CreateTailer(h, 0);
    FW_DestroyHandle(h);
    if (fclose(out) != 0 || rc != 0) {
        fprintf(stderr, "writing %s failed\n", argv[2]);
        return 1;
    }
    fprintf(stderr, "%d frames\n", frames);
    return 0;
}
