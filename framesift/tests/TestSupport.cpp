/*
 * Gives parser tests both sides of a comparison: what ffprobe says about a media file and what an
 * analyzer delivers for its bytes. Shell output is captured as text and split by key into packets,
 * frames or maps, while Feed pushes bytes through an analyzer into a CollectSink. Frame and rate
 * listings come from the .kv files that CacheProbe leaves beside the media, and ffprobe runs only
 * when those are absent, so a file rewritten later needs CacheProbe again. Paths are put between
 * single quotes in the commands and must not contain one.
 */
#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fstest {

using namespace Tarvo::FrameSift;

std::string WorkDir()
{
    const std::string dir = FRAMESIFT_TEST_WORK;
    std::filesystem::create_directories(dir);
    return dir;
}

// The redirection is appended to the text, so in a chain of commands it silences only the last
// one.
bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Capture(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // A failed start gives an empty string, and the exit status from pclose is dropped. Callers
    // therefore see a failed command only as empty or short output.
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    // A file that can't be opened yields an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Hex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

int CollectSink::OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT* e)
{
    Delivered d;
    // This copies the pointers in the record, not what they point to. The vectors filled below
    // hold the bytes themselves, so tests compare those after the callback has returned.
    d.record = *r;
    if (e) {
        d.ext = *e;
        d.hasExt = true;
        if (e->digtalsignatureencdecptr) d.signature.assign(e->digtalsignatureencdecptr, e->digtalsignatureencdecptr + e->digtalsignatureencdeclen);
        if (e->itemB0data) d.b0.assign(e->itemB0data, e->itemB0data + e->itemB0len);
        if (e->itemB1data) d.b1.assign(e->itemB1data, e->itemB1data + e->itemB1len);
    }
    // The pointer and length are both checked, so a frame without data leaves an empty vector.
    if (r->framedata && r->framedatalen > 0) d.data.assign(r->framedata, r->framedata + r->framedatalen);
    if (r->framebody && r->framebodylen > 0) d.body.assign(r->framebody, r->framebody + r->framebodylen);
    frames.push_back(std::move(d));
    return 0;
}

void Feed(IStreamAnalzyer& analyzer, CLogicData& data, CollectSink& sink, const std::vector<uint8_t>& bytes, size_t piece)
{
    static const uint8_t kEmpty[1] = {0};
    // The piece size must be above 0, as it is what advances the loop. The last piece may be
    // shorter: 1000 bytes in pieces of 188 make five calls of 188 and one of 60. Nothing is
    // flushed here.
    for (size_t off = 0; off < bytes.size(); off += piece) {
        const size_t n = std::min(piece, bytes.size() - off);
        data.SetInputData(bytes.data() + off, static_cast<int>(n));
        analyzer.ParseData(&data, &sink);
    }
    // The loop never runs for empty input, so one call with length 0 is made, with a valid pointer
    // instead of the possibly null one of an empty vector.
    if (bytes.empty()) {
        data.SetInputData(kEmpty, 0);
        analyzer.ParseData(&data, &sink);
    }
}

std::vector<std::vector<uint8_t>> SplitAtDelimiters(const std::vector<uint8_t>& s, bool h265)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        if (!(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)) continue;
        // The H.265 type is the six bits after the top bit, so 0x46 gives 35; the H.264 type is
        // the low five bits, so 0x09 gives 9. Both are access unit delimiters.
        const int type = h265 ? (s[i + 3] >> 1) & 0x3F : s[i + 3] & 0x1F;
        // A zero before the three-byte start code belongs to it, so the unit starts there and
        // doesn't leave that zero at the end of the previous unit.
        if ((h265 && type == 35) || (!h265 && type == 9)) starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // Each unit runs to the next delimiter or the end of the stream. Bytes before the first
        // delimiter are left out, and a stream without any gives no units.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        units.emplace_back(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
    }
    return units;
}

namespace {
std::string FramesCommand(const std::string& path)
{
    return "ffprobe -v error -select_streams v:0 -show_frames -show_entries "
           "frame=pict_type,width,height,interlaced_frame -of csv=p=0:nk=0 '" + path + "'";
}
std::string RateCommand(const std::string& path)
{
    return "ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0:nk=0 '" + path + "'";
}
std::string Cached(const std::string& file, const std::string& command)
{
    if (std::filesystem::exists(file)) {
        const auto b = ReadFile(file);
        return std::string(b.begin(), b.end());
    }
    return Capture(command);
}
} // namespace

