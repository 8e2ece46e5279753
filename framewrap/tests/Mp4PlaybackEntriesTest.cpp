// The playback build's MP4 sample entries: G.711 as "alaw" / "ulaw" and MPEG-2 video as
// "mp2v", checked with ffprobe and ffmpeg; with the switch off the codecs stay refused.
#include <gtest/gtest.h>

#include <sstream>

#include "MediaFixtures.h"
#include "TestSupport.h"
#include "tool/FWBuildMode.h"

// This file's own names, apart from the other test sources built with it.
namespace Mp4PlaybackEntriesTest_cpp {
using namespace fwtest;
using Tarvo::FrameWrap::CPlaybackBuildScope;
namespace {

// MPEG-2 video: a picture begins at a sequence or GOP header, or at its picture header.
std::vector<EsFrame> splitMpeg2(const std::vector<uint8_t>& b) {
    // A picture is closed by the first sequence, GOP or picture header that comes after its own
    // picture header. Headers in front of a picture therefore stay with it: sequence, GOP,
    // picture, slices, picture is cut just before the second picture.
    std::vector<EsFrame> out;
    size_t start = 0;
    bool picture = false;
    int sub = 1;
    // Six bytes are needed because the picture type is read from b[i + 5].
    for (size_t i = 0; i + 6 <= b.size(); ++i) {
        if (!isStart3(b, i)) continue;
        const uint8_t code = b[i + 3];
        // 0xB3 is a sequence header, 0xB8 a GOP header and 0x00 a picture. Without the flag, a GOP
        // header right after a sequence header would split the two from the picture they
        // introduce.
        if ((code == 0xB3 || code == 0xB8 || code == 0x00) && picture) {
            out.push_back({std::vector<uint8_t>(b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(i)), sub});
            start = i;
            picture = false;
        }
        if (code == 0x00) {
            picture = true;
            // The picture type is three bits wide and follows a 10-bit counter, which puts it in
            // bits 5 to 3 of this byte. 0x08 gives 1, an intra picture, passed on as sub type 0;
            // 0x10 gives 2, a predicted one, passed on as 1.
            sub = ((b[i + 5] >> 3) & 7) == 1 ? 0 : 1;
        }
        // Together with the loop's own step this passes the whole three-byte start code.
        i += 2;
    }
    // No header follows the last picture, so the end of the data closes it. Input without a
    // picture header yields an empty list.
    if (picture) out.push_back({std::vector<uint8_t>(b.begin() + static_cast<long>(start), b.end()), sub});
    return out;
}

// Results are kept per kind of frame, in feeding order. A tailer of -1 means that no handle could
// be created.
struct Muxed {
    std::vector<uint8_t> file;
    std::vector<int> audioResults;
    std::vector<int> videoResults;
    int tailer = -1;
};

Muxed mux(uint32_t type, const std::vector<EsFrame>& video, int videoEncode, const std::vector<uint8_t>& audio,
          int audioEncode) {
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    Muxed m;
    FW_HANDLE h = FW_CreateHandle(type, &p);
    if (!h) return m;
    FW_HEADER_INFO hi{};
    hi.size = sizeof hi;
    EXPECT_EQ(FW_CreateHeader(h, &hi), 0);
    size_t a = 0;
    for (const EsFrame& v : video) {
        FW_FRAME_INFO f = frame(1, v.sub, videoEncode, v.bytes);
        f.width = 320;
        f.height = 240;
        f.frame_rate = 25;
        m.videoResults.push_back(FW_InputFrame(h, &f));
        // 320 bytes of G.711 at 8000 Hz last 40 ms, the same as one picture at 25 fps, so sound
        // and picture advance together. One second of sound is used up after 25 pictures, and a
        // rest shorter than 320 bytes is not sent.
        if (a + 320 <= audio.size()) {
            // A named copy, because the frame record only points at the bytes.
            const std::vector<uint8_t> piece(audio.begin() + static_cast<long>(a),
                                             audio.begin() + static_cast<long>(a + 320));
            FW_FRAME_INFO af = frame(2, 0, audioEncode, piece);
            af.sample_rate = 8000;
            af.channels = 1;
            af.bits_per_sample = 16;
            m.audioResults.push_back(FW_InputFrame(h, &af));
            a += 320;
        }
    }
    m.tailer = FW_CreateTailer(h, 0);
    FW_DestroyHandle(h);
    m.file = sink.file;
    return m;
}

// Without wrappers ffprobe prints plain key=value lines, the form in which valueOf looks a field
// up.
std::string probe(const std::string& path, const std::string& what) {
    return run("ffprobe -v error " + what + " -of default=noprint_wrappers=1 " + path);
}

// The bytes of the first sample entry of track `track`.
std::vector<uint8_t> sampleEntry(const std::vector<uint8_t>& f, int track) {
    Box stsd;
    // An absent track gives an empty vector, which the callers' size assertions catch before they
    // index into it.
    if (!findBox(f, "moov/trak/mdia/minf/stbl/stsd", stsd, track)) return {};
    // Version, flags and the entry count take the first 8 bytes of the body. The entry itself
    // opens with its size.
    const size_t at = stsd.body() + 8;
    const uint32_t size = be32(f.data() + at);
    return std::vector<uint8_t>(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + size));
}

// Making the inputs with ffmpeg is slow, so it happens once for the suite. The outcome is kept in
// ok_, and SetUp turns it into a skip when the tools are absent or a failure when an input could
// not be made.
class Mp4PlaybackEntries : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!hasTool("ffmpeg") || !hasTool("ffprobe")) return;
        // 50 pictures at 25 fps with a key picture after each 25. Leaving out B pictures makes
        // stored order equal display order, which matters because mux passes no timestamps.
        const std::string src = "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 ";
        ok_ = makeStandardInputs() &&
              makeInput("fw_in.m2v", src + "-c:v mpeg2video -bf 0 -g 25 -f mpeg2video") &&
              makeInput("fw_in.mulaw", "-f lavfi -i sine=frequency=880:sample_rate=8000 -t 1 -c:a pcm_mulaw -f mulaw");
    }
    void SetUp() override {
        if (!hasTool("ffmpeg") || !hasTool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
        ASSERT_TRUE(ok_);
    }
    static inline bool ok_ = false;
};

} // namespace

