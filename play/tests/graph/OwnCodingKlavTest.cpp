// Recordings in the suite's own codings in KLAV files, from the codecs' own test writers,
// opened as files: every picture equals the decoder's own output, the last one (which a
// decoder may hold until the end of the file) included.
// - SVAC 2.0 (codec byte 15), in the clear and with its slices protected by the national
//   algorithms (a security unit with each key picture, the slice payloads SM4-encrypted
//   by OpenSSL, the key wrapped with the port's key).
// - H.26L (codec byte 14), whose decoder hands each reference picture back one call late.
// - SVAC 1.0 (codec byte 11), whose decoder puts each picture out with the next one, and
//   motion JPEG (codec byte 5) made by ffmpeg: every picture is shown, the last one new.
#include "GraphTestSupport.h"
#include "H26lTestSupport.h"
#include "H26lWriter.h"
#include "InterTestUtil.h"
#include "Svac2StreamWriter.h"
#include "svac2/Svac2Dec.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace OwnCodingKlavTest_cpp {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 192;
constexpr int kHeight = 128;
constexpr int kPictures = 30;
constexpr int kGroup = 10;

Bytes Filled(size_t n, uint8_t seed)
{
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = uint8_t(seed * 29 + i * 11 + 5);
    }
    return v;
}

struct GmKeys {
    Bytes kek = Filled(16, 1);     // the port's key
    Bytes content = Filled(16, 2); // the pictures' key
    Bytes iv = Filled(16, 3);
    Bytes id = Filled(20, 4);
};

