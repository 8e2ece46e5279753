// Keys of a port: the key functions' checks, the graph's key check value and AES step
// (checked against `openssl enc`), and KLAV recordings whose frames the packager encrypted,
// played through the PLAY_ functions and compared with ffmpeg's decode of the clear stream.
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "GraphTestSupport.h"
#include "PlayGraph/CPlayGraph.h"
#include "PlayGraph/CPlayGraphKeys.h"
#include "SF_Platform/SFLastError.h"
#include "framewrap/FrameWrapAPI.h"
#include "framewrap/KeyCheckTag.h"
#include "portmanager/CPortMgr.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace KeysTest_cpp {
namespace {

std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string RunText(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) {
        out.append(buffer, n);
    }
    pclose(p);
    return out;
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = uint8_t(seed + i * 7 + (i >> 3));
    }
    return v;
}

// openssl's AES in electronic code book without padding over whole blocks.
std::vector<uint8_t> OpensslEncrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain)
{
    const std::string dir = WorkDir();
    const std::string in = dir + "/keys_plain." + std::to_string(getpid());
    const std::string out = in + ".enc";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()), long(plain.size()));
    const std::string cipher = "aes-" + std::to_string(key.size() * 8) + "-ecb";
    RunText("openssl enc -" + cipher + " -nopad -K " + Hex(key) + " -in " + in + " -out " + out);
    std::vector<uint8_t> result = ReadAll(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return result;
}

// `openssl md5` of the key, as the graph keeps it (upper case).
std::string OpensslMd5Upper(const std::vector<uint8_t>& key)
{
    const std::string path = WorkDir() + "/keys_md5." + std::to_string(getpid());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(key.data()), long(key.size()));
    std::string text = RunText("openssl md5 -r " + path);
    std::remove(path.c_str());
    text = text.substr(0, 32);
    for (char& c : text) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// A frame whose body holds `plain` with [offset, offset + length) encrypted by openssl (whole
// blocks; a partial last block stays clear), carrying the key check of `checkKey`.
struct EncryptedFrame {
    std::vector<uint8_t> buffer;
    SF_FRAME_INFO info{};
};

EncryptedFrame MakeFrame(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain, uint16_t offset,
                         uint32_t length, const std::vector<uint8_t>* checkKey)
{
    EncryptedFrame f;
    f.buffer = plain;
    const size_t whole = length & ~15u;
    const std::vector<uint8_t> span(plain.begin() + offset, plain.begin() + offset + long(whole));
    const std::vector<uint8_t> cipher = OpensslEncrypt(key, span);
    std::copy(cipher.begin(), cipher.end(), f.buffer.begin() + offset);
    f.info.nFrameType = kFrameVideo;
    f.info.nEncryptType = 1;
    f.info.pFrameData = f.info.pFrameBodyData = f.buffer.data();
    f.info.nFrameLen = f.info.nFrameBodyLen = uint32_t(f.buffer.size());
    f.info.nEncryptOffset = offset;
    f.info.nEncryptLen = length;
    if (checkKey != nullptr) {
        f.info.nKeyCheckByte0 = 0x34;
        f.info.nKeyCheckByte1 = 0x12;
        f.info.nKeyCheckValue = Tarvo::KeyCheck::KeyCheckValue(OpensslMd5Upper(*checkKey).c_str(), 0x34, 0x12);
    }
    return f;
}

TEST(GraphKeys, KeyCheckTextIsTheUpperCaseMd5OfEachAesKey)
{
    for (size_t n : {16u, 24u, 32u}) {
        CPlayGraphKeys keys(0);
        const std::vector<uint8_t> key = Pattern(n, uint8_t(n));
        EXPECT_EQ(keys.KeyCheckText(), "");
        ASSERT_EQ(keys.SetAesKey(key.data(), int(n)), 1);
        EXPECT_TRUE(keys.HasAesKey());
        EXPECT_EQ(keys.KeyCheckText(), OpensslMd5Upper(key)) << n;
    }
    // Other lengths are for the sources only.
    CPlayGraphKeys keys(0);
    const std::vector<uint8_t> ten = Pattern(10, 1);
    EXPECT_EQ(keys.SetAesKey(ten.data(), 10), 1);
    EXPECT_FALSE(keys.HasAesKey());
    EXPECT_EQ(keys.KeyCheckText(), "");
}

