// Turns a raw H.264 stream (Annex B) into an MP4 file through the flat API:
//   bench_framewrap_h264_mp4 <in.h264> <out.mp4>
// The input is read in pieces of 1 MiB, as a program reading a stream would; access units
// are cut at parameter sets, SEI, delimiters and first slices of a picture. Prints the
// number of frames and bytes handed to the packager.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "framewrap/FrameWrapAPI.h"

namespace {
void writeAt(FW_PACKET_INFO* info, void* user) {
    FILE* f = static_cast<FILE*>(user);
    if (fseeko(f, static_cast<off_t>(info->offset64), SEEK_SET) != 0 ||
        fwrite(info->data, 1, info->length, f) != info->length)
        info->length = 0;
}

constexpr size_t kPiece = 1 << 20;
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <in.h264> <out.mp4>\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        ::close(fd);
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
    // buf holds the access unit being gathered (from auStart) and the bytes read after it.
    std::vector<uint8_t> buf;
    size_t auStart = 0;
    size_t scanned = 0;  // start codes ending before this position were looked at
    bool hasSlice = false, key = false;
    long long frames = 0, bytes = 0;
    int failed = 0;
    auto emit = [&](size_t end) {
        f.frame_pointer = buf.data() + auStart;
        f.frame_size = static_cast<uint32_t>(end - auStart);
        f.frame_sub_type = key ? 0 : 1;
        if (FW_InputFrame(h, &f) == 0) {
            ++frames;
            bytes += static_cast<long long>(end - auStart);
        } else {
            ++failed;
        }
    };
    // Looks at every start code 00 00 01 whose 01 lies in [scanned, n - 2): the header byte
    // and the byte after it must be there. Skips three bytes wherever the byte is above 1.
    auto scan = [&](bool last) {
        const size_t n = buf.size();
        const size_t limit = last ? n : (n > 2 ? n - 2 : 0);
        size_t i = scanned < 2 ? 2 : scanned;
        const uint8_t* p = buf.data();
        while (i < limit) {
            if (p[i] > 1) {
                i += 3;
            } else if (p[i - 1]) {
                i += 2;
            } else if (p[i - 2] || p[i] != 1) {
                ++i;
            } else {
                // 00 00 01 ends at i; the header byte is at i + 1.
                if (i + 1 >= n) break;
                const size_t sc = (i >= 3 && p[i - 3] == 0) ? i - 3 : i - 2;
                const int type = p[i + 1] & 0x1F;
                const bool slice = type == 1 || type == 5;
                const bool first = slice && i + 2 < n && (p[i + 2] & 0x80);
                const bool prefix = type >= 6 && type <= 9;
                if (hasSlice && (prefix || first) && sc > auStart) {
                    emit(sc);
                    auStart = sc;  // the next unit begins at the start code
                    hasSlice = false;
                    key = false;
                }
                if (slice) {
                    hasSlice = true;
                    key = key || type == 5;
                }
                i += 3;
            }
        }
        scanned = i < buf.size() ? i : buf.size();
    };
    std::vector<uint8_t> piece(kPiece);
    for (;;) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0) {
            fprintf(stderr, "reading %s failed\n", argv[1]);
            ::close(fd);
            fclose(out);
            return 1;
        }
        if (got == 0) break;
        // Once per piece: the unit being gathered moves to the front.
        if (auStart > 0) {
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(auStart));
            scanned -= auStart;
            auStart = 0;
        }
        buf.insert(buf.end(), piece.begin(), piece.begin() + got);
        scan(false);
    }
    ::close(fd);
    scan(true);
    if (hasSlice && buf.size() > auStart) emit(buf.size());
    int rc = FW_CreateTailer(h, 0);
    FW_DestroyHandle(h);
    if (fclose(out) != 0 || rc != 0 || failed != 0) {
        fprintf(stderr, "writing %s failed (%d frames refused)\n", argv[2], failed);
        return 1;
    }
    printf("frames=%lld\nbytes=%lld\n", frames, bytes);
    return 0;
}
