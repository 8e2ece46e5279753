// Values shared by the program-stream readers of framesift and the program-stream writers of
// framewrap: stream ids, program-stream-map stream types, the maker's 20-byte "KLES"
// elementary-stream descriptor and the HIK descriptors (tags 0x40 to 0x44).
//
// Constants only: no code, no dependency beyond <cstdint>, so that both libraries include it.
//
// "KLES" descriptor (20 bytes; 16- and 32-bit fields big-endian except the date-time word):
//   bytes  video                               audio
//   0-3    "KLES"                              "KLES"
//   4-5    version (1)                         version (1)
//   6-7    codec code                          encode type (parser numbering)
//   8-11   8-9 width + B, 10-11 height + B     sampling rate + B (32-bit)
//   12-13  frame-rate numerator                bits per sample + B
//   14-15  frame-rate denominator              channels + B
//   16-19  packed date-time, little-endian     packed date-time, little-endian
// B is kBias: writers add it to the biased fields, readers subtract it.
//
// Packed date-time word: bits 0-5 second, 6-11 minute, 12-16 hour, 17-21 day, 22-25 month,
// 26-31 year - 2000.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace KLES {

// ---- program stream start codes (the 32-bit word 00 00 01 xx) and stream ids ----
constexpr uint32_t kPackStartCode = 0x000001BA;
constexpr uint32_t kSystemHeaderStartCode = 0x000001BB;
constexpr uint32_t kProgramStreamMapStartCode = 0x000001BC;
constexpr uint32_t kProgramEndCode = 0x000001B9;

constexpr uint8_t kStreamIdPack = 0xBA;
constexpr uint8_t kStreamIdSystemHeader = 0xBB;
constexpr uint8_t kStreamIdProgramStreamMap = 0xBC;
constexpr uint8_t kStreamIdPrivate1 = 0xBD;
constexpr uint8_t kStreamIdPadding = 0xBE;
constexpr uint8_t kStreamIdPrivate2 = 0xBF;
constexpr uint8_t kStreamIdAudioFirst = 0xC0;  // audio streams 0xC0..0xDF
constexpr uint8_t kStreamIdAudioLast = 0xDF;
constexpr uint8_t kStreamIdVideoFirst = 0xE0;  // video streams 0xE0..0xEF
constexpr uint8_t kStreamIdVideoLast = 0xEF;
constexpr uint8_t kStreamIdVideo = 0xE0;       // the one video stream the writers use
constexpr uint8_t kStreamIdAudio = 0xC0;       // the one audio stream the writers use

// ---- pack header and system header as the writers lay them out ----
constexpr int kPackHeaderSize = 14;            // without stuffing; (byte 13 & 7) stuffing bytes follow
constexpr int kPackHeaderStuffedSize = 16;
constexpr uint32_t kProgramMuxRate = 6150;     // x 50 = 307,500 bytes per second
constexpr uint32_t kMuxBytesPerSecond = 307500;
constexpr int kSystemHeaderSize = 18;
constexpr uint8_t kSystemHeader[kSystemHeaderSize] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0xA1, 0x9A, 0xC9,
                                                      0x04, 0x21, 0xFF, 0xE0, 0xE0, 0xE6, 0xC0, 0xC0, 0x20};
constexpr int kProgramStreamMapMaxSize = 64;   // both entries with a KLES descriptor each

// ---- program-stream-map stream_type values ----
constexpr uint8_t kStreamTypeMPEG2Video = 0x02;
constexpr uint8_t kStreamTypeMPEG1Audio = 0x03;
constexpr uint8_t kStreamTypeMPEG2Audio = 0x04;
constexpr uint8_t kStreamTypeAAC = 0x0F;
constexpr uint8_t kStreamTypeMPEG4Video = 0x10;
constexpr uint8_t kStreamTypeH264 = 0x1B;
constexpr uint8_t kStreamTypeH265 = 0x24;
constexpr uint8_t kStreamTypeSVAC = 0x80;
constexpr uint8_t kStreamTypeG711A = 0x90;
constexpr uint8_t kStreamTypeG711U = 0x91;
constexpr uint8_t kStreamTypeG726 = 0x92;
constexpr uint8_t kStreamTypeG7221 = 0x93;
constexpr uint8_t kStreamTypeG722 = 0x96;
constexpr uint8_t kStreamTypeG723 = 0x99;
constexpr uint8_t kStreamTypeG729 = 0x9C;
constexpr uint8_t kStreamTypeHIKVideo = 0xB0;  // encode type 129
constexpr uint8_t kStreamTypeMJPEG = 0xB1;     // encode type 3

