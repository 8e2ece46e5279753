#define FW_SOURCE_NAME "Src/rtppacket/RTPPacketJPEG"
#include "rtppacket/RTPPacketJPEG.h"

#include <cstring>

#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
uint32_t be16At(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

// Markers without a length field: SOI, EOI, TEM and the restart markers.
bool standalone(uint8_t m) { return m == 0xD8 || m == 0xD9 || m == 0x01 || (m >= 0xD0 && m <= 0xD7); }
}  // namespace

int CRTPPacketJPEG::parse_SOF0(const uint8_t* p, uint32_t avail, JpegScanInfo* out) {
    uint32_t len = avail >= 4 ? be16At(p + 2) : 0;
    if (avail < 4 || len <= 8 || len + 2 > avail) {
        FW_LOG(3, "SOF0 is not enough to parse, actual:%d, len_field:%d\n", static_cast<int>(avail),
               static_cast<int>(len));
        return -1;
    }
    uint32_t height = be16At(p + 5), width = be16At(p + 7);
    // The payload header holds the size in 8-pixel units in one byte each.
    if (width > 2040 || height > 2040) {
        FW_LOG(2, "Picture of %ux%u is too large for an RTP/JPEG header.\n", width, height);
        return -1;
    }
    out->main.height = static_cast<uint8_t>(height >> 3);
    out->main.width = static_cast<uint8_t>(width >> 3);
    // Type 0 is 4:2:2 and type 1 is 4:2:0 (luma sampled 2x1 or 2x2, chroma 1x1).
    uint32_t components = p[9];
    if (components == 3 && len >= 8 + 3 * 3) {
        uint8_t y = p[11], cb = p[14], cr = p[17];
        if (cb == 0x11 && cr == 0x11 && y == 0x21) out->sampling = 0;
        else if (cb == 0x11 && cr == 0x11 && y == 0x22) out->sampling = 1;
    }
    if (out->sampling < 0) {
        FW_LOG(2, "JPEG sampling cannot be sent as RTP/JPEG type 0 or 1.\n");
        return -1;
    }
    return static_cast<int>(len + 2);
}

int CRTPPacketJPEG::parse_DQT(const uint8_t* p, uint32_t avail, JpegScanInfo* out) {
    uint32_t len = avail >= 4 ? be16At(p + 2) : 0;
    if (avail < 4 || len < 2 || len + 2 > avail) {
        FW_LOG(3, "DQT is not enough to parse, actual:%d, len_field:%d\n", static_cast<int>(avail),
               static_cast<int>(len));
        return -1;
    }
    uint32_t pos = 4, end = len + 2;
    JPEG_QTableHeader& q = out->qtables;
    while (pos < end) {
        if (q.count >= 4) {
            FW_LOG(2, "Too much Quantization data in DQT(should not above 4 tables)!\n");
            return -1;
        }
        bool wide = (p[pos] >> 4) & 1;
        uint16_t size = wide ? 128 : 64;
        if (pos + 1 + size > end) {
            FW_LOG(2, "No enough data for %d Quantization Table in input buffer.\n", q.count);
            return -1;
        }
        if (wide) q.precision = static_cast<uint8_t>(q.precision | (1u << q.count));
        q.table[q.count] = p + pos + 1;
        q.size[q.count] = size;
        q.length = static_cast<uint16_t>(q.length + size);
        ++q.count;
        pos += 1 + size;
    }
    return static_cast<int>(end);
}

int CRTPPacketJPEG::parse_DRI(const uint8_t* p, uint32_t avail, JpegScanInfo* out) {
    uint32_t len = avail >= 4 ? be16At(p + 2) : 0;
    if (avail < 6 || len != 4) {
        FW_LOG(3, "DRI is not enough to parse(or wrong length field), actual:%d, len_field:%d\n",
               static_cast<int>(avail), static_cast<int>(len));
        return -1;
    }
    out->restart.interval = static_cast<uint16_t>(be16At(p + 4));
    out->restart.f = 1;
    out->restart.l = 1;
    out->restart.count = 0x3FFF;
    out->has_restart = true;
    return 6;
}

