// The flat FS_ API end to end: KLAV streams from the test tree's writer with real H.264 and
// H.265 payloads, raw elementary streams from ffmpeg, the handle table and its errors.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "KlavFixture.h"
#include "TestSupport.h"
#include "Tools/FSDecrypt.h"
#include "framesift/FrameSiftAPI.h"

// This file's own names, apart from the other test sources built with it.
namespace FlatApiTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

// One real stream in three views. Tests compare units[i] with probe[i] as the same picture, which
// holds because the klav_src recipes switch B-frames off, so coding order and display order agree.
struct Source {
    std::vector<Bytes> units;
    std::vector<ProbeFrame> probe;
    Bytes raw;
};

// Loads each codec once. The returned reference stays valid when the other codec is added later,
// since map nodes do not move. A missing fixture is cached as an empty Source, so tests check the
// sizes before they index into it.
const Source& RealSource(bool h265)
{
    static std::map<bool, Source> cache;
    auto it = cache.find(h265);
    if (it != cache.end()) return it->second;
    const std::string path = Fixture(h265 ? "klav_src.265" : "klav_src.264");
    Source s;
    if (!path.empty()) {
        s.raw = ReadFile(path);
        s.units = SplitAtDelimiters(s.raw, h265);
        s.probe = ProbeFrames(path);
    }
    return cache[h265] = s;
}

bool IsKeyUnit(const Bytes& u, bool h265)
{
    // Adding 3 on the left keeps the type byte within the buffer and avoids the wraparound that
    // size() - 3 would have for units shorter than three bytes.
    for (size_t i = 0; i + 3 < u.size(); ++i)
        if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1) {
            // The byte after the start code holds the NAL unit type: the low five bits in H.264,
            // the six bits above the lowest one in H.265. So 0x65 gives 5, an IDR slice, and 0x26
            // gives 19, an IDR picture. Types 16 to 21 are the H.265 random access pictures.
            const int t = h265 ? (u[i + 3] >> 1) & 0x3F : u[i + 3] & 0x1F;
            if ((!h265 && t == 5) || (h265 && t >= 16 && t <= 21)) return true;
        }
    return false;
}

