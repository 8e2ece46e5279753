// Whole streams through the entry points: access units, start codes, one NAL unit or a
// whole access unit per call, encrypted payloads, and decoding and releasing on two
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "MacroblockTestUtil.h"

// This file's own names, apart from the other test sources built with it.
namespace StreamAccessUnitTest_cpp {
using namespace svac_test;
namespace {

// Intra macroblocks with a spread of modes, patterns and coefficients.
std::vector<IntraMb> busy_macroblocks(int count, unsigned seed, int chroma_format)
{
    // The seed alone decides the result: the standard fixes mt19937's output, so the same count,
    // seed and format give the same macroblocks on every run, and different seeds give pictures a
    // test can tell apart.
    std::mt19937 rng(seed);
    std::vector<IntraMb> mbs(static_cast<size_t>(count));
    for (IntraMb& m : mbs) {
        m.type = int(rng() % 2);
        const int nblocks = m.type == 0 ? 16 : 4;
        (void)nblocks; // predicted luma modes and DC chroma: legal at every border
        // Chroma format 1 draws from 0..63, the others from 0..15, so bits 4 and 5 are set for
        // format 1 alone.
        m.cbp = int(rng() % (chroma_format == 1 ? 64 : 16));
        if (m.type == 0)
            for (int i = 0; i < 4; ++i)
                m.cbp4x4[i] = 1 + int(rng() % 15);
        // Coefficient runs the writer's code tables hold.
        const std::vector<Coef> choices[] = {{{1, 5}, {3, -2}}, {{1, 40}}, {{1, -1}}, {{1, 2}}, {{1, -3}, {1, 1}}};
        // Every block gets a run, whether or not the pattern drawn above marks it as coded.
        for (auto& b : m.luma)
            b = choices[rng() % 5];
        for (auto& b : m.chroma)
            b = choices[rng() % 5];
    }
    return mbs;
}

// Slice payload (header and data, with its stop bit) before NAL packing.
std::vector<uint8_t> slice_payload(const SpsValues& sps, const PpsValues& pps, const SliceHeaderValues& sh,
                                   const std::vector<IntraMb>& mbs, int nal_type = 2)
{
    BitWriter bw;
    write_slice_header(bw, sh, sps, pps, nal_type);
    // Width, chroma format, entropy mode and quantiser come from the same parameter sets as the
    // header, so a test must send these very sets ahead of the slice.
    SliceDataWriter sw(sps.mb_width, sps.chroma_format_idc, pps.arithmetic, false, pps.fixed_qp);
    // The last argument is true for the final macroblock alone; with 12 macroblocks that is i =
    // 11.
    for (size_t i = 0; i < mbs.size(); ++i)
        sw.intra(bw, mbs[i], i + 1 == mbs.size());
    return sw.payload(bw);
}

// The dimensions are compared too, so equal samples laid out as 4x2 and as 2x4 do not count as the
// same picture.
bool same(const Planes& a, const Planes& b)
{
    return a.width == b.width && a.height == b.height && a.y == b.y && a.u == b.u && a.v == b.v;
}

class AccessUnitTest : public DecoderTest {
protected:
    // Starts again with a new context, so that parameter sets, keys and queued pictures of one run
    // cannot help or disturb the next. Whatever a run needs, the key included, has to be set after
    // this call.
    void reopen()
    {
        SVAC_Close(ctx);
        ctx = SVAC_Open(nullptr);
        ASSERT_NE(ctx, nullptr);
    }

    // Decodes a stream as a list of inputs and collects every picture.
    std::vector<Planes> decode_all(const std::vector<std::vector<uint8_t>>& inputs)
    {
        std::vector<Planes> out;
        for (const auto& in : inputs) {
            size_t done = 0;
            // A call may stop before the end of its input and returns the bytes it used, so the
            // loop goes on from there: with 500 bytes and a first picture ending at 300, the
            // second call gets the last 200.
            while (done < in.size()) {
                std::vector<uint8_t> rest(in.begin() + std::ptrdiff_t(done), in.end());
                const int r = decode(rest);
                EXPECT_GE(r, 0);
                // Zero has to end the loop as well as an error, since without progress the same
                // bytes would be offered for ever.
                if (r <= 0)
                    break;
                done += size_t(r);
                Planes p;
                // The queue is emptied after each call, so a long stream does not run into the
                // queue limit.
                while (take_picture(ctx, &p))
                    out.push_back(p);
                if (size_t(r) == rest.size())
                    break;
            }
        }
        return out;
    }

