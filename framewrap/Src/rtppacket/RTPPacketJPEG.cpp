// Turns the headers of a JPEG picture into the header fields of RTP/JPEG and writes those fields
// as bytes. parse walks the marker segments up to the start of scan, handing each known one to its
// own parser, and collects size, sampling, restart interval and quantization tables in a
// JpegScanInfo. The three packet_ methods then serialise the parts of that record into a caller's
// buffer. The quantization tables are kept as pointers into the picture, so its data must stay in
// place until they are written. Pictures that a receiver could not rebuild from these fields are
// refused.
#define FW_SOURCE_NAME "Src/rtppacket/RTPPacketJPEG"
#include "rtppacket/RTPPacketJPEG.h"

#include <cstring>

#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// Reads a big-endian value, so 0x04 0x38 gives 1080. The caller must have checked that both bytes
// are there.
uint32_t be16At(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

// The standard Huffman tables (the JPEG standard's typical tables): code counts for the
// lengths 1 to 16, then the symbols. RTP/JPEG receivers decode every picture with them.
const uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// In each of these tables the 16 counts add up to the number of symbols: 12 for DC and 162 for AC.
// Luma and chroma DC share one symbol list and differ in their counts alone.
const uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
const uint8_t kAcLumaSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
    0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
const uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1,
    0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A,
    0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
    0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

// True when the table (class: 0 DC, 1 AC; number 0 or 1) is the standard one.
bool isStandardTable(int tableClass, int number, const uint8_t* bits, const uint8_t* symbols, uint32_t count) {
    // Numbers above 1 must go first, since the choices below would treat them as chroma.
    if (number > 1) return false;
    const uint8_t* wantBits = tableClass == 0 ? (number == 0 ? kDcLumaBits : kDcChromaBits)
                                              : (number == 0 ? kAcLumaBits : kAcChromaBits);
    const uint8_t* wantSymbols = tableClass == 0 ? kDcSymbols : number == 0 ? kAcLumaSymbols : kAcChromaSymbols;
    uint32_t wantCount = tableClass == 0 ? 12 : 162;
    // The count is compared first, which keeps the symbol comparison from reading past the 12 or
    // 162 constant bytes.
    return count == wantCount && std::memcmp(bits, wantBits, 16) == 0 && std::memcmp(symbols, wantSymbols, count) == 0;
}

// Markers without a length field: SOI, EOI, TEM and the restart markers.
bool standalone(uint8_t m) { return m == 0xD8 || m == 0xD9 || m == 0x01 || (m >= 0xD0 && m <= 0xD7); }
}  // namespace

// As in the other segment parsers, p points at the 0xFF of the marker and avail is what remains of
// the picture. The length field counts itself but not the marker, so a segment takes len + 2
// bytes; that is the result, or -1 on failure.
int CRTPPacketJPEG::parse_SOF0(const uint8_t* p, uint32_t avail, JpegScanInfo* out) {
    uint32_t len = avail >= 4 ? be16At(p + 2) : 0;
    // A length of at least 9 means 11 bytes are present, which covers the fixed fields up to the
    // component count at p[9].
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
    // 1920x1080 is stored as 240 and 135; the limit of 2040 gives 255, the largest value a byte
    // holds.
    out->main.height = static_cast<uint8_t>(height >> 3);
    out->main.width = static_cast<uint8_t>(width >> 3);
    // Type 0 is 4:2:2 and type 1 is 4:2:0 (luma sampled 2x1 or 2x2, chroma 1x1).
    uint32_t components = p[9];
    // Each component takes three bytes: id, sampling, table number. Three of them need a length of
    // 17, which makes p[17] readable.
    if (components == 3 && len >= 8 + 3 * 3) {
        uint8_t y = p[11], cb = p[14], cr = p[17];
        if (cb == 0x11 && cr == 0x11 && y == 0x21) out->sampling = 0;
        else if (cb == 0x11 && cr == 0x11 && y == 0x22) out->sampling = 1;
    }
    // A negative sampling means that no usable layout has been found; parse tests the same mark
    // when it reaches the scan.
    if (out->sampling < 0) {
        FW_LOG(2, "JPEG sampling cannot be sent as RTP/JPEG type 0 or 1.\n");
        return -1;
    }
    return static_cast<int>(len + 2);
}

// One segment may hold several tables, and a picture may have several segments, so count and
// length in out->qtables grow across calls. With two 8-bit tables len is 132, end is 134 and pos
// goes 4, 69, 134.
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
        // Checked before each table is stored, since count is the index of the next free slot.
        if (q.count >= 4) {
            FW_LOG(2, "Too much Quantization data in DQT(should not above 4 tables)!\n");
            return -1;
        }
        // The high half of the first byte gives the precision: 0 for 64 one-byte values, 1 for 64
        // two-byte values.
        bool wide = (p[pos] >> 4) & 1;
        uint16_t size = wide ? 128 : 64;
        if (pos + 1 + size > end) {
            FW_LOG(2, "No enough data for %d Quantization Table in input buffer.\n", q.count);
            return -1;
        }
        // Bit n of the precision belongs to the n-th stored table, so a wide second table sets
        // 0x02. This must come before count is advanced.
        if (wide) q.precision = static_cast<uint8_t>(q.precision | (1u << q.count));
        // No copy is made; the pointer refers to the picture data.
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
    // Both flags set together with a count of all ones tell the receiver that packets are not cut
    // at restart intervals, so it has to put the whole picture together before decoding.
    out->restart.f = 1;
    out->restart.l = 1;
    out->restart.count = 0x3FFF;
    out->has_restart = true;
    return 6;
}