Bytes Sm4(const EVP_CIPHER* cipher, const Bytes& key, const uint8_t* iv, const Bytes& data)
{
    Bytes out(data.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0, tail = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &length, data.data(), int(data.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + length, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? size_t(length + tail) : 0);
    return out;
}

// The security parameter unit: SM4 data encryption, the key wrapped by one SM4 block, the
// wrapped key, key id and vector.
Bytes SecurityUnit(const GmKeys& k)
{
    svac2test::BitWriter w;
    w.put(1, 1); // parameters present
    w.put(0, 1);
    w.put(1, 4); // encryption type: SM4
    w.put(1, 1); // key present
    w.put(1, 1); // vector present
    w.put(1, 4); // key encryption type: SM4
    const Bytes wrapped = Sm4(EVP_sm4_ecb(), k.kek, nullptr, k.content);
    w.put(uint32_t(wrapped.size() - 1), 8);
    w.putBytes(wrapped);
    w.put(uint32_t(k.id.size() - 1), 8);
    w.putBytes(k.id);
    w.put(uint32_t(k.iv.size() - 1), 8);
    w.putBytes(k.iv);
    return svac2test::nalUnit(9, w.bytes());
}

// Picture p's units: the sequence header with each key picture, the picture header and the
// picture's data (random decisions, so blocks carry every kind of residual and motion).
std::vector<Bytes> PictureUnits(int p, std::mt19937& rng)
{
    svac2test::SpsFields sps;
    sps.width = kWidth;
    sps.height = kHeight;
    sps.num_ref_frames = 3;
    const bool key = p % kGroup == 0;
    std::vector<Bytes> units;
    if (key) {
        units.push_back(svac2test::nalUnit(7, svac2test::spsPayload(sps)));
    }
    svac2test::HeaderFields h = svac2test::groupHeader(p % kGroup);
    h.base_q_idx = 40 + int(rng() % 60);
    units.push_back(svac2test::nalUnit(8, svac2test::headerPayload(h, sps)));
    svac2test::BoolEncoder e;
    e.putBit(0);
    for (int i = 0; i < 6000; ++i) {
        e.put(int(rng() & 1), 1 + int(rng() % 255));
    }
    Bytes data = e.finish();
    data.push_back(0x80);
    units.push_back(svac2test::nalUnit(key ? 2 : 1, data));
    return units;
}

// A slice unit with its payload (all but the last byte) SM4-encrypted in output feedback,
// escaped again, and its encryption flag set.
Bytes EncryptSlice(const Bytes& unit, const GmKeys& k)
{
    // Unescape the payload after the 3-byte start code and the header.
    Bytes payload;
    int zeros = 0;
    for (size_t i = 4; i < unit.size(); ++i) {
        if (zeros >= 2 && unit[i] == 3) {
            zeros = 0;
            continue;
        }
        payload.push_back(unit[i]);
        zeros = unit[i] == 0 ? zeros + 1 : 0;
    }
    const Bytes span(payload.begin(), payload.end() - 1);
    Bytes cipher = Sm4(EVP_sm4_ofb(), k.content, k.iv.data(), span);
    cipher.push_back(payload.back());
    return svac2test::nalUnit(unit[3] >> 2, cipher, true);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

// One KLAV video frame of a codec (its KLAV byte) at 25 pictures a second, with the picture
// size.
Bytes KlavFrame(const Bytes& payload, bool key, uint32_t seq, uint8_t codec = 15, int width = kWidth,
                int height = kHeight)
{
    const Bytes items = {0x81, 0, codec, 25, 0x82, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                         uint8_t(height >> 8)};
    const uint32_t L = uint32_t(24 + items.size() + payload.size() + 8);
    Bytes f(24, 0);
    std::memcpy(f.data(), "KLAV", 4);
    f[4] = key ? 0xFD : 0xFC;
    f[6] = 1;
    Put32(&f[8], seq);
    Put32(&f[12], L);
    // 2024-01-02 03:04:05 plus a second every 25 pictures, packed.
    const uint32_t second = 5 + seq / 25;
    Put32(&f[16], second | (4u << 6) | (3u << 12) | (2u << 17) | (1u << 22) | (24u << 26));
    f[20] = uint8_t(seq * 40);
    f[21] = uint8_t((seq * 40) >> 8);
    f[22] = uint8_t(items.size());
    uint8_t sum = 0;
    for (int i = 0; i < 23; ++i) {
        sum = uint8_t(sum + f[size_t(i)]);
    }
    f[23] = sum;
    f.insert(f.end(), items.begin(), items.end());
    f.insert(f.end(), payload.begin(), payload.end());
    f.insert(f.end(), {'k', 'l', 'a', 'v', 0, 0, 0, 0});
    Put32(&f[L - 4], L);
    return f;
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// Plays the file to its end; the decode callback's picture hashes.
std::vector<std::string> PlayFile(const std::string& path, const GmKeys* keys)
{
    DecodeCollector d;
    int port = -1;
    EXPECT_EQ(PLAY_GetFreePort(&port), 1);
    d.port = port;
    if (keys != nullptr) {
        DECRYPT_PARAM p{};
        p.pKey = const_cast<uint8_t*>(keys->kek.data());
        p.nKeyLen = 16;
        p.pKey2 = const_cast<uint8_t*>(keys->id.data());
        p.nKey2Len = 20;
        EXPECT_EQ(PLAY_SetSecurityKeyEx(port, 4, &p, sizeof p), 1);
    }
    EXPECT_EQ(PLAY_SetDecCallBackEx(port, &DecodeCollector::OnDecoded, &d), 1);
    EXPECT_EQ(PLAY_SetFileEndCallBack(port, &DecodeCollector::OnFileEnd, &d), 1);
    EXPECT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    EXPECT_EQ(PLAY_Play(port, 0), 1);
    EXPECT_TRUE(WaitUntil([&] { return d.FileEnds() > 0; })) << d.Count() << " pictures";
    EXPECT_EQ(PLAY_Stop(port), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    PLAY_ReleasePort(port);
    return d.Hashes();
}

struct Recording {
    std::vector<std::vector<Bytes>> pictures; // the clear units of each picture
    std::string clear;
    std::string protectedPath;
};

const Recording& MakeRecordings()
{
    static const Recording r = [] {
        Recording out;
        std::mt19937 rng(7);
        const GmKeys keys;
        Bytes clear, prot;
        for (int p = 0; p < kPictures; ++p) {
            out.pictures.push_back(PictureUnits(p, rng));
            const bool key = p % kGroup == 0;
            Bytes a, b;
            if (key) {
                const Bytes s = SecurityUnit(keys);
                b.insert(b.end(), s.begin(), s.end());
            }
            for (const Bytes& u : out.pictures.back()) {
                a.insert(a.end(), u.begin(), u.end());
                const int type = (u[3] >> 2) & 15;
                const Bytes e = type == 1 || type == 2 ? EncryptSlice(u, keys) : u;
                b.insert(b.end(), e.begin(), e.end());
            }
            const Bytes fa = KlavFrame(a, key, uint32_t(p + 1)), fb = KlavFrame(b, key, uint32_t(p + 1));
            clear.insert(clear.end(), fa.begin(), fa.end());
            prot.insert(prot.end(), fb.begin(), fb.end());
        }
        out.clear = WorkDir() + "/svac2_clear.kav";
        out.protectedPath = WorkDir() + "/svac2_gm.kav";
        WriteFile(out.clear, clear);
        WriteFile(out.protectedPath, prot);
        return out;
    }();
    return r;
}

// The decoder's own output, each unit fed on its own, as I420 hashes.
std::vector<std::string> DecoderOwnHashes(const std::vector<std::vector<Bytes>>& pictures)
{
    std::vector<std::string> hashes;
    SVAC2_Init();
    const SVAC2_OpenParam open{0, 0, 0};
    void* d = SVAC2_Open(&open);
    if (d == nullptr) {
        return hashes;
    }
    SVAC2_ExtInfo ext{};
    auto take = [&] {
        SVAC2_OutputFrame f{};
        while (SVAC2_Get_OutputFrame(d, &f) == 0) {
            Bytes s;
            for (int p = 0; p < 3; ++p) {
                const int w = p == 0 ? f.width : (f.width + 1) / 2;
                const int h = p == 0 ? f.height : (f.height + 1) / 2;
                for (int y = 0; y < h; ++y) {
                    s.insert(s.end(), f.plane[p] + size_t(y) * f.stride[p], f.plane[p] + size_t(y) * f.stride[p] + w);
                }
            }
            hashes.push_back(Md5Hex(s.data(), s.size()));
            SVAC2_Release_OutputFrame(d, &f);
        }
    };
    for (const auto& units : pictures) {
        for (const Bytes& u : units) {
            const SVAC2_InputData in{u.data(), int32_t(u.size()), 3};
            SVAC2_Decode(d, &in, &ext);
            take();
        }
    }
    take();
    SVAC2_Close(d);
    return hashes;
}

TEST(Svac2KlavFile, EveryPictureEqualsTheDecodersOwnClearAndProtected)
{
    const Recording& r = MakeRecordings();
    const std::vector<std::string> expected = DecoderOwnHashes(r.pictures);
    ASSERT_EQ(expected.size(), size_t(kPictures)) << "the writer's stream did not decode as a whole";
    const GmKeys keys;
    EXPECT_EQ(PlayFile(r.clear, &keys), expected) << "clear";
    EXPECT_EQ(PlayFile(r.protectedPath, &keys), expected) << "protected";
}

TEST(H26lKlavFile, EveryPictureEqualsTheDecodersOwnTheLastIncluded)
{
    constexpr int W = 64, H = 48, MBS = (W / 16) * (H / 16), N = 12;
    h26lw::Header header;
    h26lt::Dec reference(W, H);
    std::vector<std::string> expected;
    auto keep = [&] {
        const h26lt::Planes p = reference.frame();
        Bytes i420 = p.y;
        i420.insert(i420.end(), p.u.begin(), p.u.end());
        i420.insert(i420.end(), p.v.begin(), p.v.end());
        expected.push_back(Md5Hex(i420.data(), i420.size()));
    };
    Bytes file;
    for (int i = 0; i < N; ++i) {
        const bool key = i % 6 == 0;
        const Bytes frame = h26lw::frame(header, h26lt::textured_picture(MBS, uint32_t(i + 3), !key));
        const Bytes k = KlavFrame(frame, key, uint32_t(i + 1), 14, W, H);
        file.insert(file.end(), k.begin(), k.end());
        Bytes copy = frame;
        ASSERT_EQ(reference.decode(copy, key ? 0 : 1), 2);
        if (reference.out.ready) {
            keep();
        }
    }
    ASSERT_EQ(reference.flush(), 2);
    keep();
    ASSERT_EQ(expected.size(), size_t(N));
    const std::string path = WorkDir() + "/h26l.kav";
    WriteFile(path, file);
    EXPECT_EQ(PlayFile(path, nullptr), expected);
}

// Pictures of one coding in KLAV frames: all shown, the last one none of the others.
void ExpectEveryPictureShown(const std::string& path, size_t count)
{
    const std::vector<std::string> shown = PlayFile(path, nullptr);
    ASSERT_EQ(shown.size(), count);
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
        EXPECT_NE(shown[i], shown.back()) << "picture " << i;
    }
}

TEST(Svac1KlavFile, EveryPictureIsShownTheLastIncluded)
{
    const svac_test::Config cfg{false, 0, 1};
    const svac_test::SpsValues sps = svac_test::make_sps(cfg);
    const svac_test::PpsValues pps = svac_test::make_pps(cfg);
    constexpr int N = 8;
    Bytes file;
    for (int i = 0; i < N; ++i) {
        Bytes au = i == 0 ? svac_test::headers(sps, pps) : Bytes();
        svac_test::append(au, svac_test::i_picture(sps, pps, 2 * i, unsigned(11 + i), i == 0));
        const Bytes k = KlavFrame(au, true, uint32_t(i + 1), 11, 64, 48);
        file.insert(file.end(), k.begin(), k.end());
    }
    const std::string path = WorkDir() + "/svac1.kav";
    WriteFile(path, file);
    ExpectEveryPictureShown(path, N);
}

TEST(MjpegKlavFile, EveryPictureIsShownTheLastIncluded)
{
    const std::string stream = MakeMedia("own_mjpeg.mjpeg", "-f lavfi -i testsrc=size=160x120:rate=25:duration=0.4 "
                                                            "-c:v mjpeg -q:v 3 -f mjpeg");
    ASSERT_FALSE(stream.empty());
    const Bytes bytes = ReadAll(stream);
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && bytes[i + 2] == 0xFF) {
            starts.push_back(i);
        }
    }
    ASSERT_EQ(starts.size(), 10u);
    starts.push_back(bytes.size());
    Bytes file;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        Bytes k = KlavFrame(Bytes(bytes.begin() + long(starts[i]), bytes.begin() + long(starts[i + 1])), true,
                            uint32_t(i + 1), 5, 160, 120);
        k[4] = 0xFB; // a picture that stands alone
        k[23] = 0;
        for (int j = 0; j < 23; ++j) {
            k[23] = uint8_t(k[23] + k[size_t(j)]);
        }
        file.insert(file.end(), k.begin(), k.end());
    }
    const std::string path = WorkDir() + "/mjpeg.kav";
    WriteFile(path, file);
    ExpectEveryPictureShown(path, starts.size() - 1);
}

