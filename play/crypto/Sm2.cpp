/*
 * Provides SM2 key generation, signing, verification, encryption and decryption over a replaceable
 * 256-bit curve. Big-endian byte strings become U256 values, Field does modular arithmetic in
 * Montgomery form, and Curve holds two fields, one modulo p for coordinates and one modulo n for
 * scalars. A curve must pass Build before use, since the fields and the table for multiples of G
 * are filled there. The operations fetch the active curve once through CurrentCurve, and the
 * shared pointer keeps it alive for them if another thread loads a new one meanwhile.
 */
#include "Sm2.h"

#include "CRandomSource.h"
#include "Sm3.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace klplay {

const char kSm2DefaultId[] = "0527841340120717";

namespace {

typedef unsigned __int128 u128;

// Little-endian limbs: v[0] holds the lowest 64 bits.
struct U256 {
    uint64_t v[4];
};

// Byte 0 is the most significant: bytes 0 to 7 form v[3] and bytes 24 to 31 form v[0]. Nothing is
// reduced, so the result can be at or above p or n.
U256 FromBytes(const uint8_t b[32])
{
    U256 r;
    for (int i = 0; i < 4; ++i) {
        uint64_t w = 0;
        for (int j = 0; j < 8; ++j) w = (w << 8) | b[(3 - i) * 8 + j];
        r.v[i] = w;
    }
    return r;
}

void ToBytes(const U256& a, uint8_t b[32])
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) b[(3 - i) * 8 + j] = uint8_t(a.v[i] >> (56 - 8 * j));
}

bool IsZero(const U256& a) { return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0; }
bool Equal(const U256& a, const U256& b)
{
    return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}
int Compare(const U256& a, const U256& b)
{
    for (int i = 3; i >= 0; --i) {
        if (a.v[i] != b.v[i]) return a.v[i] < b.v[i] ? -1 : 1;
    }
    return 0;
}
// r = a - b, returns the borrow.
uint64_t SubRaw(const U256& a, const U256& b, U256& r)
{
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        u128 d = u128(a.v[i]) - b.v[i] - borrow;
        r.v[i] = uint64_t(d);
        // A negative difference wraps around in 128 bits and fills the upper half with ones, so
        // its lowest bit is the borrow.
        borrow = uint64_t(d >> 64) & 1;
    }
    return borrow;
}
uint64_t AddRaw(const U256& a, const U256& b, U256& r)
{
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        u128 s = u128(a.v[i]) + b.v[i] + carry;
        r.v[i] = uint64_t(s);
        carry = uint64_t(s >> 64);
    }
    return carry;
}
// Number of significant bits: 0 for 0, 3 for 5 and 65 for 2^64.
int BitLength(const U256& a)
{
    for (int i = 3; i >= 0; --i)
        if (a.v[i]) return i * 64 + 64 - __builtin_clzll(a.v[i]);
    return 0;
}

// Arithmetic modulo an odd m < 2^256 in Montgomery form (R = 2^256).
struct Field {
    U256 m;
    uint64_t minv; // -m^-1 mod 2^64
    U256 r2;       // R^2 mod m
    U256 one;      // R mod m