// ---- the "KLES" descriptor ----
constexpr uint32_t kMark = 0x4B4C4553;          // "KLES" read as a big-endian word
constexpr uint8_t kMarkBytes[4] = {'K', 'L', 'E', 'S'};
constexpr int kDescriptorLength = 20;           // elementary_stream_info_length of a map entry
constexpr uint16_t kBias = 0x1234;              // descriptor bias B (the PS muxer adds the same)
constexpr uint16_t kVersion = 1;

// Byte offsets within the descriptor.
constexpr int kOffMark = 0;
constexpr int kOffVersion = 4;                  // 16-bit
constexpr int kOffCodec = 6;                    // 16-bit: video codec code / audio encode type
constexpr int kOffWidth = 8;                    // video, 16-bit, + B
constexpr int kOffHeight = 10;                  // video, 16-bit, + B
constexpr int kOffRateNum = 12;                 // video, 16-bit
constexpr int kOffRateDen = 14;                 // video, 16-bit
constexpr int kOffSampleRate = 8;               // audio, 32-bit, + B
constexpr int kOffBitsPerSample = 12;           // audio, 16-bit, + B
constexpr int kOffChannels = 14;                // audio, 16-bit, + B
constexpr int kOffDateTime = 16;                // 32-bit little-endian packed date-time

// Video codec codes of the descriptor (the writer's choice per encode type; readers map back).
constexpr uint16_t kCodecMPEG4 = 1;             // encode type 1
constexpr uint16_t kCodecHIK = 2;               // encode types 2 and 129
constexpr uint16_t kCodecMJPEG = 5;             // encode type 3
constexpr uint16_t kCodecH264 = 8;              // encode types 4 and 8
constexpr uint16_t kCodecMPEG2 = 9;             // encode type 9
constexpr uint16_t kCodecSVAC = 11;             // encode type 11
constexpr uint16_t kCodecH265 = 12;             // encode type 12

// Frame-rate fraction the writer uses: numerator = rate x 10, denominator 10.
constexpr uint16_t kRateDenominator = 10;

// Packed date-time word.
constexpr int kDateSecondShift = 0;
constexpr int kDateMinuteShift = 6;
constexpr int kDateHourShift = 12;
constexpr int kDateDayShift = 17;
constexpr int kDateMonthShift = 22;
constexpr int kDateYearShift = 26;
constexpr uint32_t kDateSixBits = 0x3F;
constexpr uint32_t kDateFiveBits = 0x1F;
constexpr uint32_t kDateFourBits = 0x0F;
constexpr int kDateYearBase = 2000;

// ---- HIK descriptors: tag, length, then length bytes (total = length + 2) ----
constexpr uint8_t kHIKTagStream = 0x40;
constexpr uint8_t kHIKTagDevice = 0x41;
constexpr uint8_t kHIKTagVideo = 0x42;
constexpr uint8_t kHIKTagAudio = 0x43;
constexpr uint8_t kHIKTagVideoClip = 0x44;

constexpr int kHIKStreamMinTotal = 12;
constexpr int kHIKDeviceMinTotal = 20;
constexpr int kHIKVideoMinTotal = 16;
constexpr int kHIKAudioMinTotal = 11;
constexpr int kHIKVideoClipMinTotal = 10;

constexpr uint8_t kHIKCompanyMark[2] = {'H', 'K'};  // bytes 2-3 of the stream and device descriptors
constexpr int kHIKDeviceInfoOffset = 4;             // device descriptor: 16 bytes copied from here
constexpr int kHIKDeviceInfoLength = 16;
constexpr int kHIKStreamYearBase = 2000;
constexpr uint32_t kHIKMillisecondMask = 0x3FF;     // full 10-bit millisecond of the stream descriptor

} // namespace KLES
} // namespace Tarvo
