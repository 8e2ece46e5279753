// Parameters of the directional intra modes, shared by the portable predictor and the vector
// tap tables built from them at compile time.
#pragma once

#include <cstdint>

// Per mode: the reference (0 the above row, 1 the left column), the direction's sign and the
// two steps (a, s) and (b, r); modes 0-2, 13 and 27 are not directional.
struct svac2dec_intra_dir {
  int8_t xy, sign;
  int16_t a, s, b, r;
};

inline constexpr svac2dec_intra_dir kSvac2IntraDir[37] = {
    {0, 0, 0, 0, 0, 0},      {0, 0, 0, 0, 0, 0},       {0, 0, 0, 0, 0, 0},
    {0, -1, 11, 2, 93, 8},   {0, -1, 2, 0, 1, 1},      {0, -1, 11, 3, 93, 7},
    {0, -1, 1, 0, 1, 0},     {0, -1, 13, 4, 79, 6},    {0, -1, 5, 3, 13, 3},
    {0, -1, 7, 4, 9, 2},     {0, -1, 5, 4, 205, 6},    {0, -1, 3, 4, 171, 5},
    {0, -1, 3, 5, 171, 4},   {0, 0, 0, 0, 0, 0},       {0, 1, 3, 5, 171, 4},
    {0, 1, 3, 4, 171, 5},    {0, 1, 5, 4, 205, 6},     {0, 1, 7, 4, 9, 2},
    {0, 1, 5, 3, 13, 3},     {0, 1, 13, 4, 315, 8},    {0, 1, 1, 0, 1, 0},
    {0, 1, 315, 8, 13, 4},   {0, 1, 13, 3, 5, 3},      {0, 1, 9, 2, 7, 4},
    {0, 1, 205, 6, 5, 4},    {0, 1, 171, 5, 3, 4},     {0, 1, 171, 4, 3, 5},
    {0, 0, 0, 0, 0, 0},      {1, -1, 171, 4, 3, 5},    {1, -1, 171, 5, 3, 4},
    {1, -1, 205, 6, 5, 4},   {1, -1, 9, 2, 7, 4},      {1, -1, 13, 3, 5, 3},
    {1, -1, 315, 8, 13, 4},  {1, -1, 1, 0, 1, 0},      {1, -1, 93, 7, 11, 3},
    {1, -1, 1, 1, 2, 0}};
