// Encrypted P and B pictures: slice payloads encrypted by the openssl tool with the
// stream's key decode to the pictures of the clear stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "MacroblockTestUtil.h"
#include "SvacInterWriter.h"

// This file's own names, apart from the other test sources built with it.
namespace InterEncryptedTest_cpp {
using namespace svac_test;
namespace {

const std::vector<uint8_t> kKey = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

std::string to_hex(const std::vector<uint8_t>& b)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

// AES-128-ECB without padding through the openssl tool; empty on failure.
std::vector<uint8_t> openssl_aes(const std::vector<uint8_t>& in)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(SVAC_TEST_WORK) / "openssl_inter";
    fs::create_directories(dir);
    const fs::path src = dir / "in.bin", dst = dir / "out.bin";
    {
        std::ofstream f(src, std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
    }
    fs::remove(dst);
    const std::string cmd = "openssl enc -e -nopad -aes-128-ecb -K " + to_hex(kKey) + " -in '" + src.string() +
                            "' -out '" + dst.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::ifstream f(dst, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

struct Unit {
    int nal_type;
    std::vector<uint8_t> payload; // slice header and data with the stop bit
};

// I0 P3 B1 B2 P6 in decoding order: textured intra macroblocks, then P and B pictures
// mixing skipped blocks, every 16x16 B direction and moving vectors, with residuals.
std::vector<Unit> picture_units(const SpsValues& sps, const PpsValues& pps, unsigned seed)
{
    std::mt19937 rng(seed);
    auto rnd = [&](int n) { return int(rng() % unsigned(n)); };
    const int n = sps.mb_width * sps.mb_height;
    std::vector<Unit> units;
    {
        std::vector<IntraMb> mbs(size_t(n), IntraMb{});
        for (IntraMb& m : mbs) {
            m.type = 1;
            m.cbp = 15 | 0x30;
            for (auto& b : m.luma)
                b = {{1, 3 + rnd(30)}, {1 + rnd(3), rnd(2) ? 2 : -2}};
            for (auto& b : m.chroma)
                b = {{1, rnd(2) ? 5 : -5}};
        }
        SliceHeaderValues sh;
        BitWriter bw;
        write_slice_header(bw, sh, sps, pps, 2);
        SliceDataWriter sw(sps.mb_width, sps.chroma_format_idc, pps.arithmetic);
        for (size_t i = 0; i < mbs.size(); ++i)
            sw.intra(bw, mbs[i], i + 1 == mbs.size());
        units.push_back({2, sw.payload(bw)});
    }
    const std::pair<int, int> order[] = {{3, 2}, {1, 3}, {2, 3}, {6, 2}}; // distance, kind
    for (const auto& [pd, kind] : order) {
        SliceHeaderValues sh;
        sh.picture_distance = pd;
        sh.slice_type = kind == 2 ? 0 : 1;
        sh.single_ref = true;
        BitWriter bw;
        write_slice_header(bw, sh, sps, pps, 1);
        InterSliceWriter w(sps.mb_width, sps.chroma_format_idc, pps.arithmetic, kind, false, pps.fixed_qp);
        int left = 0;
        for (int a = 0; a < n; ++a) {
            const bool last = a + 1 == n;
            if (a % sps.mb_width == 0)
                left = 0;
            if (rnd(4) == 0) {
                w.skip(bw, last);
                left = 0;
                continue;
            }
            InterMb m;
            m.type = kind == 2 ? SVAC_MB_P16x16 : 7 + rnd(4);
            if (m.type == 9 && left == 10) // the symmetric neighbour's derived difference is not known here
                m.type = 8;
            m.mvd[0] = m.mvd[1] = Mv{rnd(13) - 6, rnd(13) - 6};
            if (rnd(2)) {
                m.cbp = 1 + rnd(15) + (rnd(2) << 4);
                m.qp_delta = rnd(3) - 1;
                for (auto& b : m.luma)
                    b = {{1 + rnd(4), rnd(2) ? 3 : -1}};
                for (auto& b : m.chroma)
                    b = {{1, 2}};
            }
            w.coded(bw, m, last);
            left = m.type;
        }
        units.push_back({1, w.payload(bw)});
    }
    return units;
}

class InterEncrypted : public DecoderTest {
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        fill_missing_mc(&svac_dsp);
    }

    // Decodes a whole stream (a call ends after each picture) and collects the pictures;
    // failed calls are counted in *errors.
    std::vector<Planes> decode_all(const std::vector<uint8_t>& stream, bool with_key, int* errors)
    {
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        if (with_key)
            SVAC_SetKey(ctx, kKey.data(), uint32_t(kKey.size()));
        std::vector<Planes> out;
        size_t done = 0;
        while (done < stream.size()) {
            const std::vector<uint8_t> rest(stream.begin() + std::ptrdiff_t(done), stream.end());
            const int r = decode(rest);
            if (r < 0)
                ++*errors;
            if (r <= 0)
                break;
            done += size_t(r);
            Planes p;
            while (take_picture(ctx, &p))
                out.push_back(p);
        }
        return out;
    }
};

bool same(const Planes& a, const Planes& b)
{
    return a.width == b.width && a.height == b.height && a.y == b.y && a.u == b.u && a.v == b.v;
}

TEST_F(InterEncrypted, PAndBPicturesDecodeAsTheClearStream)
{
    struct Case { bool aec; int depth; };
    for (const Case c : {Case{false, 0}, Case{true, 0}, Case{false, 2}, Case{true, 2}}) {
        SCOPED_TRACE(std::string(c.aec ? "arithmetic" : "vlc") + " depth+" + std::to_string(c.depth));
        SpsValues sps;
        sps.mb_width = 5;
        sps.mb_height = 3;
        sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = c.depth;
        PpsValues pps;
        pps.arithmetic = c.aec;
        pps.pic_qp = 30;
        const std::vector<Unit> units = picture_units(sps, pps, 23u + unsigned(c.depth));

        std::vector<uint8_t> clear = headers(sps, pps);
        for (const Unit& u : units)
            append(clear, nal_unit(u.nal_type, u.payload));
        int errors = 0;
        const std::vector<Planes> want = decode_all(clear, false, &errors);
        EXPECT_EQ(errors, 0);
        ASSERT_EQ(want.size(), 4u); // I0 B1 B2 P3; P6 waits for the next reference
        EXPECT_FALSE(same(want[1], want[2]));
        EXPECT_FALSE(same(want[0], want[3]));

        std::vector<uint8_t> enc = headers(sps, pps);
        SecurityValues sv;
        sv.encryption = true;
        sv.encryption_type = 2;
        append(enc, security_unit(sv));
        NalOptions o;
        o.encrypted = true;
        for (Unit u : units) {
            u.payload.resize((u.payload.size() + 15) / 16 * 16, 0); // zeros after the stop bit
            const std::vector<uint8_t> cipher = openssl_aes(u.payload);
            ASSERT_EQ(cipher.size(), u.payload.size());
            ASSERT_NE(cipher, u.payload);
            append(enc, nal_unit(u.nal_type, cipher, o));
        }
        const std::vector<Planes> got = decode_all(enc, true, &errors);
        EXPECT_EQ(errors, 0);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(same(got[i], want[i])) << "picture " << i;

        // Without the key the payloads are not read as clear text.
        const std::vector<Planes> keyless = decode_all(enc, false, &errors);
        bool all_same = keyless.size() == want.size();
        for (size_t i = 0; all_same && i < keyless.size(); ++i)
            all_same = same(keyless[i], want[i]);
        EXPECT_FALSE(all_same);
    }
}

} // namespace
}  // namespace InterEncryptedTest_cpp
