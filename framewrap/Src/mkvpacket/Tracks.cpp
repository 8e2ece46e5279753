/*
 * Serialises one track description as a TrackEntry in the caller's buffer. SetTrackInfo keeps only
 * a pointer, so the description must still exist when WriteContent runs. WriteContent records its
 * byte count, which AddWritten then adds to the content size.
 */
#include "mkvpacket/Tracks.h"

#include <cstring>

#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// Everything of a TrackEntry after its ID and size.
uint32_t putEntryBody(uint8_t* d, const MkvTrackInfo& t) {
    uint32_t n = 0;
    n += CBasicatom::PutUint(d + n, 0xD7, t.number, 1);
    n += CBasicatom::PutUint(d + n, 0x73C5, t.number, 1);
    if (!t.video) n += CBasicatom::PutUint(d + n, 0x9C, 0, 1);
    n += CBasicatom::PutUint(d + n, 0x83, t.video ? 1 : 2, 1);
    n += CBasicatom::PutBytes(d + n, 0x86, t.codecId, t.codecIdLength);
    // Nanoseconds per frame: 25 fps gives 40000000, and an unknown rate of 0 gives 0 instead of
    // dividing by zero.
    if (t.video) n += CBasicatom::PutUint(d + n, 0x23E383, t.frameRate ? 1000000000u / t.frameRate : 0, 4);
    n += CBasicatom::PutBytes(d + n, 0x22B59C, "und", 3);
    if (t.video || t.codecPrivateLength)
        n += CBasicatom::PutBytes(d + n, 0x63A2, t.codecPrivate, t.codecPrivateLength);
    if (t.video) {
        d[n++] = 0xE0;
        // Size 8: width and height take 4 bytes each.
        d[n++] = 0x88;
        n += CBasicatom::PutUint(d + n, 0xB0, t.width, 2);
        n += CBasicatom::PutUint(d + n, 0xBA, t.height, 2);
    } else {
        d[n++] = 0xE1;
        // Size 17: 10 + 3 + 4 bytes.
        d[n++] = 0x91;
        uint64_t bits;
        std::memcpy(&bits, &t.samplingFrequency, sizeof bits);
        n += CBasicatom::PutUint(d + n, 0xB5, bits, 8);
        n += CBasicatom::PutUint(d + n, 0x9F, t.channels, 1);
        n += CBasicatom::PutUint(d + n, 0x6264, t.bitDepth, 1);
    }
    return n;
}
}  // namespace

uint32_t CTracks::WriteContent(uint8_t* d) {
    m_lastWritten = 0;
    if (!m_info) return 0;
    d[0] = 0xAE;
    // The body goes first, past 1 ID byte and 8 size bytes, because its length is known only
    // afterwards.
    uint32_t body = putEntryBody(d + 9, *m_info);
    PutSize8(d + 1, body);
    m_lastWritten = 9 + body;
    return m_lastWritten;
}

}  // namespace FrameWrap
}  // namespace Tarvo
