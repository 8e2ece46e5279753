// AVI files, with OpenDML past the first segment: read back with ffprobe, ffmpeg and
// mediainfo, and walked chunk by chunk here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "MuxHelpers.h"
#include "avipacket/AviPacket.h"

// This file's own names, apart from the other test sources built with it.
namespace AviMuxerTest_cpp {
using namespace fwtest;
namespace {

// One RIFF chunk as the walk finds it. offset, size and data are enough to step into a list, read
// a field or compare positions without parsing the header again.
struct Chunk {
    std::string id;    // FourCC; for lists "LIST/" + list type, for RIFF "RIFF/" + form
    size_t offset;     // of the header
    uint32_t size;     // from the header
    size_t data;       // of the content (after the list type for lists)
};

// Walks sibling chunks from start to end without descending into lists; inside() does that. The
// walk stops quietly at the first chunk that does not fit, so a wrong size shows up in the tests
// as missing chunks rather than as an error here.
std::vector<Chunk> chunksIn(const std::vector<uint8_t>& f, size_t start, size_t end) {
    std::vector<Chunk> out;
    size_t pos = start;
    while (pos + 8 <= end) {
        Chunk c;
        c.offset = pos;
        c.id.assign(reinterpret_cast<const char*>(&f[pos]), 4);
        c.size = le32(&f[pos + 4]);
        c.data = pos + 8;
        if (c.id == "LIST" || c.id == "RIFF") {
            c.id += "/" + std::string(reinterpret_cast<const char*>(&f[pos + 8]), 4);
            // A list's size counts its four-byte type, but its children begin after it, so data
            // moves on while size stays as read.
            c.data += 4;
        }
        // The pad byte is not part of this test, so an odd last chunk that ends exactly at end is
        // still accepted.
        if (pos + 8 + c.size > end) break;
        out.push_back(c);
        // Chunks start on even offsets while size leaves out the pad: a 7-byte chunk advances by 8
        // + 7 + 1 = 16.
        pos += 8 + c.size + (c.size & 1);
    }
    return out;
}

std::vector<std::string> ids(const std::vector<Chunk>& v) {
    std::vector<std::string> out;
    for (const Chunk& c : v) out.push_back(c.id);
    return out;
}

// Finds the nth match, counting from 0; nth drops only when the id matches, because && tests the
// id first. The result points into v, so v must outlive it. A temporary vector will do only where
// the pointer is used within the same statement.
const Chunk* findChunk(const std::vector<Chunk>& v, const std::string& id, int nth = 0) {
    for (const Chunk& c : v)
        if (c.id == id && nth-- == 0) return &c;
    return nullptr;
}

// The end is measured from the header, not from data: size starts counting right after the 8
// header bytes, so adding it to a list's data would run 4 bytes too far.
std::vector<Chunk> inside(const std::vector<uint8_t>& f, const Chunk& c) {
    return chunksIn(f, c.data, c.offset + 8 + c.size);
}

// Sink that writes straight into a file (for outputs of more than 1 GiB).
struct FileSink {
    int fd = -1;
    static void onData(FW_PACKET_INFO* info, void* user) {
        auto* s = static_cast<FileSink*>(user);
        // Writes at the offset the muxer gives, so sizes and indexes filled in later land over the
        // earlier bytes instead of being appended. The callback returns nothing, so a short or
        // failed write is marked by setting length to 0.
        if (pwrite(s->fd, info->data, info->length, static_cast<off_t>(info->offset64)) != static_cast<ssize_t>(info->length))
            info->length = 0;
    }
};

// Fixture for tests that need the standard inputs. They are made once for the suite, and ok_
// carries the outcome to every test.
class AviFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (haveFfmpegTools()) ok_ = makeStandardInputs();
    }
    void SetUp() override {
        // The skip has to come first: without the tools ok_ is still false, and the assertion
        // would report a failure instead of a skip.
        if (!haveFfmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
        ASSERT_TRUE(ok_);
    }
    static inline bool ok_ = false;
};

// Muxes like a plain AVI run but with a chosen segment size, so OpenDML structure appears in small
// files. After each picture go up to audioEvery audio records, and what is left follows the last
// picture. Return codes are collected rather than asserted, so callers can expect refusals;
// refused, if given, receives how many inputs returned 3.
MuxOutput muxWithSegments(const MuxInput& in, uint64_t segmentSize, int* refused = nullptr) {
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    MuxOutput out;
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_AVI, &p);
    // The cast holds only because the handle was created for FW_PACKAGE_AVI. The size is set
    // before the header, so it applies from the first segment on.
    static_cast<Tarvo::FrameWrap::CAviPacket*>(h)->SetSegmentSize(segmentSize);
    out.header = FW_CreateHeader(h, nullptr);
    size_t a = 0;
    for (size_t i = 0; i < in.video.size(); ++i) {
        FW_FRAME_INFO f = videoFrame(in, in.video[i]);
        out.results.push_back(FW_InputFrame(h, &f));
        for (int k = 0; k < in.audioEvery && a < in.audio.size(); ++k, ++a) {
            FW_FRAME_INFO af = audioFrame(in, in.audio[a]);
            out.results.push_back(FW_InputFrame(h, &af));
        }
    }
    for (; a < in.audio.size(); ++a) {
        FW_FRAME_INFO af = audioFrame(in, in.audio[a]);
        out.results.push_back(FW_InputFrame(h, &af));
    }
    if (refused) *refused = static_cast<int>(std::count(out.results.begin(), out.results.end(), 3));
    out.tailer = FW_CreateTailer(h, 0);
    FW_DestroyHandle(h);
    out.file = sink.file;
    return out;
}

}  // namespace

