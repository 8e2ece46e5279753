// Streams of other vendors' formats for the tests, written field by field from the
// formats' byte tables around real H.264/H.265 access units and G.711/AAC audio made by
// ffmpeg, independently of the analyzers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "StdStreamSupport.h"
#include "TestSupport.h"

namespace fstest {

using Bytes = std::vector<uint8_t>;

struct VendorMedia {
    std::vector<Bytes> h264;       // access units, each with its delimiter
    std::vector<Bytes> h265;
    std::vector<bool> h264Key;     // IDR access units
    std::vector<Bytes> alaw;       // 160-byte G.711 A-law frames
    std::vector<Bytes> aac;        // ADTS frames
    int width = 0, height = 0;     // of the H.264 stream, as ffprobe reports it
    bool ok = false;
};
// Made once per test run.
const VendorMedia& Media();

// Little-endian and big-endian writers.
void PutLE16(Bytes& b, uint32_t v);
void PutLE32(Bytes& b, uint32_t v);
void PutBE16(Bytes& b, uint32_t v);
void PutBE32(Bytes& b, uint32_t v);
void SetLE16(Bytes& b, size_t at, uint32_t v);
void SetLE32(Bytes& b, size_t at, uint32_t v);
void Append(Bytes& b, const Bytes& more);
void AppendText(Bytes& b, const char* text);
Bytes Zeros(size_t n);
// The NAL units of an access unit whose type (H.264) is one of `types`, each with a
// 4-byte start code.
Bytes KeepNals(const Bytes& au, std::initializer_list<int> types);
// NAL units of an Annex B access unit (without start codes).
std::vector<Bytes> Nals(const Bytes& au);

// The packed date-time word (bits 0-5 second ... 26-31 year - 2000).
uint32_t PackedTime(int year, int month, int day, int hour, int minute, int second);

// HIK media header of the "IMKH" form.
Bytes HikMediaIMKH(uint16_t system, uint16_t videoCodec, uint16_t audioCodec, uint8_t channels, uint8_t bits,
                   uint32_t rate, uint32_t bitRate);
// HIK media header of the "4HKH" form.
Bytes HikMedia4HKH(uint16_t videoSystem, uint16_t audioCodec, uint16_t channels, uint16_t bits, uint32_t rate);
Bytes HikGroup(uint32_t seq, uint32_t cls, uint32_t blocks, uint32_t size, uint32_t kind, uint32_t rate,
               uint32_t dateTime);
Bytes HikBlock(uint16_t type, uint32_t flags, const Bytes& payload);

// Runs a new analyzer of `type` over `bytes` in pieces of `piece` bytes, then flushes.
std::vector<Delivered> RunVendor(int type, const Bytes& bytes, size_t piece, bool flush = true);
// Checks that the stream yields the same frames (kind, sizes, bytes, key fields) at
// every cut as in one piece.
void ExpectCutInvariant(int type, const Bytes& bytes, bool flush = true);
// With FRAMESIFT_VENDOR_SEEDS set, writes `bytes` (at most 16 KB) behind a control byte
// naming the family member as a fuzz seed <dir>/<family>/<name>.
void DumpSeed(const char* family, const char* name, int member, const Bytes& bytes);
// Judges `bytes` as the stream engine's judge does.
int JudgeType(const Bytes& bytes);

} // namespace fstest
