// MP4 files from real elementary streams, checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <sstream>

#include "MediaFixtures.h"
#include "TestSupport.h"
#include "tool/FWTools.h"

// This file's own names, apart from the other test sources built with it.
namespace Mp4FileTest_cpp {
using namespace fwtest;
namespace {

bool haveFfmpeg() { return hasTool("ffmpeg") && hasTool("ffprobe"); }

// What mux() feeds to the packager. The audio defaults suit the AAC input; the MP3 and A-law tests
// set their own code, and the latter its own sample rate.
struct Stream {
    std::vector<EsFrame> video;
    int encode = 0;
    std::vector<std::vector<uint8_t>> audio;  // one FW frame each
    int audioEncode = 26;
    int sampleRate = 44100;
    int channels = 1;
    uint32_t width = 320, height = 240, rate = 25;
};

// results has one status per FW_InputFrame call, audio and video mixed in call order. tailer stays
// -1 if the handle could not be created.
struct Written {
    std::vector<uint8_t> file;
    int tailer = -1;
    std::vector<int> results;
};

// Runs one whole session: create, header, frames, tailer, destroy. Up to audioEvery audio frames
// follow each video frame, and audio left over after the last video frame is not written.
Written mux(uint32_t type, const Stream& s, uint32_t reserve = 0, int audioEvery = 2) {
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    Written w;
    FW_HANDLE h = FW_CreateHandle(type, &p);
    if (!h) return w;
    FW_HEADER_INFO hi{};
    hi.size = sizeof hi;
    // The space to keep for the index in front of the media data; 0 asks for none.
    hi.pre_header_len = reserve;
    EXPECT_EQ(FW_CreateHeader(h, &hi), 0);
    size_t a = 0;
    for (size_t i = 0; i < s.video.size(); ++i) {
        FW_FRAME_INFO f = frame(1, s.video[i].sub, s.encode, s.video[i].bytes);
        f.width = s.width;
        f.height = s.height;
        f.frame_rate = s.rate;
        // Statuses are collected instead of checked here, because the A-law test expects some of
        // them to be refusals.
        w.results.push_back(FW_InputFrame(h, &f));
        // k restarts with each video frame while a runs on through the whole stream: ten video
        // frames with audioEvery 2 use up 20 audio frames.
        for (int k = 0; k < audioEvery && a < s.audio.size(); ++k, ++a) {
            FW_FRAME_INFO af = frame(2, 0, s.audioEncode, s.audio[a]);
            af.sample_rate = static_cast<uint32_t>(s.sampleRate);
            af.channels = static_cast<uint32_t>(s.channels);
            af.bits_per_sample = 16;
            w.results.push_back(FW_InputFrame(h, &af));
        }
    }
    w.tailer = FW_CreateTailer(h, 0);
    FW_DestroyHandle(h);
    // Copied only after the tailer, since that call completes the file with its index.
    w.file = sink.file;
    return w;
}

// Without the section wrappers the output is plain key=value lines, which valueOf() and
// keyValues() look through.
std::string probe(const std::string& path, const std::string& what) {
    return run("ffprobe -v error " + what + " -of default=noprint_wrappers=1 " + path);
}

// Returns one entry per decoded video frame, in output order, so two lists are equal only if frame
// count, order and pixels all agree.
std::vector<std::string> md5s(const std::string& input, const std::string& extra = "") {
    // -xerror: a decoding error ends the run, and its message shows up in the list.
    std::string out = run("ffmpeg -nostdin -v error -xerror " + extra + " -i " + input + " -map 0:v -f framemd5 -");
    std::vector<std::string> sums;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // A frame line starts with its stream number and has the hash as its last comma-separated
        // field. Any other text is kept as an "error:" entry, so it breaks the comparison and
        // appears in the failure message. The blank before the hash stays, on both sides alike.
        bool frameLine = line.find(',') != std::string::npos && isdigit(static_cast<unsigned char>(line[0]));
        sums.push_back(frameLine ? line.substr(line.rfind(',') + 1) : "error: " + line);
    }
    return sums;
}

std::vector<std::string> topLevel(const std::vector<uint8_t>& f) {
    std::vector<std::string> t;
    for (const Box& b : boxes(f, 0, f.size())) t.push_back(b.type);
    return t;
}

class Mp4Files : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveFfmpeg()) return;
        ok_ = makeStandardInputs();
    }
    // Missing tools skip the test, but inputs that could not be made with the tools present fail
    // it.
    void SetUp() override {
        if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
        ASSERT_TRUE(ok_);
    }
    // The codec number picks the splitter: 4 and 12 are Annex B streams, with the flag set for 12
    // (HEVC), 1 is MPEG-4, and every other value is split as MJPEG.
    static Stream video(const std::string& path, int encode) {
        Stream s;
        auto bytes = readFile(path);
        s.encode = encode;
        if (encode == 4 || encode == 12) s.video = splitAnnexB(bytes, encode == 12);
        else if (encode == 1) s.video = splitMpeg4(bytes);
        else s.video = splitMjpeg(bytes);
        return s;
    }
    static inline bool ok_ = false;
};

}  // namespace

