/*
 * Supplies whole-file checks with media, reference counts and damaged input. A file is made by
 * ffmpeg, then counted by ffprobe and by the parser, so that the two results can be compared. Only
 * the table of made files is shared between calls, and a mutex guards it.
 */
#include "ReferenceFileSupport.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include "FileParserSupport.h"
#include "TestSupport.h"

using namespace Tarvo::FrameSift;

namespace fstest {

std::string MadeFile(const std::string& name, const std::string& ffmpegArgs)
{
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    // Held through the ffmpeg run, so a second caller for the same name waits and then takes the
    // stored path.
    std::lock_guard<std::mutex> g(lock);
    const auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string path = WorkDir() + "/ref_" + name;
    // A failed run never puts a partial file at the final path. The arguments must name the output
    // format, since ffmpeg cannot tell it from .part.
    const std::string tmp = path + ".part";
    std::string result;
    if (Run("ffmpeg -v error -y " + ffmpegArgs + " -threads 3 '" + tmp + "'")) {
        std::filesystem::rename(tmp, path);
        result = path;
    }
    // Failures are stored too: a later call gets the empty path without another ffmpeg run.
    made[name] = result;
    return result;
}

ProbeCount CountPackets(const std::string& path)
{
    ProbeCount c;
    const std::string streams = Capture("ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets "
                                        "-of csv=p=0:nk=0 '" + path + "'");
    size_t from = 0;
    while (from < streams.size()) {
        size_t end = streams.find('\n', from);
        if (end == std::string::npos) end = streams.size();
        const auto f = KeyValues(streams.substr(from, end - from));
        from = end + 1;
        if (!f.count("codec_type") || !f.count("nb_read_packets")) continue;
        const int n = std::stoi(f.at("nb_read_packets"));
        if (f.at("codec_type") == "video") c.video += n;
        else if (f.at("codec_type") == "audio") c.audio += n;
    }
    const auto d = KeyValues(Capture("ffprobe -v error -show_entries format=duration -of default=nw=1 '" + path + "'"));
    if (d.count("duration") && d.at("duration") != "N/A") c.duration = std::stod(d.at("duration"));
    return c;
}

bool CountFrames(const std::string& path, ParseCount& out, int type)
{
    FileRun run;
    if (!IndexFile(path, run, type)) return false;
    // Reset only after a successful parse, so a false return leaves out as it was.
    out = ParseCount{};
    for (const auto& f : run.frames) {
        ++out.frames;
        if (f.info.frametype == FS_FRAME_VIDEO) ++out.video;
        else if (f.info.frametype == FS_FRAME_AUDIO) ++out.audio;
    }
    out.summarised = run.summaries > 0;
    out.summary = run.summary;
    FS_Destroy(run.handle);
    return true;
}

std::vector<uint8_t> Damaged(const std::vector<uint8_t>& bytes, double share, uint32_t seed, size_t keep)
{
    std::vector<uint8_t> out = bytes;
    // Also keeps the modulo below from dividing by zero.
    if (out.size() <= keep) return out;
    std::mt19937 random(seed);
    // Taken from the whole size, kept bytes included: 1000 bytes at 0.01 give 10 draws, whose
    // positions may repeat.
    const size_t n = static_cast<size_t>(static_cast<double>(out.size()) * share);
    for (size_t i = 0; i < n; ++i) {
        const size_t at = keep + random() % (out.size() - keep);
        out[at] = static_cast<uint8_t>(random());
    }
    return out;
}

} // namespace fstest