TEST_F(AviFiles, CodecsDecodeLikeTheirSource) {
    // codec and audioCodec are the names ffprobe prints; demux and audioDemux are the options
    // ffmpeg needs to read the bare source for comparison. A null audio means a file with pictures
    // alone.
    struct Case {
        const char* input;
        int encode;
        const char* codec;
        const char* demux;
        const char* audio;
        int audioEncode;
        uint32_t rate;
        const char* audioCodec;
        const char* audioDemux;
        bool declared;
    } cases[] = {
        {"fw_in.h264", 4, "h264", "-f h264", "fw_in.aac", 26, 44100, "aac", "-f aac", false},
        {"fw_in.h264", 4, "h264", "-f h264", "fw_in.aac", 26, 44100, "aac", "-f aac", true},
        {"fw_in.hevc", 12, "hevc", "-f hevc", "fw_in.alaw", 14, 8000, "pcm_alaw", "-f alaw -ar 8000", false},
        {"fw_in.m4v", 1, "mpeg4", "-f m4v", "fw_in_s16.pcm", 16, 8000, "pcm_s16le", "-f s16le -ar 8000 -ac 1", true},
        {"fw_in.mjpeg", 3, "mjpeg", "-f mjpeg", nullptr, 0, 0, nullptr, nullptr, false},
    };
    ASSERT_TRUE(makeInput("fw_in_s16.pcm", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -f s16le"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.declared ? ", declared by the header" : ""));
        MuxInput in = videoInput(c.input, c.encode);
        ASSERT_EQ(in.video.size(), 60u);
        if (c.audio) {
            auto bytes = readFile(c.audio);
            if (c.audioEncode == 26) {
                in.audio = splitAdts(bytes);
            } else {
                // Headerless samples can be cut at any sample boundary. 320 bytes are 40 ms of
                // A-law at 8000 Hz, or 20 ms of 16-bit mono, and the last piece may be shorter.
                for (size_t i = 0; i < bytes.size(); i += 320)
                    in.audio.emplace_back(bytes.begin() + static_cast<long>(i),
                                          bytes.begin() + static_cast<long>(std::min(bytes.size(), i + 320)));
            }
            in.audioEncode = c.audioEncode;
            in.sampleRate = c.rate;
            in.bits = c.audioEncode == 14 ? 8 : 16;
        }
        in.headerDeclares = c.declared;
        MuxOutput w = muxAll(FW_PACKAGE_AVI, in);
        ASSERT_EQ(w.header, 0);
        ASSERT_EQ(w.tailer, 0);
        for (int r : w.results) EXPECT_EQ(r, 0);
        // H.264 runs twice, with and without a declaring header; the suffix keeps the second
        // output from overwriting the first.
        std::string out = std::string("fw_out_") + c.codec + (c.declared ? "_h" : "") + ".avi";
        ASSERT_TRUE(writeFile(out, w.file));
        EXPECT_EQ(decodeErrors(out), "");
        std::string v = ffprobe(out, "-select_streams v -show_entries stream=codec_name,width,height,avg_frame_rate:packet=flags");
        EXPECT_NE(v.find(std::string("codec_name=") + c.codec), std::string::npos) << v;
        EXPECT_NE(v.find("width=320"), std::string::npos);
        EXPECT_NE(v.find("avg_frame_rate=25/1"), std::string::npos);
        EXPECT_EQ(countOf(v, "flags="), 60);
        // In MJPEG every picture is a key frame; the other sources have 3 among their 60 pictures.
        // "flags=K" also matches the "flags=" count above, which is therefore the total number of
        // packets.
        EXPECT_EQ(countOf(v, "flags=K"), c.encode == 3 ? 60 : 3);
        auto ours = decodedMd5s(out);
        EXPECT_EQ(ours.size(), 60u);
        // Compares picture by picture, so a lost, repeated or reordered picture fails even where
        // the count is right.
        EXPECT_EQ(ours, decodedMd5s(c.input, c.demux));
        if (c.audio) {
            std::string a = ffprobe(out, "-select_streams a -show_entries stream=codec_name,sample_rate");
            EXPECT_NE(a.find(std::string("codec_name=") + c.audioCodec), std::string::npos) << a;
            EXPECT_NE(a.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << a;
            EXPECT_EQ(decodedMd5(out), decodedMd5(c.audio, c.audioDemux));
        }
        // Under one segment: idx1 only, the super indexes stay JUNK placeholders.
        auto top = chunksIn(w.file, 0, w.file.size());
        ASSERT_EQ(ids(top), std::vector<std::string>{"RIFF/AVI "});
        auto riff = inside(w.file, top[0]);
        EXPECT_EQ(ids(riff), (std::vector<std::string>{"LIST/hdrl", "LIST/movi", "idx1"}));
        // The header list has a fixed size, its last JUNK chunk taking up the slack. Hence movi
        // starts at 12 bytes of RIFF header + 8 of LIST header + 4096 = 4116, whatever streams the
        // file has.
        EXPECT_EQ(riff[0].size, 4096u);
        EXPECT_EQ(riff[1].offset, 4116u);
        auto hdrl = inside(w.file, riff[0]);
        std::vector<std::string> expect = {"avih", "LIST/strl"};
        if (c.audio) expect.push_back("LIST/strl");
        expect.push_back("JUNK");
        EXPECT_EQ(ids(hdrl), expect);
        // Skips avih at the front and the filling JUNK at the back, leaving the stream lists.
        for (size_t s = 1; s + 1 < hdrl.size(); ++s) {
            auto strl = inside(w.file, hdrl[s]);
            ASSERT_EQ(strl.size(), 3u);
            EXPECT_EQ(strl[2].id, "JUNK");
            // Room for a super index: a 24-byte head and 62 entries of 16 bytes make 1016 of the
            // 1024 bytes, and a 63rd entry would not fit.
            EXPECT_EQ(strl[2].size, 1024u);
        }
        EXPECT_EQ(findChunk(inside(w.file, riff[1]), "ix00"), nullptr);
    }
}

TEST_F(AviFiles, StreamsAreNumberedInTheOrderTheyCame) {
    // Sound before the first picture makes the audio stream 0 ("00wb") and the video
    // stream 1 ("01dc"), in the header list, the chunks and the indexes alike; a file with
    // no picture at all has its audio as stream 0. Small segments bring in the OpenDML indexes.
    for (bool withVideo : {true, false}) {
        SCOPED_TRACE(withVideo ? "audio first" : "audio only");
        MuxInput in = videoInput("fw_in.h264", FW_ENCODE_H264);
        if (!withVideo) in.video.clear();
        in.audio = splitAdts(readFile("fw_in.aac"));
        ASSERT_GT(in.audio.size(), 20u);
        Sink sink;
        FW_CREATE_PARAM p = sink.param();
        FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_AVI, &p);
        static_cast<Tarvo::FrameWrap::CAviPacket*>(h)->SetSegmentSize(64 * 1024);
        ASSERT_EQ(FW_CreateHeader(h, nullptr), 0);
        // One counter runs through all three audio loops, so every audio frame goes in exactly
        // once and in order.
        size_t a = 0;
        for (; a < 10; ++a) {
            FW_FRAME_INFO af = audioFrame(in, in.audio[a]);
            ASSERT_EQ(FW_InputFrame(h, &af), 0);
        }
        for (size_t i = 0; i < in.video.size(); ++i) {
            FW_FRAME_INFO f = videoFrame(in, in.video[i]);
            ASSERT_EQ(FW_InputFrame(h, &f), 0);
            for (int k = 0; k < 2 && a < in.audio.size(); ++k, ++a) {
                FW_FRAME_INFO af = audioFrame(in, in.audio[a]);
                ASSERT_EQ(FW_InputFrame(h, &af), 0);
            }
        }
        for (; a < in.audio.size(); ++a) {
            FW_FRAME_INFO af = audioFrame(in, in.audio[a]);
            ASSERT_EQ(FW_InputFrame(h, &af), 0);
        }
        ASSERT_EQ(FW_CreateTailer(h, 0), 0);
        FW_DestroyHandle(h);
        std::string out = withVideo ? "fw_out_audio_first.avi" : "fw_out_audio_only.avi";
        ASSERT_TRUE(writeFile(out, sink.file));
        EXPECT_EQ(decodeErrors(out), "");
        std::string streams = ffprobe(out, "-show_entries stream=index,codec_type");
        EXPECT_EQ(valuesOf(streams, "codec_type"),
                  withVideo ? (std::vector<std::string>{"audio", "video"}) : (std::vector<std::string>{"audio"}));
        EXPECT_EQ(decodedMd5(out), decodedMd5("fw_in.aac", "-f aac"));
        if (withVideo) {
            EXPECT_EQ(decodedMd5s(out), decodedMd5s("fw_in.h264", "-f h264"));
        }
        auto riff = inside(sink.file, chunksIn(sink.file, 0, sink.file.size())[0]);
        auto movi = inside(sink.file, riff[1]);
        ASSERT_FALSE(movi.empty());
        EXPECT_EQ(movi[0].id, "00wb");
        // Neither stream may also appear under the number it would have had with the video first.
        EXPECT_EQ(findChunk(movi, "01wb"), nullptr);
        EXPECT_EQ(findChunk(movi, "00dc"), nullptr);
        EXPECT_EQ(findChunk(movi, "01dc") != nullptr, withVideo);
    }
}

TEST(AviMuxer, OddChunksArePaddedAndIndexedUnpadded) {
    MuxInput in;
    in.encode = 3;
    // These bytes are not real JPEG data. The test looks at chunk layout and index entries and
    // decodes nothing, so the lengths are what matter: one odd, one even.
    in.video = {{std::vector<uint8_t>(7, 0xAB), 8}, {std::vector<uint8_t>(4, 0xCD), 8}};
    in.headerDeclares = false;
    MuxOutput w = muxAll(FW_PACKAGE_AVI, in);
    auto riff = inside(w.file, chunksIn(w.file, 0, w.file.size())[0]);
    auto movi = inside(w.file, *findChunk(riff, "LIST/movi"));
    ASSERT_EQ(movi.size(), 2u);
    EXPECT_EQ(movi[0].size, 7u);
    EXPECT_EQ(w.file[movi[0].data + 7], 0) << "pad byte";
    EXPECT_EQ(movi[1].offset, movi[0].offset + 16);
    const Chunk* idx1 = findChunk(riff, "idx1");
    ASSERT_NE(idx1, nullptr);
    ASSERT_EQ(idx1->size, 32u);
    // An idx1 entry is 16 bytes: chunk id, flags (0x10 marks a key frame), offset and size. Two
    // pictures give the 32 bytes checked above.
    const uint8_t* e = &w.file[idx1->data];
    EXPECT_EQ(std::memcmp(e, "00dc", 4), 0);
    EXPECT_EQ(le32(e + 4), 0x10u);
    EXPECT_EQ(le32(e + 8), 4u) << "from the movi FourCC";
    EXPECT_EQ(le32(e + 12), 7u);
    // The first chunk sits at 4, just past the movi FourCC, and takes 8 + 7 + 1 = 16 bytes with
    // its pad, so the second is at 20. The size field just checked stays 7, without the pad.
    EXPECT_EQ(le32(e + 16 + 8), 20u);
    // RIFF and movi sizes count the pad byte.
    EXPECT_EQ(le32(&w.file[4]), w.file.size() - 8);
}

TEST_F(AviFiles, OpenDmlSegmentsReadBackWhole) {
    MuxInput in = videoInput("fw_in.h264", 4);
    in.audio = splitAdts(readFile("fw_in.aac"));
    // Segments of 16 KiB in place of 1 GiB: the same structure on a small file.
    MuxOutput w = muxWithSegments(in, 16384);
    std::string out = "fw_out_odml.avi";
    ASSERT_TRUE(writeFile(out, w.file));
    ASSERT_EQ(w.tailer, 0);
    for (int r : w.results) EXPECT_EQ(r, 0);
    auto top = chunksIn(w.file, 0, w.file.size());
    ASSERT_GE(top.size(), 3u);
    EXPECT_EQ(top[0].id, "RIFF/AVI ");
    for (size_t i = 1; i < top.size(); ++i) EXPECT_EQ(top[i].id, "RIFF/AVIX");
    auto riff = inside(w.file, top[0]);
    EXPECT_EQ(ids(riff), (std::vector<std::string>{"LIST/hdrl", "LIST/movi", "idx1"}));
    auto movi = inside(w.file, riff[1]);
    ASSERT_GE(movi.size(), 2u);
    // A segment's own indexes close its movi list, one per stream in stream order, after all the
    // data chunks they describe.
    EXPECT_EQ(movi[movi.size() - 2].id, "ix00");
    EXPECT_EQ(movi.back().id, "ix01");
    auto hdrl = inside(w.file, riff[0]);
    // Compared with a file of one segment, LIST/odml has appeared ahead of the JUNK, and below the
    // stream's JUNK placeholder has become indx.
    EXPECT_EQ(ids(hdrl), (std::vector<std::string>{"avih", "LIST/strl", "LIST/strl", "LIST/odml", "JUNK"}));
    // The video super index points at every segment's ix00.
    auto strl = inside(w.file, hdrl[1]);
    ASSERT_EQ(strl[2].id, "indx");
    const uint8_t* indx = &w.file[strl[2].data];
    uint32_t n = le32(indx + 4);
    // One entry per RIFF, so every segment must hold at least one picture's index.
    EXPECT_EQ(n, top.size());
    uint32_t frames = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = indx + 24 + 16 * i;
        // Super index entries start after a 24-byte head. Each holds a 64-bit file offset, stored
        // as two little-endian halves, then the index chunk's size and its duration in frames.
        uint64_t at = le32(e) | (uint64_t(le32(e + 4)) << 32);
        // An assertion rather than an expectation, because the lines below read 8 bytes at this
        // offset.
        ASSERT_LT(at + 8, w.file.size());
        EXPECT_EQ(std::memcmp(&w.file[at], "ix00", 4), 0);
        // The entry counts the whole ix00 chunk, while the chunk's own size field leaves out its 8
        // header bytes.
        EXPECT_EQ(le32(e + 8), le32(&w.file[at + 4]) + 8);
        frames += le32(e + 12);
    }
    EXPECT_EQ(frames, 60u);
    auto odml = inside(w.file, hdrl[3]);
    // The first field inside LIST/odml is the frame total over all segments, not just those in the
    // first RIFF.
    EXPECT_EQ(le32(&w.file[odml[0].data]), 60u);

    EXPECT_EQ(decodeErrors(out), "");
    EXPECT_EQ(decodedMd5s(out), decodedMd5s("fw_in.h264", "-f h264"));
    EXPECT_EQ(decodedMd5(out), decodedMd5("fw_in.aac", "-f aac"));
    std::string v = ffprobe(out, "-select_streams v -show_entries packet=flags");
    EXPECT_EQ(countOf(v, "flags=K"), 3);
}

