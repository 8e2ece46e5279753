/*
 * Makes small recordings by running ffmpeg through the shell, and turns the printed output of
 * ffprobe and date into values for the tests. A new file is written under a temporary name and
 * renamed when complete, and a non-empty file already there is returned as it is. Changed
 * arguments under an old name therefore take effect only once the old file is gone. One lock
 * covers the making of files in this process, and the process id in the temporary name keeps other
 * processes apart.
 */
#include "MediaFiles.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace klplay::test {

namespace {

// Not recursive: a function holding it must not call MakeMedia, which takes it too.
std::mutex g_lock;

// Returns what the command printed. The exit status is dropped, so a failed command shows only as
// empty or short output.
std::string Run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

// Two inputs, picture and tone. The trailing space matters, as the codec options are appended
// directly.
const char* kVideo = "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                     "-f lavfi -i sine=frequency=440:sample_rate=16000:duration=2 ";
// A fixed key frame distance with scene cuts off puts key frames at 0, 10, 20, 30 and 40 of the 50
// frames. Without B-frames, coding order is display order.
const char* kH264 = "-c:v libx264 -preset ultrafast -g 10 -keyint_min 10 -sc_threshold 0 -bf 0 -pix_fmt yuv420p ";

} // namespace

std::string WorkDir()
{
    std::string dir = std::string(KLPLAY_TEST_WORK) + "/media";
    std::system(("mkdir -p '" + dir + "'").c_str());
    return dir;
}

std::string MakeMedia(const std::string& name, const std::string& args)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const std::string path = WorkDir() + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) {
        return path;
    }
    const std::string tmp = path + ".part." + std::to_string(getpid());
    // Without a dot, rfind gives npos, which wraps to 0 here, and the whole name becomes the
    // format.
    const std::string ext = name.substr(name.rfind('.') + 1);
    // The temporary name ends in a process id, so ffmpeg cannot tell the container from it and
    // needs -f.
    const std::string format = ext == "ts"    ? std::string("mpegts")
                               : ext == "mkv" ? std::string("matroska")
                               : ext == "h264" ? std::string("h264")
                                               : ext;
    const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " -f " + format +
                            " '" + tmp + "' 2>/dev/null";
    // Both names are in one folder, so the rename shows other readers a whole file or none.
    if (std::system(cmd.c_str()) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return std::string();
    }
    return path;
}

std::vector<ProbePacket> ProbePackets(const std::string& path)
{
    std::vector<ProbePacket> packets;
    const std::string out =
        Run("ffprobe -v error -show_entries packet=codec_type,pos,size,flags -of csv=p=0 '" + path + "'");
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // codec_type,size,pos,flags in ffprobe's field order
        std::istringstream fields(line);
        // A line "video,1234,564,K__" gives type 'v', size 1234, position 564 and a key frame. A
        // field the line lacks stays empty, and an empty size becomes 0.
        std::string type, size, pos, flags;
        std::getline(fields, type, ',');
        std::getline(fields, size, ',');
        std::getline(fields, pos, ',');
        std::getline(fields, flags, ',');
        if (type.empty()) {
            continue;
        }
        ProbePacket p;
        p.type = type.empty() ? 0 : type[0];
        p.size = std::atoll(size.c_str());
        // -1 keeps an unknown position apart from a packet at byte 0.
        p.pos = pos == "N/A" || pos.empty() ? -1 : std::atoll(pos.c_str());
        p.key = flags.find('K') != std::string::npos;
        packets.push_back(p);
    }
    return packets;
}

int ProbeVideoFrames(const std::string& path)
{
    const std::string out = Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" + path + "'");
    // Gives 0 when ffprobe printed nothing.
    return std::atoi(out.c_str());
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TsH264Aac()
{
    return MakeMedia("h264_aac.ts", std::string(kVideo) + kH264 + "-c:a aac -b:a 32k");
}

std::string Mp4H264Aac()
{
    return MakeMedia("h264_aac.mp4", std::string(kVideo) + kH264 + "-c:a aac -b:a 32k");
}

std::string AviH264Aac()
{
    return MakeMedia("h264_aac.avi", std::string(kVideo) + kH264 + "-c:a aac -b:a 32k");
}

std::string Mp4H265()
{
    return MakeMedia("h265.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v libx265 -preset "
                                 "ultrafast -x265-params keyint=10:min-keyint=10:bframes=0:log-level=none "
                                 "-pix_fmt yuv420p");
}

// The raw H.264 is shared by all start times of one length: "20230405120000" and 4 pack
// klav_src_4.h264 into h264_20230405120000_4.kav.
std::string KlavH264(const std::string& start, int seconds)
{
#ifdef KLPLAY_KLAV_WRAP
    const std::string es = MakeMedia("klav_src_" + std::to_string(seconds) + ".h264",
                                     "-f lavfi -i testsrc=size=160x120:rate=25:duration=" + std::to_string(seconds) +
                                         " " + kH264);
    if (es.empty()) {
        return std::string();
    }
    // Taken only after MakeMedia has returned and released it.
    std::lock_guard<std::mutex> guard(g_lock);
    const std::string path = WorkDir() + "/h264_" + start + "_" + std::to_string(seconds) + ".kav";
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) {
        return path;
    }
    const std::string tmp = path + ".part." + std::to_string(getpid());
    const std::string cmd = std::string("'") + KLPLAY_KLAV_WRAP + "' '" + es + "' '" + tmp + "' --start " + start +
                            " --fps 25 --width 160 --height 120 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return std::string();
    }
    return path;
#else
    (void)start;
    (void)seconds;
    return std::string();
#endif
}

// The zone is set for the one command only, so the test process keeps its own. A date that cannot
// be read gives 0.
int64_t DateSeconds(const std::string& zone, const std::string& when)
{
    return std::atoll(Run("TZ=" + zone + " date -d '" + when + "' +%s").c_str());
}

} // namespace klplay::test