    // 4 by 3 macroblocks, which is why the tests ask busy_macroblocks for 12 per picture.
    SpsValues sps_ = [] { SpsValues s; s.mb_width = 4; s.mb_height = 3; return s; }();
};

TEST_F(AccessUnitTest, OnePictureEndsTheCall)
{
    PpsValues pps;
    std::vector<uint8_t> s = headers(sps_, pps);
    SliceHeaderValues sh;
    append(s, intra_slice(sps_, pps, sh, busy_macroblocks(12, 1, 1)));
    const size_t second = s.size();
    // The one header field that differs between the two slices; the rest of sh is reused as it
    // stands.
    sh.picture_distance = 1;
    append(s, intra_slice(sps_, pps, sh, busy_macroblocks(12, 2, 1)));
    EXPECT_EQ(decode(s), int(second));
    Planes p;
    ASSERT_TRUE(take_picture(ctx, &p));
    EXPECT_FALSE(take_picture(ctx, &p)); // the second unit was not decoded
    // The rest holds no parameter sets, so this call also relies on the context keeping those of
    // the first.
    std::vector<uint8_t> rest(s.begin() + std::ptrdiff_t(second), s.end());
    EXPECT_EQ(decode(rest), int(rest.size()));
    EXPECT_TRUE(take_picture(ctx, &p));
}

TEST_F(AccessUnitTest, SamePicturesWhateverTheFraming)
{
    for (bool aec : {false, true}) {
        PpsValues pps;
        pps.arithmetic = aec;
        std::vector<std::vector<uint8_t>> units = {sps_unit(sps_), pps_unit(pps, sps_)};
        SliceHeaderValues sh;
        for (int pic = 0; pic < 3; ++pic) {
            // Both slices of a picture carry this value, so the six slices make three pictures.
            sh.picture_distance = pic;
            // Two slices per picture, the second from the start of the second row.
            auto mbs = busy_macroblocks(12, unsigned(10 + pic), 1);
            sh.first_mb = 0;
            units.push_back(intra_slice(sps_, pps, sh, std::vector<IntraMb>(mbs.begin(), mbs.begin() + 4)));
            sh.first_mb = 4;
            units.push_back(intra_slice(sps_, pps, sh, std::vector<IntraMb>(mbs.begin() + 4, mbs.end())));
        }
        // One NAL unit per call.
        reopen();
        // Eight inputs, two parameter sets and six slices; the result is the reference for the
        // other two framings.
        const auto one_by_one = decode_all(units);
        ASSERT_EQ(one_by_one.size(), 3u) << aec;
        // The whole stream in one buffer (calls stop after each picture).
        std::vector<uint8_t> whole;
        for (const auto& u : units)
            append(whole, u);
        reopen();
        const auto together = decode_all({whole});
        // Four-byte start codes.
        std::vector<uint8_t> four;
        for (const auto& u : units) {
            // One more zero ahead of a unit makes its start code 00 00 01 into 00 00 00 01.
            four.push_back(0);
            append(four, u);
        }
        reopen();
        const auto four_byte = decode_all({four});
        ASSERT_EQ(together.size(), 3u);
        ASSERT_EQ(four_byte.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(same(one_by_one[i], together[i])) << aec << " picture " << i;
            EXPECT_TRUE(same(one_by_one[i], four_byte[i])) << aec << " picture " << i;
        }
        // Guards the comparisons above: a decoder that returned one picture again and again would
        // pass them.
        EXPECT_FALSE(same(one_by_one[0], one_by_one[1]));
    }
}

// Two digits for each byte, high half first and leading zeros kept (0x09 gives "09"), as the
// tool's -K option reads a key.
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

// Encrypts with the openssl command line tool, a cipher independent of the decoder's own. With
// -nopad the input must be a whole number of blocks. A failed command gives an empty result, which
// the caller notices by its size.
std::vector<uint8_t> openssl_encrypt(const std::string& args, const std::vector<uint8_t>& in)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(SVAC_TEST_WORK) / "openssl_au";
    fs::create_directories(dir);
    const fs::path src = dir / "in.bin", dst = dir / "out.bin";
    {
        // The inner scope closes the file, and so flushes it, before the command reads it.
        std::ofstream f(src, std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
    }
    // Removes the output of an earlier call, so that what is read below comes from this one.
    fs::remove(dst);
    const std::string cmd = "openssl enc -e -nopad " + args + " -in '" + src.string() + "' -out '" +
                            dst.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::ifstream f(dst, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST_F(AccessUnitTest, EncryptedStreamsGiveTheClearPictures)
{
    struct Case { int type; std::vector<uint8_t> key; std::string tool; size_t block; };
    // Single DES lives in OpenSSL's legacy provider, and naming a provider stops the default one
    // from loading by itself, so its arguments name both.
    const Case cases[] = {
        {2, {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c},
         "-aes-128-ecb", 16},
        {1, {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1}, "-des-ecb -provider legacy -provider default", 8},
    };
    for (bool aec : {false, true}) {
        PpsValues pps;
        pps.arithmetic = aec;
        std::vector<std::vector<uint8_t>> payloads;
        for (int pic = 0; pic < 2; ++pic) {
            SliceHeaderValues sh;
            sh.picture_distance = pic;
            // Kept unpacked, because the cipher runs over the payload and NAL packing then has to
            // see the cipher bytes.
            payloads.push_back(slice_payload(sps_, pps, sh, busy_macroblocks(12, unsigned(40 + pic), 1)));
        }
        std::vector<uint8_t> clear = headers(sps_, pps);
        for (const auto& p : payloads)
            append(clear, nal_unit(2, p));
        reopen();
        const auto want = decode_all({clear});
        ASSERT_EQ(want.size(), 2u);
        for (const Case& c : cases) {
            reopen();
            SVAC_SetKey(ctx, c.key.data(), uint32_t(c.key.size()));
            std::vector<uint8_t> enc = headers(sps_, pps);
            SecurityValues sv;
            sv.encryption = true;
            sv.encryption_type = c.type;
            // Sent ahead of the slices, as it announces the encryption and its type for them.
            append(enc, security_unit(sv));
            NalOptions o;
            o.encrypted = true;
            // Taken by copy: the padding for one cipher's block size must not stay in the payload
            // for the next.
            for (auto p : payloads) {
                // Rounds up to whole blocks: 130 bytes become 144 for blocks of 16 and 136 for
                // blocks of 8, while an exact multiple keeps its size.
                p.resize((p.size() + c.block - 1) / c.block * c.block, 0); // zeros after the stop bit
                const auto cipher = openssl_encrypt("-K " + to_hex(c.key) + " " + c.tool, p);
                ASSERT_EQ(cipher.size(), p.size()) << c.tool;
                append(enc, nal_unit(2, cipher, o));
            }
            const auto got = decode_all({enc});
            ASSERT_EQ(got.size(), 2u) << c.tool;
            for (size_t i = 0; i < 2; ++i)
                EXPECT_TRUE(same(got[i], want[i])) << c.tool << " aec " << aec << " picture " << i;
        }
    }
}

// Decode calls on one thread, taking and releasing pictures on another (the tsan build
// runs this under ThreadSanitizer).
TEST_F(AccessUnitTest, DecodeAndReleaseOnTwoThreads)
{
    PpsValues pps;
    std::vector<std::vector<uint8_t>> units = {headers(sps_, pps)};
    for (int pic = 0; pic < 60; ++pic) {
        SliceHeaderValues sh;
        sh.picture_distance = pic & 255;
        units.push_back(intra_slice(sps_, pps, sh, busy_macroblocks(12, unsigned(pic % 4), 1)));
    }
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread feeder([&] {
        // The feeder has a record of its own, so the calls share only the context between the
        // threads.
        SVAC_ExtInfo own{};
        for (const auto& u : units) {
            SVAC_InputData in{u.data(), int32_t(u.size()), 3, 0};
            int r;
            // A full queue is no failure here: the same input is offered again until the other
            // thread has released enough pictures.
            while ((r = SVAC_Decode(ctx, &in, &own)) == SVAC_ERR_QUEUE_FULL)
                std::this_thread::yield();
            if (r < 0)
                ++failures;
        }
        done = true;
    });
    int taken = 0;
    uint64_t sum = 0;
    for (;;) {
        SVAC_OutputFrame f;
        if (SVAC_Get_OutputFrame(ctx, &f) == 0) {
            // Reads a sample (row 5, column 7) while the picture is held and the feeder may be
            // decoding, so a decoder writing into a picture not yet released would show as a race.
            sum += f.plane_y[f.stride_y * 5 + 7];
            // A new context numbers its pictures from 0, so this checks order and loss at once.
            ASSERT_EQ(f.sequence, taken);
            ASSERT_EQ(SVAC_Release_OutputFrame(ctx, &f), 0);
            ++taken;
            continue;
        }
        if (done && SVAC_Get_OutputFrame(ctx, &f) != 0)
            break;
        std::this_thread::yield();
    }
    feeder.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(taken, 60);
    EXPECT_GT(sum, 0u);
}

} // namespace
}  // namespace StreamAccessUnitTest_cpp