TEST_F(AviFiles, SegmentsPastTheSuperIndexAreRefused) {
    MuxInput in = videoInput("fw_in.mjpeg", 3);
    // Built in a second vector because inserting a vector's own range into itself is undefined.
    // Four copies of 60 give 240 pictures.
    std::vector<EsFrame> many;
    for (int k = 0; k < 4; ++k) many.insert(many.end(), in.video.begin(), in.video.end());
    in.video = many;
    // One or two frames per segment: the 62 segments a super index holds fill up.
    int refused = 0;
    // There is no audio here, so each refusal counted is one picture. A segment as small as a
    // single picture uses up the super index quickly.
    MuxOutput w = muxWithSegments(in, in.video[0].bytes.size(), &refused);
    ASSERT_EQ(w.tailer, 0);
    EXPECT_GT(refused, 0);
    auto top = chunksIn(w.file, 0, w.file.size());
    EXPECT_EQ(top.size(), 62u);
    std::string out = "fw_out_full.avi";
    ASSERT_TRUE(writeFile(out, w.file));
    EXPECT_EQ(decodeErrors(out), "");
    std::string v = ffprobe(out, "-select_streams v -count_packets -show_entries stream=nb_read_packets");
    // Every picture that was not refused must be readable: a refusal leaves the earlier segments
    // whole and the tailer still able to finish the file.
    EXPECT_NE(v.find("nb_read_packets=" + std::to_string(240 - refused)), std::string::npos) << v;
}