TEST(GraphKeys, AesStepDecryptsWholeBlocksAsOpensslEncryptedThem)
{
    for (size_t n : {16u, 24u, 32u}) {
        const std::vector<uint8_t> key = Pattern(n, uint8_t(0x40 + n));
        const std::vector<uint8_t> plain = Pattern(200, 9);
        // 4 clear bytes, 2 whole blocks and 5 bytes of a third that stay as they are.
        EncryptedFrame f = MakeFrame(key, plain, 4, 37, &key);
        ASSERT_NE(f.buffer, plain);
        CPlayGraphKeys keys(0);
        ASSERT_EQ(keys.SetAesKey(key.data(), int(n)), 1);
        EXPECT_EQ(keys.DecryptAes(&f.info), 1) << n;
        EXPECT_EQ(f.buffer, plain) << n;
    }
}

TEST(GraphKeys, AesStepRefusals)
{
    const std::vector<uint8_t> key = Pattern(16, 3);
    const std::vector<uint8_t> wrong = Pattern(16, 4);
    const std::vector<uint8_t> plain = Pattern(96, 5);
    struct Case {
        const char* name;
        bool setKey;
        const std::vector<uint8_t>* useKey;  // the key the graph holds
        const std::vector<uint8_t>* checkKey; // the key the check value was made with
        uint32_t frameValid;
        uint8_t encryptType;
        uint32_t spanLength;
        int result;
        bool clear; // the body comes out as the plain text
    };
    const Case cases[] = {
        {"right key", true, &key, &key, 0, 1, 64, 1, true},
        {"no check value decrypts with any key", true, &key, nullptr, 0, 1, 64, 1, true},
        {"wrong key fails the check", true, &wrong, &key, 0, 1, 64, -2, false},
        {"no key", false, nullptr, &key, 0, 1, 64, -1, false},
        {"span past the body", true, &key, &key, 0, 1, 200, -1, false},
        {"damaged frame passes as it is", true, &key, &key, 4, 1, 64, 0, false},
        {"not an AES frame", true, &key, &key, 0, 0, 64, 0, false},
    };
    for (const Case& c : cases) {
        EncryptedFrame f = MakeFrame(key, plain, 16, 64, c.checkKey);
        const std::vector<uint8_t> before = f.buffer;
        f.info.nFrameValid = c.frameValid;
        f.info.nEncryptType = c.encryptType;
        f.info.nEncryptLen = c.spanLength;
        CPlayGraphKeys keys(0);
        if (c.setKey) {
            ASSERT_EQ(keys.SetAesKey(c.useKey->data(), 16), 1);
        }
        EXPECT_EQ(keys.DecryptAes(&f.info), c.result) << c.name;
        EXPECT_EQ(f.buffer, c.clear ? plain : before) << c.name;
    }
}

TEST(GraphKeys, ARefusedKeyKeepsThePreviousOne)
{
    const std::vector<uint8_t> key = Pattern(32, 7);
    CPlayGraphKeys keys(0);
    ASSERT_EQ(keys.SetAesKey(key.data(), 32), 1);
    const std::string before = keys.KeyCheckText();
    const std::vector<uint8_t> odd = Pattern(20, 1);
    EXPECT_EQ(keys.SetAesKey(odd.data(), 20), 1);
    EXPECT_EQ(keys.SetAesKey(nullptr, 16), 1);
    EXPECT_EQ(keys.KeyCheckText(), before);
    EXPECT_TRUE(keys.HasAesKey());
}

// ---- the PLAY_ functions ----

class KeyFunctions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(PLAY_GetFreePort(&port), 1);
        ASSERT_EQ(PLAY_OpenStream(port, nullptr, 0, 1 << 20), 1);
        graph = g_PortMgr.GetPlayGraph(port);
        ASSERT_NE(graph, nullptr);
    }
    void TearDown() override
    {
        PLAY_CloseStream(port);
        PLAY_ReleasePort(port);
    }
    int port = -1;
    CPlayGraph* graph = nullptr;
};

TEST_F(KeyFunctions, SetSecurityKey)
{
    const std::vector<uint8_t> key = Pattern(24, 11);
    SFSetLastError(kErrorNone);
    EXPECT_EQ(PLAY_SetSecurityKey(port, nullptr, 16), 0);
    EXPECT_EQ(SFGetLastError(), kErrorParameter);
    EXPECT_EQ(PLAY_SetSecurityKey(port, reinterpret_cast<const char*>(key.data()), 0), 0);
    EXPECT_EQ(SFGetLastError(), kErrorParameter);
    EXPECT_EQ(PLAY_SetSecurityKey(600, reinterpret_cast<const char*>(key.data()), 16), 0);
    EXPECT_EQ(SFGetLastError(), kErrorPortRange);
    EXPECT_EQ(PLAY_SetSecurityKey(port, reinterpret_cast<const char*>(key.data()), 10), 1);
    EXPECT_FALSE(graph->Keys()->HasAesKey());
    EXPECT_EQ(PLAY_SetSecurityKey(port, reinterpret_cast<const char*>(key.data()), 24), 1);
    EXPECT_EQ(graph->Keys()->KeyCheckText(), OpensslMd5Upper(key));
}

