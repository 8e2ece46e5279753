// KLAV recordings whose pictures are protected with the national algorithms: item 0xB6 in
// every video frame, the payload from byte 8 encrypted by OpenSSL's SM4 (output feedback),
// the content key wrapped with the port's key (SM4, one block). Played, seeked and stepped
// back with the port's key, the pictures equal ffmpeg's decode of the clear stream.
#include "GraphTestSupport.h"
#include "utils/ByteOrder.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>

using Tarvo::Utils::ReadLe32;
using Tarvo::Utils::WriteLe32;

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace GmRecordingTest_cpp {
namespace {

std::vector<uint8_t> Filled(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = uint8_t(seed * 31 + i * 7 + 1);
    }
    return v;
}

struct GmKeys {
    std::vector<uint8_t> kek = Filled(16, 1);      // the port's key
    std::vector<uint8_t> content = Filled(16, 2);  // the pictures' key
    std::vector<uint8_t> iv = Filled(16, 3);
    std::vector<uint8_t> id = Filled(20, 4);
};

std::vector<uint8_t> Sm4(const EVP_CIPHER* cipher, const std::vector<uint8_t>& key, const uint8_t* iv,
                         const uint8_t* data, size_t n)
{
    std::vector<uint8_t> out(n + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0, tail = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &length, data, int(n)) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + length, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? size_t(length + tail) : 0);
    return out;
}

void Put24(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}

// Item 0xB6: data algorithm 4 (SM4 output feedback), key algorithm 2 (SM4-wrapped key).
std::vector<uint8_t> ItemB6(const GmKeys& k, uint32_t offset, uint32_t length)
{
    std::vector<uint8_t> b(80, 0);
    b[0] = 0xB6;
    b[1] = 80;
    b[2] = 4;
    Put24(&b[3], offset);
    Put24(&b[6], length);
    std::copy(k.iv.begin(), k.iv.end(), b.begin() + 27);
    b[43] = 2;
    std::copy(k.id.begin(), k.id.end(), b.begin() + 44);
    const std::vector<uint8_t> wrapped = Sm4(EVP_sm4_ecb(), k.kek, nullptr, k.content.data(), 16);
    std::copy(wrapped.begin(), wrapped.end(), b.begin() + 64);
    return b;
}

// Every video frame of a clear KLAV recording with item 0xB6 appended to its extension
// area and its payload encrypted from byte 8; other frames as they are.
std::vector<uint8_t> ProtectWithSm4(const std::vector<uint8_t>& in, const GmKeys& k)
{
    std::vector<uint8_t> out;
    size_t o = 0;
    while (o + 32 <= in.size() && std::memcmp(&in[o], "KLAV", 4) == 0) {
        const uint8_t* f = &in[o];
        const uint32_t L = ReadLe32(f + 12);
        if (L < 32 || o + L > in.size()) {
            break;
        }
        const uint8_t code = f[4];
        const size_t E = f[22];
        const bool video = code == 0xFD || code == 0xFC || code == 0xFE || code == 0xFB;
        const size_t body = L - 24 - E - 8;
        if (!video || body <= 8 || E + 80 > 255) {
            out.insert(out.end(), f, f + L);
            o += L;
            continue;
        }
        const uint32_t span = uint32_t(body - 8);
        std::vector<uint8_t> frame(f, f + 24 + E);
        const std::vector<uint8_t> item = ItemB6(k, 8, span);
        frame.insert(frame.end(), item.begin(), item.end());
        const uint8_t* payload = f + 24 + E;
        frame.insert(frame.end(), payload, payload + 8);
        const std::vector<uint8_t> cipher = Sm4(EVP_sm4_ofb(), k.content, k.iv.data(), payload + 8, span);
        frame.insert(frame.end(), cipher.begin(), cipher.end());
        frame.insert(frame.end(), f + L - 8, f + L);
        const uint32_t newLength = uint32_t(frame.size());
        WriteLe32(&frame[12], newLength);
        frame[22] = uint8_t(E + 80);
        uint8_t sum = 0;
        for (int i = 0; i < 23; ++i) {
            sum = uint8_t(sum + frame[size_t(i)]);
        }
        frame[23] = sum;
        WriteLe32(&frame[newLength - 4], newLength);
        out.insert(out.end(), frame.begin(), frame.end());
        o += L;
    }
    return out;
}

std::string MakeGmRecording(const GmKeys& k)
{
    KlavPackOptions options;
    options.noCheck = true;
    const std::string clear = PackKlavRecording(WorkDir() + "/gm_clear.kav", options);
    if (clear.empty()) {
        return std::string();
    }
    const std::vector<uint8_t> protectedBytes = ProtectWithSm4(ReadAll(clear), k);
    if (protectedBytes.size() < ReadAll(clear).size()) {
        return std::string();
    }
    const std::string path = WorkDir() + "/gm_sm4.kav";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(protectedBytes.data()), long(protectedBytes.size()));
    return path;
}

