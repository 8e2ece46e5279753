// Streams made by ffmpeg at test time, cut into access units at their delimiters, and
// ffmpeg's own per-picture MD5 list for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace klplay::test {

struct AccessUnit {
    std::vector<uint8_t> bytes;
    bool key;
};

// Runs a shell command; true when it exits 0.
bool RunTool(const std::string& command);
std::string WorkDir();
std::vector<uint8_t> ReadFileBytes(const std::string& path);
// Cuts an Annex B stream at access-unit delimiters (H.264 type 9, H.265 type 35).
std::vector<AccessUnit> CutAccessUnits(const std::vector<uint8_t>& stream, bool hevc);
// The MD5 column of `ffmpeg -f framemd5 -pix_fmt <fmt>` for the file, after the video
// filter when one is given.
std::vector<std::string> FfmpegFrameMd5(const std::string& path, const std::string& pixFmt,
                                        const std::string& filter = std::string());

} // namespace klplay::test
