// SVAC 1.0 video decoder: the ten entry points and the records that cross them.
// This header is shared by the decoder and by the playback library's SVAC adapter.
//
// Calling order: SVAC_GetCpuFlags and SVAC_Init once per process, before any context is
// opened; then per stream SVAC_Open, optionally SVAC_SetKey, SVAC_Decode calls each
// followed by SVAC_Get_OutputFrame, one SVAC_Release_OutputFrame per picture taken, and
// SVAC_Close.
//
// Threads: each context has one lock. SVAC_Decode, SVAC_Get_OutputFrame,
// SVAC_Release_OutputFrame and SVAC_SetKey hold it for their whole run, so one context may
// be fed from one thread and drained from another. SVAC_Close must not run concurrently
// with any other call on the same context. SVAC_Init writes process-wide state and must
// not run concurrently with anything.
#pragma once

#include <cstddef>
#include <cstdint>

// One decoder instance; opaque to callers.
struct SVAC_Context;

// Input of one decode call.
struct SVAC_InputData {
    const uint8_t* data; // starts with a start code 00 00 01 (one extra leading zero allowed)
    int32_t length;      // bytes at data
    int32_t flags;       // bit 0: decode base-layer slices; bit 1: enhancement-layer slices;
                         // 0 and 3 both decode both layers
    int32_t extra;       // the caller's input flag word; not read by the decoder
};

// One decoded picture, filled by SVAC_Get_OutputFrame.
struct SVAC_OutputFrame {
    uint8_t* plane_y;      // first visible luma sample
    uint8_t* plane_u;      // first visible sample of the first chroma plane; null for 4:0:0
    uint8_t* plane_v;      // the same for the second chroma plane
    int32_t stride_y;      // bytes from one row to the next
    int32_t stride_u;      // 0 for 4:0:0
    int32_t stride_v;      // 0 for 4:0:0
    int32_t width;         // samples
    int32_t height;        // samples (1088, 736, 544, 368 reported as 1080, 720, 540, 360
                           // for widths 1920, 1280, 960, 640)
    int32_t layer;         // 0 base, 1 enhancement
    int32_t chroma_format; // 0 = 4:0:0, 1 = 4:2:0, 2 = 4:2:2
    int32_t bit_depth;     // 8 or more; deeper samples take two bytes (host order)
    int32_t sequence;      // output sequence number 0..65534, the key for releasing
};

// Processor feature word of SVAC_GetCpuFlags.
using SVAC_CpuFlags = uint32_t;
enum : uint32_t {
    SVAC_CPU_MMX = 0x1,
    SVAC_CPU_SSE = 0x2,
    SVAC_CPU_MMXEXT = 0x4,
    SVAC_CPU_SSE2 = 0x8,
    SVAC_CPU_3DNOW = 0x10,
    SVAC_CPU_3DNOWEXT = 0x20,
    SVAC_CPU_SSSE3 = 0x80,
    SVAC_CPU_CMOV = 0x10000,
    SVAC_CPU_SSE3 = 0x20000,
    SVAC_CPU_SSE41 = 0x40000,
    SVAC_CPU_SSE42 = 0x80000,
    SVAC_CPU_AVX = 0x100000,
    SVAC_CPU_AVX2 = 0x200000,
    SVAC_CPU_FMA3 = 0x400000,
    SVAC_CPU_FMA4 = 0x800000,
    SVAC_CPU_BMI1 = 0x1000000,
    SVAC_CPU_BMI2 = 0x2000000,
    SVAC_CPU_XOP = 0x4000000,
};

// Flag word bits of SVAC_ExtInfo.
enum : uint32_t {
    SVAC_EXT_TIME = 0x2,
    SVAC_EXT_CAR_PLATE = 0x20,
    SVAC_EXT_AREA = 0x1000,
    SVAC_EXT_AREA1 = 0x1001,
    SVAC_EXT_AREA2 = 0x1002,
    SVAC_EXT_AREA3 = 0x1004,
};

// Surveillance extension data. Pointer-free, 11,352 bytes; every field sits at a fixed
// offset (asserted below). Multi-byte values are in host order.
struct SVAC_ExtCarPlate {      // 32 bytes
    uint8_t code;
    uint8_t plate[15];
    uint32_t value1;
    uint32_t value2;
    uint8_t tail[8];
};

struct SVAC_ExtIdCard {        // 182 bytes
    uint8_t code;
    uint8_t number[18];
    uint8_t text[30];
    uint8_t pad0;
    uint16_t value;
    uint8_t field24[24];       // bytes 52..75
    uint8_t pad1[16];
    uint8_t field70[70];       // bytes 92..161
    uint8_t tail[19];          // bytes 162..180
    uint8_t pad2;
};

struct SVAC_ExtMacWifi {       // 8 bytes
    uint8_t address[6];
    uint16_t value;
};

struct SVAC_ExtArea {          // 258 bytes
    uint8_t subtype;           // 0x20, 0x21 or 0x22
    uint8_t bytes3[3];
    uint8_t byte4;
    uint8_t pad;
    uint16_t value1;
    uint16_t value2;
    uint8_t length;            // data bytes stored (at most 244)
    uint8_t bytes11[3];
    uint8_t data[244];
};

enum { SVAC_EXT_MAX_PLATES = 20, SVAC_EXT_MAX_ID_CARDS = 20, SVAC_EXT_MAX_MAC_WIFI = 100,
       SVAC_EXT_MAX_GUARD_RULES = 50, SVAC_EXT_MAX_AREA_DATA = 244 };

