// One job of the parser as a whole process, for timing against a peer program:
//   fs_cut file <path> [--aes=<32 hex digits>]  indexes the file through the FS_ file
//                                               functions (AES key 1 when given)
//   fs_cut flat <path> [piece bytes]            cuts the file through the flat API
//                                               (FS_ParseData + FS_GetOneFrame), read with
//                                               read(2) in pieces (1 MiB by default)
//   fs_cut read <path> [piece bytes]            only reads the file in pieces (the floor)
//   fs_cut decrypt <path> --aes=<key> [piece bytes]
//                                               reads the file in pieces and decrypts each
//                                               piece's whole 16-byte blocks in place with the
//                                               OpenSSL calls the file layer makes (EVP,
//                                               AES-128-ECB, no padding): the floor of the
//                                               AES row
// Prints the frames, the damaged ones, their bytes and the video frames among them, and exits
// 1 when none was found.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "framesift/FrameSiftAPI.h"

using namespace Tarvo::FrameSift;

namespace {
struct Counts {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    long long frames = 0, damaged = 0, bytes = 0, video = 0;
};

int OnFrame(void*, FS_FRAME_INFO* frame, FS_INDEX_INFO*, int, void* user)
{
    auto* c = static_cast<Counts*>(user);
    if (!frame) {
        std::lock_guard<std::mutex> g(c->lock);
        c->done = true;
        c->changed.notify_all();
        return 0;
    }
    ++c->frames;
    c->damaged += frame->valid != 0;
    c->bytes += frame->framedatalen;
    c->video += frame->frametype == FS_FRAME_VIDEO;
    return 0;
}
int OnIndex(void*, FS_FILE_INFO*, void*) { return 0; }

bool ParseKey(const char* hex, unsigned char key[16])
{
    if (std::strlen(hex) != 32) return false;
    for (int i = 0; i < 16; ++i) {
        char two[3] = {hex[2 * i], hex[2 * i + 1], 0};
        char* end = nullptr;
        key[i] = static_cast<unsigned char>(std::strtoul(two, &end, 16));
        if (*end) return false;
    }
    return true;
}

int IndexFile(const char* path, const char* aes, Counts& c)
{
    const int h = FS_CreateFileHandle(0, path);
    if (h <= 0) return 1;
    if (aes) {
        unsigned char key[16];
        if (!ParseKey(aes, key)) return 2;
        FS_FileEncryptKey(h, 1, key, 16);
    }
    if (FS_FileParser(h, OnFrame, OnIndex, &c) != 0) return 1;
    std::unique_lock<std::mutex> g(c.lock);
    c.changed.wait(g, [&] { return c.done; });
    g.unlock();
    FS_Destroy(h);
    return 0;
}

int CutFlat(const char* path, size_t piece, bool parse, Counts& c)
{
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return 1;
    // Page-aligned, as dd's buffer is.
    void* buffer = nullptr;
    if (posix_memalign(&buffer, 4096, piece) != 0) return 1;
    const int h = parse ? FS_CreateFrameSift(1 << 20) : 0;
    FS_FRAME_INFO info;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, piece);
        if (n <= 0) break;
        c.bytes += parse ? 0 : n;
        if (!parse) continue;
        FS_ParseData(h, static_cast<unsigned char*>(buffer), static_cast<int>(n));
        while (FS_GetOneFrame(h, &info) == 0) {
            ++c.frames;
            c.damaged += info.valid != 0;
            c.bytes += info.framedatalen;
            c.video += info.frametype == FS_FRAME_VIDEO;
        }
    }
    if (parse) FS_Destroy(h);
    ::close(fd);
    std::free(buffer);
    return 0;
}
int DecryptPieces(const char* path, const char* aes, size_t piece, Counts& c)
{
    unsigned char key[16];
    if (!aes || !ParseKey(aes, key)) return 2;
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return 1;
    void* buffer = nullptr;
    if (posix_memalign(&buffer, 4096, piece) != 0) return 1;
    auto* bytes = static_cast<unsigned char*>(buffer);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int r = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, piece);
        if (n <= 0) break;
        const int whole = static_cast<int>(n) & ~15;
        int out = 0;
        if (whole > 0 && EVP_DecryptUpdate(ctx, bytes, &out, bytes, whole) != 1) {
            r = 1;
            break;
        }
        c.bytes += n;
        c.frames += bytes[0] == 0x5A; // keeps the decrypted bytes live
    }
    EVP_CIPHER_CTX_free(ctx);
    ::close(fd);
    std::free(buffer);
    return r;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s file|flat|read|decrypt <path> [--aes=<hex key>] [piece bytes]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    Counts c;
    int r = 2;
    if (mode == "file") {
        const char* aes = argc > 3 && !std::strncmp(argv[3], "--aes=", 6) ? argv[3] + 6 : nullptr;
        r = IndexFile(argv[2], aes, c);
    } else if (mode == "flat" || mode == "read") {
        const long long piece = argc > 3 ? std::atoll(argv[3]) : (1 << 20);
        if (piece <= 0) return 2;
        r = CutFlat(argv[2], static_cast<size_t>(piece), mode == "flat", c);
    } else if (mode == "decrypt") {
        const char* aes = argc > 3 && !std::strncmp(argv[3], "--aes=", 6) ? argv[3] + 6 : nullptr;
        const long long piece = argc > 4 ? std::atoll(argv[4]) : (1 << 20);
        if (piece <= 0) return 2;
        r = DecryptPieces(argv[2], aes, static_cast<size_t>(piece), c);
    }
    if (r != 0) return r;
    std::printf("frames %lld damaged %lld bytes %lld video %lld\n", c.frames, c.damaged, c.bytes, c.video);
    return c.frames > 0 || mode == "read" || mode == "decrypt" ? 0 : 1;
}