    void Init(const U256& modulus)
    {
        m = modulus;
        uint64_t x = 1;
        // Newton's iteration for m^-1 modulo 2^64. For odd m, x = 1 is right in the lowest bit,
        // and each step doubles the correct bits: 2, 4, 8 and so on to 64 after six steps.
        for (int i = 0; i < 7; ++i) x *= 2 - m.v[0] * x;
        minv = uint64_t(0) - x;
        U256 t{{1, 0, 0, 0}};
        // Doubling 1 modulo m gives 2^256 mod m after 256 rounds, which is R, and 2^512 mod m
        // after all 512, which is R^2.
        for (int i = 0; i < 512; ++i) {
            t = Add(t, t);
            if (i == 255) one = t;
        }
        r2 = t;
    }
    U256 Add(const U256& a, const U256& b) const
    {
        U256 r, s;
        uint64_t c = AddRaw(a, b, r);
        uint64_t borrow = SubRaw(r, m, s);
        // Both inputs must be below m, so the sum is below 2m and one subtraction is enough:
        // modulo 7, 5 + 4 = 9 becomes 2. If the sum passed 2^256, the carry is set and s is right
        // despite the borrow.
        return (c || !borrow) ? s : r;
    }
    U256 Sub(const U256& a, const U256& b) const
    {
        U256 r, s;
        uint64_t borrow = SubRaw(a, b, r);
        // After a borrow r is 2^256 too large; adding m overflows by exactly that much. Modulo 7,
        // 2 - 5 becomes 4. Inputs must be below m.
        if (borrow) AddRaw(r, m, s);
        return borrow ? s : r;
    }
    // Returns a * b / 2^256 mod m. Each round adds a.v[i] * b, clears the lowest limb with a
    // multiple of m and shifts down one limb. One operand may be any 256-bit value as long as the
    // other is below m: the result before the last subtraction is then still below 2m. To relies
    // on this.
    U256 Mul(const U256& a, const U256& b) const
    {
        uint64_t t[6] = {0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            uint64_t carry = 0;
            for (int j = 0; j < 4; ++j) {
                u128 p = u128(a.v[i]) * b.v[j] + t[j] + carry;
                t[j] = uint64_t(p);
                carry = uint64_t(p >> 64);
            }
            u128 s = u128(t[4]) + carry;
            t[4] = uint64_t(s);
            t[5] = uint64_t(s >> 64);
            // q makes t + q * m divisible by 2^64, so the low half of the first product is zero
            // and only its carry is kept.
            uint64_t q = t[0] * minv;
            u128 p = u128(q) * m.v[0] + t[0];
            carry = uint64_t(p >> 64);
            for (int j = 1; j < 4; ++j) {
                p = u128(q) * m.v[j] + t[j] + carry;
                t[j - 1] = uint64_t(p);
                carry = uint64_t(p >> 64);
            }
            s = u128(t[4]) + carry;
            t[3] = uint64_t(s);
            t[4] = t[5] + uint64_t(s >> 64);
        }
        U256 r{{t[0], t[1], t[2], t[3]}}, d;
        uint64_t borrow = SubRaw(r, m, d);
        return (t[4] || !borrow) ? d : r;
    }
    U256 Sqr(const U256& a) const { return Mul(a, a); }
    // Any 256-bit value into Montgomery form, reduced.
    U256 To(const U256& a) const { return Mul(a, r2); }
    // Multiplying by a plain 1 takes the factor R out again.
    U256 From(const U256& a) const { return Mul(a, U256{{1, 0, 0, 0}}); }
    // a^(m-2): the inverse for a prime m (0 for 0).
    U256 Inv(const U256& a) const
    {
        U256 e;
        SubRaw(m, U256{{2, 0, 0, 0}}, e);
        U256 result = one;
        // Square and multiply from the top bit. For m = 7 the exponent is 5, binary 101, and
        // result runs through a, a^2 and a^5.
        for (int i = BitLength(e) - 1; i >= 0; --i) {
            result = Sqr(result);
            if ((e.v[i / 64] >> (i % 64)) & 1) result = Mul(result, a);
        }
        return result;
    }
};

// Stands for the point (x / z^2, y / z^3) with Montgomery coordinates, which puts off the costly
// inversion until ToAffine.
struct Jacobian {
    U256 x, y, z; // z = 0: infinity
};
struct Affine {
    U256 x, y;
};

struct Curve {
    Field fp, fn;
    U256 p, n, aRaw, bRaw, gxRaw, gyRaw;
    U256 a, b; // Montgomery form
    bool aIsMinus3 = false;
    Affine g;                        // Montgomery form
    std::vector<Affine> comb;        // 64 x 16 (entry 0 of each row unused)

    bool IsInfinity(const Jacobian& P) const { return IsZero(P.z); }

