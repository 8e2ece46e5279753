// The MP4 muxer and its boxes, against the worked numbers and the faults they must avoid.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "MediaFixtures.h"
#include "TestSupport.h"
#include "mp4packet/Box/Mp4Box.h"
#include "mp4packet/Mp4Packet.h"

// This file's own names, apart from the other test sources built with it.
namespace Mp4MuxerTest_cpp {
using namespace Tarvo::FrameWrap;
using namespace fwtest;
namespace {

// Checks the MP4 muxer at two levels. The box tests initialise a single box, feed it samples where
// it takes them and compare its serialised bytes. The muxer tests run a handle through create,
// header, frames, tailer and destroy, then look at what the sink received. The Muxer fixture owns
// both the sink and the handle, and small fake H.264 and ADTS frames give the index something to
// describe. Tests with gigabytes of media drop the bytes and work from recorded writes and their
// offsets.
std::vector<uint32_t> deltas(int rate, int samples) {
    CBox_stts stts(kMp4);
    Mp4TrackInfo info{};
    info.frame_rate = rate;
    stts.Init(kTrackVideo, &info);
    Mp4SampleInfo s{};
    s.frame_rate = rate;
    std::vector<uint32_t> out;
    uint64_t before = 0;
    for (int i = 0; i < samples; ++i) {
        stts.AddSample(kTrackVideo, &s);
        // The delta is read off as the growth of the running total: at 30 fps the total goes 33,
        // 66, 100, which gives 33, 33, 34.
        out.push_back(static_cast<uint32_t>(stts.duration - before));
        before = stts.duration;
    }
    return out;
}

std::vector<uint8_t> serialize(CBox& box) {
    CFWBuffer b;
    // A box carries its size in front of its contents, so the size has to be settled before
    // writing.
    box.UpdateSize();
    box.Write(&b);
    return std::vector<uint8_t>(b.data, b.data + b.size);
}

// A tiny H.264 key frame: SPS, PPS, IDR slice (enough for the index; not decodable).
std::vector<uint8_t> fakeKeyFrame() {
    // The NAL units are 12, 6 and 6 bytes long. With a four-byte length in front of each they take
    // 16 + 10 + 10 = 36 bytes of media, a sum BackupSnapshots relies on. The slice has a
    // three-byte start code and the parameter sets four-byte ones, so both forms get parsed.
    return bytesOf({0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50, 0x05, 0xBB, 0x01, 0x10,
                    0, 0, 0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0,
                    0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF});
}
// 0x41 & 0x1F is NAL type 1, a non-IDR slice, and no parameter sets come with it, so this frame
// cannot begin a track.
std::vector<uint8_t> fakePFrame() { return bytesOf({0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03, 0x04}); }

// After construction the header is already written and frames can be fed at once. The tailer is
// left to the test, since its result is often what is being checked. The destructor body runs
// before the members are destroyed, so the sink is still there while the handle closes.
struct Muxer {
    Sink sink;
    FW_HANDLE h;
    explicit Muxer(uint32_t type = FW_PACKAGE_MP4, uint32_t reserve = 0) {
        FW_CREATE_PARAM p = sink.param();
        h = FW_CreateHandle(type, &p);
        FW_HEADER_INFO hi{};
        // A reserve keeps room for the index in front of the media. With 0 the index follows the
        // media.
        hi.pre_header_len = reserve;
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(FW_CreateHeader(h, &hi), 0);
    }
    ~Muxer() { FW_DestroyHandle(h); }
    // The cast is unchecked, so it holds only for package types that CMp4Packet implements.
    CMp4Packet* packet() { return static_cast<CMp4Packet*>(h); }
    // The frame record points into b, so b must live until FW_InputFrame returns. A temporary
    // passed by a test does, as it lasts to the end of the full expression.
    int video(const std::vector<uint8_t>& b, int sub, int encode = 4, uint32_t rate = 25) {
        FW_FRAME_INFO f = frame(1, sub, encode, b);
        f.width = 64;
        f.height = 48;
        f.frame_rate = rate;
        return FW_InputFrame(h, &f);
    }
    // total and index spread the sound over several tracks. The fixed 16000 Hz agrees with the
    // frequency index that adtsFrame writes, so the two belong together.
    int audio(const std::vector<uint8_t>& b, int channels = 1, int total = 0, int index = 0) {
        FW_FRAME_INFO f = frame(2, 0, 26, b);
        f.sample_rate = 16000;
        f.channels = static_cast<uint32_t>(channels);
        f.audio_total_channels = static_cast<uint8_t>(total);
        f.audio_channel_index = static_cast<uint8_t>(index);
        return FW_InputFrame(h, &f);
    }
};

std::vector<uint8_t> adtsFrame(int payload) {
    // The ADTS length field counts the seven header bytes as well as the payload.
    int len = payload + 7;
    std::vector<uint8_t> f(static_cast<size_t>(len), 0x21);
    f[0] = 0xFF;
    // The lowest bit set means that no checksum follows, which is what keeps the header at seven
    // bytes.
    f[1] = 0xF1;
    // Object type AAC LC is stored as 1, and frequency index 8 stands for 16000 Hz.
    f[2] = static_cast<uint8_t>((1 << 6) | (8 << 2));
    // The 13-bit length is spread over three bytes as 2 + 8 + 3 bits. A payload of 30 gives 37, so
    // the bytes become 0x40, 0x04 and 0xBF; the 0x40 is the low part of channel configuration 1.
    f[3] = static_cast<uint8_t>((1 << 6) | ((len >> 11) & 3));
    f[4] = static_cast<uint8_t>((len >> 3) & 0xFF);
    f[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F);
    f[6] = 0xFC;
    return f;
}

}  // namespace

TEST(Mp4Boxes, VideoSampleDurations) {
    EXPECT_EQ(deltas(25, 5), (std::vector<uint32_t>{40, 40, 40, 40, 40}));
    EXPECT_EQ(deltas(30, 6), (std::vector<uint32_t>{33, 33, 34, 33, 33, 34}));
    // The expected totals are n * 1000 / 24 rounded down: 41, 83, 125, 166, 208, 250. Rounding the
    // total instead of the single delta keeps the error below one millisecond however long the
    // track gets.
    EXPECT_EQ(deltas(24, 6), (std::vector<uint32_t>{41, 42, 42, 41, 42, 42}));
    // A constant delta of 33 would reach only 990 after one second, and the picture would drift by
    // 10 ms each second.
    auto thirty = deltas(30, 30);
    uint32_t sum = 0;
    for (uint32_t d : thirty) sum += d;
    EXPECT_EQ(sum, 1000u);

    // A rate of 0 keeps the current delta; runs are closed as the delta changes.
    CBox_stts stts(kMp4);
    Mp4TrackInfo info{};
    info.frame_rate = 25;
    stts.Init(kTrackVideo, &info);
    Mp4SampleInfo s{};
    s.frame_rate = 25;
    stts.AddSample(kTrackVideo, &s);
    s.frame_rate = 0;
    stts.AddSample(kTrackVideo, &s);
    s.frame_rate = 50;
    stts.AddSample(kTrackVideo, &s);
    // 40 + 40 + 20: the sample without a rate counts with the 40 ms in force before it.
    EXPECT_EQ(stts.duration, 100u);
    // Offsets: 8 bytes of box header, 4 of version and flags, the entry count at 12, then pairs of
    // count and delta from 16 on.
    auto bytes = serialize(stts);
    // version, 2 entries: (2, 40), open run (1, 20)
    EXPECT_EQ(be32(&bytes[12]), 2u);
    EXPECT_EQ(be32(&bytes[16]), 2u);
    EXPECT_EQ(be32(&bytes[20]), 40u);
    EXPECT_EQ(be32(&bytes[24]), 1u);
    EXPECT_EQ(be32(&bytes[28]), 20u);

    // A track that received no sample: one entry (0, delta).
    CBox_stts empty(kMp4);
    empty.Init(kTrackVideo, &info);
    auto e = serialize(empty);
    // 8 + 4 + 4 bytes of headers and count, plus one 8-byte entry.
    EXPECT_EQ(e.size(), 24u);
    EXPECT_EQ(be32(&e[12]), 1u);
    EXPECT_EQ(be32(&e[16]), 0u);
    EXPECT_EQ(be32(&e[20]), 40u);
}

TEST(Mp4Boxes, TrackHeaderDisplaySize) {
    // Sizes are 16.16 fixed point. 1920 * 4 / 3 = 2560 = 0x0A00, hence 0x0A000000. A zero in the
    // aspect ratio leaves the width unscaled. 70000 does not fit the 16-bit integer part, and 0 is
    // expected instead of a wrapped value.
    struct Case {
        int width, height, sarW, sarH;
        uint32_t w, h;
    } cases[] = {{1920, 1080, 4, 3, 0x0A000000u, 1080u << 16},
                 {1920, 1080, 0, 1, 1920u << 16, 1080u << 16},
                 {320, 70000, 0, 1, 320u << 16, 0}};
    for (const Case& c : cases) {
        CBox_tkhd tkhd(kMp4);
        Mp4TrackInfo info{};
        info.width = c.width;
        info.height = c.height;
        info.sar_width = c.sarW;
        info.sar_height = c.sarH;
        tkhd.Init(kTrackVideo, &info);
        auto b = serialize(tkhd);
        // The width and height are the last eight bytes of the 92, hence the offsets 84 and 88.
        ASSERT_EQ(b.size(), 92u);
        EXPECT_EQ(be32(&b[84]), c.w) << c.width;
        EXPECT_EQ(be32(&b[88]), c.h) << c.height;
    }
}

TEST(Mp4Boxes, AudioDecoderConfiguration) {
    CBox_esds esds(kMp4);
    Mp4AudioInfo a{26, 2, 16, 44100, 0};
    esds.Init(kTrackAudio, &a);
    // Five bits of object type 2, four of frequency index 4 (44100 Hz), four of channel count 2
    // and three zero bits: 00010 0100 0010 000 is 0x12 0x10.
    EXPECT_EQ(esds.DecoderConfig(), bytesOf({0x12, 0x10}));
    auto b = serialize(esds);
    // 23 is version and flags (4), the outer descriptor's head and fields (8), the decoder
    // descriptor's head (5) and the closing descriptor (6). 18 is the decoder descriptor's 13
    // fixed bytes and the 5-byte head of the configuration, which itself has 2 bytes.
    EXPECT_EQ(b.size(), 8u + 23u + 18u + 2u);

    CBox_esds odd(kMp4);
    // 44000 has no entry in the MPEG-4 frequency table, so no index can be written for it.
    Mp4AudioInfo r{26, 2, 16, 44000, 0};
    odd.Init(kTrackAudio, &r);
    EXPECT_TRUE(odd.DecoderConfig().empty());
    auto ob = serialize(odd);
    EXPECT_EQ(ob.size(), 8u + 23u + 13u);
    // The index skips the box header, version and flags, the outer head, its three bytes of
    // fields, and the inner tag with three length bytes. It lands on the lowest length byte, which
    // must count the 13 fixed bytes alone.
    EXPECT_EQ(ob[8 + 4 + 5 + 3 + 4], 13) << "L2 without a decoder configuration";
}

TEST(Mp4Boxes, LongVisualConfigurationUsesExpandableLengths) {
    CBox_esds esds(kMp4);
    Mp4TrackInfo v{};
    v.encode_type = 1;
    esds.Init(kTrackVideo, &v);
    std::vector<uint8_t> frame = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5};
    // Padding makes everything in front of the picture start code 0xB6 exactly 300 bytes long, and
    // that part is the configuration. 300 is more than the 127 a single length byte can express.
    frame.resize(300, 0x5A);
    frame.insert(frame.end(), {0, 0, 1, 0xB6, 0x10});
    Mp4SampleInfo s{};
    s.data = frame.data();
    s.length = static_cast<int>(frame.size());
    esds.AddSample(1, &s);
    ASSERT_EQ(esds.DecoderConfig().size(), 300u);
    auto b = serialize(esds);
    ASSERT_EQ(b.size(), 8u + 23u + 18u + 300u);
    // Walk the descriptors by their expandable lengths.
    auto len = [&](size_t at) {
        uint32_t v2 = 0;
        // Each byte carries seven bits, highest group first, and the top bit only says that
        // another byte follows. 300 ends in the groups 2 and 44, as 2 * 128 + 44 = 300.
        for (int i = 0; i < 4; ++i) v2 = (v2 << 7) | (b[at + static_cast<size_t>(i)] & 0x7F);
        return v2;
    };
    EXPECT_EQ(b[12], 0x03);
    // The outer length covers its own 3 bytes of fields, the inner descriptor with its 5-byte head
    // (5 + 318) and the 6-byte closing descriptor: 332 in all.
    EXPECT_EQ(len(13), 300u + 18u + 14u);
    EXPECT_EQ(b[20], 0x04);
    EXPECT_EQ(len(21), 300u + 18u);
    EXPECT_EQ(b[38], 0x05);
    EXPECT_EQ(len(39), 300u);
    EXPECT_EQ(b[43 + 300], 0x06);
}

