// Recordings made by ffmpeg once per test run into the build tree, and what ffprobe says
// about them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klplay::test {

struct ProbePacket {
    char type = 0;          // 'v' or 'a'
    int64_t pos = -1;       // byte offset, -1 when unknown
    int64_t size = 0;
    bool key = false;
};

// The path of a file named `name` in the test work folder, made by running ffmpeg with
// `args` (input and codec options, no output name) when it does not exist yet. Empty when
// ffmpeg fails.
std::string MakeMedia(const std::string& name, const std::string& args);
// The packets of a file as ffprobe lists them, in file order.
std::vector<ProbePacket> ProbePackets(const std::string& path);
// ffprobe's frame count of the first video stream (-count_frames).
int ProbeVideoFrames(const std::string& path);
std::vector<uint8_t> ReadAll(const std::string& path);
// Standard files: 2 s of 160x120 H.264 at 25 fps (key frame every 10) with AAC.
std::string TsH264Aac();
std::string Mp4H264Aac();
std::string AviH264Aac();
std::string Mp4H265();
std::string WorkDir();
// A KLAV recording of `seconds` of 160x120 H.264 at 25 fps (key frame every 10) packed by
// the sample packer, starting at `start` (YYYYMMDDhhmmss, recorder local time). Empty when
// the packer is not built.
std::string KlavH264(const std::string& start, int seconds);
// Local calendar time as seconds, as `TZ=<zone> date -d` gives it.
int64_t DateSeconds(const std::string& zone, const std::string& when);

} // namespace klplay::test
