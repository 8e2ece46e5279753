// The frames cut from one generated KLAV file (plain, with the CRC-32 check item, with AES)
// through the flat API in pieces of several sizes, through the file layer's callbacks and
// through read-back by index, hashed with MD5 and held against the digests this code gave
// when they were recorded: a change in how the file is read must not change one byte of what
// is handed out. Frames of up to 3 MiB, bytes between frames and a damaged frame make the
// reads cross frames at every block size.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "KlavFixture.h"
#include "TestSupport.h"
#include "framesift/FrameSiftAPI.h"

// This file's own names, apart from the other test sources built with it.
namespace KlavCutGoldenTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

enum Mode { kPlain, kCrc, kAes };

// AES-128-ECB over the whole blocks of `b` in place, by OpenSSL (the tail stays plain).
void EncryptBlocks(Bytes& b)
{
    const int n = static_cast<int>(b.size() / 16 * 16);
    if (n == 0) return;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    ASSERT_TRUE(c);
    int out = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, kKey, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(c, 0);
    ASSERT_EQ(EVP_EncryptUpdate(c, b.data(), &out, b.data(), n), 1);
    EVP_CIPHER_CTX_free(c);
}

// A recording of video (a key frame every 12), audio between the pictures, frame sizes from
// a fixed sequence up to 3 MiB, stray bytes after frame 40 and a frame with a wrong tail
// length at 70.
Bytes MakeFile(Mode mode)
{
    Bytes out;
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (uint32_t i = 0; i < 120; ++i) {
        const bool audio = i % 3 == 2;
        const bool key = !audio && i % 12 == 0;
        size_t size = audio ? 200 + next() % 700 : 1000 + next() % 60000;
        if (key) size = 200000 + next() % 400000;
        if (i == 24) size = 3 << 20;
        if (i == 60) size = (1 << 20) + 17;
        Bytes payload(size);
        for (auto& b : payload) b = static_cast<uint8_t>(next());
        KlavFrame f;
        f.code = audio ? 0xF0 : key ? 0xFD : 0xFC;
        f.seq = 1000 + i;
        f.packedTime = PackTime(2024, 5, 17, 10, 30, static_cast<int>(i / 25));
        f.timestamp = static_cast<uint16_t>(40 * i);
        if (audio) {
            f.items.push_back(Item83(1, 7, 1));
        } else {
            f.items.push_back(Item81(8, 25));
        }
        if (key) f.items.push_back(Item82(2, 1920, 1080));
        if (mode == kCrc) f.items.push_back(Item88(2, Crc32Ieee(payload)));
        if (mode == kAes) {
            f.items.push_back(Item89(0));
            EncryptBlocks(payload);
        }
        f.payload = payload;
        if (i == 70) f.tailLengthDelta = 3;
        const Bytes frame = WriteKlav(f);
        out.insert(out.end(), frame.begin(), frame.end());
        if (i == 40) {
            for (int k = 0; k < 37; ++k) out.push_back(static_cast<uint8_t>(next()));
        }
    }
    return out;
}

class Md5 {
public:
    Md5() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr); }
    ~Md5() { EVP_MD_CTX_free(m_ctx); }
    void Add(const void* p, size_t n)
    {
        if (n > 0) EVP_DigestUpdate(m_ctx, p, n);
    }
    std::string Hex()
    {
        uint8_t d[16];
        unsigned n = 0;
        EVP_DigestFinal_ex(m_ctx, d, &n);
        return fstest::Hex(d, n);
    }

private:
    EVP_MD_CTX* m_ctx;
};

// Everything a caller reads of a frame: the record (pointers left out), where the body
// begins in the frame and the bytes of both.
void AddFrame(Md5& md5, const FS_FRAME_INFO& frame)
{
    FS_FRAME_INFO copy;
    std::memcpy(static_cast<void*>(&copy), &frame, sizeof copy);
    copy.framedata = nullptr;
    copy.framebody = nullptr;
    md5.Add(&copy, sizeof copy);
    const int64_t bodyAt = frame.framebody && frame.framedata ? frame.framebody - frame.framedata : -1;
    md5.Add(&bodyAt, sizeof bodyAt);
    if (frame.framedata && frame.framedatalen > 0) md5.Add(frame.framedata, static_cast<size_t>(frame.framedatalen));
    if (frame.framebody && frame.framebodylen > 0) md5.Add(frame.framebody, static_cast<size_t>(frame.framebodylen));
}