// ---- signed SVAC 2.0 ----

// An SM2 key pair of OpenSSL's: the 64-byte public key (x then y) and DER signatures of
// SM3(Z || message) under the standard's default user identity.
class Sm2Signer {
public:
    Sm2Signer() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")) {}
    ~Sm2Signer() { EVP_PKEY_free(m_key); }
    Sm2Signer(const Sm2Signer&) = delete;
    Sm2Signer& operator=(const Sm2Signer&) = delete;

    Bytes PublicKey() const
    {
        uint8_t point[65] = {};
        size_t n = 0;
        EVP_PKEY_get_octet_string_param(m_key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &n);
        return n == 65 ? Bytes(point + 1, point + 65) : Bytes();
    }
    Bytes Sign(const Bytes& message) const
    {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(m_key, nullptr);
        Bytes sig(128);
        size_t n = sig.size();
        bool ok = md && pctx && EVP_PKEY_CTX_set1_id(pctx, kId, 16) > 0;
        if (ok) {
            EVP_MD_CTX_set_pkey_ctx(md, pctx);
            ok = EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, m_key) > 0 &&
                 EVP_DigestSign(md, sig.data(), &n, message.data(), message.size()) > 0;
        }
        EVP_MD_CTX_free(md);
        EVP_PKEY_CTX_free(pctx);
        sig.resize(ok ? n : 0);
        return sig;
    }
    // SM3(Z || data), Z from the curve's parameters, the public key and the identity.
    Bytes Sm3WithId(const Bytes& data) const
    {
        EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
        BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *gx = BN_new(), *gy = BN_new();
        EC_GROUP_get_curve(group, p, a, b, nullptr);
        EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx, gy, nullptr);
        Bytes z = {0, 128};
        z.insert(z.end(), kId, kId + 16);
        for (const BIGNUM* v : {a, b, gx, gy}) {
            Bytes part(32);
            BN_bn2binpad(v, part.data(), 32);
            z.insert(z.end(), part.begin(), part.end());
        }
        const Bytes pub = PublicKey();
        z.insert(z.end(), pub.begin(), pub.end());
        BN_free(p);
        BN_free(a);
        BN_free(b);
        BN_free(gx);
        BN_free(gy);
        EC_GROUP_free(group);
        Bytes zDigest = Sm3(z);
        zDigest.insert(zDigest.end(), data.begin(), data.end());
        return Sm3(zDigest);
    }

    static constexpr char kId[] = "0527841340120717";

