#include "G7221Imlt.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace g7221 {

namespace {

struct Tables {
    std::vector<int32_t> cosine;
    std::vector<int32_t> window;
    explicit Tables(int n) : cosine(size_t(8 * n)), window(size_t(2 * n))
    {
        const double q30 = 1073741824.0;
        for (int m = 0; m < 8 * n; ++m)
            cosine[size_t(m)] = int32_t(std::lround(std::cos(M_PI * m / (4.0 * n)) * q30));
        for (int i = 0; i < 2 * n; ++i)
            window[size_t(i)] = int32_t(std::lround(std::sin(M_PI * (i + 0.5) / (2.0 * n)) * q30));
    }
};

const Tables& TablesFor(int n)
{
    static const Tables t320(320);
    static const Tables t640(640);
    return n == 640 ? t640 : t320;
}

int64_t RoundShift(int64_t v, int s)
{
    // Rounds half away from zero; s >= 1.
    const int64_t half = int64_t(1) << (s - 1);
    return v >= 0 ? (v + half) >> s : -((-v + half) >> s);
}

int16_t Sat16(int64_t v)
{
    return int16_t(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

}  // namespace

G7221Imlt::G7221Imlt(int n) : m_n(n == 640 ? 640 : 320)
{
    const Tables& t = TablesFor(m_n);
    m_cos = t.cosine.data();
    m_window = t.window.data();
}

void G7221Imlt::Dct4(const int16_t* x, int shift, int32_t* y) const
{
    const int n = m_n;
    // Silent and concealed-to-silence frames skip the transform.
    if (std::all_of(x, x + n, [](int16_t v) { return v == 0; })) {
        std::fill(y, y + n, 0);
        return;
    }
    const int period = 8 * n;
    // sqrt(2/n) in Q24.
    const int64_t norm = std::llround(std::sqrt(2.0 / n) * 16777216.0);
    for (int k = 0; k < n; ++k) {
        int64_t acc = 0;  // Q30; |acc| < 2^15 * 2^30 * 640 < 2^55
        const int step = 2 * (2 * k + 1);
        int m = 2 * k + 1;  // (2i+1)(2k+1) for i = 0
        for (int i = 0; i < n; ++i) {
            acc += int64_t(x[i]) * m_cos[m];
            m += step;
            if (m >= period) m -= period;
        }
        // Down to 14 fraction bits first, so that the product with norm stays below 2^60.
        int64_t v = RoundShift(acc, 16);  // Q14
        v = RoundShift(v * norm, 24);     // Q14, times sqrt(2/n)
        const int s = 14 + shift;
        if (s > 0) {
            v = RoundShift(v, s);
        } else if (s < 0) {
            v *= int64_t(1) << -s;
        }
        y[k] = int32_t(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
    }
}

void G7221Imlt::Synthesize(const int16_t* coefs, int shift, int16_t* overlap, int16_t* pcm) const
{
    const int n = m_n;
    const int h = n / 2;
    std::vector<int32_t> y(static_cast<size_t>(n));
    Dct4(coefs, shift, y.data());
    // Aliased block of 2n: z[i] = y[i + h] (i < h), -y[3h - 1 - i] (h <= i < 3h),
    // -y[i - 3h] (3h <= i < 2n). Its second half is -y[h - 1 - i] (i < h) and -y[i - h]
    // (i >= h), so the first h values of y are all the next frame needs.
    for (int i = 0; i < n; ++i) {
        const int64_t z = i < h ? y[size_t(i + h)] : -int64_t(y[size_t(3 * h - 1 - i)]);
        const int j = i < h ? h - 1 - i : i - h;
        const int64_t zp = -int64_t(overlap[j]);
        const int64_t s = int64_t(m_window[i]) * z + int64_t(m_window[n + i]) * zp;  // Q30
        pcm[i] = Sat16(RoundShift(s, 30));
    }
    for (int j = 0; j < h; ++j) overlap[j] = Sat16(y[size_t(j)]);
}

}  // namespace g7221
