#include "StreamAnalzyer/PictureClock.h"

#include "ESParse/BitReader.h"
#include "ESParse/MPEG4ESParser.h"
#include "Tools/FSTools.h"
#include "Tools/StartCode.h"

namespace Tarvo {
namespace FrameSift {

bool CH264PictureOrder::Picture(const uint8_t* b, int n, int64_t* orderOut)
{
    // The first bytes of each NAL unit without its emulation-prevention bytes, read up to
    // the unit's end (the next 00 00 00 or 00 00 01) or until `rbsp` is full: the few
    // header fields read here lie in them, so the rest of the unit is not looked at.
    uint8_t rbsp[64];
    for (int i = FindStartCode(b, 0, n - 1); i >= 0; i = FindStartCode(b, i + 4, n - 1)) {
        const int type = b[i + 3] & 0x1F;
        const int ref = (b[i + 3] >> 5) & 3;
        int len = 0;
        for (int e = i + 4, k = 0; e < n && len < static_cast<int>(sizeof rbsp); ++e, ++k) {
            if (e + 2 < n && b[e] == 0 && b[e + 1] == 0 && b[e + 2] <= 1) break;
            if (k >= 2 && b[e] == 3 && b[e - 1] == 0 && b[e - 2] == 0) continue;
            rbsp[len++] = b[e];
        }
        CBitReader br;
        br.Init(rbsp, static_cast<uint32_t>(len));
        if (type == 7) {
            const uint32_t profile = br.ReadBits(8);
            br.SkipBits(16);
            br.ReadUE();
            separatePlanes = false;
            if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
                profile == 83 || profile == 86 || profile == 118 || profile == 128 || profile == 138 ||
                profile == 144) {
                const uint32_t chroma = br.ReadUE();
                if (chroma == 3) separatePlanes = br.ReadBit() != 0;
                br.ReadUE();
                br.ReadUE();
                br.SkipBits(1);
                if (br.ReadBit()) return false;  // scaling lists: not read here
            }
            const uint32_t frameNum = br.ReadUE();
            const uint32_t orderType = br.ReadUE();
            if (frameNum > 12 || orderType > 2) {
                spsSeen = false;
                return false;
            }
            log2MaxFrameNum = static_cast<int>(frameNum) + 4;
            pocType = static_cast<int>(orderType);
            if (orderType == 0) {
                const uint32_t lsb = br.ReadUE();
                if (lsb > 12) {
                    spsSeen = false;
                    return false;
                }
                log2MaxPocLsb = static_cast<int>(lsb) + 4;
                frameMbsOnly = true;
                spsSeen = true;
            } else {
                spsSeen = orderType == 2;
            }
            if (spsSeen) {
                // frame_mbs_only_flag follows the reference frame count and the size.
                br.ReadUE();
                br.SkipBits(1);
                br.ReadUE();
                br.ReadUE();
                frameMbsOnly = br.ReadBit() != 0;
            }
        } else if ((type == 1 || type == 5) && spsSeen) {
            br.ReadUE();  // first_mb_in_slice
            br.ReadUE();  // slice_type
            br.ReadUE();  // pic_parameter_set_id
            if (separatePlanes) br.SkipBits(2);
            br.SkipBits(log2MaxFrameNum);
            if (!frameMbsOnly && br.ReadBit()) return false;  // a field: not ordered here
            if (type == 5) br.ReadUE();  // idr_pic_id
            int64_t order = 0;
            if (type == 5) {
                // A new period follows every picture before it.
                base = maxOrder + 2;
                prevMsb = prevLsb = 0;
                counter = 0;
            }
            if (pocType == 0) {
                const int64_t lsb = br.ReadBits(log2MaxPocLsb);
                const int64_t max = int64_t(1) << log2MaxPocLsb;
                int64_t msb = prevMsb;
                if (lsb < prevLsb && prevLsb - lsb >= max / 2) msb = prevMsb + max;
                else if (lsb > prevLsb && lsb - prevLsb > max / 2) msb = prevMsb - max;
                if (ref != 0) {
                    prevMsb = msb;
                    prevLsb = lsb;
                }
                order = base + msb + lsb;
            } else {
                // Order type 2: pictures are shown in decoding order.
                order = base + 2 * counter++;
            }
            if (order > maxOrder) maxOrder = order;
            *orderOut = order;
            return true;
        }
    }
    return false;
}

bool CMPEG4VopClock::Picture(const uint8_t* b, int n, int64_t* ticks)
{
    for (int i = 0; i + 4 < n; ++i) {
        if (!(b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)) continue;
        const uint8_t code = b[i + 3];
        CBitReader br;
        br.Init(b + i + 4, static_cast<uint32_t>(n - i - 4));
        const uint64_t bits = static_cast<uint64_t>(n - i - 4) * 8;
        if (code >= 0x20 && code <= 0x2F) {
            CMPEG4ESParser layer;
            FS_FRAME_RECORD r = {};
            layer.ParseFrameInfo(b + i, n - i, &r);
            resolution = layer.TimeResolution();
            timeBase = lastTimeBase = 0;
        } else if (code == 0xB3) {
            // A group of VOPs restarts the seconds count from its time code.
            const int64_t hours = br.ReadBits(5);
            const int64_t minutes = br.ReadBits(6);
            br.SkipBits(1);
            timeBase = (hours * 60 + minutes) * 60 + br.ReadBits(6);
        } else if (code == 0xB6) {
            if (resolution == 0) return false;
            const uint32_t type = br.ReadBits(2);
            int64_t seconds = 0;
            while (br.GetBitPos() < bits && br.ReadBit()) {
                if (++seconds > 3600) return false;  // damaged
            }
            if (!br.ReadBit()) return false;  // marker
            int width = BitLength(resolution - 1);
            if (width < 1) width = 1;
            const uint32_t increment = br.ReadBits(width);
            if (br.GetBitPos() > bits || increment >= resolution) return false;
            // A B-VOP counts from the I or P VOP before the last one, as it is shown before that one.
            if (type == 2) {
                seconds += lastTimeBase;
            } else {
                lastTimeBase = timeBase;
                timeBase += seconds;
                seconds = timeBase;
            }
            *ticks = seconds * 90000 + static_cast<int64_t>(increment) * 90000 / resolution;
            return true;
        }
        i += 3;
    }
    return false;
}

void CRawPictureTimer::Time(FS_FRAME_RECORD* r, int rate)
{
    if (!r || !r->framebody || r->framebodylen <= 0 || (m_encodeType != 4 && m_encodeType != 1)) return;
    if (rate <= 0 || rate > 1000) rate = 25;
    // Pyramids of B pictures put an H.264 picture up to two frames late; an MPEG-4 anchor is shown one late.
    const int64_t delay = m_encodeType == 4 ? 2 : 1;
    const int64_t dts = m_pictures * 1000 / rate;
    int64_t pts = dts + delay * 1000 / rate;
    int64_t at = 0;
    const bool ordered = m_encodeType == 4 ? m_order.Picture(r->framebody, r->framebodylen, &at)
                                           : m_clock.Picture(r->framebody, r->framebodylen, &at);
    if (ordered) {
        if (!m_anchored) {
            m_anchored = true;
            m_anchor = at;
            m_anchorMs = pts;
        }
        // H.264 counts two per frame; VOP times are 90 kHz ticks.
        const int64_t span = at - m_anchor;
        if (span > -(int64_t(1) << 40) && span < (int64_t(1) << 40))
            pts = m_anchorMs + (m_encodeType == 4 ? span * 500 / rate : span / 90);
    }
    ++m_pictures;
    r->timestamp = static_cast<int32_t>(pts);
    r->dts = static_cast<int32_t>(dts);
    r->dtsvalid = 1;
}

} // namespace FrameSift
} // namespace Tarvo