struct SVAC_ExtInfo {
    uint32_t flags;
    int32_t year;              // 2000 + value; 0 when the item carries no date
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t subsecond;
    int32_t time_last;
    uint8_t reserved0[3212];
    SVAC_ExtArea area[3];
    uint8_t reserved1[2];
    int32_t plate_count;
    SVAC_ExtCarPlate plates[SVAC_EXT_MAX_PLATES];
    int32_t id_card_count;
    SVAC_ExtIdCard id_cards[SVAC_EXT_MAX_ID_CARDS];
    int32_t mac_wifi_count;
    SVAC_ExtMacWifi mac_wifi[SVAC_EXT_MAX_MAC_WIFI];
    uint8_t guard_byte0;
    uint8_t guard_byte1;
    uint8_t reserved2[2];
    int32_t guard_value3;
    int32_t guard_coord_bits;
    int32_t guard_coords[4];
    int32_t guard_value4;
    int32_t guard_rule_count;
    int32_t guard_rules[SVAC_EXT_MAX_GUARD_RULES][11];
};

static_assert(sizeof(SVAC_ExtCarPlate) == 32);
static_assert(sizeof(SVAC_ExtIdCard) == 182);
static_assert(offsetof(SVAC_ExtIdCard, value) == 50);
static_assert(offsetof(SVAC_ExtIdCard, field24) == 52);
static_assert(offsetof(SVAC_ExtIdCard, field70) == 92);
static_assert(offsetof(SVAC_ExtIdCard, tail) == 162);
static_assert(sizeof(SVAC_ExtMacWifi) == 8);
static_assert(sizeof(SVAC_ExtArea) == 258);
static_assert(offsetof(SVAC_ExtArea, value1) == 6);
static_assert(offsetof(SVAC_ExtArea, length) == 10);
static_assert(offsetof(SVAC_ExtArea, data) == 14);
static_assert(offsetof(SVAC_ExtInfo, time_last) == 32);
static_assert(offsetof(SVAC_ExtInfo, area) == 3248);
static_assert(offsetof(SVAC_ExtInfo, plate_count) == 4024);
static_assert(offsetof(SVAC_ExtInfo, plates) == 4028);
static_assert(offsetof(SVAC_ExtInfo, id_card_count) == 4668);
static_assert(offsetof(SVAC_ExtInfo, id_cards) == 4672);
static_assert(offsetof(SVAC_ExtInfo, mac_wifi_count) == 8312);
static_assert(offsetof(SVAC_ExtInfo, mac_wifi) == 8316);
static_assert(offsetof(SVAC_ExtInfo, guard_byte0) == 9116);
static_assert(offsetof(SVAC_ExtInfo, guard_value3) == 9120);
static_assert(offsetof(SVAC_ExtInfo, guard_coord_bits) == 9124);
static_assert(offsetof(SVAC_ExtInfo, guard_coords) == 9128);
static_assert(offsetof(SVAC_ExtInfo, guard_value4) == 9144);
static_assert(offsetof(SVAC_ExtInfo, guard_rule_count) == 9148);
static_assert(offsetof(SVAC_ExtInfo, guard_rules) == 9152);
static_assert(sizeof(SVAC_ExtInfo) == 11352);

// Result codes.
enum {
    SVAC_OK = 0,
    SVAC_ERR_ALLOC = -1,
    SVAC_ERR_REFUSED = -2,
    SVAC_ERR_BTYPE = -3,
    SVAC_ERR_SPS = -5,
    SVAC_ERR_PPS = -6,
    SVAC_ERR_COEFF = -8,
    SVAC_ERR_NO_KEY = -9,
    SVAC_ERR_NO_PICTURE = -10,
    SVAC_ERR_OUT_OF_DATA = -11,
    SVAC_ERR_QUEUE_FULL = -1000,
};

// "0.1.217040 (<build date> <build time>)"; a process-wide buffer.
const char* SVAC_GetVersion();
// Feature word of this processor (SVAC_CPU_* bits).
SVAC_CpuFlags SVAC_GetCpuFlags();
// Fills the signal-processing table for the feature word; returns 0.
int32_t SVAC_Init(int32_t cpu_flags);
// Returns 0; does nothing.
int32_t SVAC_Uninit();
// A new context, or null (before SVAC_Init, or out of memory). open_param is not read.
SVAC_Context* SVAC_Open(void* open_param);
// Frees the context; null is allowed.
void SVAC_Close(SVAC_Context* ctx);
// Decodes the NAL units of one input; returns the scan offset reached (>= 0) or a
// negative code. ext is cleared (flag word and counts) and filled with the extension data
// of this call.
int32_t SVAC_Decode(SVAC_Context* ctx, const SVAC_InputData* input, SVAC_ExtInfo* ext);
// Hands out the next queued picture: 0, or -10 when none waits.
int32_t SVAC_Get_OutputFrame(SVAC_Context* ctx, SVAC_OutputFrame* out);
// Gives back the picture named by frame->sequence: 0, -2 or -10.
int32_t SVAC_Release_OutputFrame(SVAC_Context* ctx, const SVAC_OutputFrame* frame);
// Keeps at most 64 key bytes for decrypting encrypted streams; returns 0.
int32_t SVAC_SetKey(SVAC_Context* ctx, const uint8_t* key, uint32_t length);
