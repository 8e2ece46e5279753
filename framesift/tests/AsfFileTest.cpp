// ASF files made by ffmpeg at test time, indexed through the FS_ file functions and
// checked against ffprobe's packets (the data packet each frame starts in, size, key flag)
// and, read back, against the streams ffmpeg extracts; damaged headers and packet sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "FileAnalzyer/ASF/ASFFile.h"
#include "FileParserSupport.h"
#include "StreamAnalzyer/Company/StarStream.h"
#include "TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace AsfFileTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {
using Bytes = std::vector<uint8_t>;

// One file to make and what its frames should look like. The args go to ffmpeg as they stand; the
// two stream fields choose how the joined frames are compared.
struct AsfCase {
    const char* name;
    const char* args;
    const char* videoEs;  // "h264" or "" (compared packet by packet)
    const char* audio;    // "adts" or "raw"
    // The encodetype expected on the video and on the audio frames.
    int videoType, audioType;
};

// All cases use -bf 0: without B-frames, frames are stored in display order. The short -g values
// put several key frames into each two-second clip.
const AsfCase kCases[] = {
    {"h264_mp3.asf", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 2 -c:v libx264 -g 12 -bf 0 -c:a libmp3lame", "h264", "raw", 4, 33},
    {"mpeg4_aac.asf", "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=sample_rate=44100 -t 2 -c:v mpeg4 -g 8 -bf 0 -c:a aac", "", "adts", 1, 26},
    // Small packets: most audio objects span two packets and must come out whole.
    {"aac_split.asf", "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=sample_rate=44100 -t 2 -c:v mpeg4 -g 8 -bf 0 -c:a aac -packet_size 600", "", "adts", 1, 26},
};

// The byte pattern that PacketSize and the packet size row of DamagedHeaders search for.
const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                     0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

// Makes the file once and reuses it when it is already in the work directory. An empty string
// means that ffmpeg or the move failed.
std::string Make(const AsfCase& c)
{
    const std::string path = WorkDir() + "/" + c.name;
    // ffmpeg writes under this name and the file is renamed only after success, so a broken run
    // leaves no partial file for the exists check to accept.
    const std::string tmp = WorkDir() + "/tmp_" + c.name;
    if (!std::filesystem::exists(path) &&
        !fstest::Run(std::string("ffmpeg -v error -y ") + c.args + " -threads 3 -f asf '" + tmp + "' && mv '" + tmp + "' '" + path + "'"))
        return {};
    return path;
}

// Reads the packet size as four little-endian bytes at 92 from the start of the pattern: 58 02 00
// 00 is 600. The loop bound keeps the read inside the file, and 0 means the pattern was not found.
uint32_t PacketSize(const Bytes& f)
{
    for (size_t i = 0; i + 100 < f.size(); ++i)
        if (!std::memcmp(&f[i], kFileProperties, 16))
            return f[i + 92] | (f[i + 93] << 8) | (f[i + 94] << 16) | (static_cast<uint32_t>(f[i + 95]) << 24);
    return 0;
}
} // namespace

class AsfProbe : public ::testing::TestWithParam<AsfCase> {};

