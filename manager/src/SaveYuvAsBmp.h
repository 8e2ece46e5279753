#pragma once
// The first decoded picture of a recording as a 24-bit BMP file (the thumbnail's source).
#include "klplay/PlayAPI.h"

#include <cstdint>

typedef PLAY_FRAME_INFO DecodedFrameInfo;

// Converts a planar 4:2:0 picture (Y, then U and V or V and U) to BGR and writes it
// bottom-up as an uncompressed BMP. Writes nothing when the size is out of range (width
// and height 1..32767), when nSize holds fewer than width x height x 3/2 bytes, or when the
// file cannot be created. Returns whether the file was written whole.
bool SaveYuvAsBmp(const unsigned char* pBuf, int nSize, const DecodedFrameInfo* pInfo, bool bUFirst,
                  const char* szPath);

// Writes the file header, the information header and the pixel data.
bool WriteBmpFile(const void* pPixels, uint32_t nPixelBytes, const DecodedFrameInfo* pInfo, uint16_t nBitCount,
                  const char* szPath);
