/*
 * Produces the inputs and reference values for analyzer tests and drives an analyzer over them.
 * RunType creates an analyzer by number and passes it to RunAnalyzer, which holds the input buffer
 * and the sink for one run and hands back the collected frames. OfKind then selects from that
 * result by pointer, without copying.
 */
#include "StdStreamSupport.h"

#include <algorithm>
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
    // The exists check above sees only finished files, because a failed run leaves just the .part
    // name. That suffix tells ffmpeg no container, so args must carry -f.
    const std::string tmp = path + ".part";
    if (!Run("ffmpeg -v error -y " + args + " -threads 3 '" + tmp + "'")) return std::string();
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
    // Each block lives only for its call, as a caller's buffer does: it is overwritten
    // behind the call, so an analyzer that reads it later reads garbage.
    std::vector<uint8_t> block;
    // piece must be above 0 or off never advances. Ten bytes in pieces of 4 go in as 4, 4 and 2.
    for (size_t off = 0; off < bytes.size(); off += piece) {
        const size_t n = std::min(piece, bytes.size() - off);
        block.assign(bytes.begin() + static_cast<long>(off), bytes.begin() + static_cast<long>(off + n));
        data.SetInputData(block.data(), static_cast<int>(n));
        a.ParseData(&data, &sink);
        std::fill(block.begin(), block.end(), 0xEE);
    }
    if (flush) a.FlushData(&data, &sink);
    // A member is not moved implicitly on return.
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
    // The pointers lead into frames, so the caller's vector must outlive them unchanged.
    std::vector<const Delivered*> out;
    for (const auto& f : frames)
        if (f.record.frametype == frametype) out.push_back(&f);
    return out;
}

} // namespace fstest