// Indexes a file, holds each frame against the packet ffprobe lists at the same place in its
// stream, then reads all frames back by index and compares the joined bodies with the streams
// ffmpeg extracts.
TEST_P(AsfProbe, IndexMatchesFfprobeAndFramesMatchTheStreams)
{
    const AsfCase& c = GetParam();
    const std::string path = Make(c);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
    const Bytes file = ReadFile(path);
    const uint32_t packet = PacketSize(file);
    ASSERT_GT(packet, 0u);
    // ffprobe lists the packets of both streams together; splitting them by type lets frame i be
    // compared with packet i.
    std::map<std::string, std::vector<ProbePacket>> byType;
    for (const auto& p : ProbePackets(path)) byType[p.codecType].push_back(p);

    FileRun run;
    ASSERT_TRUE(IndexFile(path, run));
    int type = 0;
    FS_GetFileStreamType(run.handle, &type);
    EXPECT_EQ(type, 9);
    // These point into run.frames, so that vector must not change while they are in use.
    std::vector<const IndexedFrame*> video, audio;
    for (const auto& f : run.frames) (f.info.frametype == 1 ? video : audio).push_back(&f);
    // Fatal checks, because the loops below use one index for both lists.
    ASSERT_EQ(video.size(), byType["video"].size());
    ASSERT_EQ(audio.size(), byType["audio"].size());
    // ffprobe names the data packet a frame starts in.
    auto inPacket = [&](int64_t offset, int64_t pos) { return offset >= pos && offset < pos + packet; };
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("video " + std::to_string(i));
        const ProbePacket& p = byType["video"][i];
        EXPECT_TRUE(inPacket(video[i]->index.frameoffset, p.pos)) << video[i]->index.frameoffset << " " << p.pos;
        // Subtype 0 marks a key frame and must agree with ffprobe's flag in both directions.
        EXPECT_EQ(video[i]->info.framesubtype == 0, p.key);
        EXPECT_EQ(video[i]->info.encodetype, c.videoType);
        EXPECT_EQ(video[i]->info.width, c.videoType == 4 ? 320 : 176);
        EXPECT_GT(video[i]->info.rate, 0);
        // Only frames that are not key frames must match the packet size exactly, since a key
        // frame may have grown by its codec configuration.
        if (video[i]->info.framesubtype != 0) {
            EXPECT_EQ(video[i]->info.framebodylen, p.size);
        }
    }
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE("audio " + std::to_string(i));
        const ProbePacket& p = byType["audio"][i];
        EXPECT_TRUE(inPacket(audio[i]->index.frameoffset, p.pos));
        // AAC frames come out with a 7-byte ADTS header that the packet in the file lacks: a
        // packet of 200 bytes gives a body of 207.
        EXPECT_EQ(audio[i]->info.framebodylen, p.size + (c.audioType == 26 ? 7 : 0));
        EXPECT_EQ(audio[i]->info.encodetype, c.audioType);
        EXPECT_EQ(audio[i]->info.samplespersec, 44100);
    }
    Bytes v, a;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        FS_FRAME_INFO info;
        Bytes body;
        ASSERT_EQ(ReadBack(run.handle, static_cast<int64_t>(i), info, nullptr, &body), 0) << i;
        // Reading by index must give the same bytes that the callback delivered during indexing.
        EXPECT_EQ(body, run.frames[i].body) << i;
        // Bodies are joined per stream in index order, which gives the elementary streams for the
        // comparison below.
        Bytes& to = info.frametype == 1 ? v : a;
        to.insert(to.end(), body.begin(), body.end());
    }
    const std::string base = WorkDir() + "/" + c.name;
    // For H.264 the joined bodies must equal ffmpeg's extracted stream byte for byte, start codes
    // and parameter sets included.
    if (std::string(c.videoEs) == "h264") {
        ASSERT_TRUE(fstest::Run("ffmpeg -v error -y -i '" + path + "' -map 0:v -c copy -f h264 '" + base + ".264'"));
        EXPECT_EQ(v, ReadFile(base + ".264"));
    } else {
        // Key frames carry the codec configuration in front when they lack it.
        for (size_t i = 0; i < video.size(); ++i) {
            const ProbePacket& p = byType["video"][i];
            // The body may be longer than the packet but never shorter.
            EXPECT_GE(video[i]->body.size(), static_cast<size_t>(p.size)) << i;
        }
    }
    if (std::string(c.audio) == "adts") {
        ASSERT_TRUE(fstest::Run("ffmpeg -v error -y -i '" + path + "' -map 0:a -c copy -f adts '" + base + ".aac'"));
        const Bytes ref = ReadFile(base + ".aac");
        ASSERT_EQ(a.size(), ref.size());
        size_t pos = 0;
        for (auto* f : audio) {
            // Compares header bytes 0 to 5, then everything from byte 7 on. Byte 6 is left out; in
            // ADTS it holds the low bits of the buffer fullness and the block count.
            EXPECT_EQ(Bytes(f->body.begin(), f->body.begin() + 6), Bytes(ref.begin() + static_cast<long>(pos), ref.begin() + static_cast<long>(pos) + 6));
            EXPECT_TRUE(std::equal(f->body.begin() + 7, f->body.end(), ref.begin() + static_cast<long>(pos) + 7));
            // The equal total size checked above, together with this step by body size, keeps the
            // two streams aligned frame by frame.
            pos += f->body.size();
        }
    } else {
        ASSERT_TRUE(fstest::Run("ffmpeg -v error -y -i '" + path + "' -map 0:a -c copy -f mp3 '" + base + ".mp3'"));
        const Bytes ref = ReadFile(base + ".mp3");
        // Must hold before the next line, which counts back a.size() bytes from the end of ref.
        ASSERT_GE(ref.size(), a.size());
        // Compares only the tail, because ffmpeg's mp3 writer can put a tag or an info frame in
        // front of the audio.
        EXPECT_TRUE(std::equal(a.begin(), a.end(), ref.end() - static_cast<long>(a.size())));
    }
    // The last progress value must be 100, and the summary must arrive exactly once with counts
    // that agree with the frames.
    EXPECT_EQ(run.percents.back(), 100);
    EXPECT_EQ(run.summaries, 1);
    EXPECT_EQ(run.summary.videocount, video.size());
    EXPECT_EQ(run.summary.audiocount, audio.size());
    FS_Destroy(run.handle);
}

