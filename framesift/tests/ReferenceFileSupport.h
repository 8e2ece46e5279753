// Files made by ffmpeg for the whole-file checks (made once per test run, in the build
// tree), what ffprobe counts in them, and a parse of a file through the FS_ file functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framesift/FrameSiftAPI.h"

namespace fstest {

// Makes `name` in the work folder with "ffmpeg <args> <file>" the first time it is asked
// for; the path, or empty when ffmpeg failed.
std::string MadeFile(const std::string& name, const std::string& ffmpegArgs);

// What ffprobe reads from a file: packets per kind (-count_packets) and the container's
// duration in seconds (format=duration; negative when it has none).
struct ProbeCount {
    int video = 0;
    int audio = 0;
    double duration = -1;
};
ProbeCount CountPackets(const std::string& path);

// What a file parser delivered for one file: frames by kind and the summary.
struct ParseCount {
    int video = 0;
    int audio = 0;
    int frames = 0;
    bool summarised = false;
    Tarvo::FrameSift::FS_FILE_INFO summary{};
};
// Parses `path` (type 0: detected) to its end; false when no parser could be created.
bool CountFrames(const std::string& path, ParseCount& out, int type = 0);

// A copy of `bytes` with `share` of them (0..1) replaced by pseudo-random values, drawn from
// `seed` (the same damage on every run), keeping the first `keep` bytes intact.
std::vector<uint8_t> Damaged(const std::vector<uint8_t>& bytes, double share, uint32_t seed, size_t keep = 0);

} // namespace fstest
