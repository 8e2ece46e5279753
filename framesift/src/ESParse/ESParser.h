// Elementary-stream parsers: what the container does not say about a video frame (picture
// size, frame rate, I/P/B, whether a new picture starts) read from the stream itself.
#pragma once

#include <cstdint>

#include "Tools/FSFrameInfo.h"

namespace Tarvo {
namespace FrameSift {

class CESParser {
public:
    virtual ~CESParser();
    // Fills framesubtype, rate, width, height and picturestructure as the coding yields them.
    virtual int ParseFrameInfo(const uint8_t* bytes, int length, FS_FRAME_RECORD* record) = 0;
    virtual int GetFrameType(const uint8_t* bytes, int length) = 0;
    virtual int GetEncodeType() = 0;
    virtual bool HasPicture(const uint8_t* bytes, int length) = 0;
    virtual bool IsFrameStart(const uint8_t* bytes, int length) = 0;
};

// The parser for a video encode type (null when none); the caller owns it.
CESParser* CreateESParser(int encodeType);
// Keeps `parser` when it already serves `encodeType`, else replaces it.
void SelectESParser(CESParser*& parser, int encodeType);

// ADTS header: sample rate and channels into the record. 0, 16 null pointer, 6 short.
int ParseADTSHeader(const uint8_t* bytes, int length, FS_FRAME_RECORD* record);
// 0 MPEG-4, 1 H.264, 2 H.265, 3 MPEG-2, -1 none.
int DetectVideoESType(const uint8_t* bytes, int length);
// The encode type (1 MPEG-4, 4 H.264, 9 MPEG-2, 12 H.265) of the first sequence-level header
// in `bytes` (MPEG-2 sequence header, MPEG-4 visual object sequence or layer, H.264 or
// H.265 parameter set); 0 when the bytes hold none.
int DetectVideoSequenceType(const uint8_t* bytes, int length);
// Frame rate of four private video-object-layer header layouts (bytes after 00 00 01 20).
int ParsePrivateFrameRate(const uint8_t* bytes, int length, FS_FRAME_RECORD* record, int* flag);

} // namespace FrameSift
} // namespace Tarvo