TEST(Mp4Boxes, AvcConfigWithoutParameterSets) {
    CBox_avcC avcC(kMp4);
    auto idr = bytesOf({0, 0, 1, 0x65, 0x88, 0x80});
    Mp4TrackInfo t{};
    t.data = idr.data();
    t.length = static_cast<int>(idr.size());
    avcC.Init(kTrackVideo, &t);
    auto b = serialize(avcC);
    // With no SPS to read, the profile bytes come out as 0x4D, 0x40, 0x1E. 0xFF announces
    // four-byte NAL lengths, and the low five bits of 0xE0 give zero SPS entries. The first 8
    // bytes skipped are the box header.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 8, b.end()), bytesOf({1, 0x4D, 0x40, 0x1E, 0xFF, 0xE0, 0, 0, 0, 0, 0}));
}

TEST(Mp4Muxer, DroppedFramesLeaveNoTrace) {
    Muxer m;
    EXPECT_EQ(m.video(fakePFrame(), 1), 0);
    EXPECT_EQ(m.audio(adtsFrame(10)), 0);
    auto privateBytes = fakePFrame();
    FW_FRAME_INFO x = frame(3, 0, 0, privateBytes);
    EXPECT_EQ(FW_InputFrame(m.h, &x), 0);
    uint64_t before = m.sink.bytes;
    // 24 + 8 is the 32-byte ftyp; the free box and the mdat header add 8 each. Media therefore
    // begins at 48, an offset other tests here expect too.
    EXPECT_EQ(before, 24u + 8 + 8 + 8) << "only ftyp, free and the mdat header";
    // From here on a track exists, so the drops below have other reasons than a missing key frame.
    EXPECT_EQ(m.video(fakeKeyFrame(), 0, 4, 0), 0);
    EXPECT_EQ(m.video(fakePFrame(), 1, 12), 0) << "another codec after the start is dropped";
    EXPECT_EQ(m.video(fakePFrame(), 1, 9), 5) << "a codec the MP4 muxer does not take";
    EXPECT_EQ(m.video(bytesOf({1, 2, 3, 4, 5}), 1), 0) << "no start code: nothing to store";
    EXPECT_EQ(m.video(fakePFrame(), 1), 0);
    CBox_trak& v = m.packet()->Moov()->VideoTrack();
    // Only this key frame and the last slice were stored. A skipped frame returns 0 like a stored
    // one, so the sample count is what tells them apart.
    EXPECT_EQ(v.SampleCount(), 2u);
    v.UpdateSize();
    EXPECT_EQ(v.GetMediaDuration(), 80u) << "a key frame without rate starts a 25 fps track";
    EXPECT_EQ(FW_CreateTailer(m.h, 0), 0);
}