TEST_F(KeyFunctions, SetSecurityKeyExTypes)
{
    const std::vector<uint8_t> key = Pattern(16, 21);
    std::vector<uint8_t> vector16 = Pattern(16, 22);
    std::vector<uint8_t> longBytes = Pattern(40, 23);
    struct Case {
        const char* name;
        int type;
        uint8_t* key;
        uint32_t keyLength;
        uint8_t* second;
        uint32_t secondLength;
        uint32_t recordLength;
        int result;
        int code; // -1: not looked at
        bool aesKey;
    };
    uint8_t* k = const_cast<uint8_t*>(key.data());
    const Case cases[] = {
        {"type 1 sets the graph's key", 1, k, 16, nullptr, 0, 44, 1, -1, true},
        {"type 1 without key", 1, nullptr, 0, nullptr, 0, 44, 0, kErrorParameter, false},
        {"type 2 is for the sources", 2, k, 16, vector16.data(), 16, 44, 1, -1, false},
        {"type 2 vector over 16", 2, k, 16, longBytes.data(), 17, 44, 0, kErrorParameter, false},
        {"type 2 key over 32", 2, longBytes.data(), 33, vector16.data(), 16, 44, 0, kErrorParameter, false},
        {"type 2 without key", 2, nullptr, 0, vector16.data(), 16, 44, 0, kErrorParameter, false},
        {"type 3", 3, k, 16, vector16.data(), 16, 44, 1, -1, false},
        {"type 3 of 40 bytes", 3, k, 16, vector16.data(), 16, 40, 0, kErrorParameter, false},
        {"type 7", 7, k, 16, vector16.data(), 16, 44, 1, -1, false},
        {"type 8", 8, k, 16, nullptr, 0, 44, 0, kErrorNotSupported, false},
        {"type 0", 0, k, 16, nullptr, 0, 44, 0, kErrorNotSupported, false},
    };
    for (const Case& c : cases) {
        // A fresh port each time: the graph's key is not carried over.
        PLAY_CloseStream(port);
        ASSERT_EQ(PLAY_OpenStream(port, nullptr, 0, 1 << 20), 1);
        graph = g_PortMgr.GetPlayGraph(port);
        DECRYPT_PARAM p{};
        p.pKey = c.key;
        p.nKeyLen = c.keyLength;
        p.pKey2 = c.second;
        p.nKey2Len = c.secondLength;
        SFSetLastError(kErrorNone);
        EXPECT_EQ(PLAY_SetSecurityKeyEx(port, c.type, &p, c.recordLength), c.result) << c.name;
        if (c.code >= 0) {
            EXPECT_EQ(SFGetLastError(), c.code) << c.name;
        }
        EXPECT_EQ(graph->Keys()->HasAesKey(), c.aesKey) << c.name;
    }
    SFSetLastError(kErrorNone);
    EXPECT_EQ(PLAY_SetSecurityKeyEx(port, 1, nullptr, 44), 0);
    EXPECT_EQ(SFGetLastError(), kErrorNone);
}

TEST_F(KeyFunctions, SetDecodeKeyRefusalsAreNotSuccess)
{
    const uint8_t key[4] = {1, 2, 3, 4};
    SFSetLastError(kErrorNone);
    EXPECT_EQ(PLAY_SetDecodeKey(port, nullptr, 4), 0);
    EXPECT_EQ(SFGetLastError(), kErrorParameter);
    EXPECT_EQ(PLAY_SetDecodeKey(port, key, 0), 0);
    EXPECT_EQ(SFGetLastError(), kErrorParameter);
    EXPECT_EQ(PLAY_SetDecodeKey(port, key, 4), 1);
    // The same key again is not kept a second time.
    EXPECT_EQ(PLAY_SetDecodeKey(port, key, 4), 0);
    EXPECT_EQ(SFGetLastError(), kErrorFailed);
}

TEST_F(KeyFunctions, InitThirdPartyLibraryChecksThePort)
{
    SFSetLastError(kErrorNone);
    EXPECT_EQ(PLAY_InitThirdPartyLibrary(600, "127.0.0.1", 9000, "00:11:22:33:44:55"), 0);
    EXPECT_EQ(SFGetLastError(), kErrorPortRange);
}