// Key units as I-frames with codec, scan and fisheye items; the others as P-frames with
// no items; one audio frame after every video frame.
Bytes Wrap(const Source& s, bool h265, std::vector<Bytes>* frames)
{
    // The stream and the list grow together: unit i becomes frames[2 * i] as video and frames[2 *
    // i + 1] as audio. The tests rely on this order.
    Bytes out;
    for (size_t i = 0; i < s.units.size(); ++i) {
        KlavFrame f;
        f.seq = static_cast<uint32_t>(100 + i);
        // At 25 frames a second pictures lie 40 ms apart, so unit 3 gets 120. The audio frame of
        // the same unit repeats the value.
        f.timestamp = static_cast<uint16_t>(40 * i);
        // The unit number serves as the second of the time, which the tests read back. It limits a
        // source to 60 units.
        f.packedTime = PackTime(2024, 5, 17, 13, 45, static_cast<int>(i));
        f.payload = s.units[i];
        if (IsKeyUnit(s.units[i], h265)) {
            f.code = 0xFD;
            // The H.264 value written here, 8, comes back from the API as encodetype 4, while the
            // H.265 value 12 comes back unchanged.
            f.items = {Item81(h265 ? 12 : 8, 25), Item80(2, 0, 0), Item91(7, 3, 1)};
        } else {
            f.code = 0xFC;
        }
        Bytes b = WriteKlav(f);
        frames->push_back(b);
        out.insert(out.end(), b.begin(), b.end());
        KlavFrame a;
        a.code = 0xF0;
        a.seq = static_cast<uint32_t>(i);
        a.timestamp = static_cast<uint16_t>(40 * i);
        a.items = {Item83(1, 14, 0)};
        // Filling the payload with the unit number lets a test tell one audio frame from another.
        a.payload = Bytes(160, static_cast<uint8_t>(i));
        b = WriteKlav(a);
        frames->push_back(b);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// The pointers inside info belong to the handle, which is destroyed before the tests look at the
// result. data and body are the copies to compare.
struct Got {
    FS_FRAME_INFO info{};
    Bytes data, body;
};

// Feeds the stream to a new handle in pieces, taking every frame after each call.
std::vector<Got> ParseThroughApi(const Bytes& stream, size_t piece, int streamType = 0, std::vector<int>* results = nullptr)
{
    // Type 0 leaves the format to detection; another value fixes it from the start.
    const int h = streamType ? FS_CreateFrameSiftEx(streamType, 0) : FS_CreateFrameSift(1 << 20);
    EXPECT_GT(h, 0);
    std::vector<Got> got;
    // The last piece takes what is left: 10 bytes in pieces of 4 go in as 4, 4 and 2. piece must
    // be above 0, or the loop would not advance.
    for (size_t off = 0; off < stream.size(); off += piece) {
        const size_t n = std::min(piece, stream.size() - off);
        const int r = FS_ParseData(h, stream.data() + off, static_cast<int>(n));
        if (results) results->push_back(r);
        Got g;
        // The next FS_ParseData drops frames that were not taken, so the queue is emptied before
        // more input goes in.
        while (FS_GetOneFrame(h, &g.info) == 0) {
            g.data.assign(g.info.framedata, g.info.framedata + g.info.framedatalen);
            g.body.assign(g.info.framebody, g.info.framebody + g.info.framebodylen);
            got.push_back(g);
        }
    }
    EXPECT_EQ(FS_Destroy(h), 0);
    return got;
}

// Every size from 1 to `dense`, every 7th to 4096 (the judge's boundary lies there), then
// steps up to the whole stream.
std::vector<size_t> CutSizes(size_t total, size_t dense = 4096)
{
    std::vector<size_t> sizes;
    // Under ThreadSanitizer, which runs these single-threaded loops many times slower, a
    // sample of the same range: the threaded tests are what that run is for.
    const size_t step = kUnderThreadSanitizer ? 61 : 7;
    if (kUnderThreadSanitizer) dense = std::min<size_t>(dense, 64);
    // With dense at 512 the sizes run 1, 2 and so on to 512, then 519, 526 and further in sevens.
    // The default of 4096 leaves no gap in this range.
    for (size_t s = 1; s <= std::min<size_t>(total, 4096); s += s < dense ? 1 : step) sizes.push_back(s);
    // For a stream of 10000 bytes the step is 156: 4096, 4252, 4408 and so on. max keeps the step
    // above 0 for streams under 64 bytes. A size listed twice only repeats a run.
    for (size_t s = 4096; s < total; s += std::max<size_t>(1, total / 64)) sizes.push_back(s);
    sizes.push_back(total);
    return sizes;
}

// Encrypts with the openssl tool, so the library's decryption is checked against another
// implementation. -nopad keeps the cipher text as long as the input, which must therefore be a
// multiple of 16 bytes. Each call overwrites the same two files.
Bytes OpensslEcb(const Bytes& key, const Bytes& plain)
{
    const std::string dir = WorkDir();
    WriteFile(dir + "/api_plain.bin", plain);
    EXPECT_TRUE(Run("openssl enc -aes-128-ecb -nopad -K " + Hex(key.data(), key.size()) + " -in '" + dir +
                    "/api_plain.bin' -out '" + dir + "/api_cipher.bin'"));
    return ReadFile(dir + "/api_cipher.bin");
}

} // namespace

// The parameter picks the codec: false for H.264, true for H.265.
class ApiKlav : public ::testing::TestWithParam<bool> {};

// Checks the stream given in one call against the writer and ffprobe, field by field. That result
// then serves as the reference for each cut size, so a failure in the second part points to the
// cutting and not to the parsing.
TEST_P(ApiKlav, EveryCutSizeGivesTheWritersFrames)
{
    const bool h265 = GetParam();
    const Source& s = RealSource(h265);
    ASSERT_EQ(s.units.size(), 10u) << "ffmpeg did not make the source stream";
    ASSERT_EQ(s.probe.size(), 10u);
    std::vector<Bytes> written;
    const Bytes stream = Wrap(s, h265, &written);

    const auto whole = ParseThroughApi(stream, stream.size());
    ASSERT_EQ(whole.size(), 20u);
    for (size_t k = 0; k < whole.size(); ++k) {
        SCOPED_TRACE(k);
        const FS_FRAME_INFO& f = whole[k].info;
        // Frames 6 and 7 are the video and the audio of unit 3.
        const size_t i = k / 2;
        EXPECT_EQ(whole[k].data, written[k]);
        EXPECT_EQ(f.valid, 0);
        EXPECT_EQ(f.streamtype, 8);
        EXPECT_EQ(f.timestamp, static_cast<int>(40 * i));
        if (k % 2 == 0) {
            EXPECT_EQ(f.frametype, FS_FRAME_VIDEO);
            // ffprobe decides what the subtype must be, while Wrap chose the frame code with
            // IsKeyUnit. The check fails if the two disagree about a picture.
            EXPECT_EQ(f.framesubtype, s.probe[i].pictType == "I" ? 0 : 1);
            EXPECT_EQ(f.encodetype, h265 ? 12 : 4);
            EXPECT_EQ(f.frameseq, static_cast<int>(100 + i));
            EXPECT_EQ(f.width, s.probe[i].width);
            EXPECT_EQ(f.height, s.probe[i].height);
            EXPECT_EQ(f.rate, 25);
            EXPECT_EQ(f.second, static_cast<int>(i));
            EXPECT_EQ(whole[k].body, s.units[i]);
            // P-frames carry the extension record of the I-frame before them.
            EXPECT_EQ(f.fisheyegain, 7);
            EXPECT_EQ(f.fisheyedenoiselevel, 3);
        } else {
            EXPECT_EQ(f.frametype, FS_FRAME_AUDIO);
            EXPECT_EQ(whole[k].body, Bytes(160, static_cast<uint8_t>(i)));
            // The extension values carried over to P-frames must not reach the audio frames
            // between them.
            EXPECT_EQ(f.fisheyegain, 0);
        }
    }

    for (size_t piece : CutSizes(stream.size())) {
        const auto got = ParseThroughApi(stream, piece);
        ASSERT_EQ(got.size(), whole.size()) << "piece " << piece;
        for (size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].data, whole[k].data) << "piece " << piece << " frame " << k;
            ASSERT_EQ(got[k].body, whole[k].body) << "piece " << piece << " frame " << k;
            // The pointers differ between two handles, so they are cleared in both copies. memcmp
            // then covers every other byte, reserved fields included, and catches a field that
            // depends on the cut.
            FS_FRAME_INFO a = got[k].info, b = whole[k].info;
            a.framedata = b.framedata = nullptr;
            a.framebody = b.framebody = nullptr;
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "piece " << piece << " frame " << k;
        }
    }
}

