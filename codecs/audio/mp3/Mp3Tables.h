// Constant tables of the Layer III decoder.
#pragma once

#include <cstdint>

struct Mp3HuffTable {
    int xsize;    // values per coordinate (0: the table gives zeros)
    int linbits;  // extra bits after a value of 15
    const uint16_t* codes;
    const uint8_t* bits;
};

extern const Mp3HuffTable kMp3HuffTables[32];
extern const uint8_t kMp3Count1Codes[16];
extern const uint8_t kMp3Count1Bits[16];