// A table that is not standard is no error here: the flag is cleared and the walk goes on, and
// parse refuses the picture at the scan. The flag is never set back to true.
int CRTPPacketJPEG::parse_DHT(const uint8_t* p, uint32_t avail, bool* standard) {
    uint32_t len = avail >= 4 ? be16At(p + 2) : 0;
    if (avail < 4 || len < 2 || len + 2 > avail) {
        FW_LOG(3, "DHT is not enough to parse, actual:%d, len_field:%d\n", static_cast<int>(avail),
               static_cast<int>(len));
        return -1;
    }
    uint32_t pos = 4, end = len + 2;
    while (pos < end) {
        // A table starts with one byte for class and number and 16 counts. The symbols follow, so
        // a standard DC table takes 17 + 12 = 29 bytes.
        if (pos + 17 > end) return -1;
        int tableClass = p[pos] >> 4, number = p[pos] & 0x0F;
        const uint8_t* bits = p + pos + 1;
        uint32_t count = 0;
        for (int i = 0; i < 16; ++i) count += bits[i];
        if (pos + 17 + count > end) {
            FW_LOG(2, "Huffman table of %u symbols does not fit its DHT segment.\n", count);
            return -1;
        }
        // The class is tested first because isStandardTable takes any class other than 0 as AC.
        if (tableClass > 1 || !isStandardTable(tableClass, number, bits, p + pos + 17, count)) *standard = false;
        pos += 17 + count;
    }
    return static_cast<int>(end);
}

int CRTPPacketJPEG::parse_SOS(const uint8_t* p, uint32_t avail, bool* standardTables) {
    uint32_t len = avail >= 4 ? be16At(p + 2) : 0;
    if (avail < 4 || len < 2 || len + 2 > avail) {
        FW_LOG(3, "SOS is not enough to parse, actual:%d, len_field:%d\n", static_cast<int>(avail),
               static_cast<int>(len));
        return -1;
    }
    // The receiver decodes luma with tables 0 and chroma with tables 1.
    uint32_t components = len >= 3 ? p[4] : 0;
    // The length covers itself (2), the component count (1), two bytes per component and three
    // closing bytes: 12 for three components. This check also makes the selector reads below stay
    // within the segment.
    if (len < 6 + 2 * components) return -1;
    for (uint32_t c = 0; c < components; ++c) {
        // The selector has the DC table in its high half and the AC table in its low half, so 0x11
        // means table 1 for both.
        uint8_t want = c == 0 ? 0x00 : 0x11;
        if (p[6 + 2 * c] != want) *standardTables = false;
    }
    return static_cast<int>(len + 2);
}

// Returns 0 with out filled, kOwnTables for a picture whose Huffman coding differs from the
// standard one, or -1. It stops at the first start of scan, so the compressed data is not searched
// for markers.
int CRTPPacketJPEG::parse(const uint8_t* data, uint32_t length, JpegScanInfo* out) {
    *out = JpegScanInfo{};
    // Starts as true, so a picture without any Huffman segment is accepted as using the standard
    // tables.
    bool standardTables = true;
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
        case 0xC4: used = parse_DHT(p, avail, &standardTables); break;
        case 0xDA:
            used = parse_SOS(p, avail, &standardTables);
            if (used < 0) return -1;
            if (!standardTables) {
                FW_LOG(2, "JPEG with its own Huffman tables cannot be sent as RTP/JPEG.\n");
                return kOwnTables;
            }
            // The compressed data begins right behind the scan header.
            out->scan_offset = i + static_cast<uint32_t>(used);
            // Reached when no SOF0 came before the scan. Other frame types, such as progressive,
            // are stepped over as unknown segments and so end here too.
            if (out->sampling < 0) {
                FW_LOG(2, "JPEG frame has no baseline frame header.\n");
                return -1;
            }
            // Adding 64 announces a restart header after the main one, so 4:2:0 with restart
            // intervals gives type 65.
            out->main.type = static_cast<uint8_t>(out->sampling + (out->has_restart ? 64 : 0));
            // 128 tells the receiver that the quantization tables travel with the picture.
            out->main.q = out->qtables.count ? 128 : 0;
            return 0;
        default:
            // Other segments (application data, comments) are stepped over
            // whole, so that bytes inside them are never taken for markers.
            if (m == 0xFF || m == 0x00 || standalone(m) || avail < 4) used = m == 0xFF ? 1 : 2;
            else used = static_cast<int>(be16At(p + 2)) + 2;
            break;
        }
        if (used < 0) return -1;
        // used is at least 1 here, so the loop always advances. A length that runs past the end
        // just ends the loop and leads to the message below.
        i += static_cast<uint32_t>(used);
    }
    FW_LOG(2, "Cannot find Start of Scan(SOS).\n");
    return -1;
}

// Like the two writers below, returns the number of bytes written, or -1 before touching the
// buffer when room is too small.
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
    // The masks keep each field in its own bits. The values parse_DRI sets give 0xFFFF.
    put_be16(d + 2, (uint32_t(h.f & 1) << 15) | (uint32_t(h.l & 1) << 14) | (h.count & 0x3FFF));
    return 4;
}

int CRTPPacketJPEG::packet_JPEG_QTableHeader(uint8_t* d, int room, const JPEG_QTableHeader& h) {
    // Two 8-bit tables have a length of 128 and need 132 bytes.
    int need = 4 + h.length;
    if (room < need) {
        FW_LOG(2, "buf is not enough to hold JPEG_RESTART_HEADER. actual:%d, need:%d.\n", room, need);
        return -1;
    }
    uint32_t sum = 0;
    for (int i = 0; i < h.count; ++i) sum += h.size[i];
    // room was checked against length, while the copies below go by the single sizes; only when
    // both agree is the check valid for the copies.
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