private:
    static Bytes Sm3(const Bytes& data)
    {
        Bytes out(32);
        unsigned int n = 0;
        EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr);
        return out;
    }
    EVP_PKEY* m_key;
};

// A signed recording: the protected recording's units, each slice also signed, and an
// authentication unit after the slice of the last picture of each signed run (`run`
// pictures; the pictures after the last whole run are signed but never verified). The
// signature signs the run's parts chained in picture order: the first part's digest, then
// SM3 with identity of the chain value and each next part's digest. `wrongRun` (-1: none)
// gets a signature of other data.
struct SignedRecording {
    std::string path;
    Bytes publicKey;
};

SignedRecording MakeSignedRecording(const std::string& name, int run, int wrongRun, const Sm2Signer& signer)
{
    const Recording& clear = MakeRecordings();
    const GmKeys keys;
    Bytes file;
    Bytes chain; // the run's chain value so far, or its first part while that is all
    Bytes firstPart;
    int partsInRun = 0;
    for (int p = 0; p < kPictures; ++p) {
        const bool key = p % kGroup == 0;
        Bytes au;
        if (key) {
            const Bytes s = SecurityUnit(keys);
            au.insert(au.end(), s.begin(), s.end());
        }
        const bool endsRun = p % run == run - 1;
        Bytes sign;
        for (const Bytes& u : clear.pictures[size_t(p)]) {
            const int type = (u[3] >> 2) & 15;
            if (type != 1 && type != 2) {
                au.insert(au.end(), u.begin(), u.end());
                continue;
            }
            Bytes e = EncryptSlice(u, keys);
            e[3] |= 1; // signed
            au.insert(au.end(), e.begin(), e.end());
            // The signed part: the clear payload, unescaped, its last byte included.
            int zeros = 0;
            Bytes part;
            for (size_t i = 4; i < u.size(); ++i) {
                if (zeros >= 2 && u[i] == 3) {
                    zeros = 0;
                    continue;
                }
                part.push_back(u[i]);
                zeros = u[i] == 0 ? zeros + 1 : 0;
            }
            const Bytes digest = signer.Sm3WithId(part);
            if (partsInRun == 0) {
                chain = digest;
                firstPart = part;
            } else {
                Bytes joined = chain;
                joined.insert(joined.end(), digest.begin(), digest.end());
                sign = joined;
                chain = signer.Sm3WithId(joined);
            }
            ++partsInRun;
        }
        if (endsRun) {
            Bytes message = partsInRun == 1 ? firstPart : sign;
            if (p / run == wrongRun) {
                message.push_back(0x5A);
            }
            const Bytes signature = signer.Sign(message);
            Bytes payload = {0x00, uint8_t(signature.size() - 1)};
            payload.insert(payload.end(), signature.begin(), signature.end());
            const Bytes a = svac2test::nalUnit(10, payload);
            au.insert(au.end(), a.begin(), a.end());
            partsInRun = 0;
        }
        const Bytes f = KlavFrame(au, key, uint32_t(p + 1));
        file.insert(file.end(), f.begin(), f.end());
    }
    SignedRecording out;
    out.path = WorkDir() + "/" + name;
    out.publicKey = signer.PublicKey();
    WriteFile(out.path, file);
    return out;
}