    Jacobian Double(const Jacobian& P) const
    {
        // A point with y = 0 is its own negative, so doubling it gives infinity.
        if (IsInfinity(P) || IsZero(P.y)) return Jacobian{{}, {}, {}};
        const Field& f = fp;
        U256 xx = f.Sqr(P.x), yy = f.Sqr(P.y), yyyy = f.Sqr(yy), zz = f.Sqr(P.z);
        U256 s = f.Sub(f.Sub(f.Sqr(f.Add(P.x, yy)), xx), yyyy);
        s = f.Add(s, s);
        U256 m;
        // For a = p - 3 the slope term 3x^2 + a * z^4 factors into 3(x - z^2)(x + z^2), which
        // takes fewer multiplications.
        if (aIsMinus3) {
            U256 t = f.Mul(f.Sub(P.x, zz), f.Add(P.x, zz));
            m = f.Add(f.Add(t, t), t);
        } else {
            m = f.Add(f.Add(f.Add(xx, xx), xx), f.Mul(a, f.Sqr(zz)));
        }
        Jacobian r;
        r.x = f.Sub(f.Sqr(m), f.Add(s, s));
        U256 y8 = f.Add(yyyy, yyyy);
        y8 = f.Add(y8, y8);
        y8 = f.Add(y8, y8);
        r.y = f.Sub(f.Mul(m, f.Sub(s, r.x)), y8);
        r.z = f.Sub(f.Sub(f.Sqr(f.Add(P.y, P.z)), yy), zz);
        return r;
    }

    Jacobian Add(const Jacobian& P, const Jacobian& Q) const
    {
        if (IsInfinity(P)) return Q;
        if (IsInfinity(Q)) return P;
        const Field& f = fp;
        U256 z1z1 = f.Sqr(P.z), z2z2 = f.Sqr(Q.z);
        U256 u1 = f.Mul(P.x, z2z2), u2 = f.Mul(Q.x, z1z1);
        U256 s1 = f.Mul(f.Mul(P.y, Q.z), z2z2), s2 = f.Mul(f.Mul(Q.y, P.z), z1z1);
        U256 h = f.Sub(u2, u1);
        U256 rr = f.Sub(s2, s1);
        // Equal scaled x values mean the same point or opposite points. The general formula would
        // end with z = 0 in both cases, which is right only for opposites, so equal points go to
        // Double.
        if (IsZero(h)) {
            if (IsZero(rr)) return Double(P);
            return Jacobian{{}, {}, {}};
        }
        rr = f.Add(rr, rr);
        U256 i = f.Sqr(f.Add(h, h));
        U256 j = f.Mul(h, i);
        U256 v = f.Mul(u1, i);
        Jacobian r;
        r.x = f.Sub(f.Sub(f.Sqr(rr), j), f.Add(v, v));
        U256 s1j = f.Mul(s1, j);
        r.y = f.Sub(f.Mul(rr, f.Sub(v, r.x)), f.Add(s1j, s1j));
        r.z = f.Mul(f.Sub(f.Sub(f.Sqr(f.Add(P.z, Q.z)), z1z1), z2z2), h);
        return r;
    }

    // Add with the second z fixed at 1, so P.x and P.y serve directly as u1 and s1. Affine cannot
    // express infinity, so callers must not pass an empty table entry.
    Jacobian AddAffine(const Jacobian& P, const Affine& Q) const
    {
        if (IsInfinity(P)) return Jacobian{Q.x, Q.y, fp.one};
        const Field& f = fp;
        U256 z1z1 = f.Sqr(P.z);
        U256 u2 = f.Mul(Q.x, z1z1);
        U256 s2 = f.Mul(f.Mul(Q.y, P.z), z1z1);
        U256 h = f.Sub(u2, P.x);
        U256 rr = f.Sub(s2, P.y);
        if (IsZero(h)) {
            if (IsZero(rr)) return Double(P);
            return Jacobian{{}, {}, {}};
        }
        U256 hh = f.Sqr(h);
        U256 i = f.Add(hh, hh);
        i = f.Add(i, i);
        U256 j = f.Mul(h, i);
        rr = f.Add(rr, rr);
        U256 v = f.Mul(P.x, i);
        Jacobian r;
        r.x = f.Sub(f.Sub(f.Sqr(rr), j), f.Add(v, v));
        U256 yj = f.Mul(P.y, j);
        r.y = f.Sub(f.Mul(rr, f.Sub(v, r.x)), f.Add(yj, yj));
        r.z = f.Sub(f.Sub(f.Sqr(f.Add(P.z, h)), z1z1), hh);
        return r;
    }

