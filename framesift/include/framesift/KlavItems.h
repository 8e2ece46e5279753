// The KLAV frame's extension items, shared by the parser's readers (the KLAV and ZLAV
// analyzers) and the packager's KLAV writer: each item begins with its tag; a tag below
// 0xB0 has a fixed length (0x99 and 0x9C carry more behind their first 8 bytes), a tag from
// 0xB0 on gives its length in its second byte. Multi-byte fields are little-endian.
//
// Constants only: no code beyond a table, no dependency beyond <cstdint>, so that both
// libraries include it.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace KlavItems {

enum : uint8_t {
    kPicture = 0x80,         // scan kind, width / 8, height / 8
    kVideoCodec = 0x81,      // codec, frame rate
    kPictureSize = 0x82,     // scan kind, width, height (16-bit)
    kAudio = 0x83,           // channels, codec, sampling-rate index
    kCustomChange = 0x85,
    kCheck = 0x88,           // payload check value and kind
    kEncryptWhole = 0x89,
    kFrameRate = 0x8A,       // codec, rate numerator and denominator (16-bit)
    kRotation = 0x8B,
    kAudioEx = 0x8C,         // channels, codec, sampling-rate index, bit-rate code
    kFisheye = 0x91,
    kCompany = 0x92,         // company type, stream header length (16-bit)
    kDefog = 0x93,
    kSvc = 0x94,             // all levels, level order
    kEncryptRange = 0x95,    // kind, offset (16-bit), length (32-bit)
    kAudioChannels = 0x96,   // total channels, this channel
    kBlocks = 0x99,          // n x m slices, picture size, then 16 bytes per block
    kFisheyeCircle = 0x9A,
    kRatio = 0x9B,
    kSignature = 0x9C,       // sample length (24-bit), data length (16-bit), algorithms, data
    kMillisecond = 0xA0,
    kPictureFlag = 0xA1,
    kTagged = 0xB0,          // the first tag that gives its own length
    kOsdReserve = 0xB1,
    kRefDistance = 0xB2,
    kKeyCheck = 0xB3,        // key check value around two frame-length bytes
};

// The length of an item whose tag is below kTagged (for kBlocks and kSignature the first
// 8 bytes, before what they carry behind).
constexpr int FixedLength(uint8_t tag)
{
    switch (tag) {
    case kPictureSize: case kCheck: case kFrameRate: case kAudioEx: case kFisheye: case kCompany: case kDefog:
    case kEncryptRange: case kBlocks: case kFisheyeCircle: case kRatio: case kSignature:
        return 8;
    default:
        return 4;
    }
}

} // namespace KlavItems
} // namespace Tarvo
