// Driving a muxer with elementary-stream frames, and reading its output back with
// ffprobe and ffmpeg.
#pragma once

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "MediaFixtures.h"
#include "TestSupport.h"

namespace fwtest {

// Feeds prepared elementary streams to a muxer and turns the result into values a test can
// compare. MuxInput holds the frames, their parameters and how sound is interleaved; videoInput
// fills one from a file by splitting it according to its codec. muxAll takes it through header,
// frames and tailer and gathers the return codes and the output bytes in a MuxOutput. The
// remaining helpers run ffprobe or ffmpeg on a path, so those bytes have to be written to disk
// first.
struct MuxInput {
    std::vector<EsFrame> video;
    int encode = 4;
    uint32_t width = 320, height = 240, rate = 25;
    std::vector<std::vector<uint8_t>> audio;  // one frame each
    int audioEncode = 26;
    uint32_t sampleRate = 44100, channels = 1, bits = 16;
    int audioEvery = 2;  // audio frames after each video frame
    bool header = true;  // FW_CreateHeader first
    bool headerDeclares = false;  // the header record describes the streams
};

struct MuxOutput {
    std::vector<uint8_t> file;
    // Video and audio return codes share this list, in the order the frames were fed.
    std::vector<int> results;
    // -1 means that the step did not run: no handle was created, or the header was switched off in
    // the input.
    int header = -1, tailer = -1;
    size_t calls = 0;
};

// A temporary prefers this overload to the one below, so passing one fails to compile. The record
// holds a pointer into the bytes and not a copy.
inline FW_FRAME_INFO audioFrame(const MuxInput& in, const std::vector<uint8_t>&& bytes) = delete;  // would dangle
inline FW_FRAME_INFO audioFrame(const MuxInput& in, const std::vector<uint8_t>& bytes) {
    FW_FRAME_INFO af = frame(2, 0, in.audioEncode, bytes);
    af.sample_rate = in.sampleRate;
    af.channels = in.channels;
    af.bits_per_sample = in.bits;
    return af;
}

inline FW_FRAME_INFO videoFrame(const MuxInput& in, const EsFrame&& v) = delete;  // would dangle
inline FW_FRAME_INFO videoFrame(const MuxInput& in, const EsFrame& v) {
    FW_FRAME_INFO f = frame(1, v.sub, in.encode, v.bytes);
    f.width = in.width;
    f.height = in.height;
    f.frame_rate = in.rate;
    return f;
}

inline MuxOutput muxAll(uint32_t type, const MuxInput& in) {
    Sink sink;
    FW_CREATE_PARAM p = sink.param();
    MuxOutput out;
    FW_HANDLE h = FW_CreateHandle(type, &p);
    if (!h) return out;
    if (in.header) {
        FW_HEADER_INFO hi{};
        hi.size = sizeof hi;
        // Without the declaration the record holds nothing but its size, and the muxer has to
        // learn the streams from their frames.
        if (in.headerDeclares) {
            hi.has_video = !in.video.empty();
            hi.video_encode_type = static_cast<uint32_t>(in.encode);
            hi.width = in.width;
            hi.height = in.height;
            hi.frame_rate = in.rate;
            hi.has_audio = !in.audio.empty();
            hi.audio_encode_type = static_cast<uint32_t>(in.audioEncode);
            hi.channels = in.channels;
            hi.bits_per_sample = in.bits;
            hi.sample_rate = in.sampleRate;
        }
        out.header = FW_CreateHeader(h, &hi);
    }
    size_t a = 0;
    for (size_t i = 0; i < in.video.size(); ++i) {
        FW_FRAME_INFO f = videoFrame(in, in.video[i]);
        out.results.push_back(FW_InputFrame(h, &f));
        // The position in the audio list carries over from one video frame to the next. With 3
        // video frames, 10 audio frames and a step of 2, six are interleaved here and four are
        // left for the loop below.
        for (int k = 0; k < in.audioEvery && a < in.audio.size(); ++k, ++a) {
            FW_FRAME_INFO af = audioFrame(in, in.audio[a]);
            out.results.push_back(FW_InputFrame(h, &af));
        }
    }
    // Also the path for input without video, and for a step of 0, where the sound follows the last
    // picture.
    for (; a < in.audio.size(); ++a) {
        FW_FRAME_INFO af = audioFrame(in, in.audio[a]);
        out.results.push_back(FW_InputFrame(h, &af));
    }
    out.tailer = FW_CreateTailer(h, 0);
    FW_DestroyHandle(h);
    out.file = sink.file;
    return out;
}

inline std::string ffprobe(const std::string& path, const std::string& what) {
    return run("ffprobe -v error " + what + " -of default=noprint_wrappers=1 " + path);
}

// Decoded frames of one kind of stream ("v" or "a") as MD5 sums; a decoding error ends
// the run and shows up as an "error:" entry.
inline std::vector<std::string> decodedMd5s(const std::string& input, const std::string& demux = "",
                                            const char* kind = "v") {
    std::string out = run("ffmpeg -nostdin -v error -xerror " + demux + " -i " + input + " -map 0:" +
                          kind + " -f framemd5 -");
    std::vector<std::string> sums;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        // A result line begins with the stream number and has comma-separated fields; other text
        // counts as an error.
        bool frameLine = line.find(',') != std::string::npos && isdigit(static_cast<unsigned char>(line[0]));
        // The checksum is the last field. The blank after the comma stays in the text, which does
        // no harm while both sides of a comparison come from here.
        sums.push_back(frameLine ? line.substr(line.rfind(',') + 1) : "error: " + line);
    }
    return sums;
}

// One MD5 of the whole decoded stream ("v" or "a"), independent of packet sizes.
inline std::string decodedMd5(const std::string& input, const std::string& demux = "",
                              const char* kind = "a") {
    return run("ffmpeg -nostdin -v error -xerror " + demux + " -i " + input + " -map 0:" + kind +
               " -f md5 -");
}

// `ffmpeg -xerror` over the whole file: empty when clean.
inline std::string decodeErrors(const std::string& path) {
    // Goes through demuxing and decoding without writing a file, as the null format discards its
    // input.
    return run("ffmpeg -nostdin -v error -xerror -i " + path + " -f null -");
}

inline int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    // Stepping on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

inline bool haveFfmpegTools() { return hasTool("ffmpeg") && hasTool("ffprobe"); }

inline MuxInput videoInput(const std::string& path, int encode) {
    // Size, rate and audio keep the struct's defaults, so a caller with other material has to set
    // them.
    MuxInput in;
    auto bytes = readFile(path);
    in.encode = encode;
    // Only code 12 asks the splitter for its second mode. Codes other than 1, 2, 4 and 12 end up
    // in the JPEG splitter, so a new codec needs a branch of its own.
    if (encode == 4 || encode == 2 || encode == 12) in.video = splitAnnexB(bytes, encode == 12);
    else if (encode == 1) in.video = splitMpeg4(bytes);
    else in.video = splitMjpeg(bytes);
    return in;
}

}  // namespace fwtest
