// Reads what an RTP/JPEG payload needs from a baseline JPEG image (picture size, sampling,
// quantization tables, restart interval, where the scan begins) and writes the payload's
// headers.
#pragma once

#include <cstdint>

namespace Tarvo {
namespace FrameWrap {

struct JPEG_MAIN_HEADER {
    uint8_t type_specific = 0;
    uint32_t fragment_offset = 0;  // 24 bits
    uint8_t type = 0;
    uint8_t q = 0;
    uint8_t width = 0;   // pixels / 8
    uint8_t height = 0;  // pixels / 8
};

struct JPEG_RESTART_HEADER {
    uint16_t interval = 0;
    uint8_t f = 0;
    uint8_t l = 0;
    uint16_t count = 0;  // 14 bits
};

struct JPEG_QTableHeader {
    uint8_t mbz = 0;
    uint8_t precision = 0;  // bit i set: table i has 16-bit entries
    uint16_t length = 0;    // bytes of all tables
    const uint8_t* table[4] = {};
    uint16_t size[4] = {};
    int count = 0;
};

// What `parse` found in one image.
struct JpegScanInfo {
    JPEG_MAIN_HEADER main;
    JPEG_RESTART_HEADER restart;
    JPEG_QTableHeader qtables;
    bool has_restart = false;
    // 0: 4:2:2 (type 0), 1: 4:2:0 (type 1), -1: no frame header seen.
    int sampling = -1;
    uint32_t scan_offset = 0;  // first byte behind the SOS segment
};

class CRTPPacketJPEG {
public:
    // 0 when the image can be sent; -1 with a log line otherwise, kOwnTables when the
    // image codes with Huffman tables other than the standard ones (the payload carries
    // none: a receiver would decode it with the standard tables, wrongly).
    static constexpr int kOwnTables = -2;
    static int parse(const uint8_t* data, uint32_t length, JpegScanInfo* out);
    // Each writes its header at d (room bytes) and returns the bytes written, or -1.
    static int packet_JPEG_MAIN_HEADER(uint8_t* d, int room, const JPEG_MAIN_HEADER& h);
    static int packet_JPEG_RESTART_HEADER(uint8_t* d, int room, const JPEG_RESTART_HEADER& h);
    static int packet_JPEG_QTableHeader(uint8_t* d, int room, const JPEG_QTableHeader& h);

private:
    static int parse_SOF0(const uint8_t* p, uint32_t avail, JpegScanInfo* out);
    static int parse_DQT(const uint8_t* p, uint32_t avail, JpegScanInfo* out);
    static int parse_DRI(const uint8_t* p, uint32_t avail, JpegScanInfo* out);
    static int parse_SOS(const uint8_t* p, uint32_t avail, bool* standardTables);
    // Length of the DHT segment, or -1; `standard` cleared when a table differs from the
    // standard table of its class and number.
    static int parse_DHT(const uint8_t* p, uint32_t avail, bool* standard);
};

}  // namespace FrameWrap
}  // namespace Tarvo
