// Huffman coding of AAC-LC side and spectral data with the standard's codebooks: scale-factor
// differences, and quadruples or pairs of quantised values with their sign and escape bits.
#pragma once

#include "CAacBitSink.h"

namespace klplay {

class CAacHuffCoder {
public:
    // Writes a scale-factor difference (-60..60).
    static void PutScaleFactor(CAacBitSink& out, int delta);
    // Writes n quantised values (n a multiple of 4 for books 1-4, of 2 for 5-11) with book
    // 1..11; every value must fit the book (MaxValue; 8191 for book 11).
    static void PutValues(CAacBitSink& out, int book, const int* v, int n);
    // Bits PutValues would write.
    static int CountValues(int book, const int* v, int n);
    // The largest magnitude book 1..11 takes.
    static int MaxValue(int book);
};

}  // namespace klplay