    // Affine output in plain (non-Montgomery) form; false for infinity.
    bool ToAffine(const Jacobian& P, U256& x, U256& y) const
    {
        // Infinity has no affine coordinates; x and y are left unset, so callers must test the
        // result.
        if (IsInfinity(P)) return false;
        U256 zi = fp.Inv(P.z);
        U256 zi2 = fp.Sqr(zi);
        x = fp.From(fp.Mul(P.x, zi2));
        y = fp.From(fp.Mul(P.y, fp.Mul(zi2, zi)));
        return true;
    }

    // The i-th 4-bit digit from the low end: i = 17 selects bits 4 to 7 of v[1].
    static int Nibble(const U256& k, int i) { return int((k.v[i / 16] >> ((i % 16) * 4)) & 0xF); }

    // Adds one table entry per digit and needs no doublings, as row i already carries the factor
    // 16^i. For k = 0x25, row 0 gives 5G and row 1 gives 2 * 16G, together 37G.
    Jacobian MulG(const U256& k) const
    {
        Jacobian acc{{}, {}, {}};
        for (int i = 0; i < 64; ++i) {
            int nib = Nibble(k, i);
            // Read the whole row so that the memory access does not depend on the nibble.
            Affine sel{};
            for (int j = 1; j < 16; ++j) {
                // All ones for the wanted entry and zero for the others, so the ORs leave just
                // that entry in sel.
                uint64_t mask = uint64_t(0) - uint64_t(j == nib);
                const Affine& e = comb[size_t(i) * 16 + size_t(j)];
                for (int w = 0; w < 4; ++w) {
                    sel.x.v[w] |= e.x.v[w] & mask;
                    sel.y.v[w] |= e.y.v[w] & mask;
                }
            }
            if (nib) acc = AddAffine(acc, sel);
        }
        return acc;
    }

    // Multiplies an arbitrary point, from the highest digit down: four doublings make room for the
    // next digit. For k = 0x25, acc goes from 2P to 32P and then to 37P.
    Jacobian Mul(const U256& k, const Jacobian& P) const
    {
        Jacobian table[16];
        table[0] = Jacobian{{}, {}, {}};
        table[1] = P;
        // Filled in rising order because each entry builds on a smaller one: 6P is the double of
        // 3P, and 7P is 6P + P.
        for (int j = 2; j < 16; ++j) table[j] = (j % 2 == 0) ? Double(table[j / 2]) : Add(table[j - 1], P);
        Jacobian acc{{}, {}, {}};
        for (int i = 63; i >= 0; --i) {
            acc = Double(Double(Double(Double(acc))));
            int nib = Nibble(k, i);
            if (nib) acc = Add(acc, table[nib]);
        }
        return acc;
    }

    bool OnCurveMont(const U256& xm, const U256& ym) const
    {
        // (x^2 + a) * x + b, the right side of the curve equation with one multiplication saved.
        // Reduced Montgomery values are unique, so both sides compare directly.
        U256 rhs = fp.Add(fp.Mul(fp.Add(fp.Sqr(xm), a), xm), b);
        return Equal(fp.Sqr(ym), rhs);
    }

