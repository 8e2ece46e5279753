/*
 * Produces test media with ffmpeg, cuts it into frame records and reads results back through
 * ffprobe and ffmpeg. The Source functions go through MakeSource, which hands back the path of a
 * file cached in the work folder. CutFrames feeds such a file to the parser and returns records
 * that own their bytes, which WithAlawAudio can interleave with generated sound. The checking
 * helpers build shell command lines for RunCommand and turn the text that comes back into counts,
 * hashes or error output.
 */
#include "RecordMedia.h"

#include "Common/ConvertFrameInfo.h"
#include "Common/FrameTypes.h"
#include "framesift/FrameSiftAPI.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace klplay::test {

namespace {
// Serialises MakeSource between threads of one process; separate processes are kept apart by the
// pid in the temporary name.
std::mutex g_lock;
}

// The exit status is dropped and a failed popen gives the same empty string as a silent command,
// so callers can only judge by the text.
std::string RunCommand(const std::string& command)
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

std::string WorkDir()
{
    const std::string dir = std::string(KLPLAY_RECORD_WORK);
    std::system(("mkdir -p '" + dir + "'").c_str());
    return dir;
}

// The pid keeps test processes running side by side out of each other's folders. A second call
// with the same name in one process empties the first folder.
std::string FreshDir(const std::string& name)
{
    const std::string dir = WorkDir() + "/" + name + "." + std::to_string(getpid());
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    return dir;
}

// The cache is keyed by name alone: a non-empty file is returned without looking at args, so
// changed options need a new name or a cleared work folder. Returns an empty string when ffmpeg or
// the rename fails.
std::string MakeSource(const std::string& name, const std::string& args)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const std::string path = WorkDir() + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) {
        return path;
    }
    // Written under a temporary name and renamed when complete, so a process that finds the final
    // name never picks up a half-written file.
    const std::string tmp = path + ".part." + std::to_string(getpid());
    const std::string ext = name.substr(name.rfind('.') + 1);
    // The temporary name ends in the pid, so ffmpeg can't infer the container and needs -f.
    // "src.mpg" gives mpeg, while "sine.alaw" passes its extension through as alaw.
    const std::string format = ext == "ts" ? std::string("mpegts") : ext == "mpg" ? std::string("mpeg") : ext;
    const std::string cmd =
        "ffmpeg -nostdin -v error -y " + args + " -f " + format + " '" + tmp + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return std::string();
    }
    return path;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FrameList CutFrames(const std::string& path)
{
    FrameList frames;
    std::vector<uint8_t> bytes = ReadFile(path);
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".ts") == 0) {
        for (int i = 0; i < 8; ++i) {
            uint8_t packet[188];
            std::memset(packet, 0xFF, sizeof packet);
            // A 188-byte packet: sync byte 0x47, then PID 0x1FFF (low five bits of 0x1F, then
            // 0xFF), which MPEG-TS reserves for null packets.
            packet[0] = 0x47;
            packet[1] = 0x1F;
            packet[2] = 0xFF;
            packet[3] = 0x10;
            bytes.insert(bytes.end(), packet, packet + 188);
        }
    }
    const int parser = FS_CreateFrameSift(1 << 20);
    if (parser == 0) {
        return frames;
    }
    const size_t chunk = 64 * 1024;
    for (size_t pos = 0; pos <= bytes.size(); pos += chunk) {
        const size_t n = std::min(chunk, bytes.size() - pos);
        if (n > 0) {
            FS_ParseData(parser, bytes.data() + pos, int(n));
        } else {
            FS_FlushBuffer(parser);
        }
        // One chunk can complete several frames, so the parser is drained before it gets more
        // input.
        for (;;) {
            Tarvo::FrameSift::FS_FRAME_INFO in;
            std::memset(&in, 0, sizeof in);
            if (FS_GetOneFrame(parser, &in) != 0) {
                break;
            }
            auto f = std::make_shared<CutFrame>();
            ConvertFrameInfo(&in, &f->info);
            if (f->info.pFrameData && f->info.nFrameLen) {
                f->data.assign(f->info.pFrameData, f->info.pFrameData + f->info.nFrameLen);
            }
            if (f->info.pFrameBodyData && f->info.nFrameBodyLen) {
                f->body.assign(f->info.pFrameBodyData, f->info.pFrameBodyData + f->info.nFrameBodyLen);
            }
            // Points the record at its own vectors, so it stays valid after the parser is
            // destroyed. A copied CutFrame would still point into the original's vectors, so share
            // the pointer instead.
            f->info.pFrameData = f->data.empty() ? nullptr : f->data.data();
            f->info.pFrameBodyData = f->body.empty() ? nullptr : f->body.data();
            f->info.pExtraData = nullptr;
            frames.push_back(std::move(f));
        }
    }
    FS_Destroy(parser);
    return frames;
}