TEST_P(ApiKlav, DamagedStreamGivesTheSameFramesAtEveryCutSize)
{
    const bool h265 = GetParam();
    const Source& s = RealSource(h265);
    ASSERT_EQ(s.units.size(), 10u) << "ffmpeg did not make the source stream";
    std::vector<Bytes> frames;
    // The returned stream is not used: the damage goes into the single frames, and the stream is
    // put together from them afterwards.
    Wrap(s, h265, &frames);
    // A wrong header sum, a wrong tail mark, a wrong tail length, a stray tail and a lone
    // head between frames.
    frames[2][23] ^= 0xFF;
    // 0x20 is the case bit of an ASCII letter, so the k that opens the tail mark turns into K. The
    // tail takes the last eight bytes: the mark, then the length that the next line changes.
    frames[5][frames[5].size() - 8] ^= 0x20;
    frames[14].back() ^= 0x01;
    // These bytes follow a complete frame, so frame 8 itself stays valid, as does frame 11 below.
    frames[8].insert(frames[8].end(), {'k', 'l', 'a', 'v'});
    frames[11].insert(frames[11].end(), {'K', 'L', 'A', 'V'});
    Bytes stream;
    for (const auto& f : frames) stream.insert(stream.end(), f.begin(), f.end());

    const auto whole = ParseThroughApi(stream, stream.size());
    int good = 0, damaged = 0, strayTails = 0;
    for (const auto& g : whole) {
        good += g.info.valid == 0;
        damaged += g.info.valid == 2;
        strayTails += g.info.valid == 5 && g.data == Bytes({'k', 'l', 'a', 'v'});
    }
    // Only frames 2, 5 and 14 are broken themselves, so 17 of the 20 must survive. A lower number
    // would mean that the parser lost a good frame while it looked for the next head.
    EXPECT_EQ(good, 17);
    // The number of damaged pieces is a lower bound only, as it depends on how the parser splits
    // the bytes it skips.
    EXPECT_GE(damaged, 4);
    EXPECT_GE(strayTails, 1);

    // The grouping of damaged bytes must not depend on the cut either, so frames with a non-zero
    // valid are compared as strictly as the good ones.
    for (size_t piece : CutSizes(stream.size())) {
        const auto got = ParseThroughApi(stream, piece);
        ASSERT_EQ(got.size(), whole.size()) << "piece " << piece;
        for (size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].data, whole[k].data) << "piece " << piece << " frame " << k;
            ASSERT_EQ(got[k].body, whole[k].body) << "piece " << piece << " frame " << k;
            FS_FRAME_INFO a = got[k].info, b = whole[k].info;
            a.framedata = b.framedata = nullptr;
            a.framebody = b.framebody = nullptr;
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "piece " << piece << " frame " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ApiKlav, ::testing::Bool());

TEST(Api, RawElementaryStreamsAreJudgedAlikeAtEveryCut)
{
    for (bool h265 : {false, true}) {
        const Source& s = RealSource(h265);
        ASSERT_FALSE(s.raw.empty());
        const auto codec = ProbeStream(Fixture(h265 ? "klav_src.265" : "klav_src.264"), "codec_name");
        EXPECT_EQ(codec.count("codec_name") ? codec.at("codec_name") : "", h265 ? "hevc" : "h264");
        // The detected types for raw streams: 22 for H.264 and 23 for H.265.
        const int want = h265 ? 23 : 22;
        for (size_t piece : CutSizes(s.raw.size(), 512)) {
            const int h = FS_CreateFrameSift(0);
            int last = -1;
            bool sawUnknown = false;
            int frames = 0;
            for (size_t off = 0; off < s.raw.size(); off += piece) {
                last = FS_ParseData(h, s.raw.data() + off, static_cast<int>(std::min(piece, s.raw.size() - off)));
                // 15 means that the input so far does not settle the type. It is an expected
                // answer here, not a failure of the stream.
                if (last == 15) sawUnknown = true;
                ASSERT_TRUE(last == 15 || last == 0) << last;
                FS_FRAME_INFO f;
                while (FS_GetOneFrame(h, &f) == 0) ++frames;
            }
            // The start value matches no type, so a call that returns 0 without writing the type
            // would fail the next check.
            int type = -1;
            EXPECT_EQ(FS_GetStreamType(h, &type), 0);
            ASSERT_EQ(type, want) << "piece " << piece;
            // Once judged, the stream's analyzer cuts the pictures (the last waits for more input).
            EXPECT_EQ(last, 0);
            EXPECT_GT(frames, 0) << "piece " << piece;
            // Small pieces must leave the type open at least once. From 4096 bytes on, the first
            // call may settle it, so nothing is required there.
            if (piece < 4096) {
                EXPECT_TRUE(sawUnknown);
            }
            FS_Destroy(h);
        }
    }
}

