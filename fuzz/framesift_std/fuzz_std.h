// The standard-format stream analyzer targets' shared body (fuzz_std_body.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

enum class StdAnalyzer { Ps, Klps, Ts, H264, H265, Mpeg2, Mpeg4, Mpeg4Ex, Svac, H263, Avi, Wav, Flv, Rtp };

// Quiets the analyzers: they log every anomaly, and a fuzzer meets them by the million.
void FuzzQuietLogs();
// Feeds `data` to a new analyzer of kind `which`; always 0.
int FuzzOneStream(StdAnalyzer which, const uint8_t* data, size_t size);