std::string Probe(const std::string& path, const std::string& entries, const std::string& extra)
{
    // The awk filter drops blank and repeated lines: a stream that ffprobe lists twice, as it can
    // for a TS program, gives one "aac,8000". The output therefore can't be used to count equal
    // entries.
    return RunCommand("ffprobe -v error " + extra + " -show_entries " + entries + " -of csv=p=0:s=, '" + path +
               "' 2>/dev/null | tr -d '\"' | awk 'NF && !seen[$0]++'");
}

int CountVideoFrames(const std::string& path)
{
    const std::string out = Probe(path, "stream=nb_read_frames", "-select_streams v:0 -count_frames");
    return out.empty() ? -1 : std::atoi(out.c_str());
}

std::string DecodeErrors(const std::string& path)
{
    // Error text goes to stderr, so it is redirected into the captured output; the null muxer adds
    // nothing of its own.
    return RunCommand("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null - 2>&1");
}

std::vector<std::string> VideoFrameMd5(const std::string& path)
{
    std::vector<std::string> hashes;
    std::istringstream lines(RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v:0 -f framemd5 - 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Lines starting with # are framemd5 headers; in the others the hash follows the last
        // comma.
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

FrameList WithAlawAudio(const FrameList& frames)
{
    const std::string raw = MakeSource("sine.alaw", "-f lavfi -i sine=f=440:r=8000 -t 12 -c:a pcm_alaw");
    const std::vector<uint8_t> samples = ReadFile(raw);
    FrameList out;
    uint32_t number = 1;
    size_t pos = 0;
    for (const auto& f : frames) {
        if (f->info.nFrameType != kFrameVideo) {
            continue;
        }
        out.push_back(f);
        // 320 A-law bytes are 320 samples, 40 ms at 8 kHz, or one picture at 25 fps. The 12 s
        // source holds 96000 bytes, enough for 300 pictures; later ones go out without sound.
        if (pos + 320 > samples.size()) {
            continue;
        }
        auto a = std::make_shared<CutFrame>();
        a->data.assign(samples.begin() + long(pos), samples.begin() + long(pos + 320));
        a->body = a->data;
        pos += 320;
        SF_FRAME_INFO& i = a->info;
        i.nSize = sizeof i;
        i.nFrameType = kFrameAudio;
        i.nEncodeType = AUDIO_G711A;
        i.pFrameData = a->data.data();
        i.nFrameLen = 320;
        i.pFrameBodyData = a->body.data();
        i.nFrameBodyLen = 320;
        i.nFrameID = number++;
        i.nSamplesPerSec = 8000;
        i.nBitsPerSample = 16;
        i.nChannels = 1;
        i.nAudioTotalChannels = 1;
        i.nYear = f->info.nYear;
        i.nMonth = f->info.nMonth;
        i.nDay = f->info.nDay;
        i.nTimeStamp = f->info.nTimeStamp;
        out.push_back(a);
    }
    return out;
}

namespace {
// A fixed GOP of 50 with scene cuts off puts a key frame every 2 s, five in 10 s. The trailing
// space matters, as callers append audio options.
const char* kVideo = "-f lavfi -i testsrc2=s=640x360:r=25 -f lavfi -i sine=f=440:r=8000 -t 10 "
                     "-c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 "
                     "-pix_fmt yuv420p ";
}

std::string SourceTsGop(int gop)
{
    // The GOP is part of the name, so each value gets its own cached file.
    return MakeSource("src_gop" + std::to_string(gop) + ".ts",
                      "-f lavfi -i testsrc2=s=320x180:r=25 -t 10 -c:v libx264 -preset ultrafast -g " +
                          std::to_string(gop) + " -keyint_min " + std::to_string(gop) +
                          " -sc_threshold 0 -bf 0 -pix_fmt yuv420p");
}

std::string SourcePs()
{
    // MPEG-1 and MPEG-2 Layer II have no 8 kHz rate, so the sine is resampled to 16 kHz.
    return MakeSource("src.mpg", std::string(kVideo) + "-c:a mp2 -ar 16000");
}

std::string SourceTsAac()
{
    return MakeSource("src_aac.ts", std::string(kVideo) + "-c:a aac -ar 8000");
}

} // namespace klplay::test