TEST(Api, EmptyQueueZeroesWhatItWritesAndKeepsTheRest)
{
    const int h = FS_CreateFrameSift(0);
    FS_FRAME_INFO f;
    // The pattern marks every byte, so a byte the call did not write still reads 0xAB and one it
    // cleared reads 0.
    std::memset(static_cast<void*>(&f), 0xAB, sizeof f);
    EXPECT_EQ(FS_GetOneFrame(h, &f), 14);
    FS_FRAME_INFO expect;
    std::memset(static_cast<void*>(&expect), 0, sizeof expect);
    // Four untouched pattern bytes read as one 32-bit value. The cast is needed because the field
    // is signed.
    expect.reserved84 = static_cast<int32_t>(0xABABABAB);
    expect.reserved143 = expect.reserved215 = expect.reserved243 = 0xAB;
    std::memset(expect.reservedtail, 0xAB, sizeof expect.reservedtail);
    EXPECT_EQ(f.framedata, nullptr);
    EXPECT_EQ(f.reserved84, expect.reserved84);
    EXPECT_EQ(f.frametype, 0);
    EXPECT_EQ(f.keycheck, 0);
    // The first and last byte of the reserved tail stand for the whole block.
    EXPECT_EQ(f.reservedtail[0], 0xAB);
    EXPECT_EQ(f.reservedtail[sizeof f.reservedtail - 1], 0xAB);
    EXPECT_EQ(f.reserved143, 0xAB);
    FS_Destroy(h);
}