// Each codec is muxed without audio and checked in two ways: the decoded frames must equal those
// of the raw stream, and the packet sizes and key flags must match the frames that went in.
TEST_F(Mp4Files, VideoCodecsDecodeLikeTheirSource) {
    struct Case {
        const char* input;
        int encode;
        const char* codec;
        const char* demux;
        const char* sar;
    } cases[] = {
        {"fw_in.h264", 4, "h264", "-f h264", "5:4"},
        {"fw_in.hevc", 12, "hevc", "-f hevc", "5:4"},
        // 12:11 widens 320 to a display width of 349.09, which readers take as 349.
        {"fw_in.m4v", 1, "mpeg4", "-f m4v", "349:320"},
        {"fw_in.mjpeg", 3, "mjpeg", "-f mjpeg", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Stream s = video(c.input, c.encode);
        // The loops below index 60 frames, so a different count has to end the test here.
        ASSERT_EQ(s.video.size(), 60u);
        Written w = mux(FW_PACKAGE_MP4, s);
        ASSERT_EQ(w.tailer, 0);
        for (int r : w.results) EXPECT_EQ(r, 0);
        std::string out = std::string("fw_out_") + c.codec + ".mp4";
        ASSERT_TRUE(writeFile(out, w.file));

        std::string info = probe(out, "-select_streams v -show_entries stream=codec_name,width,height,sample_aspect_ratio,avg_frame_rate,nb_frames:packet=size,flags");
        EXPECT_EQ(valueOf(info, "codec_name"), c.codec) << info;
        EXPECT_EQ(valueOf(info, "width"), "320") << info;
        EXPECT_EQ(valueOf(info, "height"), "240") << info;
        EXPECT_EQ(valueOf(info, "avg_frame_rate"), "25/1") << info;
        EXPECT_EQ(valueOf(info, "nb_frames"), "60") << info;
        // MJPEG has no expected aspect ratio, and its null pointer must not reach the comparison.
        if (c.sar) {
            EXPECT_EQ(valueOf(info, "sample_aspect_ratio"), c.sar) << info;
        }

        auto ours = md5s(out);
        auto source = md5s(c.input, c.demux);
        EXPECT_EQ(ours.size(), 60u);
        EXPECT_EQ(ours, source);

        // Packet sizes and key flags, against the frames we gave.
        std::vector<int> sizes;
        std::vector<bool> keys;
        // Packets are listed in file order, so entry i of both lists belongs to input frame i.
        for (auto& kv : keyValues(info)) {
            if (kv.first == "size") sizes.push_back(std::stoi(kv.second));
            if (kv.first == "flags") keys.push_back(kv.second.find('K') != std::string::npos);
        }
        ASSERT_EQ(sizes.size(), 60u);
        for (size_t i = 0; i < 60; ++i) {
            // MPEG-4 and MJPEG frames are expected in the file at their full size, without any
            // rewriting.
            size_t expected = s.video[i].bytes.size();
            if (c.encode == 4 || c.encode == 12) {
                // A three-byte start code becomes a four-byte length.
                expected = 0;
                auto nals = nalUnits(s.video[i].bytes);
                for (size_t k = 0; k < nals.size(); ++k) {
                    // first is where a start code begins and second where the NAL unit behind it
                    // begins, so a unit ends at the next start code or at the end of the frame.
                    size_t end = k + 1 < nals.size() ? nals[k + 1].first : s.video[i].bytes.size();
                    // A 10-byte unit behind a 3-byte start code takes 13 bytes in the input and 14
                    // in the sample. Every unit of the frame is counted, parameter sets included.
                    expected += 4 + (end - nals[k].second);
                }
            }
            EXPECT_EQ(static_cast<size_t>(sizes[i]), expected) << i;
            // Every MJPEG picture is a key frame, whatever its sub type.
            EXPECT_EQ(keys[i], s.video[i].sub == 0 || c.encode == 3) << i;
        }
    }
}

TEST_F(Mp4Files, AacAudioBesideVideo) {
    Stream s = video("fw_in.h264", 4);
    auto adtsFrames = splitAdts(readFile("fw_in.aac"));
    ASSERT_GT(adtsFrames.size(), 100u);
    // Two ADTS frames per input frame.
    for (size_t i = 0; i + 1 < adtsFrames.size(); i += 2) {
        // A copy, because the single frames are still needed for the size check below. An odd
        // frame at the end is left out.
        std::vector<uint8_t> two = adtsFrames[i];
        two.insert(two.end(), adtsFrames[i + 1].begin(), adtsFrames[i + 1].end());
        s.audio.push_back(two);
    }
    // One pair goes with each of the 60 video frames, which gives the 120 samples expected below.
    Written w = mux(FW_PACKAGE_MP4, s, 0, 1);
    ASSERT_EQ(w.tailer, 0);
    ASSERT_TRUE(writeFile("fw_out_aac.mp4", w.file));
    std::string info = probe("fw_out_aac.mp4", "-select_streams a -show_entries stream=codec_name,sample_rate,channels,nb_frames:packet=size");
    EXPECT_EQ(valueOf(info, "codec_name"), "aac") << info;
    EXPECT_EQ(valueOf(info, "sample_rate"), "44100") << info;
    EXPECT_EQ(valueOf(info, "channels"), "1") << info;
    EXPECT_EQ(valueOf(info, "nb_frames"), "120") << info;
    // Each sample is its ADTS frame without the 7-byte header.
    auto sizes = valuesOf(info, "size");
    ASSERT_EQ(sizes.size(), 120u) << info;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sizes[i], std::to_string(adtsFrames[i].size() - 7)) << i;
    // The decoded sound equals that of the ADTS source for the samples we stored.
    std::string ours = run("ffmpeg -nostdin -v error -xerror -i fw_out_aac.mp4 -map 0:a -f md5 -");
    // The source is cut at 120 frames, the number stored, as the hash covers the whole decoded
    // sound.
    std::string theirs = run("ffmpeg -nostdin -v error -i fw_in.aac -frames:a 120 -f md5 -");
    EXPECT_EQ(ours, theirs);
}

