/*
 * Filters a stream of 16-bit samples in place. Process gathers input until half a window is new;
 * Frame then windows it, zeroes bins between two transforms and queues half a window of finished
 * output, which Process hands out one sample per input sample. The input, overlap tail and queue
 * carry over between calls, so the block size is free and an instance serves one stream.
 */
#include "AudioRender/CSpectralBand.h"

#include <algorithm>
#include <cmath>

namespace klplay {

namespace {

// In-place radix-2 transform; `inverse` without the 1/n scale.
void Transform(std::vector<std::complex<double>>& a, bool inverse)
{
    const size_t n = a.size();
    // Bit-reversal reordering, with j counting in reversed bits: for n = 8, i = 1 pairs with j =
    // 4. The i < j test keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * M_PI / double(len) * (inverse ? 1 : -1);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

} // namespace

CSpectralBand::CSpectralBand(int analysis, int lowBin, int highBin)
    : m_nAnalysis(analysis), m_nHop(analysis / 2), m_nLowBin(lowBin), m_nHighBin(highBin),
      m_window(size_t(analysis)), m_input(size_t(analysis)), m_overlap(size_t(analysis)),
      m_ready(size_t(analysis / 2)), m_spectrum(size_t(analysis))
{
    // sin^2 windows at half overlap add up to 1: analysis and synthesis together rebuild
    // the input exactly.
    for (int i = 0; i < analysis; ++i) m_window[size_t(i)] = std::sin(M_PI * (i + 0.5) / analysis);
}

void CSpectralBand::Frame()
{
    const int n = m_nAnalysis, half = n / 2;
    for (int i = 0; i < n; ++i) m_spectrum[size_t(i)] = m_input[size_t(i)] * m_window[size_t(i)];
    Transform(m_spectrum, false);
    for (int k = 0; k < half; ++k) {
        // For real input bin n - k is the conjugate of bin k, so both are cleared together and the
        // inverse stays real. Bin 0 has no partner: n - 0 would index past the end.
        if (k < m_nLowBin || k >= m_nHighBin) {
            m_spectrum[size_t(k)] = 0;
            if (k > 0) m_spectrum[size_t(n - k)] = 0;
        }
    }
    Transform(m_spectrum, true);
    for (int i = 0; i < n; ++i) m_overlap[size_t(i)] += m_spectrum[size_t(i)].real() / n * m_window[size_t(i)];
    // The first half has now received both frames that cover it; the second half waits for the
    // next frame.
    m_ready.insert(m_ready.end(), m_overlap.begin(), m_overlap.begin() + half);
    std::copy(m_input.begin() + half, m_input.end(), m_input.begin());
    std::copy(m_overlap.begin() + half, m_overlap.end(), m_overlap.begin());
    std::fill(m_overlap.begin() + half, m_overlap.end(), 0.0);
}

void CSpectralBand::Process(int16_t* samples, int count)
{
    for (int i = 0; i < count; ++i) {
        m_input[size_t(m_nHop + m_nNew)] = samples[i];
        if (++m_nNew == m_nHop) {
            m_nNew = 0;
            Frame();
        }
        // Between samples the queue holds m_nHop - m_nNew unread entries, counting the zeros it
        // starts with, so there is at least one to read.
        const double v = std::round(m_ready[m_nReadyPos++]);
        samples[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
    }
    if (m_nReadyPos > size_t(m_nAnalysis)) {
        m_ready.erase(m_ready.begin(), m_ready.begin() + long(m_nReadyPos));
        m_nReadyPos = 0;
    }
}

} // namespace klplay
