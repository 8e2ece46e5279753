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
