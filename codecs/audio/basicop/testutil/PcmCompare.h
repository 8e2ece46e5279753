// Comparison of decoded 16-bit PCM with a reference: SNR, RMS and peak difference in
// LSB, and the first sample that differs.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <vector>

namespace pcmcmp {

struct Diff {
    double snrDb = 0;     // reference energy over difference energy (999 when equal)
    double rmsLsb = 0;
    int peakLsb = 0;
    long firstMismatch = -1;  // -1 when equal over the compared length
    size_t compared = 0;
};

inline Diff Compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, size_t skip = 0)
{
    Diff d;
    const size_t n = ours.size() < ref.size() ? ours.size() : ref.size();
    double sig = 0, err = 0;
    for (size_t i = skip; i < n; ++i) {
        const int e = int(ours[i]) - int(ref[i]);
        sig += double(ref[i]) * ref[i];
        err += double(e) * e;
        if (std::abs(e) > d.peakLsb) d.peakLsb = std::abs(e);
        if (e && d.firstMismatch < 0) d.firstMismatch = long(i);
    }
    d.compared = n > skip ? n - skip : 0;
    d.rmsLsb = d.compared ? std::sqrt(err / double(d.compared)) : 0;
    d.snrDb = err == 0 ? 999 : 10 * std::log10((sig + 1e-9) / err);
    return d;
}

inline std::ostream& operator<<(std::ostream& os, const Diff& d)
{
    return os << "snr " << d.snrDb << " dB, rms " << d.rmsLsb << " LSB, peak " << d.peakLsb
              << " LSB, first mismatch " << d.firstMismatch << " of " << d.compared;
}

}  // namespace pcmcmp