int CRTPPacketJPEG::parse_SOS(const uint8_t* p, uint32_t avail) {
    uint32_t len = avail >= 4 ? be16At(p + 2) : 0;
    if (avail < 4 || len < 2 || len + 2 > avail) {
        FW_LOG(3, "SOS is not enough to parse, actual:%d, len_field:%d\n", static_cast<int>(avail),
               static_cast<int>(len));
        return -1;
    }
    return static_cast<int>(len + 2);
}

int CRTPPacketJPEG::parse(const uint8_t* data, uint32_t length, JpegScanInfo* out) {
    *out = JpegScanInfo{};
    uint32_t i = 0;
    while (i + 1 < length) {
        if (data[i] != 0xFF) {
            ++i;
            continue;
        }
        uint8_t m = data[i + 1];
        const uint8_t* p = data + i;
        uint32_t avail = length - i;
        int used;
        switch (m) {
        case 0xC0: used = parse_SOF0(p, avail, out); break;
        case 0xDB: used = parse_DQT(p, avail, out); break;
        case 0xDD: used = parse_DRI(p, avail, out); break;
        case 0xDA:
            used = parse_SOS(p, avail);
            if (used < 0) return -1;
            out->scan_offset = i + static_cast<uint32_t>(used);
            if (out->sampling < 0) {
                FW_LOG(2, "JPEG frame has no baseline frame header.\n");
                return -1;
            }
            out->main.type = static_cast<uint8_t>(out->sampling + (out->has_restart ? 64 : 0));
            out->main.q = out->qtables.count ? 128 : 0;
            return 0;
        default:
            // Other segments (application data, Huffman tables, comments) are stepped over
            // whole, so that bytes inside them are never taken for markers.
            if (m == 0xFF || m == 0x00 || standalone(m) || avail < 4) used = m == 0xFF ? 1 : 2;
            else used = static_cast<int>(be16At(p + 2)) + 2;
            break;
        }
        if (used < 0) return -1;
        i += static_cast<uint32_t>(used);
    }
    FW_LOG(2, "Cannot find Start of Scan(SOS).\n");
    return -1;
}

int CRTPPacketJPEG::packet_JPEG_MAIN_HEADER(uint8_t* d, int room, const JPEG_MAIN_HEADER& h) {
    if (room < 8) {
        FW_LOG(2, "buf is not enough to hold JPEG_MAIN_HEADER. actual:%d, need:8.\n", room);
        return -1;
    }
    d[0] = h.type_specific;
    put_be24(d + 1, h.fragment_offset);
    d[4] = h.type;
    d[5] = h.q;
    d[6] = h.width;
    d[7] = h.height;
    return 8;
}

int CRTPPacketJPEG::packet_JPEG_RESTART_HEADER(uint8_t* d, int room, const JPEG_RESTART_HEADER& h) {
    if (room < 4) {
        FW_LOG(2, "buf is not enough to hold JPEG_RESTART_HEADER. actual:%d, need:4.\n", room);
        return -1;
    }
    put_be16(d, h.interval);
    put_be16(d + 2, (uint32_t(h.f & 1) << 15) | (uint32_t(h.l & 1) << 14) | (h.count & 0x3FFF));
    return 4;
}

int CRTPPacketJPEG::packet_JPEG_QTableHeader(uint8_t* d, int room, const JPEG_QTableHeader& h) {
    int need = 4 + h.length;
    if (room < need) {
        FW_LOG(2, "buf is not enough to hold JPEG_RESTART_HEADER. actual:%d, need:%d.\n", room, need);
        return -1;
    }
    uint32_t sum = 0;
    for (int i = 0; i < h.count; ++i) sum += h.size[i];
    if (sum != h.length) {
        FW_LOG(2, "Length of All QTable is not equal to value in length field(JPEG_QTableHeader.length).\n");
        return -1;
    }
    d[0] = h.mbz;
    d[1] = h.precision;
    put_be16(d + 2, h.length);
    int pos = 4;
    for (int i = 0; i < h.count; ++i) {
        std::memcpy(d + pos, h.table[i], h.size[i]);
        pos += h.size[i];
    }
    return pos;
}

}  // namespace FrameWrap
}  // namespace Tarvo