TEST(Mp4Muxer, StreamWithoutTrackFailsItsTailer) {
    Muxer m;
    EXPECT_EQ(m.audio(adtsFrame(10)), 0);
    EXPECT_EQ(m.video(fakePFrame(), 1), 0);
    // Neither frame could start a track, which the tailer reports as 3, yet it still writes an
    // index so that the file has its closing box.
    EXPECT_EQ(FW_CreateTailer(m.h, 0), 3);
    std::vector<std::string> top;
    for (const Box& b : boxes(m.sink.file, 0, m.sink.file.size())) top.push_back(b.type);
    EXPECT_EQ(top, (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
    Box moov;
    ASSERT_TRUE(findBox(m.sink.file, "moov", moov));
    EXPECT_EQ(moov.size, 8u + 108u) << "only mvhd";
}

TEST(Mp4Muxer, AudioTracksGetDistinctIdsAndUnusedOnesAreLeftOut) {
    Muxer m;
    ASSERT_EQ(m.video(fakeKeyFrame(), 0), 0);
    auto two = adtsFrame(30);
    auto second = adtsFrame(12);
    // Two complete ADTS frames go in with one call and have to come out as two samples.
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_EQ(m.audio(two, 1, 3, 0), 0);
    // Channel 1 of the three never gets sound. Its track is left out, and the ids must still run
    // on without a gap.
    ASSERT_EQ(m.audio(adtsFrame(20), 1, 3, 2), 0);
    ASSERT_EQ(m.audio(adtsFrame(20), 1, 3, 7), 0) << "a channel without a track is dropped";
    ASSERT_EQ(FW_CreateTailer(m.h, 0), 0);
    const auto& f = m.sink.file;
    std::vector<uint32_t> ids;
    // Looking for four tracks lets a surplus one show up as an extra id.
    for (int i = 0; i < 4; ++i) {
        Box tkhd;
        if (!findBox(f, "moov/trak/tkhd", tkhd, i)) break;
        ids.push_back(be32(&f[tkhd.body() + 12]));
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
    Box mvhd;
    ASSERT_TRUE(findBox(f, "moov/mvhd", mvhd));
    // The next free track id sits 96 bytes into mvhd and must exceed the ids in use, so 4 after 1,
    // 2, 3.
    EXPECT_EQ(be32(&f[mvhd.body() + 96]), 4u);
    // The first audio track holds both ADTS frames, stored without their headers.
    Box stsz;
    // Tracks count from 0 with the video first, so 1 is the first audio track.
    ASSERT_TRUE(findBox(f, "moov/trak/mdia/minf/stbl/stsz", stsz, 1));
    EXPECT_EQ(be32(&f[stsz.body() + 8]), 2u);
    EXPECT_EQ(be32(&f[stsz.body() + 12]), 30u);
    EXPECT_EQ(be32(&f[stsz.body() + 16]), 12u);
    Box stts;
    ASSERT_TRUE(findBox(f, "moov/trak/mdia/minf/stbl/stts", stts, 1));
    EXPECT_EQ(be32(&f[stts.body() + 8]), 2u);
    // One AAC frame holds 1024 samples per channel, and the delta is in units of the sample rate.
    EXPECT_EQ(be32(&f[stts.body() + 12]), 1024u);
    Box stss;
    EXPECT_FALSE(findBox(f, "moov/trak/mdia/minf/stbl/stss", stss, 1)) << "audio has no sync table";
}

TEST(Mp4Muxer, BackupSnapshots) {
    Muxer m;
    FW_BACKUP_INFO b{};
    b.size = sizeof b;
    int32_t n = FW_GetBackup(m.h, &b);
    ASSERT_EQ(n, 8 + 108);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data + 4), 4), "moov");
    // With no media yet, the snapshot belongs directly behind the mdat header. After the key frame
    // the position moves on by that frame's 36 stored bytes.
    EXPECT_EQ(b.seek_pos, 48u);
    ASSERT_EQ(m.video(fakeKeyFrame(), 0), 0);
    n = FW_GetBackup(m.h, &b);
    EXPECT_GT(n, 8 + 108);
    EXPECT_EQ(b.seek_pos, 48u + 16 + 10 + 10);
    ASSERT_EQ(FW_CreateTailer(m.h, 0), 0);
    // A finished file already holds its index, so no snapshot is left to hand out.
    EXPECT_EQ(FW_GetBackup(m.h, &b), 0);
    EXPECT_EQ(b.length, 0u);
}