void CacheProbe(const std::string& path)
{
    // The commands are the ones the fallback in Cached uses, so saved and fresh answers parse
    // alike. If ffprobe fails, an empty answer is saved and later served.
    const std::string frames = Capture(FramesCommand(path));
    const std::string rate = Capture(RateCommand(path));
    WriteFile(path + ".frames.kv", std::vector<uint8_t>(frames.begin(), frames.end()));
    WriteFile(path + ".rate.kv", std::vector<uint8_t>(rate.begin(), rate.end()));
}

std::vector<ProbeFrame> ProbeFrames(const std::string& path)
{
    std::vector<ProbeFrame> frames;
    std::istringstream in(Cached(path + ".frames.kv", FramesCommand(path)));
    std::string line;
    while (std::getline(in, line)) {
        const auto f = KeyValues(line);
        if (!f.count("width") || !f.count("height") || !f.count("pict_type")) continue;
        ProbeFrame p;
        p.width = std::atoi(f.at("width").c_str());
        p.height = std::atoi(f.at("height").c_str());
        p.pictType = f.at("pict_type");
        p.interlaced = f.count("interlaced_frame") ? std::atoi(f.at("interlaced_frame").c_str()) : 0;
        frames.push_back(p);
    }
    return frames;
}

std::string ProbeRate(const std::string& path)
{
    const auto f = KeyValues(Cached(path + ".rate.kv", RateCommand(path)));
    return f.count("r_frame_rate") ? f.at("r_frame_rate") : std::string();
}

std::map<std::string, std::string> KeyValues(const std::string& text, char separator)
{
    std::map<std::string, std::string> out;
    std::string field;
    // Splits at the first equals sign, so a value may contain more of them. Text without one is
    // dropped, and a repeated key keeps its last value.
    auto take = [&] {
        while (!field.empty() && (field.back() == '\r' || field.back() == ' ')) field.pop_back();
        const auto eq = field.find('=');
        if (eq != std::string::npos) out[field.substr(0, eq)] = field.substr(eq + 1);
        field.clear();
    };
    for (char c : text) {
        if (c == separator || c == '\n') take();
        else field += c;
    }
    // Takes the last field when the text doesn't end in a newline.
    take();
    return out;
}

std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& keys,
                                               const std::string& select)
{
    // Without a selection ffprobe lists all streams, and since they share their keys, the last one
    // listed wins in the map.
    const std::string selection = select.empty() ? "" : "-select_streams " + select + " ";
    return KeyValues(Capture("ffprobe -v error " + selection + "-show_entries stream=" + keys +
                             " -of csv=p=0:nk=0 '" + path + "'"));
}

std::vector<ProbePacket> ProbePackets(const std::string& path)
{
    const std::string out = Capture("ffprobe -v error -show_entries packet=stream_index,codec_type,pts,dts,pos,size,flags "
                                    "-of csv=p=0:nk=0 '" + path + "'");
    // Each line: key=value fields, compared by key
    std::vector<ProbePacket> packets;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        ProbePacket p;
        std::istringstream fields(line);
        std::string kv;
        bool any = false;
        // The decoding time is kept aside because fields may come in any order; it can replace a
        // missing pts only after the whole line is read.
        int64_t dts = -1;
        while (std::getline(fields, kv, ',')) {
            const auto eq = kv.find('=');
            if (eq == std::string::npos) continue;
            const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
            any = true;
            if (k == "codec_type") p.codecType = v;
            else if (k == "stream_index") p.stream = std::stoi(v);
            else if (k == "size") p.size = std::stoi(v);
            else if (k == "pts") p.pts = v == "N/A" ? -1 : std::stoll(v);
            else if (k == "dts") dts = v == "N/A" ? -1 : std::stoll(v);
            else if (k == "pos") p.pos = v == "N/A" ? -1 : std::stoll(v);
            else if (k == "flags") p.key = v.find('K') != std::string::npos;
        }
        // Without a presentation time (AVI) the decoding time stands in.
        if (p.pts < 0) p.pts = dts;
        // Lines without a single key=value field add no packet.
        if (any) packets.push_back(p);
    }
    return packets;
}

} // namespace fstest