    // Plain coordinates below p and on the curve.
    bool PointFromBytes(const uint8_t x[32], const uint8_t y[32], Jacobian& P) const
    {
        U256 xr = FromBytes(x), yr = FromBytes(y);
        // Coordinates at or above p are refused, not reduced, so a point has a single accepted
        // encoding. P is set only on success.
        if (Compare(xr, p) >= 0 || Compare(yr, p) >= 0) return false;
        U256 xm = fp.To(xr), ym = fp.To(yr);
        if (!OnCurveMont(xm, ym)) return false;
        P = Jacobian{xm, ym, fp.one};
        return true;
    }

    bool Build()
    {
        // Montgomery arithmetic needs odd moduli. Odd with at least three bits means 5 or more, so
        // p - 3 and n - 2 stay positive.
        if ((p.v[0] & 1) == 0 || (n.v[0] & 1) == 0 || BitLength(p) < 3 || BitLength(n) < 3) return false;
        fp.Init(p);
        fn.Init(n);
        a = fp.To(aRaw);
        b = fp.To(bRaw);
        U256 three{{3, 0, 0, 0}}, minus3;
        SubRaw(p, three, minus3);
        aIsMinus3 = Compare(aRaw, p) < 0 && Equal(aRaw, minus3);
        Jacobian G;
        uint8_t gx[32], gy[32];
        ToBytes(gxRaw, gx);
        ToBytes(gyRaw, gy);
        if (!PointFromBytes(gx, gy, G)) return false;
        g = Affine{G.x, G.y};
        // Comb rows: row i holds j * 16^i * G for j = 1..15, made affine in one inversion.
        std::vector<Jacobian> jac(64 * 16);
        Jacobian base = G;
        for (int i = 0; i < 64; ++i) {
            jac[size_t(i) * 16] = Jacobian{{}, {}, {}};
            jac[size_t(i) * 16 + 1] = base;
            for (int j = 2; j < 16; ++j) jac[size_t(i) * 16 + size_t(j)] = Add(jac[size_t(i) * 16 + size_t(j) - 1], base);
            // Multiplies the row's base by 16 for the next row.
            base = Double(Double(Double(Double(base))));
        }
        comb.assign(64 * 16, Affine{});
        std::vector<U256> prefix(jac.size());
        U256 accz = fp.one;
        for (size_t k = 0; k < jac.size(); ++k) {
            prefix[k] = accz;
            // prefix[k] is the product of the z values before k. Infinity is left out, as its zero
            // would wipe out the whole product.
            if (!IsInfinity(jac[k])) accz = fp.Mul(accz, jac[k].z);
        }
        U256 inv = fp.Inv(accz);
        for (size_t k = jac.size(); k-- > 0;) {
            if (IsInfinity(jac[k])) continue;
            // Here inv is the inverse of the product of z up to and including entry k, so
            // multiplying by prefix[k] leaves 1 / z of that entry. The next line removes this z
            // from inv before the step down.
            U256 zi = fp.Mul(inv, prefix[k]);
            inv = fp.Mul(inv, jac[k].z);
            U256 zi2 = fp.Sqr(zi);
            comb[k].x = fp.Mul(jac[k].x, zi2);
            comb[k].y = fp.Mul(jac[k].y, fp.Mul(zi2, zi));
        }
        return true;
    }
};

// Guards only the pointer; a published Curve is const and is read without the lock.
std::mutex g_curveLock;
std::shared_ptr<const Curve> g_curve;

const uint8_t kDefault[6][32] = {
    {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
     0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
     0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC},
    {0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7,
     0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93},
    {0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
     0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7},
    {0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
     0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0},
    {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
     0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23},
};

// The first use builds the default curve under the lock, so other first callers wait instead of
// building their own. The mutex is not recursive: do not call this with it held.
std::shared_ptr<const Curve> CurrentCurve()
{
    std::lock_guard<std::mutex> lock(g_curveLock);
    if (!g_curve) {
        auto c = std::make_shared<Curve>();
        c->p = FromBytes(kDefault[0]);
        c->aRaw = FromBytes(kDefault[1]);
        c->bRaw = FromBytes(kDefault[2]);
        c->gxRaw = FromBytes(kDefault[3]);
        c->gyRaw = FromBytes(kDefault[4]);
        c->n = FromBytes(kDefault[5]);
        c->Build();
        g_curve = c;
    }
    return g_curve;
}