// The port's key pair and the public key that checks the signatures.
int OpenSigned(const SignedRecording& r, DecodeCollector& d)
{
    int port = -1;
    EXPECT_EQ(PLAY_GetFreePort(&port), 1);
    d.port = port;
    GmKeys keys;
    Bytes pub = r.publicKey;
    DECRYPT_PARAM p{};
    p.pKey = keys.kek.data();
    p.nKeyLen = 16;
    p.pKey2 = keys.id.data();
    p.nKey2Len = 20;
    p.nFlag = 1;
    p.pBlock64 = pub.data();
    EXPECT_EQ(PLAY_SetSecurityKeyEx(port, 4, &p, sizeof p), 1);
    EXPECT_EQ(PLAY_SetDecCallBackEx(port, &DecodeCollector::OnDecoded, &d), 1);
    EXPECT_EQ(PLAY_SetFileEndCallBack(port, &DecodeCollector::OnFileEnd, &d), 1);
    EXPECT_EQ(PLAY_OpenFile(port, r.path.c_str()), 1);
    EXPECT_TRUE(WaitUntil([&] { return PLAY_GetFileTotalFrames(port) != 0xFFFFFFFFu; }));
    return port;
}

void Close(int port)
{
    EXPECT_EQ(PLAY_Stop(port), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    PLAY_ReleasePort(port);
}

struct SignedLayout {
    const char* name;
    int run;      // pictures a signature signs
    int wrongRun; // the run whose signature is wrong, -1 for none
    // Pictures refused for it (a run's last picture carries its authentication unit).
    std::vector<int> refused;
};

class SignedSvac2KlavFile : public ::testing::TestWithParam<SignedLayout> {
protected:
    void SetUp() override
    {
        static Sm2Signer signer;
        const SignedLayout& l = GetParam();
        recording = MakeSignedRecording(std::string("svac2_signed_") + l.name + ".kav", l.run, l.wrongRun, signer);
        reference = DecoderOwnHashes(MakeRecordings().pictures);
        ASSERT_EQ(reference.size(), size_t(kPictures));
    }
    // Picture `p`'s hash, or "" for a refused one.
    std::string Expected(int p) const
    {
        const std::vector<int>& refused = GetParam().refused;
        return std::find(refused.begin(), refused.end(), p) != refused.end() ? std::string() : reference[size_t(p)];
    }
    std::vector<std::string> ExpectedFrom(int first) const
    {
        std::vector<std::string> out;
        for (int p = first; p < kPictures; ++p) {
            if (!Expected(p).empty()) {
                out.push_back(Expected(p));
            }
        }
        return out;
    }

    SignedRecording recording;
    std::vector<std::string> reference;
};

TEST_P(SignedSvac2KlavFile, PlaysEveryPictureAndRefusesAWrongSignature)
{
    DecodeCollector d;
    const int port = OpenSigned(recording, d);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    EXPECT_TRUE(WaitUntil([&] { return d.FileEnds() > 0; }));
    Close(port);
    EXPECT_EQ(d.Hashes(), ExpectedFrom(0));
}

// Holds the reading thread in the decode callback of the `holdAt`-th picture (counted from
// 1) until released, so that a seek is asked for while the frames read so far end inside
// a signed run.
struct HeldCollector {
    static void OnDecoded(int port, uint8_t* buffer, int size, PLAY_FRAME_INFO* info, void* user, intptr_t id)
    {
        auto* self = static_cast<HeldCollector*>(user);
        DecodeCollector::OnDecoded(port, buffer, size, info, &self->pictures, id);
        if (self->pictures.Count() == self->holdAt) {
            self->held.store(true);
            WaitUntil([&] { return self->released.load(); }, 30);
        }
    }
    DecodeCollector pictures;
    size_t holdAt = 0;
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};
};