TEST(Mp4Muxer, BackupsWhileAnotherThreadFeeds) {
    Muxer m;
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        ASSERT_EQ(m.video(fakeKeyFrame(), 0), 0);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(m.video(fakePFrame(), 1), 0);
        done = true;
    });
    int32_t last = 0;
    int rounds = 0;
    // The second condition guarantees one snapshot even when the feeder finishes before the loop
    // is reached.
    while (!done || rounds == 0) {
        FW_BACKUP_INFO b{};
        int32_t n = FW_GetBackup(m.h, &b);
        // Equal sizes are fine: two snapshots may be taken with no new frame in between.
        ASSERT_GE(n, last) << "the index only grows";
        ASSERT_EQ(std::memcmp(b.data + 4, "moov", 4), 0);
        last = n;
        ++rounds;
    }
    feeder.join();
    // Read after the join, because this goes straight to the box rather than through the handle
    // functions. One key frame and 2000 others make 2001.
    EXPECT_EQ(m.packet()->Moov()->VideoTrack().SampleCount(), 2001u);
}

namespace {
// Feeds `count` JPEG-kind frames of `size` bytes without keeping the media bytes.
void feedLarge(Muxer& m, uint32_t size, int count) {
    std::vector<uint8_t> big(size, 0x42);
    // The JPEG start marker FF D8.
    big[0] = 0xFF;
    big[1] = 0xD8;
    m.sink.keepBytes = false;
    for (int i = 0; i < count; ++i) ASSERT_EQ(m.video(big, 8, 3), 0);
}

// Returns the last write at the offset, since the tailer rewrites places that the header already
// filled. The result is null when nothing was written there, and points into the sink, so it lasts
// only while the list is unchanged.
const std::vector<uint8_t>* writeAt(const Sink& s, uint64_t offset) {
    const std::vector<uint8_t>* found = nullptr;
    for (auto& w : s.writes)
        if (w.first == offset) found = &w.second;
    return found;
}
}  // namespace