// Test names may hold only letters, digits and underscores, so h264_mp3.asf becomes h264_mp3_asf.
INSTANTIATE_TEST_SUITE_P(Files, AsfProbe, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Damaged headers and packet sizes are refused with their codes; nothing loops.
TEST(AsfFile, DamagedHeaders)
{
    const std::string path = Make(kCases[0]);
    ASSERT_FALSE(path.empty());
    const Bytes good = ReadFile(path);
    // A kind of damage and the code ParseFile must return for it. The damage is a plain function
    // pointer, so the lambdas can capture nothing; kFileProperties is in reach because it has
    // namespace scope.
    struct Row {
        const char* what;
        void (*damage)(Bytes&);
        int result;
    };
    // The size row sets byte 4 of the 64-bit header size that starts at offset 16, which adds 0x7F
    // times 4 GiB and puts the end far past the file.
    const Row rows[] = {
        {"header GUID", [](Bytes& f) { f[0] ^= 1; }, 13},
        {"header size past the file", [](Bytes& f) { f[20] = 0x7F; }, 13},
        {"packet size 0",
         [](Bytes& f) {
             // Clears the same four bytes that PacketSize reads.
             for (size_t i = 0; i + 100 < f.size(); ++i)
                 if (!std::memcmp(&f[i], kFileProperties, 16)) std::memset(&f[i + 92], 0, 4);
         },
         9},
        {"data object GUID",
         [](Bytes& f) {
             // The data object follows the header, so the header size is also the offset of its
             // GUID. Three bytes of the size are enough for these small headers.
             const uint32_t size = f[16] | (f[17] << 8) | (f[18] << 16);
             f[size] ^= 0xFF;
         },
         9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row damages a fresh copy, so no damage carries over to the next one.
        Bytes f = good;
        row.damage(f);
        CASFFile file;
        DirectRun run;
        CFSSmartPtr<IFileManipulate> m(new CFSMemFile(f.data(), f.size(), "damaged.asf"));
        EXPECT_EQ(file.ParseFile(m, &run), row.result);
        // A refused file must not have delivered an index entry before the error.
        EXPECT_TRUE(run.indexes.empty());
    }
    // A file cut mid-way indexes the packets it holds; read-back of each works.
    const Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    CASFFile file;
    DirectRun run;
    CFSSmartPtr<IFileManipulate> m(new CFSMemFile(cut.data(), cut.size(), "cut.asf"));
    EXPECT_EQ(file.ParseFile(m, &run), 0);
    ASSERT_FALSE(run.indexes.empty());
    for (size_t i = 0; i < run.indexes.size(); ++i) {
        FS_INDEX_INFO q{};
        // Only the index is filled in; the offsets stay 0, so the frame has to be found by its
        // number alone.
        q.index = static_cast<int64_t>(i);
        FS_FRAME_RECORD r{};
        EXPECT_EQ(file.GetFrameByIndex(&q, &r, nullptr), 0) << i;
        // The body read back must equal the one delivered during indexing.
        EXPECT_EQ(Bytes(r.framebody, r.framebody + r.framebodylen), run.bodies[i]) << i;
    }
}

// Vendor codecs named in the video stream's compression code. N264 frames come back with
// their H.264 units collected behind the frame's own bytes, the same while indexing and on
// read-back; HKH4 frames that are neither HIK PS nor HIK private pass unchanged.
TEST(AsfFile, VendorCompressionCodes)
{
    const std::string path = Make(kCases[0]);
    ASSERT_FALSE(path.empty());
    const Bytes good = ReadFile(path);
    const uint32_t headerSize = good[16] | (good[17] << 8) | (good[18] << 16);
    std::vector<size_t> fourcc;  // the compression code (and any other copy of it in the header)
    // Collects every place in the header where the code stands, so that no copy of it is left with
    // the old name.
    for (size_t i = 0; i + 4 <= headerSize; ++i)
        if (!std::memcmp(&good[i], "H264", 4)) fourcc.push_back(i);
    ASSERT_FALSE(fourcc.empty());
    CASFFile plainFile;
    // The unchanged file is the baseline: the patched files must give as many index entries, and
    // their frames are compared with its bodies.
    DirectRun plain;
    CFSSmartPtr<IFileManipulate> pm(new CFSMemFile(good.data(), good.size(), "plain.asf"));
    ASSERT_EQ(plainFile.ParseFile(pm, &plain), 0);
    EXPECT_EQ(plainFile.VendorMode(), 9);

    for (const char* code : {"N264", "HKH4"}) {
        SCOPED_TRACE(code);
        Bytes f = good;
        // Four bytes replace four bytes, so sizes and offsets in the file stay valid and only the
        // codec name differs.
        for (size_t at : fourcc) std::memcpy(&f[at], code, 4);
        CASFFile file;
        DirectRun run;
        CFSSmartPtr<IFileManipulate> m(new CFSMemFile(f.data(), f.size(), "vendor.asf"));
        ASSERT_EQ(file.ParseFile(m, &run), 0);
        ASSERT_EQ(run.indexes.size(), plain.indexes.size());
        const bool n264 = code[0] == 'N';
        // The two codes must lead to different vendor modes, and both differ from the 9 of the
        // plain file.
        EXPECT_EQ(file.VendorMode(), n264 ? 147 : 0);
        int videos = 0;
        for (size_t i = 0; i < run.indexes.size(); ++i) {
            FS_INDEX_INFO q{};
            q.index = static_cast<int64_t>(i);
            FS_FRAME_RECORD r{};
            ASSERT_EQ(file.GetFrameByIndex(&q, &r, nullptr), 0) << i;
            const Bytes body(r.framebody, r.framebody + r.framebodylen);
            EXPECT_EQ(body, run.bodies[i]) << i;
            // Audio must not be affected by the video's code, so its bodies equal the baseline.
            if (run.infos[i].frametype != 1) {
                EXPECT_EQ(body, plain.bodies[i]) << i;
                continue;
            }
            ++videos;
            if (n264) {
                EXPECT_EQ(r.encodetype, 4);
                EXPECT_EQ(r.streamtype, 9);
                // The frame's own bytes lie in front of the collected units.
                EXPECT_EQ(Bytes(r.framedata, r.framedata + r.framedatalen), plain.bodies[i]) << i;
                // Both parts lie in one block of memory: with a framedatalen of 500 the body
                // begins at framedata + 500.
                EXPECT_EQ(r.framebody, r.framedata + r.framedatalen);
                // The expected body is made by running the collector directly on the baseline
                // frame, which ties the parser's result to that function.
                CFSBuffer join;
                CollectLengthPrefixedNals(plain.bodies[i].data(), static_cast<int>(plain.bodies[i].size()), &join);
                EXPECT_EQ(body, Bytes(join.Data(), join.Data() + join.Size())) << i;
            } else {
                EXPECT_EQ(r.encodetype, 130);
                EXPECT_EQ(body, plain.bodies[i]) << i;
            }
        }
        // Guards against a run in which no frame counts as video and the checks above are skipped;
        // two seconds at 25 frames a second give about 50.
        EXPECT_GT(videos, 10);
    }
}
}  // namespace AsfFileTest_cpp
