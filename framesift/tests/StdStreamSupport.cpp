#include "StdStreamSupport.h"

#include <filesystem>
#include <sstream>

#include "Tools/LogicData.h"
#include "ParserMethod/ParserCreator.h"

namespace fstest {

using namespace Tarvo::FrameSift;

std::string MakeMedia(const std::string& name, const std::string& args)
{
    const std::string path = WorkDir() + "/" + name;
    if (std::filesystem::exists(path)) return path;
    const std::string tmp = path + ".part";
    if (!Run("ffmpeg -v error -y " + args + " '" + tmp + "'")) return std::string();
    std::filesystem::rename(tmp, path);
    return path;
}

std::vector<ProbePacket> ProbePackets(const std::string& path)
{
    std::vector<ProbePacket> out;
    std::istringstream in(Capture("ffprobe -v error -show_entries packet=codec_type,stream_index,pts,dts,size,flags "
                                  "-of csv=p=0 '" + path + "'"));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        std::string part;
        while (std::getline(ls, part, ',')) f.push_back(part);
        if (f.size() < 6) continue;
        ProbePacket p;
        p.codecType = f[0];
        p.stream = std::atoi(f[1].c_str());
        // Without a presentation time (AVI) the decoding time stands in.
        const std::string& t = f[2] == "N/A" ? f[3] : f[2];
        p.pts = t == "N/A" ? -1 : std::atoll(t.c_str());
        p.size = std::atoi(f[4].c_str());
        p.key = !f[5].empty() && f[5][0] == 'K';
        out.push_back(p);
    }
    return out;
}

std::vector<std::string> ProbePictTypes(const std::string& path)
{
    std::vector<std::string> out;
    std::istringstream in(Capture("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 '" +
                                  path + "'"));
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

std::vector<Delivered> RunAnalyzer(IStreamAnalzyer& a, const std::vector<uint8_t>& bytes, size_t piece, bool flush)
{
    CLogicData data;
    data.Init(0);
    CollectSink sink;
    a.Init();
    Feed(a, data, sink, bytes, piece);
    if (flush) a.FlushData(&data, &sink);
    return std::move(sink.frames);
}

std::vector<Delivered> RunType(int type, const std::vector<uint8_t>& bytes, size_t piece, bool flush)
{
    std::unique_ptr<IStreamAnalzyer> a(CParserCreator::CreateStreamAnalyzer(type));
    if (!a) return {};
    return RunAnalyzer(*a, bytes, piece, flush);
}

std::vector<const Delivered*> OfKind(const std::vector<Delivered>& frames, int frametype)
{
    std::vector<const Delivered*> out;
    for (const auto& f : frames)
        if (f.record.frametype == frametype) out.push_back(&f);
    return out;
}

} // namespace fstest