TEST(Api, BadHandlesGiveOneEverywhere)
{
    const int stream = FS_CreateFrameSift(0);
    const std::string path = WorkDir() + "/api_file.klav";
    KlavFrame k;
    k.payload = Bytes(64, 1);
    WriteFile(path, WriteKlav(k));
    // Type 0 lets the library detect the format of the file, which the checks at the end expect to
    // be 8.
    const int file = FS_CreateFileHandle(0, path.c_str());
    ASSERT_GT(stream, 0);
    ASSERT_GT(file, 0);
    // A number that was valid a moment ago. No handle is created until the loops below are done,
    // so it stays free and must be refused.
    const int freed = FS_CreateFrameSift(0);
    FS_Destroy(freed);

    FS_FRAME_INFO f{};
    const uint8_t* p = nullptr;
    int n = 0;
    // Twelve 32-bit values take 48 bytes, the size that parameter 0 needs. With valid arguments,
    // only the handle can be the reason for a refusal.
    unsigned size = 48;
    int32_t rtp[12] = {};
    FS_INDEX_INFO entry{};
    // file is a live handle of the other kind: stream calls must check the kind and not only
    // whether the slot is in use.
    for (int h : {0, -1, 4096, freed, file}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(FS_ParseData(h, "x", 1), 1);
        EXPECT_EQ(FS_GetOneFrame(h, &f), 1);
        EXPECT_EQ(FS_GetRemainData(h, &p, &n), 1);
        EXPECT_EQ(FS_ClearBuffer(h), 1);
        EXPECT_EQ(FS_FlushBuffer(h), 1);
        EXPECT_EQ(FS_StreamEncryptKey(h, 1, "k", 1), 1);
        EXPECT_EQ(FS_SetParam(h, 0, rtp, 48), 1);
        EXPECT_EQ(FS_GetParam(h, 0, rtp, &size), 1);
        // 77 shows that the type is set to 0 even when the handle is refused.
        int type = 77;
        EXPECT_EQ(FS_GetStreamType(h, &type), 1);
        EXPECT_EQ(type, 0);
    }
    // The same check from the other side: here the live stream handle is the wrong kind.
    for (int h : {0, -1, 4096, freed, stream}) {
        SCOPED_TRACE(h);
        int v = 0;
        EXPECT_EQ(FS_GetProcess(h, &v), 1);
        EXPECT_EQ(FS_GetOneIndex(h, 0, &entry, 0), 1);
        EXPECT_EQ(FS_GetIndexCount(h, -1, &v), 1);
        EXPECT_EQ(FS_GetAllIndex(h, -1, &entry, nullptr, 1, &v), 1);
        EXPECT_EQ(FS_GetFrameByIndex(h, &entry, &f), 1);
        EXPECT_EQ(FS_FileParser(h, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(FS_FileEncryptKey(h, 1, "k", 1), 1);
        int type = 77;
        EXPECT_EQ(FS_GetFileStreamType(h, &type), 1);
        EXPECT_EQ(type, 0);
    }
    // stream and file are left out because these two calls accept both kinds.
    for (int h : {0, -1, 4096, freed}) {
        EXPECT_EQ(FS_GetLastError(h), 1);
        EXPECT_EQ(FS_Destroy(h), 1);
    }

    // The file handle: opened, judged and started once; a second start is refused.
    int type = 0;
    EXPECT_EQ(FS_GetFileStreamType(file, &type), 0);
    EXPECT_EQ(type, 8);
    // Key type 3 is refused with 6, the code for bad arguments, before the parse starts.
    EXPECT_EQ(FS_FileEncryptKey(file, 3, "k", 1), 6);
    EXPECT_EQ(FS_FileParser(file, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(FS_FileParser(file, nullptr, nullptr, nullptr), 4);
    // A file that cannot be opened gives 0 in place of a handle, and there is no handle to ask for
    // the error.
    EXPECT_EQ(FS_CreateFileHandle(0, (WorkDir() + "/no-such-file").c_str()), 0);
    const int parser = FS_CreateFileParser(path.c_str(), nullptr, nullptr);
    EXPECT_GT(parser, 0);
    EXPECT_EQ(FS_Destroy(parser), 0);

    EXPECT_EQ(FS_Destroy(file), 0);
    EXPECT_EQ(FS_Destroy(file), 1);
    EXPECT_EQ(FS_Destroy(stream), 0);
    EXPECT_EQ(FS_Destroy(stream), 1);
}

// Fills the whole table, so it needs every slot free at the start. A handle left open by another
// test in the same process makes the creation loop fail before it reaches 4095.
TEST(Api, TableHoldsHandlesOneTo4095AndReusesTheLowestFree)
{
    std::vector<int> handles;
    std::set<int> distinct;
    for (int i = 0; i < 4095; ++i) {
        const int h = FS_CreateFrameSift(0);
        ASSERT_GT(h, 0) << i;
        ASSERT_LT(h, 4096);
        handles.push_back(h);
        distinct.insert(h);
    }
    EXPECT_EQ(distinct.size(), 4095u);
    // With the table full, both ways of creating a stream handle answer 0.
    EXPECT_EQ(FS_CreateFrameSift(0), 0);
    EXPECT_EQ(FS_CreateFrameSiftEx(8, 0), 0);
    // 1234 is freed before 77, yet 77 comes back first. The order thus depends on the number and
    // not on which slot was freed last.
    EXPECT_EQ(FS_Destroy(1234), 0);
    EXPECT_EQ(FS_Destroy(77), 0);
    EXPECT_EQ(FS_CreateFrameSift(0), 77);
    EXPECT_EQ(FS_CreateFrameSift(0), 1234);
    // The two reused numbers are live again, so each handle in the list can be destroyed exactly
    // once.
    for (int h : handles) EXPECT_EQ(FS_Destroy(h), 0);
}

TEST(Api, ConcurrentCreateParseAndDestroy)
{
    KlavFrame k;
    k.items = {Item81(8, 25)};
    k.payload = Bytes(300, 9);
    const Bytes one = WriteKlav(k);
    Bytes stream;
    for (int i = 0; i < 20; ++i) stream.insert(stream.end(), one.begin(), one.end());

    std::atomic<int> shared{0};
    std::atomic<int> frames{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 150; ++round) {
                const int h = FS_CreateFrameSift(0);
                // A full table is no error in this test; the round is skipped and adds no frames.
                if (h == 0) continue;
                // Even threads publish their handle, and every thread then uses whatever is there.
                // It may be its own, another thread's, or one already destroyed whose number has
                // been given out again.
                if (t % 2 == 0) shared = h;
                // Calls on a handle another thread may be destroying: each is either served
                // or refused with 1, never a freed object.
                const int other = shared.load();
                FS_FRAME_INFO f{};
                const int r = FS_ParseData(h, stream.data(), static_cast<int>(stream.size()));
                EXPECT_EQ(r, 0);
                while (FS_GetOneFrame(h, &f) == 0) ++frames;
                if (other) {
                    // Only calls that leave the queue alone are made on the foreign handle, so
                    // they cannot change the owner's frame count.
                    const int ro = FS_GetLastError(other);
                    EXPECT_TRUE(ro == 0 || ro == 1) << ro;
                    int type = 0;
                    FS_GetStreamType(other, &type);
                }
                EXPECT_EQ(FS_Destroy(h), 0);
            }
        });
    }
    for (auto& th : threads) th.join();
    // A round takes either all 20 frames of its stream or none, so the sum is a multiple of 20.
    // With no round skipped it is 8 * 150 * 20 = 24000. A remainder would mean that frames got
    // lost or moved between handles.
    EXPECT_EQ(frames.load() % 20, 0);
    EXPECT_GT(frames.load(), 0);
}

TEST(Api, DestroyWhileAnotherCallRunsKeepsTheObjectAlive)
{
    // A long parse on one thread, two destroys on another: the first is accepted, the
    // second refused, and the running call finishes on a live object.
    Bytes noise(8 << 20, 0);
    // The product is formed first, then shifted, and its low eight bits are kept: index 1 gives
    // 187. The bytes look random but are the same in every run.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    for (int round = 0; round < 5; ++round) {
        // The fixed type skips detection, so the analyzer itself works through the 8 MiB.
        const int h = FS_CreateFrameSiftEx(8, 0);
        std::atomic<bool> started{false};
        int result = -1;
        std::thread parser([&] {
            started = true;
            result = FS_ParseData(h, noise.data(), static_cast<int>(noise.size()));
        });
        while (!started) std::this_thread::yield();
        EXPECT_EQ(FS_Destroy(h), 0);
        // The first destroy takes the handle out of use at once, even if the parse is still
        // running.
        EXPECT_EQ(FS_Destroy(h), 1);
        parser.join();
        // started is set just before the call, so the destroy may come first and the parse is then
        // refused with 1. Reading result needs no lock, because the thread has been joined.
        EXPECT_TRUE(result == 0 || result == 1) << result;
        EXPECT_EQ(FS_GetLastError(h), 1);
    }
}

