// Helpers of the tests of the standard-format analyzers: inputs made by ffmpeg at test
// time, what ffprobe says of them, and running an analyzer over bytes in pieces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "StreamAnalzyer/IStreamAnalzyer.h"

namespace fstest {


// Makes `name` in the work folder with `ffmpeg -v error -y <args> <file>` once; empty when it failed.
std::string MakeMedia(const std::string& name, const std::string& args);
// pict_type of every video frame ffprobe decodes.
std::vector<std::string> ProbePictTypes(const std::string& path);

// Feeds `bytes` in pieces of `piece` bytes to a new analyzer of `type`, then flushes it.
std::vector<Delivered> RunAnalyzer(Tarvo::FrameSift::IStreamAnalzyer& analyzer, const std::vector<uint8_t>& bytes,
                                   size_t piece, bool flush = true);
std::vector<Delivered> RunType(int type, const std::vector<uint8_t>& bytes, size_t piece, bool flush = true);

std::vector<const Delivered*> OfKind(const std::vector<Delivered>& frames, int frametype);

} // namespace fstest