// Needs no external tools. A single handle goes through all the steps, so each refusal also has to
// leave it usable for the next one.
TEST(AviMuxer, RefusesWhatItCannotWrite) {
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_AVI, &p);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> jpeg(16, 0xFF);
    FW_FRAME_INFO f = frame(1, 0, 3, jpeg);
    EXPECT_EQ(FW_InputFrame(h, &f), 3) << "a frame before the header";
    // An early tailer succeeds without effect, and the header can still be written afterwards.
    EXPECT_EQ(FW_CreateTailer(h, 0), 0);
    EXPECT_EQ(sink.bytes, 0u) << "a tailer before the header writes nothing";
    ASSERT_EQ(FW_CreateHeader(h, nullptr), 0);
    // Before its tailer the file has the provisional sizes.
    EXPECT_EQ(le32(&sink.file[4]), 4120u);
    // The empty movi list counts just its FourCC, 4 bytes. The file is then 4116 + 12 = 4128 bytes
    // long, which gives the RIFF size of 4128 - 8 = 4120.
    EXPECT_EQ(le32(&sink.file[4120]), 4u);
    FW_FRAME_INFO p1 = frame(1, 1, 4, jpeg);
    EXPECT_EQ(FW_InputFrame(h, &p1), 0) << "a P frame waits for the key frame";
    // Type 1 is a picture and 2 is audio. An encoding the muxer does not take returns 5; data it
    // cannot use returns 3: a header cut short, no sync word, or no bytes at all. The last entry
    // is a complete ADTS frame whose length field reads 8, a 7-byte header and one byte of
    // payload, matching the bytes given, so it is accepted.
    struct Case {
        int type, encode;
        std::vector<uint8_t> bytes;
        int expect;
    } cases[] = {
        {1, 9, jpeg, 5},
        {2, 31, jpeg, 3},  // MPEG audio without a valid frame header
        {2, 26, bytesOf({0xFF, 0xF1, 0x50}), 3},
        {2, 26, bytesOf({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}), 3},
        {1, 3, {}, 3},
        {2, 26, bytesOf({0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC, 0x21}), 0},
    };
    for (const Case& c : cases) {
        FW_FRAME_INFO g = frame(c.type, 0, c.encode, c.bytes);
        EXPECT_EQ(FW_InputFrame(h, &g), c.expect) << c.type << "/" << c.encode;
    }
    EXPECT_EQ(FW_CreateTailer(h, 0), 0);
    FW_DestroyHandle(h);
}