TEST_F(Mp4Files, Mp3AudioBesideVideo) {
    Stream s = video("fw_in.h264", 4);
    // The MP3 stream as it comes, in pieces that cut frames anywhere.
    auto mp3 = readFile("fw_in.mp3");
    size_t start = 0;
    // An ID3v2 tag has a 10-byte header whose last four bytes hold the size, seven bits each: 00
    // 00 02 01 means 2 * 128 + 1 = 257, so the audio starts at 267. Without a tag it starts at 0.
    if (mp3.size() > 10 && std::memcmp(mp3.data(), "ID3", 3) == 0)
        start = 10 + ((mp3[6] & 0x7F) << 21 | (mp3[7] & 0x7F) << 14 | (mp3[8] & 0x7F) << 7 | (mp3[9] & 0x7F));
    // One FW frame per MPEG audio frame, as a recorder hands them over.
    std::vector<std::vector<uint8_t>> frames;
    {
        const uint8_t* f = nullptr;
        int32_t len = 0;
        size_t pos = start;
        while (pos < mp3.size()) {
            // The position moves on by the bytes used, while the stored frame is taken from f and
            // len. The loop ends when nothing is used or no frame is found, so an incomplete rest
            // is not passed on.
            int32_t used = Tarvo::FrameWrap::split_mpeg_audio_frame(mp3.data() + pos, static_cast<int32_t>(mp3.size() - pos), &f, &len);
            if (used <= 0 || !f) break;
            frames.emplace_back(f, f + len);
            pos += static_cast<size_t>(used);
        }
    }
    ASSERT_GT(frames.size(), 100u);
    s.audio = frames;
    s.audioEncode = 31;
    // Two per video frame leaves room for 120 audio frames. The count check below needs all of
    // them written, so a longer MP3 input would need a larger number here.
    Written w = mux(FW_PACKAGE_MP4, s, 0, 2);
    ASSERT_EQ(w.tailer, 0);
    ASSERT_TRUE(writeFile("fw_out_mp3.mp4", w.file));
    std::string info = probe("fw_out_mp3.mp4", "-select_streams a -show_entries stream=codec_name,sample_rate,nb_frames");
    EXPECT_EQ(valueOf(info, "codec_name"), "mp3") << info;
    EXPECT_EQ(valueOf(info, "nb_frames"), std::to_string(frames.size())) << info;
    // Every MPEG audio frame is one sample, byte for byte. The source's demuxer takes the
    // encoder's first (Info) frame as a header, so our list has one more at its start.
    auto packets = [](const std::string& in) {
        std::vector<std::string> sums;
        // With -c copy nothing is decoded: the hashes are those of the compressed packets.
        std::istringstream lines(run("ffmpeg -nostdin -v error -i " + in + " -map 0:a -c copy -f framemd5 -"));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string field;
            // The hash is the sixth field, after stream, dts, pts, duration and size; field keeps
            // the last one read.
            for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
            }
            sums.push_back(field);
        }
        return sums;
    };
    auto ours = packets("fw_out_mp3.mp4");
    auto theirs = packets("fw_in.mp3");
    // This also guarantees that the comparison from the second entry on has enough elements.
    ASSERT_EQ(ours.size(), theirs.size() + 1);
    EXPECT_TRUE(std::equal(theirs.begin(), theirs.end(), ours.begin() + 1));
    int st = 0;
    std::string errors = run("ffmpeg -nostdin -v error -xerror -i fw_out_mp3.mp4 -f null -", &st);
    EXPECT_EQ(st, 0) << errors;
}