// Uniform in [1, n-2]; false when the random source failed.
bool RandomScalar(const Curve& c, U256& k)
{
    U256 nMinus2;
    SubRaw(c.n, U256{{2, 0, 0, 0}}, nMinus2);
    int bits = BitLength(nMinus2);
    for (int tries = 0; tries < 1000; ++tries) {
        uint8_t buf[32];
        if (!CRandomSource::Fill(buf, 32)) return false;
        k = FromBytes(buf);
        // Bits above the limit are cleared to keep redraws few. With n = 13 the limit is 11, four
        // bits are kept, and 0 and 12 to 15 are drawn again; a reduction modulo n would favour
        // some values.
        for (int i = 255; i >= bits; --i) k.v[i / 64] &= ~(uint64_t(1) << (i % 64));
        if (!IsZero(k) && Compare(k, nMinus2) <= 0) return true;
    }
    return false;
}

// Accepts 1 to n-2. With d = n-1, 1 + d would be 0 modulo n and signing would have no inverse to
// use.
bool ScalarInRange(const Curve& c, const U256& d)
{
    U256 nMinus1;
    SubRaw(c.n, U256{{1, 0, 0, 0}}, nMinus1);
    return !IsZero(d) && Compare(d, nMinus1) < 0;
}

} // namespace

void Sm2LoadDefaultCurve()
{
    auto c = std::make_shared<Curve>();
    c->p = FromBytes(kDefault[0]);
    c->aRaw = FromBytes(kDefault[1]);
    c->bRaw = FromBytes(kDefault[2]);
    c->gxRaw = FromBytes(kDefault[3]);
    c->gyRaw = FromBytes(kDefault[4]);
    c->n = FromBytes(kDefault[5]);
    // The slow table build runs before the lock is taken, so other threads wait only for the
    // pointer swap.
    c->Build();
    std::lock_guard<std::mutex> lock(g_curveLock);
    g_curve = c;
}

bool Sm2LoadCurve(const uint8_t p[32], const uint8_t a[32], const uint8_t b[32], const uint8_t gx[32],
                  const uint8_t gy[32], const uint8_t n[32])
{
    if (!p || !a || !b || !gx || !gy || !n) return false;
    auto c = std::make_shared<Curve>();
    c->p = FromBytes(p);
    c->aRaw = FromBytes(a);
    c->bRaw = FromBytes(b);
    c->gxRaw = FromBytes(gx);
    c->gyRaw = FromBytes(gy);
    c->n = FromBytes(n);
    if (!c->Build()) return false;
    std::lock_guard<std::mutex> lock(g_curveLock);
    g_curve = c;
    return true;
}

void Sm2CurveParams(uint8_t a[32], uint8_t b[32], uint8_t gx[32], uint8_t gy[32])
{
    auto c = CurrentCurve();
    ToBytes(c->aRaw, a);
    ToBytes(c->bRaw, b);
    ToBytes(c->gxRaw, gx);
    ToBytes(c->gyRaw, gy);
}

bool Sm2PublicFromPrivate(const uint8_t d[32], uint8_t px[32], uint8_t py[32])
{
    auto c = CurrentCurve();
    U256 k = FromBytes(d), x, y;
    // d is not range-checked; the call fails only when the product is infinity, as for d = 0.
    if (!c->ToAffine(c->MulG(k), x, y)) return false;
    ToBytes(x, px);
    ToBytes(y, py);
    return true;
}

bool Sm2KeyPair(uint8_t d[32], uint8_t px[32], uint8_t py[32])
{
    auto c = CurrentCurve();
    U256 k, x, y;
    if (!RandomScalar(*c, k)) return false;
    if (!c->ToAffine(c->MulG(k), x, y)) return false;
    ToBytes(k, d);
    ToBytes(x, px);
    ToBytes(y, py);
    return true;
}