TEST(Mp4Muxer, PastFourGigabytesUsesLargeSizes) {
    const uint32_t frameSize = 64u << 20;
    // 64 frames of 64 MiB are exactly 4 GiB, so the 65th takes the media past what 32 bits can
    // count.
    const int frames = 65;  // 4160 MiB of media
    const uint64_t media = static_cast<uint64_t>(frameSize) * frames;
    {
        Muxer m;
        feedLarge(m, frameSize, frames);
        ASSERT_EQ(FW_CreateTailer(m.h, 0), 0);
        // After the 32-byte `ftyp`, the 8-byte `free` box and the `mdat` header become one 16-byte large-size header.
        const auto* hdr = writeAt(m.sink, 32);
        ASSERT_NE(hdr, nullptr);
        ASSERT_EQ(hdr->size(), 16u);
        // A size field of 1 says that the real size follows the type as 64 bits. That size
        // includes its own 16-byte header.
        EXPECT_EQ(be32(hdr->data()), 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(hdr->data() + 4), 4), "mdat");
        EXPECT_EQ(be64(hdr->data() + 8), 16 + media);
        // The index went to the end and holds 64-bit chunk offsets.
        const std::vector<uint8_t>* index = nullptr;
        for (auto& w : m.sink.writes)
            if (w.second.size() > 16 && std::memcmp(w.second.data() + 4, "moov", 4) == 0) index = &w.second;
        ASSERT_NE(index, nullptr);
        Box co64;
        ASSERT_TRUE(findBox(*index, "moov/trak/mdia/minf/stbl/co64", co64));
        const uint8_t* e = index->data() + co64.body();
        // One chunk per frame is expected here.
        EXPECT_EQ(be32(e + 4), static_cast<uint32_t>(frames));
        EXPECT_EQ(be64(e + 8), 48u);
        // The last chunk begins at 48 + 64 * 64 MiB = 4294967344, which no 32-bit offset could
        // hold.
        EXPECT_EQ(be64(e + 8 + 8 * (frames - 1)), 48u + static_cast<uint64_t>(frameSize) * (frames - 1));
    }
    {
        // With a reserve the index still goes into it, in front of a large `mdat` header.
        Muxer m(FW_PACKAGE_MP4, 2048);
        feedLarge(m, frameSize, frames);
        ASSERT_EQ(FW_CreateTailer(m.h, 0), 0);
        // The normal mdat header begins at 2088. The large form needs 8 bytes more and the media
        // cannot move, so it starts at 2080 and takes the last 8 bytes of the reserve.
        const uint64_t mdatPos = 32 + 8 + 2048;
        const auto* hdr = writeAt(m.sink, mdatPos - 8);
        ASSERT_NE(hdr, nullptr);
        EXPECT_EQ(be32(hdr->data()), 1u);
        EXPECT_EQ(be64(hdr->data() + 8), 16 + media);
        // The reserve's zeros stay: only the free box's header and the moov are written.
        const auto* freeHeader = writeAt(m.sink, 32);
        ASSERT_NE(freeHeader, nullptr);
        ASSERT_EQ(freeHeader->size(), 8u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(freeHeader->data() + 4), 4), "free");
        // The free box's size includes its own header, so adding it to 32 gives the place where
        // the index begins.
        const uint32_t spare = be32(freeHeader->data());
        const auto* moov = writeAt(m.sink, 32 + spare);
        ASSERT_NE(moov, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(moov->data() + 4), 4), "moov");
        EXPECT_EQ(be32(moov->data()), moov->size());
        EXPECT_EQ(32 + spare + moov->size(), mdatPos - 8) << "free and moov end where the large header begins";
    }
}

