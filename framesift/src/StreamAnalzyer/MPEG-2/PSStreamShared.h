// What the PSStream*.cpp files of CPSStream share, included first by each: the headers they
// use, their log source name and big-endian reads.
#pragma once

#include "StreamAnalzyer/MPEG-2/PSStream.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "Tools/FSBuildMode.h"
#include "Tools/FSLog.h"
#include "ESParse/BitReader.h"
#include "ESParse/ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "FileAnalzyer/MP3/MPEGAudioHeader.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"
#include "framesift/FSError.h"
#include "framesift/KLESDescriptor.h"
#include "Tools/FSTools.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\StreamAnalzyer\\MPEG-2\\PSStream";

inline uint32_t BE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
} // namespace

} // namespace FrameSift
} // namespace Tarvo
