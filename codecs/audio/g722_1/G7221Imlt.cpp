#include "G7221Imlt.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace g7221 {

namespace {

using Wide = __int128;

// Complex values of the transform, Q30 for the twiddles, 16 fraction bits for the data.
struct Cx {
    int64_t re, im;
};

constexpr int kDataBits = 16;
constexpr double kQ30 = 1073741824.0;

int64_t RoundShift(Wide v, int s)
{
    // Rounds half away from zero; s >= 1.
    const Wide half = Wide(1) << (s - 1);
    return int64_t(v >= 0 ? (v + half) >> s : -((-v + half) >> s));
}

Cx Mul(const Cx& a, const Cx& w)
{
    return {RoundShift(Wide(a.re) * w.re - Wide(a.im) * w.im, 30),
            RoundShift(Wide(a.re) * w.im + Wide(a.im) * w.re, 30)};
}

Cx Unit(double angle)
{
    return {std::llround(std::cos(angle) * kQ30), std::llround(std::sin(angle) * kQ30)};
}

// The type-IV DCT of n points runs as an n/2-point complex FFT between two twiddles:
// t[j] = (x[2j] + i x[n-1-2j]) e^(-i pi (4j+1) / 4n), T = FFT(t), u[k] = T[k] e^(-i pi k / n),
// y[2k] = Re u[k], y[n-1-2k] = -Im u[k].
struct Tables {
    std::vector<int32_t> window;
    std::vector<Cx> pre, post, fft;
    explicit Tables(int n) : window(size_t(2 * n)), pre(size_t(n / 2)), post(size_t(n / 2)), fft(size_t(n / 2))
    {
        for (int i = 0; i < 2 * n; ++i)
            window[size_t(i)] = int32_t(std::lround(std::sin(M_PI * (i + 0.5) / (2.0 * n)) * kQ30));
        const int m = n / 2;
        for (int j = 0; j < m; ++j) {
            pre[size_t(j)] = Unit(-M_PI * (4 * j + 1) / (4.0 * n));
            post[size_t(j)] = Unit(-M_PI * j / n);
            fft[size_t(j)] = Unit(-2 * M_PI * j / m);
        }
    }
};

const Tables& TablesFor(int n)
{
    static const Tables t320(320);
    static const Tables t640(640);
    return n == 640 ? t640 : t320;
}

// Mixed-radix FFT of m = 5 * 2^p points, decimation in time; w holds e^(-2 pi i j / full).
void Fft(const Cx* in, int stride, Cx* out, int m, const Cx* w, int full)
{
    if (m == 5) {
        for (int k = 0; k < 5; ++k) {
            Cx acc = in[0];
            for (int j = 1; j < 5; ++j) {
                const Cx p = Mul(in[j * stride], w[(j * k % 5) * (full / 5)]);
                acc.re += p.re;
                acc.im += p.im;
            }
            out[k] = acc;
        }
        return;
    }
    const int h = m / 2;
    Fft(in, 2 * stride, out, h, w, full);
    Fft(in + stride, 2 * stride, out + h, h, w, full);
    const int step = full / m;
    for (int k = 0; k < h; ++k) {
        const Cx e = out[k];
        const Cx o = Mul(out[k + h], w[k * step]);
        out[k] = {e.re + o.re, e.im + o.im};
        out[k + h] = {e.re - o.re, e.im - o.im};
    }
}

int16_t Sat16(int64_t v)
{
    return int16_t(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

}  // namespace

G7221Imlt::G7221Imlt(int n) : m_n(n == 640 ? 640 : 320)
{
    m_tables = &TablesFor(m_n);
    m_window = TablesFor(m_n).window.data();
}

void G7221Imlt::Dct4(const int16_t* x, int shift, int32_t* y) const
{
    const int n = m_n;
    // Silent and concealed-to-silence frames skip the transform.
    if (std::all_of(x, x + n, [](int16_t v) { return v == 0; })) {
        std::fill(y, y + n, 0);
        return;
    }
    const Tables& t = *static_cast<const Tables*>(m_tables);
    const int m = n / 2;
    Cx tin[320] = {}, tout[320];
    for (int j = 0; j < m; ++j) {
        const Cx v{int64_t(x[2 * j]) << kDataBits, int64_t(x[n - 1 - 2 * j]) << kDataBits};
        tin[j] = Mul(v, t.pre[size_t(j)]);
    }
    Fft(tin, 1, tout, m, t.fft.data(), m);
    // The data bits and the magnitude shift come off.
    const int s = kDataBits + std::clamp(shift, -30, 15);
    auto out = [&](int64_t v) {
        const int64_t r = s > 0 ? RoundShift(Wide(v), s) : int64_t(std::clamp<Wide>(Wide(v) << -s, INT64_MIN, INT64_MAX));
        return int32_t(r > INT32_MAX ? INT32_MAX : (r < INT32_MIN ? INT32_MIN : r));
    };
    for (int k = 0; k < m; ++k) {
        const Cx u = Mul(tout[k], t.post[size_t(k)]);
        y[2 * k] = out(u.re);
        y[n - 1 - 2 * k] = out(-u.im);
    }
}

void G7221Imlt::Synthesize(const int16_t* coefs, int shift, int32_t* overlap, int16_t* pcm) const
{
    const int n = m_n;
    const int h = n / 2;
    int16_t x[640] = {};
    for (int k = 0; k < n; ++k) x[k] = k & 1 ? int16_t(coefs[k] == -32768 ? 32767 : -coefs[k]) : coefs[k];
    std::vector<int32_t> y(static_cast<size_t>(n));
    Dct4(x, shift, y.data());
    // Aliased block of 2n: z[i] = y[i + h] (i < h), -y[3h - 1 - i] (h <= i < 3h),
    // -y[i - 3h] (3h <= i < 2n). Its second half is -y[h - 1 - i] (i < h) and -y[i - h]
    // (i >= h), so the first h values of y are all the next frame needs.
    for (int i = 0; i < n; ++i) {
        const int64_t z = i < h ? y[size_t(i + h)] : -int64_t(y[size_t(3 * h - 1 - i)]);
        const int j = i < h ? h - 1 - i : i - h;
        const int64_t zp = -int64_t(overlap[j]);
        const Wide s = Wide(m_window[i]) * z + Wide(m_window[n + i]) * zp;  // Q30
        pcm[i] = Sat16(RoundShift(s, 30));
    }
    std::copy(y.begin(), y.begin() + h, overlap);
}

}  // namespace g7221
