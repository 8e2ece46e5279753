// One standard-format stream analyzer (chosen at build time by FUZZ_<analyzer>) on arbitrary
// bytes; the work is FuzzOneStream (fuzz_std_body.cpp), compiled once for every target.
#include <cstddef>
#include <cstdint>

#include "fuzz_std.h"

namespace {
#if defined(FUZZ_PS)
// Fixes one analyzer kind at compile time and passes it, with the untouched input, to the shared
// body. The first macro of this chain that is defined wins, and a build that defines none stops at
// the #error. Logging is turned down once at startup, before the first input runs.
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::Ps;
#elif defined(FUZZ_KLPS)
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::Klps;
#elif defined(FUZZ_TS)
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::Ts;
#elif defined(FUZZ_H264)
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::H264;
#elif defined(FUZZ_H265)
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::H265;
#elif defined(FUZZ_MPEG2)
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::Mpeg2;
#elif defined(FUZZ_MPEG4)
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::Mpeg4;
#elif defined(FUZZ_MPEG4EX)
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::Mpeg4Ex;
#elif defined(FUZZ_SVAC)
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::Svac;
#elif defined(FUZZ_H263)
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::H263;
#elif defined(FUZZ_AVI)
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::Avi;
#elif defined(FUZZ_WAV)
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::Wav;
#elif defined(FUZZ_FLV)
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::Flv;
#elif defined(FUZZ_RTP)
constexpr StdAnalyzer kAnalyzer = StdAnalyzer::Rtp;
#else
#error "FUZZ_<analyzer> not defined"
#endif
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libFuzzer calls this initializer once per process, so the log level need not be set again
    // for each input.
    FuzzQuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The shared body takes its options from the first two bytes and returns at once on anything
    // shorter.
    return FuzzOneStream(kAnalyzer, data, size);
}