// Regression: read back after frames of another place, the signed parts of those frames
// stayed in the chain, and the first run verified after the seek failed: its last picture
// was refused although its signature is right. Plays the start up to picture 12 (inside a
// run), seeks to a key picture (at the start of a run, or inside one) and plays to the end.
TEST_P(SignedSvac2KlavFile, AfterASeekEveryPictureComes)
{
    for (int target : {20, 10}) {
        SCOPED_TRACE(target);
        HeldCollector c;
        c.holdAt = 13;
        const int port = OpenSigned(recording, c.pictures);
        ASSERT_EQ(PLAY_SetDecCallBackEx(port, &HeldCollector::OnDecoded, &c), 1);
        ASSERT_EQ(PLAY_Play(port, 0), 1);
        ASSERT_TRUE(WaitUntil([&] { return c.held.load(); }));
        ASSERT_EQ(PLAY_SetCurrentFrameNum(port, target), 1);
        c.released.store(true);
        EXPECT_TRUE(WaitUntil([&] { return c.pictures.FileEnds() > 0; }));
        Close(port);
        // The pictures from the target's last coming on.
        const std::vector<std::string> all = c.pictures.Hashes();
        const auto start = std::find(all.rbegin(), all.rend(), reference[size_t(target)]);
        ASSERT_NE(start, all.rend()) << "the target never came";
        EXPECT_EQ(std::vector<std::string>(start.base() - 1, all.end()), ExpectedFrom(target));
    }
}

