// Sources made by ffmpeg once per test run into the build tree, cut into frame records by
// the stream parser as the play graph would pass them, and what ffprobe says of files.
#pragma once

#include "Common/SFFrameInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace klplay::test {

// One frame with its own copy of the bytes the record points at.
struct CutFrame {
    SF_FRAME_INFO info{};
    std::vector<uint8_t> data;
    std::vector<uint8_t> body;
};
using FrameList = std::vector<std::shared_ptr<CutFrame>>;

std::string WorkDir();
// A fresh empty folder under the work folder for one test.
std::string FreshDir(const std::string& name);
// `args` are ffmpeg's input and codec options; the format follows the name's extension.
std::string MakeSource(const std::string& name, const std::string& args);
std::vector<uint8_t> ReadFile(const std::string& path);
// The frames of a stream file (TS sources end with null packets so that the parser
// hands out the last picture).
FrameList CutFrames(const std::string& path);
// Runs a command line and returns its standard output.
std::string RunCommand(const std::string& command);
// ffprobe -show_entries <entries> -of csv=p=0 of a file.
std::string Probe(const std::string& path, const std::string& entries, const std::string& extra = "");
// Decoded video frames ffprobe counts in the first video stream.
int CountVideoFrames(const std::string& path);
// ffmpeg's errors when decoding the whole file (empty when clean).
std::string DecodeErrors(const std::string& path);
// The per-frame MD5 lines of the video stream (hash column only).
std::vector<std::string> VideoFrameMd5(const std::string& path);

// The video frames of `frames` with one 40 ms block of 8 kHz mono A-law (a 440 Hz sine
// made by ffmpeg) after each picture, numbered from 1.
FrameList WithAlawAudio(const FrameList& frames);

// The standard source: 10 s of 640x360 H.264 at 25 fps, GOP 50, with AAC audio at 8 kHz.
std::string SourceTsAac();
// The standard source's pictures in a program stream, with MPEG audio.
std::string SourcePs();
// 10 s of 320x180 H.264 at 25 fps, video only, with a key frame every `gop` pictures.
std::string SourceTsGop(int gop);

} // namespace klplay::test