// More than 1 GiB of a repeated frame: the real segment size, checked with mediainfo.
TEST(AviSlow, PastOneGibibyteIsOpenDml) {
    // Off unless asked for, as it writes more than a gigabyte to disk.
    if (!getenv("VQR_SLOW_TESTS")) GTEST_SKIP() << "set VQR_SLOW_TESTS=1 (ctest -L slow)";
    if (!hasTool("mediainfo") || !haveFfmpegTools()) GTEST_SKIP() << "mediainfo or ffmpeg not installed";
    ASSERT_TRUE(makeInput("fw_big.jpg", "-f lavfi -i testsrc=size=640x480:rate=1 -frames:v 1 -c:v mjpeg -q:v 1 -f mjpeg"));
    auto jpeg = readFile("fw_big.jpg");
    // Keeps the number of frames needed for the target below about 126,000.
    ASSERT_GT(jpeg.size(), 10000u);
    const std::string path = "fw_out_big.avi";
    FileSink fs;
    fs.fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fs.fd, 0);
    FW_CREATE_PARAM p{};
    p.size = sizeof p;
    // The callback gets fs back through this pointer, so fs must outlive the handle.
    p.user = &fs;
    p.data_callback = FileSink::onData;
    FW_HANDLE h = FW_CreateHandle(FW_PACKAGE_AVI, &p);
    FW_HEADER_INFO hi{};
    hi.size = sizeof hi;
    ASSERT_EQ(FW_CreateHeader(h, &hi), 0);
    // 1200 MiB, clear of the 1024 MiB at which a segment ends, so a second RIFF is needed.
    const uint64_t target = 1200ull << 20;
    // Counts each frame as its data and an 8-byte chunk header, and adds one to round up. Padding
    // and indexes come on top, so the file can only turn out larger than the target.
    uint32_t frames = static_cast<uint32_t>(target / (jpeg.size() + 8)) + 1;
    FW_FRAME_INFO f = frame(1, 0, 3, jpeg);
    f.width = 640;
    f.height = 480;
    f.frame_rate = 25;
    for (uint32_t i = 0; i < frames; ++i) ASSERT_EQ(FW_InputFrame(h, &f), 0);
    ASSERT_EQ(FW_CreateTailer(h, 0), 0);
    FW_DestroyHandle(h);
    // Closed before the outside tools open the file by its path.
    close(fs.fd);

    std::string info = run("mediainfo --Inform='General;%Format%|%Format_Profile%|%FileSize%' " + path);
    EXPECT_NE(info.find("AVI|OpenDML"), std::string::npos) << info;
    std::string video = run("mediainfo --Inform='Video;%Format%|%FrameCount%|%Width%' " + path);
    // mediainfo must count the frames of all segments, not those of the first RIFF alone;
    // ffprobe's packet count below confirms it by reading them.
    EXPECT_NE(video.find("JPEG|" + std::to_string(frames) + "|640"), std::string::npos) << video;
    std::string v = ffprobe(path, "-select_streams v -count_packets -show_entries stream=nb_read_packets");
    EXPECT_NE(v.find("nb_read_packets=" + std::to_string(frames)), std::string::npos) << v;
    unlink(path.c_str());
}
}  // namespace AviMuxerTest_cpp