TEST(Mp4Muxer, BackupPositionStaysWidePastFourGigabytes) {
    const uint32_t frameSize = 64u << 20;
    const int frames = 65;
    const uint64_t media = static_cast<uint64_t>(frameSize) * frames;
    Muxer m(FW_PACKAGE_MP4_64);
    feedLarge(m, frameSize, frames);
    // The snapshot belongs behind all media: 32-byte ftyp, 8-byte free, 16-byte mdat header.
    FW_BACKUP_INFO wide{};
    uint64_t position = 0;
    // This package type opens with a 16-byte mdat header from the start, so media begins at 32 + 8
    // + 16 = 56.
    ASSERT_GT(m.packet()->GetBackupWide(&wide, &position), 0);
    EXPECT_EQ(position, 56 + media);
    // The flat record holds 32 bits: it refuses rather than point into the media.
    FW_BACKUP_INFO flat{};
    flat.size = sizeof flat;
    EXPECT_EQ(FW_GetBackup(m.h, &flat), FW_ERR_ARGUMENT);
    EXPECT_EQ(flat.data, nullptr);
    EXPECT_EQ(flat.length, 0u);
}

TEST(Mp4Muxer, HugeReserveIsBoundedAndWrittenOnce) {
    // Counts the bytes of every delivery and notes where each lands.
    struct Counter {
        uint64_t bytes = 0, calls = 0;
        uint64_t end = 0;
        std::vector<std::pair<uint64_t, uint32_t>> small;  // deliveries below 64 KiB
        static void cb(FW_PACKET_INFO* info, void* user) {
            auto* c = static_cast<Counter*>(user);
            c->bytes += info->length;
            ++c->calls;
            c->end = std::max(c->end, info->offset64 + info->length);
            // Small deliveries are headers and the index; the filling of the reserve arrives in
            // larger pieces and is only counted.
            if (info->length < 65536) c->small.emplace_back(info->offset64, info->length);
        }
    } c;
    FW_CREATE_PARAM p{};
    p.size = sizeof p;
    p.user = &c;
    p.data_callback = Counter::cb;
    // The Muxer fixture does not fit here: its constructor writes the header before a test can
    // tell the sink to drop bytes.
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_MP4, &p);
    FW_HEADER_INFO hi{};
    hi.pre_header_len = 0xFFFFFFFFu;  // used to take forever, growing a buffer 64 KiB at a time
    ASSERT_EQ(FW_CreateHeader(h, &hi), 0);
    // With its 8-byte header the free box is then 0x7FFFFFFF bytes long.
    const uint64_t reserve = 0x7FFFFFFFu - 8;  // a free box whose 32-bit size stays positive
    EXPECT_EQ(c.bytes, 32 + 8 + reserve + 8) << "each byte of the reserve goes out once";
    // A byte delivered twice would push the count beyond the furthest end.
    EXPECT_EQ(c.end, c.bytes);
    uint64_t headerBytes = c.bytes;
    c.small.clear();
    auto key = fakeKeyFrame();
    FW_FRAME_INFO f = frame(FW_FRAME_VIDEO, 0, FW_ENCODE_H264, key);
    f.frame_rate = 25;
    ASSERT_EQ(FW_InputFrame(h, &f), 0);
    uint64_t frameBytes = c.bytes - headerBytes;
    // Cleared again so that the list holds the tailer's writes alone.
    c.small.clear();
    ASSERT_EQ(FW_CreateTailer(h, 0), 0);
    // The tailer rewrites only the free box header, the index and the mdat header.
    uint64_t tailer = c.bytes - headerBytes - frameBytes;
    EXPECT_LT(tailer, 4096u);
    ASSERT_EQ(c.small.size(), 3u);
    EXPECT_EQ(c.small[0].first, 32u);
    EXPECT_EQ(c.small[0].second, 8u);
    EXPECT_EQ(c.small[1].first + c.small[1].second, 32 + 8 + reserve) << "the index ends the reserve";
    EXPECT_EQ(c.small[2].first, 32 + 8 + reserve);
    FW_DestroyHandle(h);
}