bool Sm2SignDigest(const uint8_t e[32], const uint8_t d[32], uint8_t r[32], uint8_t s[32])
{
    auto c = CurrentCurve();
    const Field& fn = c->fn;
    U256 dr = FromBytes(d);
    if (!ScalarInRange(*c, dr)) return false;
    // The conversion also reduces, so a digest at or above n is accepted.
    U256 em = fn.To(FromBytes(e));
    U256 dm = fn.To(dr);
    U256 inv = fn.Inv(fn.Add(dm, fn.one)); // (1 + d)^-1, d < n - 1 so 1 + d != 0
    for (int tries = 0; tries < 100; ++tries) {
        U256 k, x1, y1;
        if (!RandomScalar(*c, k)) return false;
        if (!c->ToAffine(c->MulG(k), x1, y1)) continue;
        // r = (e + x1) mod n and, below, s = (k - r * d) / (1 + d) mod n. A zero r or s is drawn
        // again, since Sm2VerifyDigest refuses it.
        U256 rm = fn.Add(em, fn.To(x1));
        U256 rr = fn.From(rm);
        if (IsZero(rr)) continue;
        U256 km = fn.To(k);
        // With r + k = n, s would come out as -r, and verification refuses r + s = 0.
        if (IsZero(fn.Add(rm, km))) continue;
        U256 sm = fn.Mul(inv, fn.Sub(km, fn.Mul(rm, dm)));
        U256 sr = fn.From(sm);
        if (IsZero(sr)) continue;
        ToBytes(rr, r);
        ToBytes(sr, s);
        return true;
    }
    return false;
}

bool Sm2VerifyDigest(const uint8_t e[32], const uint8_t px[32], const uint8_t py[32], const uint8_t r[32],
                     const uint8_t s[32])
{
    auto c = CurrentCurve();
    const Field& fn = c->fn;
    U256 rr = FromBytes(r), sr = FromBytes(s);
    if (IsZero(rr) || IsZero(sr) || Compare(rr, c->n) >= 0 || Compare(sr, c->n) >= 0) return false;
    Jacobian P;
    if (!c->PointFromBytes(px, py, P)) return false;
    U256 t = fn.From(fn.Add(fn.To(rr), fn.To(sr)));
    if (IsZero(t)) return false;
    U256 x1, y1;
    // From s(1 + d) = k - r * d it follows that s * G + (r + s) * d * G = k * G. A genuine
    // signature thus brings back the signer's x1, and e + x1 must equal r.
    if (!c->ToAffine(c->Add(c->MulG(sr), c->Mul(t, P)), x1, y1)) return false;
    U256 R = fn.From(fn.Add(fn.To(FromBytes(e)), fn.To(x1)));
    return Equal(R, rr);
}

bool Sm2OnCurve(const uint8_t x[32], const uint8_t y[32])
{
    auto c = CurrentCurve();
    Jacobian P;
    return c->PointFromBytes(x, y, P);
}