// The port's key: key-encryption key and key id.
void SetPortKey(int port, GmKeys& k)
{
    DECRYPT_PARAM p{};
    p.pKey = k.kek.data();
    p.nKeyLen = 16;
    p.pKey2 = k.id.data();
    p.nKey2Len = 20;
    ASSERT_EQ(PLAY_SetSecurityKeyEx(port, 4, &p, sizeof p), 1);
}

class GmRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::string made;
        if (made.empty()) {
            made = MakeGmRecording(keys);
        }
        path = made;
        if (path.empty()) {
            GTEST_SKIP() << "recording not made";
        }
        reference = FfmpegFrameMd5(KlavSourceStream());
        ASSERT_EQ(reference.size(), 50u);
    }

    int IndexOf(const std::string& md5) const
    {
        auto it = std::find(reference.begin(), reference.end(), md5);
        return it == reference.end() ? -1 : int(it - reference.begin());
    }

    GmKeys keys;
    std::string path;
    std::vector<std::string> reference;
};

TEST_F(GmRecording, PlaysEveryPictureWithThePortsKeyAndNoneWithAnother)
{
    GmKeys wrong;
    wrong.kek[5] ^= 0x40;
    struct Case {
        const char* name;
        GmKeys* key;
        bool pictures;
    } cases[] = {{"port key", &keys, true}, {"other key", &wrong, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeCollector d;
        int port = -1;
        ASSERT_EQ(PLAY_GetFreePort(&port), 1);
        d.port = port;
        SetPortKey(port, *c.key);
        ASSERT_EQ(PLAY_SetDecCallBackEx(port, &DecodeCollector::OnDecoded, &d), 1);
        ASSERT_EQ(PLAY_SetFileEndCallBack(port, &DecodeCollector::OnFileEnd, &d), 1);
        ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
        ASSERT_EQ(PLAY_Play(port, 0), 1);
        EXPECT_TRUE(WaitUntil([&] { return d.FileEnds() > 0; })) << d.Count() << " pictures";
        EXPECT_EQ(PLAY_CloseFile(port), 1);
        if (c.pictures) {
            EXPECT_EQ(d.Hashes(), reference);
        } else {
            // Whatever the decoder makes of the undeciphered bytes, it is none of the pictures.
            for (const std::string& h : d.Hashes()) {
                EXPECT_EQ(IndexOf(h), -1);
            }
        }
    }
}

TEST_F(GmRecording, SeekedAndSteppedBackPicturesAreTheClearOnes)
{
    ShownPictures shown;
    int port = -1;
    ASSERT_EQ(PLAY_GetFreePort(&port), 1);
    // A failed assertion returns early: the port still playing into `shown` is closed first.
    struct CloseAtExit {
        int& port;
        ~CloseAtExit()
        {
            if (port >= 0) {
                PLAY_CloseFile(port);
            }
        }
    } closer{port};
    SetPortKey(port, keys);
    ASSERT_EQ(PLAY_SetDisplayCallBack(port, &ShownPictures::OnDisplay, &shown), 1);
    ASSERT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    ASSERT_TRUE(WaitUntil([&] { return PLAY_GetFileTotalFrames(port) != 0xFFFFFFFFu; }));
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    ASSERT_EQ(PLAY_Pause(port, 1), 1);
    // A seek into the middle of a group, then steps back across the group before it.
    ASSERT_EQ(PLAY_SetPlayPos(port, 33.0f / 50.0f), 1);
    EXPECT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 33; }, 10)) << IndexOf(shown.Last());
    for (int expected = 32; expected >= 27; --expected) {
        SCOPED_TRACE(expected);
        ASSERT_EQ(PLAY_OneByOneBack(port), 1);
        EXPECT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == expected; }, 5)) << IndexOf(shown.Last());
    }
    // Back to the start, forward one by one.
    ASSERT_EQ(PLAY_SetPlayPos(port, 0.0f), 1);
    EXPECT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == 0; }, 10)) << IndexOf(shown.Last());
    for (int expected = 1; expected <= 3; ++expected) {
        ASSERT_EQ(PLAY_OneByOne(port), 1);
        EXPECT_TRUE(WaitUntil([&] { return IndexOf(shown.Last()) == expected; }, 5)) << IndexOf(shown.Last());
    }
    {
        // Every picture shown is one of the clear stream's.
        std::lock_guard<std::mutex> guard(shown.lock);
        for (const std::string& h : shown.md5) {
            EXPECT_GE(IndexOf(h), 0);
        }
    }
    EXPECT_EQ(PLAY_CloseFile(std::exchange(port, -1)), 1);
}

} // namespace
}  // namespace GmRecordingTest_cpp
} // namespace klplay::test
