// Helpers shared by the analyzers and file parsers: times, byte orders, bits, audio
// durations and the loader of companion libraries.
#pragma once

#include <cstdint>

#include "Tools/FSFrameInfo.h"

namespace Tarvo {
namespace FrameSift {

struct FSDateTime {
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The packed date and time of KLAV headers (bits 0-5 second ... 26-31 year - 2000).
FSDateTime UnpackDateTime(uint32_t packed);
uint32_t PackDateTime(const FSDateTime& t);
// Calendar fields as local time -> seconds since 1970.
int64_t DateTimeToTime(const FSDateTime& t);
// Seconds since 1970 -> local-time fields (all zero when not convertible).
FSDateTime TimeToDateTime(int64_t t);
// Seconds since 1904 (values below 2,082,844,800 are taken as seconds since 1970).
FSDateTime Mp4TimeToDateTime(uint64_t t);

uint16_t SwapBytes16(uint16_t v);
uint32_t SwapBytes32(uint32_t v);
// Two big-endian 32-bit words (high first) -> one 64-bit value.
uint64_t SwapBytes64(uint32_t highWordBE, uint32_t lowWordBE);
// Bits first .. last-1 of a 16-bit big-endian field, counted from the most significant bit.
uint32_t GetBitField16(uint16_t v, int first, int last);
int BitLength(uint32_t v);
int RoundToInt(double x);
double FixedToDouble(int32_t v);
void StrToUpper(char* buffer, int n);

int WaveFormatToEncodeType(int tag);
// Milliseconds covered by an audio record's payload; 0 when unknown.
double GetAudioFrameDuration(const FS_FRAME_RECORD* record);

// Companion libraries are looked up only in this library's own folder.
void SetModuleHandle(void* anyAddressInModule);
void* LoadFromOwnFolder(const char* name);
void FreeCompanion(void* module);
void* GetEntry(void* module, const char* name);

} // namespace FrameSift
} // namespace Tarvo