// C1 is k * G, and the key stream comes from k * P, which the receiver gets as d * C1. The buffers
// message and c2 must not overlap, because c2 is filled before message is hashed into c3.
bool Sm2EncryptRaw(const uint8_t px[32], const uint8_t py[32], const uint8_t* message, size_t length,
                   uint8_t c1x[32], uint8_t c1y[32], uint8_t c3[32], uint8_t* c2)
{
    auto c = CurrentCurve();
    Jacobian P;
    if (!c->PointFromBytes(px, py, P)) return false;
    std::vector<uint8_t> t(length ? length : 1);
    for (int tries = 0; tries < 100; ++tries) {
        U256 k, x1, y1, x2, y2;
        if (!RandomScalar(*c, k)) return false;
        if (!c->ToAffine(c->MulG(k), x1, y1)) continue;
        if (!c->ToAffine(c->Mul(k, P), x2, y2)) continue;
        uint8_t xy[64];
        ToBytes(x2, xy);
        ToBytes(y2, xy + 32);
        Sm3Kdf(t.data(), length, xy, 64);
        // An all-zero key stream would leave the message unchanged in c2, so another k is drawn.
        // An empty message has no key stream; starting from false keeps it from being redrawn
        // until the tries run out.
        bool allZero = length > 0;
        for (size_t i = 0; i < length; ++i)
            if (t[i]) { allZero = false; break; }
        if (allZero) continue;
        for (size_t i = 0; i < length; ++i) c2[i] = uint8_t(message[i] ^ t[i]);
        sm3_context h;
        Sm3Starts(&h);
        Sm3Update(&h, xy, 32);
        Sm3Update(&h, message, length);
        Sm3Update(&h, xy + 32, 32);
        Sm3Finish(&h, c3);
        ToBytes(x1, c1x);
        ToBytes(y1, c1y);
        return true;
    }
    return false;
}

bool Sm2DecryptRaw(const uint8_t d[32], const uint8_t c1x[32], const uint8_t c1y[32], const uint8_t c3[32],
                   const uint8_t* c2, size_t length, uint8_t* message)
{
    auto c = CurrentCurve();
    Jacobian C1;
    // A C1 off the curve is refused before the private scalar is applied to it.
    if (!c->PointFromBytes(c1x, c1y, C1)) return false;
    U256 x2, y2;
    if (!c->ToAffine(c->Mul(FromBytes(d), C1), x2, y2)) return false;
    uint8_t xy[64];
    ToBytes(x2, xy);
    ToBytes(y2, xy + 32);
    std::vector<uint8_t> t(length ? length : 1);
    Sm3Kdf(t.data(), length, xy, 64);
    bool allZero = length > 0;
    for (size_t i = 0; i < length; ++i)
        if (t[i]) { allZero = false; break; }
    // Sm2EncryptRaw does not emit a cipher with such a key stream, so this one is refused.
    if (allZero) return false;
    std::vector<uint8_t> m(length ? length : 1);
    for (size_t i = 0; i < length; ++i) m[i] = uint8_t(c2[i] ^ t[i]);
    uint8_t u[32];
    sm3_context h;
    Sm3Starts(&h);
    Sm3Update(&h, xy, 32);
    Sm3Update(&h, m.data(), length);
    Sm3Update(&h, xy + 32, 32);
    Sm3Finish(&h, u);
    // Collects the differences over all 32 bytes instead of stopping at the first. The message is
    // copied out only after a match, so a refused cipher leaves the caller's buffer as it was.
    uint8_t diff = 0;
    for (int i = 0; i < 32; ++i) diff |= uint8_t(u[i] ^ c3[i]);
    if (diff) return false;
    if (length) std::memcpy(message, m.data(), length);
    return true;
}

void Sm2Z(const uint8_t* id, size_t idLength, const uint8_t px[32], const uint8_t py[32], uint8_t z[32])
{
    uint8_t a[32], b[32], gx[32], gy[32];
    Sm2CurveParams(a, b, gx, gy);
    // The id length in bits as a big-endian 16-bit number: a 16-byte id gives 128, written 00 80.
    // Callers must keep idLength at 8191 or less (65528 bits) for it to fit.
    uint16_t entl = uint16_t(idLength * 8);
    uint8_t head[2] = {uint8_t(entl >> 8), uint8_t(entl)};
    sm3_context h;
    Sm3Starts(&h);
    Sm3Update(&h, head, 2);
    Sm3Update(&h, id, idLength);
    Sm3Update(&h, a, 32);
    Sm3Update(&h, b, 32);
    Sm3Update(&h, gx, 32);
    Sm3Update(&h, gy, 32);
    Sm3Update(&h, px, 32);
    Sm3Update(&h, py, 32);
    Sm3Finish(&h, z);
}

} // namespace klplay
