// Keeps one frequency band of a 16-bit sample stream: short-time spectra of `analysis`
// samples (sine window, half overlap), the bins below the low bin and from the high bin up
// zeroed, then the inverse transform and overlap-add. The output is the input delayed by
// `analysis` samples; with the whole band kept it is the input, delayed.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace klplay {

class CSpectralBand {
public:
    // `analysis` a power of two from 4 up; bins 0..analysis/2.
    CSpectralBand(int analysis, int lowBin, int highBin);

    // `count` samples in place.
    void Process(int16_t* samples, int count);

private:
    void Frame();

    int m_nAnalysis;
    int m_nHop;
    int m_nLowBin;
    int m_nHighBin;
    std::vector<double> m_window;
    std::vector<double> m_input;   // the last `analysis` input samples
    std::vector<double> m_overlap; // the synthesis tail still to be added
    std::vector<double> m_ready;   // output samples, first in first out
    size_t m_nReadyPos = 0;
    int m_nNew = 0;                // input samples since the last frame
    std::vector<std::complex<double>> m_spectrum;
};

} // namespace klplay
