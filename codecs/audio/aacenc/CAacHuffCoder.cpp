/*
 * Turns scale-factor differences and tuples of quantised values into Huffman codewords, signs and
 * escapes. The encoder's tables are derived once from the decoder's codebooks, and each tuple is
 * packed into one symbol that indexes them. Counting and writing share that symbol mapping, so a
 * counted length matches what gets written as long as both follow the same sign and escape rules.
 */
#include "CAacHuffCoder.h"

#include "AacTables.h"

#include <cstdlib>

namespace klplay {

namespace {

struct Code {
    uint32_t bits;
    uint8_t length;
};

// Codewords by symbol, from the codebooks the decoder reads (held canonically).
struct CodeTables {
    Code sf[121];
    Code spectral[12][289];
    CodeTables()
    {
        Fill(aac::kSfBook, sf);
        for (int b = 1; b <= 11; ++b) Fill(aac::kSpecBooks[b], spectral[b]);
    }
    static void Fill(const aac::HuffBook& book, Code* codes)
    {
        // Canonical codes of one length are consecutive, and the next length starts at the
        // following code shifted left. With one code of length 1 and two of length 2 this gives 0,
        // then 10 and 11.
        uint32_t first = 0;
        int index = 0;
        for (int len = 1; len <= book.maxLen; ++len) {
            const int n = book.count[len];
            for (int i = 0; i < n; ++i) codes[book.symbols[index + i]] = Code{first + uint32_t(i), uint8_t(len)};
            index += n;
            first = (first + uint32_t(n)) << 1;
        }
    }
};

const CodeTables& Tables()
{
    // Built on the first call; the language makes that initialisation safe between threads.
    static const CodeTables tables;
    return tables;
}

struct BookShape {
    int dim, mod;
    bool isUnsigned;
};

BookShape Shape(int book)
{
    static const BookShape kShapes[12] = {{0, 0, false}, {4, 3, false}, {4, 3, false}, {4, 3, true}, {4, 3, true},
        {2, 9, false}, {2, 9, false}, {2, 8, true}, {2, 8, true}, {2, 13, true}, {2, 13, true}, {2, 17, true}};
    return kShapes[book];
}

// Must agree with PutEscape: n - 4 ones, a zero, then n low bits. Magnitude 40 has n = 5, so it
// takes 2 + 5 = 7 bits, written as 1, 0, 01000.
int EscapeBits(int magnitude)
{
    if (magnitude < 16) return 0;
    int n = 4;
    while ((magnitude >> (n + 1)) != 0) ++n;
    return (n - 4 + 1) + n;
}

void PutEscape(CAacBitSink& out, int magnitude)
{
    int n = 4;
    while ((magnitude >> (n + 1)) != 0) ++n;
    for (int i = 4; i < n; ++i) out.Put(1, 1);
    out.Put(0, 1);
    out.Put(uint32_t(magnitude - (1 << n)), n);
}

// Symbol of one tuple and the number of sign bits after it.
int Symbol(const BookShape& s, const int* v, int& signs)
{
    // Signed books shift values to start at zero: 1, 0, -1, 0 with mod 3 become digits 2, 1, 0, 1,
    // symbol 64. Unsigned books use magnitudes, so -3, 2 with mod 8 give symbol 26 and two sign
    // bits.
    const int offset = s.isUnsigned ? 0 : s.mod / 2;
    int sym = 0;
    signs = 0;
    for (int i = 0; i < s.dim; ++i) {
        int a = s.isUnsigned ? std::abs(v[i]) : v[i];
        // Digit 16 announces an escape in book 11, which then carries the real magnitude.
        if (s.isUnsigned && a > 16) a = 16;
        sym = sym * s.mod + a + offset;
        signs += s.isUnsigned && v[i] != 0;
    }
    return sym;
}

}  // namespace

int CAacHuffCoder::MaxValue(int book)
{
    static const int kMax[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 8191};
    return book >= 0 && book <= 11 ? kMax[book] : 0;
}

void CAacHuffCoder::PutScaleFactor(CAacBitSink& out, int delta)
{
    const Code& c = Tables().sf[delta + 60];
    out.Put(c.bits, c.length);
}

int CAacHuffCoder::CountValues(int book, const int* v, int n)
{
    const BookShape s = Shape(book);
    const Code* codes = Tables().spectral[book];
    int bits = 0;
    // Book 0 must not get here, as its dimension of 0 would never advance k.
    for (int k = 0; k < n; k += s.dim) {
        int signs = 0;
        bits += codes[Symbol(s, v + k, signs)].length + signs;
        if (book == 11)
            for (int i = 0; i < s.dim; ++i) bits += EscapeBits(std::abs(v[k + i]));
    }
    return bits;
}

void CAacHuffCoder::PutValues(CAacBitSink& out, int book, const int* v, int n)
{
    const BookShape s = Shape(book);
    const Code* codes = Tables().spectral[book];
    for (int k = 0; k < n; k += s.dim) {
        int signs = 0;
        const Code& c = codes[Symbol(s, v + k, signs)];
        out.Put(c.bits, c.length);
        // Signed books hold the sign in the symbol. For the others the order is fixed: codeword,
        // the tuple's signs, then its escapes.
        if (!s.isUnsigned) continue;
        for (int i = 0; i < s.dim; ++i)
            if (v[k + i] != 0) out.Put(v[k + i] < 0 ? 1 : 0, 1);
        if (book == 11)
            for (int i = 0; i < s.dim; ++i)
                if (std::abs(v[k + i]) >= 16) PutEscape(out, std::abs(v[k + i]));
    }
}

}  // namespace klplay