// Backward play reads each group forward, from the last group to the first: every picture
// is decoded, but for the refused ones.
TEST_P(SignedSvac2KlavFile, BackwardPlayDecodesEveryPicture)
{
    DecodeCollector d;
    const int port = OpenSigned(recording, d);
    ASSERT_EQ(PLAY_Play(port, 0), 1);
    // Forward to the end: the file's last signed run may stay unfinished.
    ASSERT_TRUE(WaitUntil([&] { return d.FileEnds() > 0; }));
    ASSERT_EQ(PLAY_Pause(port, 1), 1);
    const size_t before = d.Count();
    ASSERT_EQ(PLAY_SetPlayDirection(port, 1), 1);
    ASSERT_EQ(PLAY_Pause(port, 0), 1);
    // Into the first group: its pictures are decoded before any of them is shown.
    const std::string first = reference[0];
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<std::string> h = d.Hashes();
        return std::find(h.begin() + long(std::min(before, h.size())), h.end(), first) != h.end() &&
               PLAY_GetCurrentFrameNum(port) < uint32_t(kGroup);
    }));
    Close(port);
    std::vector<std::string> after = d.Hashes();
    after.erase(after.begin(), after.begin() + long(before));
    std::vector<std::string> got = after;
    std::sort(got.begin(), got.end());
    got.erase(std::unique(got.begin(), got.end()), got.end());
    std::vector<std::string> expected = ExpectedFrom(0);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignedSvac2KlavFile,
    ::testing::Values(SignedLayout{"group_runs", kGroup, -1, {}},
                      SignedLayout{"group_runs_wrong_second", kGroup, 1, {2 * kGroup - 1}},
                      SignedLayout{"four_picture_runs", 4, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
}  // namespace OwnCodingKlavTest_cpp
} // namespace klplay::test