std::string CutFlat(const Bytes& file, Mode mode, size_t piece, int* frames)
{
    const int h = FS_CreateFrameSift(1 << 20);
    EXPECT_GT(h, 0);
    if (mode == kAes) {
        EXPECT_EQ(FS_StreamEncryptKey(h, 1, kKey, 16), 0);
    }
    Md5 md5;
    *frames = 0;
    // The reserved fields of the caller's record are kept: it starts zeroed.
    FS_FRAME_INFO frame;
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
    // Each piece in a buffer of its own, freed once its frames are fetched.
    for (size_t at = 0; at < file.size(); at += piece) {
        const size_t n = std::min(piece, file.size() - at);
        Bytes buffer(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
        FS_ParseData(h, buffer.data(), static_cast<int>(n));
        while (FS_GetOneFrame(h, &frame) == 0) {
            AddFrame(md5, frame);
            ++*frames;
        }
    }
    FS_Destroy(h);
    return md5.Hex();
}

struct FileRun {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    int frames = 0;
    Md5 md5;
};

int OnFrame(void*, FS_FRAME_INFO* frame, FS_INDEX_INFO* index, int, void* user)
{
    auto* run = static_cast<FileRun*>(user);
    if (!frame) {
        std::lock_guard<std::mutex> g(run->lock);
        run->done = true;
        run->changed.notify_all();
        return 0;
    }
    AddFrame(run->md5, *frame);
    if (index) run->md5.Add(index, sizeof *index);
    ++run->frames;
    return 0;
}

int OnIndex(void*, FS_FILE_INFO* info, void* user)
{
    if (info) static_cast<FileRun*>(user)->md5.Add(info, sizeof *info);
    return 0;
}

// The file layer's frames and summary, then every frame read back by its index.
void CutFile(const std::string& path, Mode mode, std::string* indexed, std::string* readBack, int* frames,
             int* count)
{
    const int h = FS_CreateFileHandle(0, path.c_str());
    ASSERT_GT(h, 0);
    if (mode == kAes) {
        ASSERT_EQ(FS_FileEncryptKey(h, 1, kKey, 16), 0);
    }
    FileRun run;
    ASSERT_EQ(FS_FileParser(h, OnFrame, OnIndex, &run), 0);
    {
        std::unique_lock<std::mutex> g(run.lock);
        run.changed.wait(g, [&] { return run.done; });
    }
    *indexed = run.md5.Hex();
    *frames = run.frames;
    ASSERT_EQ(FS_GetIndexCount(h, -1, count), 0);
    Md5 md5;
    for (int i = 0; i < *count; ++i) {
        FS_INDEX_INFO entry;
        std::memset(static_cast<void*>(&entry), 0, sizeof entry);
        ASSERT_EQ(FS_GetOneIndex(h, i, &entry, 0), 0);
        FS_FRAME_INFO frame;
        std::memset(static_cast<void*>(&frame), 0, sizeof frame);
        ASSERT_EQ(FS_GetFrameByIndex(h, &entry, &frame), 0);
        md5.Add(&entry, sizeof entry);
        AddFrame(md5, frame);
    }
    *readBack = md5.Hex();
    FS_Destroy(h);
}

struct Golden {
    Mode mode;
    const char* name;
    int flatFrames, fileFrames, indexedFrames;
    const char* flat;
    const char* indexed;
    const char* readBack;
};

const Golden kGolden[] = {
    {kPlain, "plain", 160, 119, 119, "dfeec2b88d2c5a5ddfca340406bf9464", "a1c3a3f5894fae4f2a359da2ddc5ba20",
     "9d0cf81532cfae2b749592c567175db4"},
    {kCrc, "crc32", 160, 119, 119, "707d1adbd2e7afc6d246fe911d7c9fe4", "74f1800558400e89339d84f254e201a2",
     "f146f531fce107cb6ba5a392b799f1cd"},
    {kAes, "aes", 160, 119, 119, "cc381b25da895901166c7bbcbce71a60", "ab12cda49c39838a8f6d51986ec1ad3e",
     "733383b4f66775052d648cc472d4802e"},
};

TEST(KlavCutGolden, FramesOfEveryReadPathMatchTheRecordedDigests)
{
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(g.name);
        const Bytes file = MakeFile(g.mode);
        for (size_t piece : {size_t{1} << 20, size_t{65536}, size_t{4099}, file.size()}) {
            SCOPED_TRACE(piece);
            int frames = 0;
            EXPECT_EQ(CutFlat(file, g.mode, piece, &frames), g.flat);
            EXPECT_EQ(frames, g.flatFrames);
        }
        const std::string path = WorkDir() + "/golden_" + g.name + ".klav";
        WriteFile(path, file);
        std::string indexed, readBack;
        int frames = 0, count = 0;
        CutFile(path, g.mode, &indexed, &readBack, &frames, &count);
        EXPECT_EQ(frames, g.fileFrames);
        EXPECT_EQ(count, g.indexedFrames);
        EXPECT_EQ(indexed, g.indexed);
        EXPECT_EQ(readBack, g.readBack);
    }
}

} // namespace
}  // namespace KlavCutGoldenTest_cpp