TEST_F(Mp4Files, G711IsRefusedAndTheVideoStaysIntact) {
    Stream s = video("fw_in.h264", 4);
    auto alaw = readFile("fw_in.alaw");
    // 320 bytes of A-law are 40 ms at 8000 samples/s, one video frame's time. A shorter rest is
    // left out.
    for (size_t i = 0; i + 320 <= alaw.size(); i += 320) s.audio.emplace_back(alaw.begin() + static_cast<long>(i), alaw.begin() + static_cast<long>(i + 320));
    s.audioEncode = 14;
    s.sampleRate = 8000;
    Written w = mux(FW_PACKAGE_MP4, s, 0, 1);
    ASSERT_EQ(w.tailer, 0);
    int refused = 0;
    for (int r : w.results) refused += r == 5;
    // 25 pieces of 320 bytes are 8000 bytes, one second of sound, and each piece must be refused
    // with 5.
    EXPECT_EQ(refused, 25);
    ASSERT_TRUE(writeFile("fw_out_alaw.mp4", w.file));
    // The whole output is compared, so an empty audio track left behind by the refused frames
    // would fail here.
    EXPECT_EQ(probe("fw_out_alaw.mp4", "-show_entries stream=codec_type"), "codec_type=video\n");
}

TEST_F(Mp4Files, BoxOrderReserveAndVariants) {
    Stream s = video("fw_in.h264", 4);
    // Ten video frames and 20 audio frames fit the default of two audio frames after each video
    // frame.
    s.video.resize(10);
    auto adtsFrames = splitAdts(readFile("fw_in.aac"));
    for (size_t i = 0; i < 20; ++i) s.audio.push_back(adtsFrames[i]);

    Written plain = mux(FW_PACKAGE_MP4, s);
    EXPECT_EQ(topLevel(plain.file), (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
    Box stco;
    EXPECT_TRUE(findBox(plain.file, "moov/trak/mdia/minf/stbl/stco", stco));
    Box moov;
    ASSERT_TRUE(findBox(plain.file, "moov", moov));
    // Moving the index changes the chunk offsets stored in it but not its size, so the size
    // measured at the end of this file serves as the reserve for the next ones.
    const uint32_t moovSize = static_cast<uint32_t>(moov.size);

    // A reserve of exactly the index size: `free` shrinks to 8 bytes in front of `moov`.
    Written exact = mux(FW_PACKAGE_MP4, s, moovSize);
    EXPECT_EQ(topLevel(exact.file), (std::vector<std::string>{"ftyp", "free", "moov", "mdat"}));
    // The reserve is the payload of `free`. For an index of 1000 bytes the box takes 1008: `moov`
    // uses 1000 and the 8 left are just a box header. With a reserve of 999 the box is 1007 bytes
    // and the index does not fit.
    EXPECT_EQ(boxes(exact.file, 0, exact.file.size())[1].size, 8u);
    // One byte less: `moov` goes to the end and the reserve stays a `free` box.
    Written less = mux(FW_PACKAGE_MP4, s, moovSize - 1);
    EXPECT_EQ(topLevel(less.file), (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
    EXPECT_EQ(boxes(less.file, 0, less.file.size())[1].size, moovSize - 1 + 8u);
    Written roomy = mux(FW_PACKAGE_MP4, s, 4096);
    ASSERT_TRUE(writeFile("fw_out_reserve.mp4", roomy.file));
    EXPECT_EQ(topLevel(roomy.file), (std::vector<std::string>{"ftyp", "free", "moov", "mdat"}));
    // The hashes of this file are the yardstick for all variants below, which carry the same
    // frames.
    const auto reference = md5s("fw_out_reserve.mp4");
    ASSERT_EQ(reference.size(), 10u);
    const std::string audioReference = run("ffmpeg -nostdin -v error -i fw_out_reserve.mp4 -map 0:a -f md5 -");
    // A successful run prints a line starting with "MD5="; without this check an error message
    // could become the reference.
    ASSERT_EQ(audioReference.rfind("MD5=", 0), 0u) << audioReference;

    // 64-bit variants: `co64` and the 16-byte `mdat` header; MOV brand and sound entry.
    struct Case {
        uint32_t type;
        const char* brand;
        bool wide;
        const char* name;
    } cases[] = {{FW_PACKAGE_MP4_64, "isom", true, "fw_out_64.mp4"},
                 {FW_PACKAGE_MOV_64, "qt  ", true, "fw_out_64.mov"},
                 {FW_PACKAGE_MOV, "qt  ", false, "fw_out.mov"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Written w = mux(c.type, s);
        ASSERT_EQ(w.tailer, 0);
        // The major brand follows the 4-byte size and the "ftyp" type of the first box.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w.file[8]), 4), c.brand);
        Box b;
        EXPECT_EQ(findBox(w.file, "moov/trak/mdia/minf/stbl/co64", b), c.wide);
        EXPECT_EQ(findBox(w.file, "moov/trak/mdia/minf/stbl/stco", b), !c.wide);
        Box mdat;
        ASSERT_TRUE(findBox(w.file, "mdat", mdat));
        EXPECT_EQ(mdat.header, c.wide ? 16u : 8u);
        if (std::string(c.brand) == "qt  ") {
            Box mp4a;
            ASSERT_TRUE(findBox(w.file, "moov/trak/mdia/minf/stbl/stsd/mp4a", mp4a, 1));
            // A sample entry starts with six reserved bytes and a 2-byte data reference index, so
            // the version is at 8.
            EXPECT_EQ(be16(&w.file[mp4a.body() + 8]), 1) << "sound entry version 1";
            // Those 8 bytes, 20 of sound fields and 16 more for version 1 make 44; the child box's
            // type follows its 4-byte size.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&w.file[mp4a.body() + 44 + 4]), 4), "wave");
        }
        ASSERT_TRUE(writeFile(c.name, w.file));
        EXPECT_EQ(md5s(c.name), reference);
        // The sound entry of each form decodes too.
        int st = 0;
        std::string audio = run(std::string("ffmpeg -nostdin -v error -xerror -i ") + c.name + " -map 0:a -f md5 -", &st);
        EXPECT_EQ(st, 0) << audio;
        EXPECT_EQ(audio, audioReference);
    }
}

// Each sample gets an `mdat` box of its own, and the chunk offsets must lead to them in order.
TEST_F(Mp4Files, NoSeekVariantHasOneMdatPerSample) {
    Stream s = video("fw_in.h264", 4);
    s.video.resize(12);
    Written w = mux(FW_PACKAGE_MP4_NOSEEK, s);
    ASSERT_EQ(w.tailer, 0);
    auto top = topLevel(w.file);
    // `ftyp` and one more box, twelve `mdat` boxes, then `moov`.
    ASSERT_EQ(top.size(), 2u + 12u + 1u);
    EXPECT_EQ(top.front(), "ftyp");
    EXPECT_EQ(top.back(), "moov");
    auto all = boxes(w.file, 0, w.file.size());
    Box stco;
    ASSERT_TRUE(findBox(w.file, "moov/trak/mdia/minf/stbl/stco", stco));
    for (int i = 0; i < 12; ++i) {
        const Box& m = all[static_cast<size_t>(2 + i)];
        EXPECT_EQ(m.type, "mdat");
        // The table's entries start after 4 bytes of version and flags and a 4-byte count, so
        // entry 3 is at body + 20. Each must point behind the 8-byte `mdat` header, to the sample
        // itself.
        EXPECT_EQ(be32(&w.file[stco.body() + 8 + 4 * static_cast<size_t>(i)]), m.offset + 8);
    }
    ASSERT_TRUE(writeFile("fw_out_noseek.mp4", w.file));
    EXPECT_EQ(md5s("fw_out_noseek.mp4").size(), 12u);
}
}  // namespace Mp4FileTest_cpp