TEST(Api, ErrorsStayUntilTheNextFailure)
{
    KlavFrame k;
    k.items = {Item81(8, 25)};
    k.payload = Bytes(50, 3);
    const Bytes stream = WriteKlav(k);
    const int h = FS_CreateFrameSift(0);
    // Two bytes are too few to judge the type, but they are kept, as the remaining length shows.
    EXPECT_EQ(FS_ParseData(h, stream.data(), 2), 15);
    // Short inputs wait for the next call.
    const uint8_t* remain = nullptr;
    int length = 0;
    EXPECT_EQ(FS_GetRemainData(h, &remain, &length), 0);
    EXPECT_EQ(length, 2);
    // A null argument is refused with 6 and becomes the last error, although the parse that
    // follows succeeds.
    EXPECT_EQ(FS_GetRemainData(h, nullptr, &length), 6);
    EXPECT_EQ(FS_ParseData(h, stream.data() + 2, static_cast<int>(stream.size() - 2)), 0);
    // Success does not reset the stored code. The last error tells what failed last, not how the
    // last call went.
    EXPECT_EQ(FS_GetLastError(h), 6);
    FS_FRAME_INFO f{};
    ASSERT_EQ(FS_GetOneFrame(h, &f), 0);
    // The frame was cut after two bytes and must come out whole, so the kept bytes were joined
    // with the new ones.
    EXPECT_EQ(Bytes(f.framedata, f.framedata + f.framedatalen), stream);
    EXPECT_EQ(FS_FlushBuffer(h), 0);
    FS_Destroy(h);

    const int fresh = FS_CreateFrameSift(0);
    // Flushing needs a known type: a new handle answers 15, while the judged one above answered 0.
    EXPECT_EQ(FS_FlushBuffer(fresh), 15);
    EXPECT_EQ(FS_ParseData(fresh, stream.data(), 3), 15);
    EXPECT_EQ(FS_ParseData(fresh, stream.data() + 3, static_cast<int>(stream.size() - 3)), 0);
    // 15 is stored as an error too, and it outlasts the successful parse after it.
    EXPECT_EQ(FS_GetLastError(fresh), 15);
    FS_Destroy(fresh);

    const char* text = nullptr;
    EXPECT_EQ(FS_ErrorToString(17, &text), 0);
    EXPECT_STREQ(text, "IVS parse type is not supported!");
    EXPECT_STREQ(FS_GetVersion(), "1.3.44.38667");
    EXPECT_EQ(FS_LoadLibrary(nullptr), 0);
    EXPECT_EQ(FS_ReleaseLibrary(), 0);
}

