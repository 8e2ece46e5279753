// AAC and MPEG audio (Layer II and III) through every container that carries them,
// checked with ffprobe and ffmpeg: the right codec and rate, as long as the video, and
// decoding to what the source decodes to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "MuxHelpers.h"

// This file's own names, apart from the other test sources built with it.
namespace AudioCarriageTest_cpp {
using namespace fwtest;
namespace {

// Whole frames of a raw audio file as ffprobe's demuxer cuts them, `per` to a record
// (a parser hands over what one PES packet held).
std::vector<std::vector<uint8_t>> audioRecords(const std::string& path, size_t per) {
    auto bytes = readFile(path);
    std::string out = ffprobe(path, "-show_entries packet=pos,size");
    auto positions = valuesOf(out, "pos");
    auto sizes = valuesOf(out, "size");
    std::vector<std::vector<uint8_t>> records;
    size_t inRecord = 0;
    for (size_t i = 0; i < positions.size() && i < sizes.size(); ++i) {
        size_t pos = std::stoul(positions[i]), size = std::stoul(sizes[i]);
        if (pos + size > bytes.size()) break;
        if (records.empty() || inRecord == per) {
            records.emplace_back();
            inRecord = 0;
        }
        records.back().insert(records.back().end(), bytes.begin() + static_cast<long>(pos),
                              bytes.begin() + static_cast<long>(pos + size));
        ++inRecord;
    }
    return records;
}

// The bytes of a raw audio file in pieces of `size`, cut anywhere in the frames, as a
// program stream's packets cut them.
std::vector<std::vector<uint8_t>> bytePieces(const std::string& path, size_t size) {
    auto bytes = readFile(path);
    std::vector<std::vector<uint8_t>> records;
    for (size_t at = 0; at < bytes.size(); at += size)
        records.emplace_back(bytes.begin() + static_cast<long>(at),
                             bytes.begin() + static_cast<long>(std::min(bytes.size(), at + size)));
    return records;
}

// Seconds from the first packet's start to the last packet's end of one kind of stream
// (decoding times: AVI gives no others; these streams have no B pictures).
double span(const std::string& path, const char* kind) {
    std::string out = ffprobe(path, std::string("-select_streams ") + kind + " -show_entries packet=dts_time,duration_time");
    auto pts = valuesOf(out, "dts_time");
    auto dur = valuesOf(out, "duration_time");
    double first = 1e9, end = -1e9;
    for (size_t i = 0; i < pts.size(); ++i) {
        double p = std::atof(pts[i].c_str());
        first = std::min(first, p);
        end = std::max(end, p + (i < dur.size() ? std::atof(dur[i].c_str()) : 0.0));
    }
    return pts.empty() ? 0.0 : end - first;
}

}  // namespace

TEST(AudioCarriage, MpegAudioAndAacInEveryContainer) {
    if (!haveFfmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    ASSERT_TRUE(makeStandardInputs());
    const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=";
    ASSERT_TRUE(makeInput("fw_carry_mp2.mp2", sine + "44100 -t 2.4 -ac 2 -c:a mp2 -b:a 192k -f mp2"));
    ASSERT_TRUE(makeInput("fw_carry_mp3.mp3", sine + "44100 -t 2.4 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3"));
    ASSERT_TRUE(makeInput("fw_carry_lsf.mp3", sine + "22050 -t 2.4 -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0 -f mp3"));
    ASSERT_TRUE(makeInput("fw_carry_aac.aac", sine + "44100 -t 2.4 -c:a aac -b:a 64k -f adts"));
    ASSERT_TRUE(makeInput("fw_carry_aac2.aac", sine + "48000 -t 2.4 -ac 2 -c:a aac -b:a 96k -f adts"));
    struct Case {
        const char* name;
        uint32_t type;
        const char* source;
        int encode;
        uint32_t recordRate;  // what the frame record claims (mono); the stream says otherwise
        size_t perRecord;
        const char* codec;
        const char* rate;
        size_t pieceBytes = 0;  // records cut at byte counts rather than at frames
    } cases[] = {
        // ffmpeg names MPEG audio in MP4 and MOV "mp3" whatever its layer.
        {"mp2_mp4", FW_PACKAGE_MP4, "fw_carry_mp2.mp2", 31, 16000, 1, "mp3", "44100"},
        {"mp3_mp4", FW_PACKAGE_MP4, "fw_carry_mp3.mp3", 33, 16000, 1, "mp3", "44100"},
        {"lsf_mp4", FW_PACKAGE_MP4, "fw_carry_lsf.mp3", 31, 16000, 3, "mp3", "22050"},
        {"mp2_mov", FW_PACKAGE_MOV, "fw_carry_mp2.mp2", 31, 16000, 2, "mp3", "44100"},
        // AAC takes its rate and channels from the ADTS header, not from the record's default.
        {"aac_mp4", FW_PACKAGE_MP4, "fw_carry_aac.aac", 26, 16000, 1, "aac", "44100"},
        {"aac2_mov", FW_PACKAGE_MOV, "fw_carry_aac2.aac", 26, 16000, 1, "aac", "48000"},
        {"mp3_avi", FW_PACKAGE_AVI, "fw_carry_mp3.mp3", 33, 16000, 3, "mp3", "44100"},
        {"mp2_avi", FW_PACKAGE_AVI, "fw_carry_mp2.mp2", 31, 44100, 1, "mp2", "44100"},
        {"mp2_avi_cut", FW_PACKAGE_AVI, "fw_carry_mp2.mp2", 31, 44100, 0, "mp2", "44100", 1000},
        {"mp3_avi_cut", FW_PACKAGE_AVI, "fw_carry_mp3.mp3", 33, 16000, 0, "mp3", "44100", 777},
        {"aac_avi", FW_PACKAGE_AVI, "fw_carry_aac.aac", 26, 44100, 4, "aac", "44100"},
        {"mp3_flv", FW_PACKAGE_FLV_FILE, "fw_carry_mp3.mp3", 33, 16000, 2, "mp3", "44100"},
        {"mp3_ts", FW_PACKAGE_TS, "fw_carry_mp3.mp3", 33, 16000, 3, "mp3", "44100"},
        {"mp3_ps", FW_PACKAGE_PS, "fw_carry_mp3.mp3", 33, 16000, 3, "mp3", "44100"},
        {"mp3_mkv", FW_PACKAGE_MKV, "fw_carry_mp3.mp3", 33, 16000, 2, "mp3", "44100"},
        {"mp2_mkv", FW_PACKAGE_MKV, "fw_carry_mp2.mp2", 31, 44100, 1, "mp2", "44100"},
        {"lsf_mkv", FW_PACKAGE_MKV, "fw_carry_lsf.mp3", 31, 44100, 3, "mp3", "22050"},
        {"mp3_asf", FW_PACKAGE_ASF_FILE, "fw_carry_mp3.mp3", 33, 16000, 1, "mp3", "44100"},
        {"mp2_asf", FW_PACKAGE_ASF_FILE, "fw_carry_mp2.mp2", 31, 44100, 1, "mp2", "44100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MuxInput in = videoInput("fw_in.h264", FW_ENCODE_H264);
        in.audio = c.pieceBytes ? bytePieces(c.source, c.pieceBytes) : audioRecords(c.source, c.perRecord);
        ASSERT_GT(in.audio.size(), 10u);
        in.audioEncode = c.encode;
        in.sampleRate = c.recordRate;
        in.channels = 1;
        in.headerDeclares = true;
        // About 2.4 s of each: the audio records spread over the 60 pictures.
        in.audioEvery = static_cast<int>((in.audio.size() + in.video.size() - 1) / in.video.size());
        MuxOutput out = muxAll(c.type, in);
        for (size_t i = 0; i < out.results.size(); ++i) EXPECT_EQ(out.results[i], 0) << "frame " << i;
        EXPECT_EQ(out.tailer, 0);
        std::string path = std::string("fw_carry_") + c.name + ".out";
        ASSERT_TRUE(writeFile(path, out.file));

        std::string audio = ffprobe(path, "-select_streams a -show_entries stream=codec_name,sample_rate");
        EXPECT_EQ(valueOf(audio, "codec_name"), c.codec);
        EXPECT_EQ(valueOf(audio, "sample_rate"), c.rate);
        // As long as the 60 pictures at 25/s (the transport and program streams time the
        // pictures by the records' times, which this input leaves at 0).
        EXPECT_NEAR(span(path, "a"), in.video.size() / 25.0, 0.1);
        if (c.type != FW_PACKAGE_TS && c.type != FW_PACKAGE_PS) {
            EXPECT_NEAR(span(path, "v"), 2.4, 0.001);
        }
        // One decoder for every layer, so that both sides decode alike.
        std::string decoder = c.encode == 26 ? "" : "-c:a mp3float";
        EXPECT_EQ(decodedMd5(path, decoder, "a"), decodedMd5(c.source, decoder, "a"));
    }
}

TEST(AudioCarriage, SoundOnlyFilesInEveryContainer) {
    // A header that declares audio and no video: the file holds the audio track alone,
    // as long as the source, decoding to what the source decodes to.
    if (!haveFfmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=";
    ASSERT_TRUE(makeInput("fw_carry_mp2.mp2", sine + "44100 -t 2.4 -ac 2 -c:a mp2 -b:a 192k -f mp2"));
    ASSERT_TRUE(makeInput("fw_carry_mp3.mp3", sine + "44100 -t 2.4 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3"));
    ASSERT_TRUE(makeInput("fw_carry_aac.aac", sine + "44100 -t 2.4 -c:a aac -b:a 64k -f adts"));
    struct Case {
        const char* name;
        uint32_t type;
        const char* source;
        int encode;
        size_t perRecord;
        const char* codec;
    } cases[] = {
        {"aac_mp4", FW_PACKAGE_MP4, "fw_carry_aac.aac", 26, 1, "aac"},
        {"mp3_mp4", FW_PACKAGE_MP4, "fw_carry_mp3.mp3", 33, 2, "mp3"},
        {"aac_nsk", FW_PACKAGE_MP4_NOSEEK, "fw_carry_aac.aac", 26, 1, "aac"},
        {"aac_avi", FW_PACKAGE_AVI, "fw_carry_aac.aac", 26, 1, "aac"},
        {"mp3_avi", FW_PACKAGE_AVI, "fw_carry_mp3.mp3", 33, 3, "mp3"},
        {"aac_flv", FW_PACKAGE_FLV_FILE, "fw_carry_aac.aac", 26, 1, "aac"},
        {"mp3_flv", FW_PACKAGE_FLV_FILE, "fw_carry_mp3.mp3", 33, 1, "mp3"},
        {"aac_asf", FW_PACKAGE_ASF_FILE, "fw_carry_aac.aac", 26, 1, "aac"},
        {"mp3_asf", FW_PACKAGE_ASF_FILE, "fw_carry_mp3.mp3", 33, 1, "mp3"},
        {"mp3_wav", FW_PACKAGE_WAV, "fw_carry_mp3.mp3", 33, 2, "mp3"},
        {"mp2_wav", FW_PACKAGE_WAV, "fw_carry_mp2.mp2", 31, 1, "mp2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MuxInput in;
        in.audio = audioRecords(c.source, c.perRecord);
        ASSERT_GT(in.audio.size(), 10u);
        in.audioEncode = c.encode;
        in.sampleRate = 44100;
        in.headerDeclares = true;
        MuxOutput out = muxAll(c.type, in);
        for (size_t i = 0; i < out.results.size(); ++i) EXPECT_EQ(out.results[i], 0) << "frame " << i;
        EXPECT_EQ(out.tailer, 0);
        std::string path = std::string("fw_solo_") + c.name + ".out";
        ASSERT_TRUE(writeFile(path, out.file));

        std::string streams = ffprobe(path, "-show_entries stream=codec_type,codec_name,sample_rate");
        EXPECT_EQ(valuesOf(streams, "codec_type"), std::vector<std::string>{"audio"});
        EXPECT_EQ(valueOf(streams, "codec_name"), c.codec);
        EXPECT_EQ(valueOf(streams, "sample_rate"), "44100");
        // Within one audio frame of the source.
        EXPECT_NEAR(span(path, "a"), span(c.source, "a"), 1152.0 / 44100);
        std::string decoder = c.encode == 26 ? "" : "-c:a mp3float";
        EXPECT_EQ(decodedMd5(path, decoder, "a"), decodedMd5(c.source, decoder, "a"));
    }
}
}  // namespace AudioCarriageTest_cpp
