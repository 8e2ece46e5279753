// Stateless helpers for the PES packets of program and transport streams
// (ISO/IEC 13818-1 PES syntax).
#pragma once

#include <cstdint>

#include "framesift/FSFrameInfo.h"

namespace Tarvo {
namespace FrameSift {

// Payload of one PES packet as GetPayloadWithParse finds it.
struct FS_PES_PAYLOAD_INFO {
    const uint8_t* data = nullptr;
    int32_t length = 0;
    uint8_t marker = 0;    // bit 7 present; bit 1 continues a frame; bit 0 more PES of the frame follow
    uint8_t priority = 0;  // PES_priority
    uint8_t spare = 0;
    uint8_t damaged = 0;   // the packet was cut or its header ran past it
};

class CPESParser {
public:
    // The 33-bit PTS of a PES header (bit 32 in the high word).
    static bool GetPTS(const uint8_t* data, int length, uint64_t* pts);
    // Locates the payload of the PES at `data`; returns the bytes consumed.
    static int GetPayloadWithParse(const uint8_t* data, int length, FS_PES_PAYLOAD_INFO* out);
    // Payload of a PES that fills exactly `length` bytes.
    static bool GetPayloadForOnePES(const uint8_t* data, int length, const uint8_t** payload, int* payloadLength);
    // 6 + PES_packet_length when the packet fits in `length`, else 4.
    static int GetPESLength(const uint8_t* data, int length);
    static bool IsAudioStreamId(uint32_t code) { return code >= 0x1C0 && code <= 0x1DF; }
    static bool IsVideoStreamId(uint32_t code) { return code >= 0x1E0 && code <= 0x1EF; }
    static bool IsPESStartCode(uint32_t code) { return code >= 0x1BC && code <= 0x1FF; }
    static bool IsPrivateStream1(uint32_t code) { return code == 0x1BD; }
    // Whether the PTS (and DTS) fields of an MPEG-2 PES header are intact: the prefix
    // nibbles match PTS_DTS_flags and every marker bit is set. False without a PTS.
    static bool HasIntactPTS(const uint8_t* data, int length);
    // First byte of the next PES start code whose fourth byte lies at or behind `from`; `length` when none.
    static int FindNextStartCode(const uint8_t* data, int length, int from);
    // The same for the PES of an MPEG-1 system stream (stuffing, buffer size, PTS/DTS
    // fields in place of the extension); `hasPts`/`pts` report its PTS.
    static int GetMpeg1Payload(const uint8_t* data, int length, FS_PES_PAYLOAD_INFO* out, bool* hasPts,
                               uint64_t* pts);
};

// Sample rate, channels and bit rate from an MPEG audio frame header of `data`: the first
// whose frame ends exactly at the end of the data or is followed by a header of the same
// kind; or a header at the very start whose frame runs past the end, when it agrees with
// `known` (the stream's last header; null or a rate of 0 for none). False, and the record
// untouched, when there is none.
bool ReadMPEGAudioHeader(const uint8_t* data, int length, FS_FRAME_RECORD* record,
                         const FS_FRAME_RECORD* known = nullptr);

} // namespace FrameSift
} // namespace Tarvo