TEST(Api, FramesOfACallAreGoneAfterTheNextAndFixedTypesSkipTheJudge)
{
    KlavFrame k;
    k.items = {Item81(8, 25)};
    k.payload = Bytes(50, 3);
    const Bytes one = WriteKlav(k);
    Bytes two = one;
    two.insert(two.end(), one.begin(), one.end());
    const int h = FS_CreateFrameSiftEx(8, 0);
    int type = 0;
    FS_GetStreamType(h, &type);
    // The type is known before any data has arrived.
    EXPECT_EQ(type, 8);
    EXPECT_EQ(FS_ParseData(h, two.data(), static_cast<int>(two.size())), 0);
    // The two frames of the first call were not taken and are dropped here. Only the single new
    // frame is left, and the second request answers 14 for an empty queue.
    EXPECT_EQ(FS_ParseData(h, one.data(), static_cast<int>(one.size())), 0);
    FS_FRAME_INFO f{};
    EXPECT_EQ(FS_GetOneFrame(h, &f), 0);
    EXPECT_EQ(FS_GetOneFrame(h, &f), 14);
    EXPECT_EQ(FS_ParseData(h, one.data(), static_cast<int>(one.size())), 0);
    // Clearing drops finished frames as well as input, so the frame parsed just before is gone.
    EXPECT_EQ(FS_ClearBuffer(h), 0);
    EXPECT_EQ(FS_GetOneFrame(h, &f), 14);
    FS_Destroy(h);

    // A type with no analyzer in the library answers 3 on every call.
    const int ts = FS_CreateFrameSiftEx(151, 0);
    // Creating the handle works for such a type; only the parse reports it. The repeated call
    // shows that the answer does not change.
    EXPECT_EQ(FS_ParseData(ts, one.data(), static_cast<int>(one.size())), 3);
    EXPECT_EQ(FS_ParseData(ts, one.data(), static_cast<int>(one.size())), 3);
    FS_Destroy(ts);
}

TEST(Api, UndetectableStreamKeepsFourMiBThenOnlyItsLastFourBytes)
{
    const Bytes mib(1 << 20, 0);
    const int h = FS_CreateFrameSift(0);
    const uint8_t* remain = nullptr;
    int length = 0;
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(FS_ParseData(h, mib.data(), static_cast<int>(mib.size())), 15);
        FS_GetRemainData(h, &remain, &length);
        // The buffer grows by 1 MiB a call up to 4 MiB, which is 4 << 20. The fifth call goes past
        // that, and only four bytes remain, enough to hold the start of a mark cut by the next
        // input.
        EXPECT_EQ(length, i <= 4 ? i << 20 : 4) << i;
    }
    FS_Destroy(h);
}

TEST(Api, DecryptedFramesNoLongerAnnounceEncryption)
{
    Bytes key(16);
    // Gives the bytes 1, 8, 15 and so on up to 106, all different, so a key used in the wrong byte
    // order would not decrypt.
    for (int i = 0; i < 16; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    Bytes plain(48);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i + 100);
    const Bytes cipher = OpensslEcb(key, plain);
    ASSERT_EQ(cipher.size(), 48u);
    KlavFrame k;
    k.items = {Item81(9, 25), Item89(0)};
    k.payload = cipher;
    const Bytes stream = WriteKlav(k);
    // Kept to show that decryption and the changed encryption item touch the library's own buffer
    // and not the caller's input.
    const Bytes before = stream;

    const int h = FS_CreateFrameSift(0);
    EXPECT_EQ(FS_StreamEncryptKey(h, 1, key.data(), 16), 0);
    // Refused before anything is stored: the good key stays pending.
    EXPECT_EQ(FS_StreamEncryptKey(h, 3, "0123456789abcdef", 16), 6);
    EXPECT_EQ(FS_StreamEncryptKey(h, 1, nullptr, 16), 6);
    EXPECT_EQ(FS_StreamEncryptKey(h, 1, key.data(), 0), 6);
    ASSERT_EQ(FS_ParseData(h, stream.data(), static_cast<int>(stream.size())), 0);
    FS_FRAME_INFO f{};
    ASSERT_EQ(FS_GetOneFrame(h, &f), 0);
    // The three refused calls came after the good key, so this also proves that none of them
    // replaced it.
    EXPECT_EQ(Bytes(f.framebody, f.framebody + f.framebodylen), plain);
    EXPECT_EQ(f.encrypttype, 0);
    EXPECT_EQ(f.encryptlen, 0);
    // The encryption item (at 24 + 4) now says "not encrypted".
    ASSERT_GT(f.framedatalen, 30);
    EXPECT_EQ(f.framedata[28], 0x89);
    EXPECT_EQ(f.framedata[29], 0xFF);
    EXPECT_EQ(stream, before);
    FS_Destroy(h);
}

