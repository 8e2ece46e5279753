/*
 * Gives the decode tests their input and reference data: shell commands run ffmpeg, files are read
 * back whole, and Annex B data are split into access units with key pictures flagged. A failed
 * ffmpeg run or an unreadable file ends as an empty vector, so a test has to check sizes before it
 * uses the results. Paths go into commands inside single quotes and must not contain one.
 */
#include "StreamFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace klplay::test {

bool RunTool(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string WorkDir()
{
    const std::string dir = VDEC_TEST_WORK;
    RunTool("mkdir -p '" + dir + "'");
    return dir;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

bool nalIsKey(uint8_t header, bool hevc)
{
    if (hevc) {
        // The H.265 type is the six bits above the lowest; 16 to 21 are random access pictures. A
        // header byte 0x26 gives (0x26 >> 1) & 0x3F = 19, an IDR.
        const int type = (header >> 1) & 0x3F;
        return type >= 16 && type <= 21;
    }
    return (header & 0x1F) == 5;
}

} // namespace

std::vector<AccessUnit> CutAccessUnits(const std::vector<uint8_t>& s, bool hevc)
{
    std::vector<AccessUnit> units;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            const uint8_t h = s[i + 3];
            const bool aud = hevc ? ((h >> 1) & 0x3F) == 35 : (h & 0x1F) == 9;
            if (aud) {
                // With a four-byte start code the extra 00 belongs to the new unit, so the cut is
                // one byte earlier. Bytes before the first delimiter go to no unit.
                starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            }
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        AccessUnit u{std::vector<uint8_t>(s.begin() + long(starts[k]), s.begin() + long(end)), false};
        for (size_t i = 0; i + 3 < u.bytes.size(); ++i) {
            if (u.bytes[i] == 0 && u.bytes[i + 1] == 0 && u.bytes[i + 2] == 1 && nalIsKey(u.bytes[i + 3], hevc)) {
                u.key = true;
                break;
            }
        }
        units.push_back(std::move(u));
    }
    return units;
}

std::vector<std::string> FfmpegFrameMd5(const std::string& path, const std::string& pixFmt, const std::string& filter)
{
    const std::string out = path + "." + pixFmt + (filter.empty() ? "" : ".filtered") + ".framemd5";
    std::vector<std::string> md5s;
    const std::string vf = filter.empty() ? std::string() : " -vf " + filter;
    if (!RunTool("ffmpeg -v error -y -i '" + path + "'" + vf + " -f framemd5 -pix_fmt " + pixFmt + " '" + out + "'")) {
        return md5s;
    }
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t comma = line.rfind(',');
        // The hash is the last column; the padding blanks before it are removed.
        std::string md5 = line.substr(comma + 1);
        md5.erase(0, md5.find_first_not_of(' '));
        md5s.push_back(md5);
    }
    return md5s;
}

} // namespace klplay::test