TEST_F(Mp4PlaybackEntries, G711AndMpeg2TracksReadBackWithFfmpeg) {
    CPlaybackBuildScope on(true);
    const auto h264 = splitAnnexB(readFile("fw_in.h264"), false);
    const auto mpeg2 = splitMpeg2(readFile("fw_in.m2v"));
    // As many pieces as ffmpeg was asked to encode, which shows that the splitter neither merges
    // nor cuts pictures.
    ASSERT_EQ(mpeg2.size(), 50u);
    // Each row pairs a codec code with what ffprobe should report. The codes 10 and 22 both carry
    // mu-law, and the rows cover both sounds and both kinds of video in both containers.
    struct Case {
        const char* out;
        uint32_t type;
        const std::vector<EsFrame>* video;
        int videoEncode;
        const char* videoCodec;
        const char* videoTag;
        const char* audioIn;
        int audioEncode;
        const char* audioCodec;
        const char* audioFormat;
    } cases[] = {
        {"fw_pb_alaw.mp4", FW_PACKAGE_MP4, &h264, 4, "h264", "avc1", "fw_in.alaw", 14, "pcm_alaw", "alaw"},
        {"fw_pb_ulaw.mov", FW_PACKAGE_MOV, &h264, 4, "h264", "avc1", "fw_in.mulaw", 22, "pcm_mulaw", "mulaw"},
        {"fw_pb_mp2v.mp4", FW_PACKAGE_MP4, &mpeg2, 9, "mpeg2video", "mp2v", "fw_in.mulaw", 10, "pcm_mulaw", "mulaw"},
        {"fw_pb_mp2v.mov", FW_PACKAGE_MOV, &mpeg2, 9, "mpeg2video", "mp2v", "fw_in.alaw", 14, "pcm_alaw", "alaw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const auto audio = readFile(c.audioIn);
        Muxed m = mux(c.type, *c.video, c.videoEncode, audio, c.audioEncode);
        EXPECT_EQ(m.tailer, 0);
        for (int r : m.videoResults) EXPECT_EQ(r, 0);
        for (int r : m.audioResults) EXPECT_EQ(r, 0);
        // One second is 8000 bytes, and 8000 / 320 = 25 pieces.
        ASSERT_EQ(m.audioResults.size(), 25u);
        ASSERT_TRUE(writeFile(c.out, m.file));
        const std::string v = probe(c.out, "-select_streams v -show_entries stream=codec_name,codec_tag_string,width,height,nb_frames");
        EXPECT_EQ(valueOf(v, "codec_name"), c.videoCodec) << v;
        EXPECT_EQ(valueOf(v, "codec_tag_string"), c.videoTag) << v;
        EXPECT_EQ(valueOf(v, "width"), "320") << v;
        EXPECT_EQ(valueOf(v, "height"), "240") << v;
        const std::string a = probe(c.out, "-select_streams a -show_entries stream=codec_name,codec_tag_string,sample_rate,channels,duration");
        EXPECT_EQ(valueOf(a, "codec_name"), c.audioCodec) << a;
        // The right-hand std::string makes this a comparison of text rather than of pointers. The
        // tag is "ulaw" although ffmpeg calls the raw format "mulaw".
        EXPECT_EQ(valueOf(a, "codec_tag_string"), c.audioCodec == std::string("pcm_alaw") ? "alaw" : "ulaw") << a;
        EXPECT_EQ(valueOf(a, "sample_rate"), "8000") << a;
        EXPECT_EQ(valueOf(a, "channels"), "1") << a;
        EXPECT_EQ(valueOf(a, "duration"), "1.000000") << a;  // 25 samples of 320 bytes at 8000 Hz
        int status = 0;
        // The error text is captured too, as ffmpeg can report a damaged stream and still exit
        // with 0.
        const std::string errors = run("ffmpeg -nostdin -v error -i " + std::string(c.out) + " -f null - 2>&1", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(errors, "");
        // The sound decodes to the source's samples.
        const std::string ours = run("ffmpeg -nostdin -v error -i " + std::string(c.out) + " -map 0:a -f md5 -");
        // Raw G.711 has no header, so its rate and channel count must be given on the command
        // line.
        const std::string theirs = run("ffmpeg -nostdin -v error -f " + std::string(c.audioFormat) +
                                       " -ar 8000 -ac 1 -i " + c.audioIn + " -f md5 -");
        EXPECT_EQ(ours, theirs);
    }
    // MPEG-2 pictures decode as those of the source.
    const std::string ours = run("ffmpeg -nostdin -v error -i fw_pb_mp2v.mp4 -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6");
    const std::string theirs = run("ffmpeg -nostdin -v error -f mpegvideo -i fw_in.m2v -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6");
    // Two failed runs would both give empty text and compare equal.
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(ours, theirs);
}

TEST_F(Mp4PlaybackEntries, EntryBytesAreTheSameInMp4AndMov) {
    CPlaybackBuildScope on(true);
    const auto mpeg2 = splitMpeg2(readFile("fw_in.m2v"));
    const auto alaw = readFile("fw_in.alaw");
    const Muxed mp4 = mux(FW_PACKAGE_MP4, mpeg2, 9, alaw, 14);
    const Muxed mov = mux(FW_PACKAGE_MOV, mpeg2, 9, alaw, 14);
    const auto video = sampleEntry(mp4.file, 0);
    const auto audio = sampleEntry(mp4.file, 1);
    // 8 bytes of box header and 78 of fields for video, 8 and 28 for audio. The exact sizes also
    // show that no further box is nested in the entry.
    ASSERT_EQ(video.size(), 86u);
    ASSERT_EQ(audio.size(), 36u);
    EXPECT_EQ(std::string(video.begin() + 4, video.begin() + 8), "mp2v");
    EXPECT_EQ(be16(video.data() + 32), 320);
    EXPECT_EQ(be16(video.data() + 34), 240);
    // 72 dots per inch in 16.16 fixed point, as 0x48 = 72.
    EXPECT_EQ(be32(video.data() + 36), 0x00480000u);
    EXPECT_EQ(be16(video.data() + 82), 24);
    EXPECT_EQ(be16(video.data() + 84), 0xFFFF);
    EXPECT_EQ(std::string(audio.begin() + 4, audio.begin() + 8), "alaw");
    EXPECT_EQ(be16(audio.data() + 14), 1);   // data reference index
    EXPECT_EQ(be16(audio.data() + 24), 1);   // channels
    // The field says 16 although G.711 stores eight bits per sample.
    EXPECT_EQ(be16(audio.data() + 26), 16);  // sample size
    EXPECT_EQ(be32(audio.data() + 32), 0x1F400000u);  // 8000 in 16.16
    // The MP4 entries were checked by value above, so equality carries those checks over to MOV.
    EXPECT_EQ(sampleEntry(mov.file, 0), video);
    EXPECT_EQ(sampleEntry(mov.file, 1), audio);
}

TEST_F(Mp4PlaybackEntries, PackagingLibraryStillRefusesThem) {
    CPlaybackBuildScope off(false);
    const auto h264 = splitAnnexB(readFile("fw_in.h264"), false);
    const auto mpeg2 = splitMpeg2(readFile("fw_in.m2v"));
    const Muxed g711 = mux(FW_PACKAGE_MP4, h264, 4, readFile("fw_in.mulaw"), 22);
    // 5 marks a codec the muxer does not take, as opposed to 0 for a frame it merely skips.
    for (int r : g711.audioResults) EXPECT_EQ(r, 5);
    // With no audio bytes no audio frame is sent, so the audio code has no effect here.
    const Muxed m2v = mux(FW_PACKAGE_MP4, mpeg2, 9, {}, 14);
    for (int r : m2v.videoResults) EXPECT_EQ(r, 5);
    EXPECT_EQ(m2v.tailer, 3);  // no track: nothing to finish
    // Other audio than A-law, mu-law, AAC and MPEG audio stays refused in the playback build.
    CPlaybackBuildScope on(true);
    const Muxed pcm = mux(FW_PACKAGE_MP4, h264, 4, readFile("fw_in.alaw"), 16);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(pcm.audioResults.empty());
    for (int r : pcm.audioResults) EXPECT_EQ(r, 5);
}
}  // namespace Mp4PlaybackEntriesTest_cpp