TEST(Api, ParametersAndParseTypes)
{
    const int h = FS_CreateFrameSiftEx(8, 0);
    int32_t rtp[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Parameter 0 needs its full 48 bytes, so 47 is refused with 6.
    EXPECT_EQ(FS_SetParam(h, 0, rtp, 47), 6);
    EXPECT_EQ(FS_SetParam(h, 0, nullptr, 48), 6);
    EXPECT_EQ(FS_SetParam(h, 0, rtp, 48), 0);
    // An unknown parameter number is accepted with 0 and any length. Reading one below also
    // succeeds, but reports size 0.
    EXPECT_EQ(FS_SetParam(h, 5, rtp, 1), 0);
    unsigned size = 47;
    EXPECT_EQ(FS_GetParam(h, 0, rtp, &size), 6);
    // size goes in as the room available and comes out as the bytes written. rtp holds only 48
    // bytes, which is enough because no more than that is written.
    size = 100;
    EXPECT_EQ(FS_GetParam(h, 0, rtp, &size), 0);
    EXPECT_EQ(size, 48u);
    size = 100;
    EXPECT_EQ(FS_GetParam(h, 3, rtp, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(FS_GetParam(h, 0, nullptr, &size), 6);
    EXPECT_EQ(FS_Destroy(h), 0);

    struct Case {
        int type, parse;
    } cases[] = {{9, 2}, {20, 1}, {8, 3}, {12345, 0}, {-1, 0}};
    // A type that is not known, negative ones included, is no error: the call returns 0 and the
    // parse type is 0.
    for (const auto& c : cases) {
        int p = -1;
        EXPECT_EQ(FS_GetParseType(c.type, &p), 0);
        EXPECT_EQ(p, c.parse) << c.type;
    }
    EXPECT_EQ(FS_GetParseType(8, nullptr), 6);
}

TEST(Api, KeyRingMaterialGivenInPiecesIsJoined)
{
    // Two 49-byte key records handed over in pieces that cut a record: only joined do they
    // form the ring that decrypts the frame.
    uint8_t id1[16], id2[16];
    // 45 bytes is no multiple of the 16-byte block. That works here because OFB makes a key stream
    // and needs no padding.
    Bytes key1(32), key2(32), iv(16), plain(45);
    for (int i = 0; i < 16; ++i) {
        id1[i] = static_cast<uint8_t>(0x10 + i);
        id2[i] = static_cast<uint8_t>(0x40 + i);
        iv[static_cast<size_t>(i)] = static_cast<uint8_t>(3 * i + 1);
    }
    for (int i = 0; i < 32; ++i) {
        key1[static_cast<size_t>(i)] = static_cast<uint8_t>(100 + i);
        key2[static_cast<size_t>(i)] = static_cast<uint8_t>(200 + i);
    }
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 5);
    Bytes ring;
    // A record is one byte with the value 1, a 16-byte id and a 32-byte key: 1 + 16 + 32 = 49. The
    // order of the three parts matters, since the ring is handed over as plain bytes.
    for (auto [id, key] : {std::pair<const uint8_t*, const Bytes*>{id1, &key1}, {id2, &key2}}) {
        ring.push_back(1);
        ring.insert(ring.end(), id, id + 16);
        ring.insert(ring.end(), key->begin(), key->end());
    }
    const std::string dir = WorkDir();
    WriteFile(dir + "/api_ring_plain.bin", plain);
    // The frame uses the second key, so taking the first record of the ring would fail; the record
    // must be found by its id. Run is qualified because gtest's Test class has a private member of
    // that name, which a plain call in a test body would find first.
    ASSERT_TRUE(fstest::Run("openssl enc -aes-256-ofb -K " + Hex(key2.data(), 32) + " -iv " + Hex(iv.data(), 16) + " -in '" +
                    dir + "/api_ring_plain.bin' -out '" + dir + "/api_ring_cipher.bin'"));
    const Bytes cipher = ReadFile(dir + "/api_ring_cipher.bin");
    ASSERT_EQ(cipher.size(), plain.size());
    KlavFrame f;
    f.code = 0xFD;
    // The item names the key by id2, gives a check value made from that id and its key, and
    // carries the IV that openssl used. All three must belong to the second record.
    f.items = {Item81(9, 25), ItemB5(true, 0, 45, id2, CFSDecrypt::CheckValue(id2, key2.data()), iv.data())};
    f.payload = cipher;
    const Bytes stream = WriteKlav(f);

    const int h = FS_CreateFrameSift(0);
    // 30 bytes end inside the key of the first record, after 13 of its 32 bytes. An incomplete
    // piece is accepted with 0, so the return value does not tell whether the ring is usable yet.
    EXPECT_EQ(FS_StreamEncryptKey(h, 8, ring.data(), 30), 0);
    EXPECT_EQ(FS_StreamEncryptKey(h, 8, ring.data() + 30, static_cast<int>(ring.size() - 30)), 0);
    ASSERT_EQ(FS_ParseData(h, stream.data(), static_cast<int>(stream.size())), 0);
    FS_FRAME_INFO info{};
    ASSERT_EQ(FS_GetOneFrame(h, &info), 0);
    EXPECT_EQ(info.valid, 0);
    // Equal bytes prove both the joining and the choice of key, as the second record is complete
    // only after the second call.
    EXPECT_EQ(Bytes(info.framebody, info.framebody + info.framebodylen), plain);
    EXPECT_EQ(info.encrypttype, 0);
    // The key-ring item (at 24 + 4) now says "not encrypted".
    EXPECT_EQ(info.framedata[28], 0xB5);
    EXPECT_EQ(info.framedata[30], 0);
    FS_Destroy(h);
}
}  // namespace FlatApiTest_cpp