// ---- encrypted recordings ----

// The KLAV recording of the graph tests, with every video frame encrypted by the packager
// from byte 8 to the end, and the key check.
std::string EncryptedKlav(const std::vector<uint8_t>& key)
{
    KlavPackOptions options;
    options.aesKey = key;
    return PackKlavRecording(WorkDir() + "/keys_aes" + std::to_string(key.size() * 8) + ".kav", options);
}

struct SignCollector {
    static void OnSign(int /*port*/, int frame, int result, void* user)
    {
        auto* self = static_cast<SignCollector*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->results[frame] = result;
        ++self->calls;
    }
    std::mutex lock;
    std::map<int, int> results;
    int calls = 0;
};

struct PlayResult {
    std::vector<std::string> hashes;
    std::map<int, int> signs;
    int signCalls = 0;
};

// Plays the file to its end; `key` null plays without a key. With `indexFirst` the index
// is complete before the callbacks and the key are set.
PlayResult PlayWithKey(const std::string& path, const std::vector<uint8_t>* key, bool indexFirst = false)
{
    PlayResult r;
    DecodeCollector c;
    SignCollector s;
    int port = -1;
    EXPECT_EQ(PLAY_GetFreePort(&port), 1);
    c.port = port;
    if (indexFirst) {
        EXPECT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
        EXPECT_TRUE(WaitUntil([&] { return PLAY_GetFileTotalFrames(port) != 0xFFFFFFFFu; }));
        EXPECT_EQ(PLAY_SetDigitalSignCallBack(port, &SignCollector::OnSign, &s), 1);
    }
    EXPECT_EQ(PLAY_SetDecCallBackEx(port, &DecodeCollector::OnDecoded, &c), 1);
    EXPECT_EQ(PLAY_SetFileEndCallBack(port, &DecodeCollector::OnFileEnd, &c), 1);
    if (!indexFirst) {
        EXPECT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
        EXPECT_EQ(PLAY_SetDigitalSignCallBack(port, &SignCollector::OnSign, &s), 1);
    }
    if (key != nullptr) {
        EXPECT_EQ(PLAY_SetSecurityKey(port, reinterpret_cast<const char*>(key->data()), uint32_t(key->size())), 1);
    }
    EXPECT_EQ(PLAY_Play(port, 0), 1);
    EXPECT_TRUE(WaitUntil([&] { return c.FileEnds() > 0; })) << c.Count() << " pictures";
    EXPECT_EQ(PLAY_Stop(port), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    PLAY_ReleasePort(port);
    r.hashes = c.Hashes();
    std::lock_guard<std::mutex> guard(s.lock);
    r.signs = s.results;
    r.signCalls = s.calls;
    return r;
}

class EncryptedRecording : public ::testing::TestWithParam<int> {};

TEST_P(EncryptedRecording, RightKeyShowsTheClearPicturesOthersNone)
{
    const std::vector<uint8_t> key = Pattern(size_t(GetParam()), uint8_t(GetParam()));
    const std::string path = EncryptedKlav(key);
    if (path.empty()) {
        GTEST_SKIP() << "recording not made";
    }
    const std::vector<std::string> expected = FfmpegFrameMd5(KlavSourceStream());
    ASSERT_EQ(expected.size(), 50u);

    const PlayResult right = PlayWithKey(path, &key);
    EXPECT_EQ(right.hashes, expected);
    EXPECT_EQ(right.signCalls, 0);

    const std::vector<uint8_t> wrong = Pattern(key.size(), uint8_t(GetParam() + 1));
    for (const std::vector<uint8_t>* k : {static_cast<const std::vector<uint8_t>*>(nullptr), &wrong}) {
        const PlayResult none = PlayWithKey(path, k);
        EXPECT_TRUE(none.hashes.empty()) << (k ? "wrong key" : "no key");
        // Every frame (numbered from 1) is reported undecryptable.
        EXPECT_EQ(none.signs.size(), 50u) << (k ? "wrong key" : "no key");
        for (const auto& [frame, result] : none.signs) {
            EXPECT_EQ(result, 0) << frame;
        }
        if (!none.signs.empty()) {
            EXPECT_EQ(none.signs.begin()->first, 1);
            EXPECT_EQ(none.signs.rbegin()->first, 50);
        }
    }
}

// Four seconds with a key frame every 25 pictures: the encrypted recording plays every
// picture with the right key, as the same stream packed in the clear does.
TEST(EncryptedRecordingGroups, EveryPictureOfLongGroupsPlaysWithTheRightKey)
{
    KlavPackOptions clear;
    clear.stream = KlavSourceStream(4, 25);
    ASSERT_FALSE(clear.stream.empty());
    const std::vector<std::string> expected = FfmpegFrameMd5(clear.stream);
    ASSERT_EQ(expected.size(), 100u);
    const std::vector<uint8_t> key = Pattern(16, 3);
    KlavPackOptions encrypted = clear;
    encrypted.aesKey = key;
    const std::string clearPath = PackKlavRecording(WorkDir() + "/keys_clear_4s.kav", clear);
    const std::string encryptedPath = PackKlavRecording(WorkDir() + "/keys_aes128_4s.kav", encrypted);
    if (clearPath.empty() || encryptedPath.empty()) {
        GTEST_SKIP() << "recording not made";
    }
    EXPECT_EQ(PlayWithKey(clearPath, nullptr).hashes, expected);
    const PlayResult right = PlayWithKey(encryptedPath, &key);
    EXPECT_EQ(right.hashes, expected);
    EXPECT_EQ(right.signCalls, 0);
}

// A CIF recording with a key frame every 25 pictures and no access unit delimiters, packed
// picture by picture with a 16-byte AES key: every picture plays with the key, equal to
// ffmpeg's decode of the elementary stream.
TEST(EncryptedRecordingCif, EveryPictureOfTheStreamPlaysWithTheKey)
{
    KlavPackOptions options;
    options.stream = MakeMedia("keys_cif_g25.h264", "-f lavfi -i testsrc=s=352x288:r=25:d=4 -c:v libx264 "
                                                    "-pix_fmt yuv420p -g 25 -bf 0 -f h264");
    ASSERT_FALSE(options.stream.empty());
    options.width = 352;
    options.height = 288;
    options.encryptFrom = 0;
    options.aesKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::vector<std::string> expected = FfmpegFrameMd5(options.stream);
    ASSERT_EQ(expected.size(), 100u);
    const std::string path = PackKlavRecording(WorkDir() + "/keys_cif_aes128.kav", options);
    ASSERT_FALSE(path.empty());
    const PlayResult right = PlayWithKey(path, &options.aesKey, true);
    EXPECT_EQ(right.hashes, expected);
    EXPECT_EQ(right.signCalls, 0);
}

// The same CIF stream packed by a caller that numbers its pictures from 0, in the clear and
// with the 16-byte AES key: every picture plays, equal to ffmpeg's decode. (The packager once
// wrote two pictures numbered 1; the second was refused as out of sequence and the pictures
// after it up to the next key frame were lost.)
class CifNumberedFromZero : public ::testing::TestWithParam<bool> {};

TEST_P(CifNumberedFromZero, EveryPicturePlays)
{
    const bool encrypted = GetParam();
    KlavPackOptions options;
    options.stream = MakeMedia("keys_cif_g25.h264", "-f lavfi -i testsrc=s=352x288:r=25:d=4 -c:v libx264 "
                                                    "-pix_fmt yuv420p -g 25 -bf 0 -f h264");
    ASSERT_FALSE(options.stream.empty());
    options.width = 352;
    options.height = 288;
    options.reuse = false;
    options.editPicture = [](size_t index, FW_FRAME_INFO& frame) { frame.frame_seq = uint32_t(index); };
    if (encrypted) {
        options.encryptFrom = 0;
        options.aesKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                          0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    }
    const std::vector<std::string> expected = FfmpegFrameMd5(options.stream);
    ASSERT_EQ(expected.size(), 100u);
    const std::string path =
        PackKlavRecording(WorkDir() + (encrypted ? "/keys_cif_from0_aes128.kav" : "/keys_cif_from0_clear.kav"), options);
    ASSERT_FALSE(path.empty());
    const PlayResult played = PlayWithKey(path, encrypted ? &options.aesKey : nullptr, true);
    EXPECT_EQ(played.hashes.size(), expected.size());
    EXPECT_EQ(played.hashes, expected);
    EXPECT_EQ(played.signCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(Recordings, CifNumberedFromZero, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "aes128" : "clear"; });

INSTANTIATE_TEST_SUITE_P(KeyBits, EncryptedRecording, ::testing::Values(16, 24, 32),
                         [](const auto& info) { return "aes" + std::to_string(info.param * 8); });

} // namespace
}  // namespace KeysTest_cpp
} // namespace klplay::test