TEST(Mp4Muxer, FramesBeyondTwoGigabytesAreRefusedUntouched) {
    // The frame's bytes lie in an inaccessible mapping: a muxer that allocated and
    // copied before refusing would crash here.
    const size_t span = (size_t{1} << 31) + 4096;
    void* region = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    Muxer m;
    m.sink.keepBytes = false;
    // Starts the track first, as a slice without one would be dropped with 0 before its size
    // mattered.
    ASSERT_EQ(m.video(fakeKeyFrame(), 0), 0);
    struct Case {
        uint32_t type, encode, size;
    } cases[] = {
        {FW_FRAME_VIDEO, FW_ENCODE_H264, 0x80000000u},
        {FW_FRAME_VIDEO, FW_ENCODE_H265, 0xFFFFFFFFu},
        {FW_FRAME_VIDEO, FW_ENCODE_MJPEG, 0x80000000u},
        {FW_FRAME_VIDEO, FW_ENCODE_H264, 0x60000000u},  // grows past 2 GiB in length-prefixed form
        {FW_FRAME_AUDIO, FW_ENCODE_AAC, 0x80000000u},
        {FW_FRAME_PRIVATE, 0, 0x80000000u},
    };
    // 0x60000000 bytes are below the limit as they stand. Turning three-byte start codes into
    // four-byte lengths can add up to a third, and 0x60000000 * 4 / 3 = 0x80000000.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        FW_FRAME_INFO f{};
        f.size = sizeof f;
        f.frame_type = c.type;
        f.frame_sub_type = 1;
        f.encode_type = c.encode;
        f.frame_pointer = static_cast<unsigned char*>(region);
        f.frame_size = c.size;
        f.sample_rate = 16000;
        EXPECT_EQ(FW_InputFrame(m.h, &f), FW_ERR_ARGUMENT);
    }
    // Still the one key frame: a refused frame must not leave an index entry behind.
    EXPECT_EQ(m.packet()->Moov()->VideoTrack().SampleCount(), 1u);
    munmap(region, span);
}
}  // namespace Mp4MuxerTest_cpp
