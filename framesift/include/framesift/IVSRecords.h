// Records that FS_ParseIVS hands to its callback: decoded video-analysis metadata.
//
// Every record is zero-filled before it is written, so a field that the input does not
// carry stays 0. Records without pointers keep their wire size exactly (asserted below).
// Records that hold pointers keep their size where a reserved tail absorbs the wider
// 64-bit pointer, and grow otherwise; read them by field name only.
#pragma once

#include "framesift/FSPublicDefs.h"

FS_NAMESPACE_BEGIN

// Record types of the callback.
FS_ENUM(FS_IVS_RECORD_TYPE, int) {
    FS_IVS_RECORD_TRACK = 0,        // FS_IVS_TRACK array
    FS_IVS_RECORD_TRACK_EX = 1,     // FS_IVS_TRACK_EX array
    FS_IVS_RECORD_TRACK_EX3 = 3,    // FS_IVS_TRACK_EX3 array
    FS_IVS_RECORD_OBJECT = 64,      // FS_IVS_OBJECT array, one callback per group
    FS_IVS_RECORD_A1_OBJECT = 0xA1, // FS_IVS_A1_OBJECT array
    FS_IVS_RECORD_A1_LIST = 0xA2,   // one FS_IVS_A1_LIST of FS_IVS_A1_OBJECT_EX records
    FS_IVS_RECORD_TRAFFIC = 0xB1,   // FS_IVS_TRAFFIC array
};

// Parse types of FS_ParseIVS.
FS_ENUM(FS_IVS_PARSE_TYPE, int) {
    FS_IVS_PARSE_TRACK = 0,
    FS_IVS_PARSE_TRACK_EX = 1,
    FS_IVS_PARSE_TRACK_EX2 = 2,
    FS_IVS_PARSE_TRACK_EX3 = 3,
    FS_IVS_PARSE_TRACK_EX15 = 21,
};

#pragma pack(push, 1)

// A box or rectangle: four 16-bit values as they stand in the input.
typedef struct FS_IVS_RECT {
    uint16_t x;
    uint16_t y;
    uint16_t xSize;
    uint16_t ySize;
} FS_IVS_RECT;
FS_STATIC_ASSERT(sizeof(FS_IVS_RECT) == 8, "record layout");

typedef struct FS_IVS_BOX {
    int16_t v[4];
} FS_IVS_BOX;
FS_STATIC_ASSERT(sizeof(FS_IVS_BOX) == 8, "record layout");

typedef struct FS_IVS_POINT {
    int16_t x;
    int16_t y;
} FS_IVS_POINT;
FS_STATIC_ASSERT(sizeof(FS_IVS_POINT) == 4, "record layout");

// Parse type 0.
typedef struct FS_IVS_TRACK {
    int32_t objectId;
    int32_t active;      // 1 unless the object's state is 3
    FS_IVS_BOX boxes[10];
    int32_t boxCount;    // boxes stored (at most 10)
} FS_IVS_TRACK;
FS_STATIC_ASSERT(sizeof(FS_IVS_TRACK) == 92, "record layout");

// Parse type 1.
typedef struct FS_IVS_TRACK_EX {
    int32_t byte10;        // object byte 10
    uint32_t objectId;
    int32_t active;        // 1 when the state is below 3
    FS_IVS_BOX boxes[10];
    int32_t boxCount;      // at most 10
    int32_t state;
    int32_t index;         // place of the object in the message, from 0
    uint8_t common;        // message byte 3
    uint8_t byte6;         // object byte 6
    uint8_t byte11;        // object byte 11
    uint8_t reserved1;
    uint16_t extLength;    // length of the matching extension item, 0 when none matched
    int16_t ext6;          // extension item offset 6; -1 when none matched
    uint16_t ext8;
    uint16_t ext10;
    uint8_t ext12;
    uint8_t ext13;
    uint16_t ext14[5];     // item offsets 14, 16, 18, 20, 22
    int32_t ext24;
    uint8_t reserved2[100];
} FS_IVS_TRACK_EX;
FS_STATIC_ASSERT(sizeof(FS_IVS_TRACK_EX) == 232, "record layout");
FS_STATIC_ASSERT(offsetof(FS_IVS_TRACK_EX, common) == 104 && offsetof(FS_IVS_TRACK_EX, extLength) == 108 &&
              offsetof(FS_IVS_TRACK_EX, ext24) == 128, "record layout");

// Parse type 3: a copy of the 144-byte input object.
typedef struct FS_IVS_TRACK_EX3 {
    uint32_t value0;
    uint16_t value4;
    uint16_t value6;
    uint8_t bytes8[64];
    uint8_t bytes72[4];
    uint8_t pointCount;    // points stored (at most 16)
    uint8_t reserved[3];
    FS_IVS_POINT points[16];
} FS_IVS_TRACK_EX3;
FS_STATIC_ASSERT(sizeof(FS_IVS_TRACK_EX3) == 144, "record layout");
FS_STATIC_ASSERT(offsetof(FS_IVS_TRACK_EX3, pointCount) == 76 && offsetof(FS_IVS_TRACK_EX3, points) == 80, "record layout");

// 0xA1 segment, 24-byte objects.
typedef struct FS_IVS_A1_OBJECT {
    uint8_t byte0;
    uint8_t byte1;
    uint8_t reserved[2];
    int16_t box[4];
    int32_t value12;
    int32_t value16;
    int32_t value20;
} FS_IVS_A1_OBJECT;
FS_STATIC_ASSERT(sizeof(FS_IVS_A1_OBJECT) == 24, "record layout");

// 0xA1 segment, 60-byte objects: the input object with bytes 2, 3, 58 and 59 zero.
typedef struct FS_IVS_A1_OBJECT_EX {
    uint8_t byte0;
    uint8_t byte1;
    uint8_t reserved1[2];
    int16_t box[4];
    int32_t value12;
    int32_t value16;
    int32_t value20;
    uint8_t byte24;
    uint8_t byte25;
    uint16_t value26;
    uint8_t bytes28[7];
    uint8_t bytes35[11];
    uint8_t bytes46[11];
    uint8_t byte57;
    uint8_t reserved2[2];
} FS_IVS_A1_OBJECT_EX;
FS_STATIC_ASSERT(sizeof(FS_IVS_A1_OBJECT_EX) == 60, "record layout");

// Parse type 21 (traffic segments).
typedef struct FS_IVS_TRAFFIC_REGION {
    int16_t byte0;
    int16_t byte1;
    int32_t value;
    uint8_t reserved[4];
} FS_IVS_TRAFFIC_REGION;
FS_STATIC_ASSERT(sizeof(FS_IVS_TRAFFIC_REGION) == 12, "record layout");

#pragma pack(pop)

// Records that hold pointers are naturally aligned, so their pointers can be used freely.
typedef struct FS_IVS_A1_LIST {
    int32_t kind;                   // 1
    FS_IVS_A1_OBJECT_EX* objects;
    int32_t size;                   // bytes of the objects
} FS_IVS_A1_LIST;

typedef struct FS_IVS_TRAFFIC_PLAN {
    uint16_t planType;
    uint16_t planValue;
    FS_IVS_TRAFFIC_REGION* regions;  // valid during the callback only
    uint16_t regionCount;
    uint8_t reserved[2];
} FS_IVS_TRAFFIC_PLAN;

typedef struct FS_IVS_TRAFFIC {
    uint16_t segmentType;            // 13
    uint16_t planCount;
    FS_IVS_TRAFFIC_PLAN* plans;      // valid during the callback only
} FS_IVS_TRAFFIC;
#if UINTPTR_MAX == 0xFFFFFFFFu
FS_STATIC_ASSERT(sizeof(FS_IVS_A1_LIST) == 12 && sizeof(FS_IVS_TRAFFIC_PLAN) == 12, "record layout");
#else
FS_STATIC_ASSERT(sizeof(FS_IVS_A1_LIST) == 24 && sizeof(FS_IVS_TRAFFIC_PLAN) == 24 && sizeof(FS_IVS_TRAFFIC) == 16, "record layout");
#endif

#pragma pack(push, 1)

// Attributes of a detected object (tags 0x80 to 0x90), each in a block of fixed room.
typedef struct FS_IVS_ATTRIBUTE80 {                  // vehicle
    uint8_t colorVailed;
    uint8_t carModel;
    uint16_t brand;
    uint8_t color_r;
    uint8_t color_g;
    uint8_t color_b;
    uint8_t color_a;
    uint16_t subbrand;
    uint16_t year;
    FS_IVS_RECT windowPosition;
    uint8_t nReliabilityOfVehicleBodyDetection;
    uint8_t reserved[43];
} FS_IVS_ATTRIBUTE80;
FS_STATIC_ASSERT(sizeof(FS_IVS_ATTRIBUTE80) == 64, "record layout");

typedef struct FS_IVS_ATTRIBUTE81 {                  // occupants
    FS_IVS_RECT mainPosition;
    FS_IVS_RECT coPosition;
    uint8_t mainSafetyBelt;
    uint8_t coSafetyBelt;
    uint8_t mainSunvisor;
    uint8_t coSunvisor;
    uint8_t reserved[44];
} FS_IVS_ATTRIBUTE81;
FS_STATIC_ASSERT(sizeof(FS_IVS_ATTRIBUTE81) == 64, "record layout");

typedef struct FS_IVS_ATTRIBUTE82 {                  // plate text
    uint8_t plateEncode;
    uint8_t plateInfoLen;
    uint8_t reserved[2];
    uint8_t plateInfo[252];
} FS_IVS_ATTRIBUTE82;
FS_STATIC_ASSERT(sizeof(FS_IVS_ATTRIBUTE82) == 256, "record layout");

typedef struct FS_IVS_ATTRIBUTE83 {                  // plate
    uint8_t colorVailed;
    uint8_t reserved1[3];
    uint32_t color;
    char strCompany[4];
    uint16_t plateType;
    uint16_t plateWidth;
    uint8_t reserved2[48];
} FS_IVS_ATTRIBUTE83;
FS_STATIC_ASSERT(sizeof(FS_IVS_ATTRIBUTE83) == 64, "record layout");

typedef struct FS_IVS_ATTRIBUTE84 {                  // track
    uint8_t fatherCount;                     // ids stored (at most 63)
    uint8_t pointCount;
    uint8_t trackType;
    uint8_t reserved1;
    FS_IVS_RECT points[31];
    uint8_t reserved2[8];
    uint32_t fatherIds[63];
} FS_IVS_ATTRIBUTE84;
FS_STATIC_ASSERT(sizeof(FS_IVS_ATTRIBUTE84) == 512, "record layout");

typedef struct FS_IVS_MAIN_COLOR {
    FS_IVS_RECT mainColRect;
    uint32_t mainColor;
} FS_IVS_MAIN_COLOR;

typedef struct FS_IVS_ATTRIBUTE85 {                  // colours
    uint8_t colorSpace;
    uint8_t mainColorCount;
    uint8_t reserved[2];
    FS_IVS_MAIN_COLOR mainColors[21];
} FS_IVS_ATTRIBUTE85;
FS_STATIC_ASSERT(sizeof(FS_IVS_ATTRIBUTE85) == 256, "record layout");

typedef struct FS_IVS_ATTRIBUTE86 {                  // speed
    uint8_t speedType;
    uint8_t reserved1;
    uint16_t speed;
    uint16_t speedX;
    uint16_t speedY;
    uint8_t reserved2[56];
} FS_IVS_ATTRIBUTE86;
FS_STATIC_ASSERT(sizeof(FS_IVS_ATTRIBUTE86) == 64, "record layout");

typedef struct FS_IVS_ATTRIBUTE87 {                  // track point
    FS_IVS_RECT trackPoint;
    uint8_t reserved[56];
} FS_IVS_ATTRIBUTE87;
FS_STATIC_ASSERT(sizeof(FS_IVS_ATTRIBUTE87) == 64, "record layout");

typedef struct FS_IVS_ATTRIBUTE88 {                  // person
    uint8_t age;
    uint8_t sex;
    uint8_t face;
    uint8_t glass;
    uint8_t hat;
    uint8_t call;
    uint8_t backPack;
    uint8_t umbrella;
    uint8_t other;
    uint8_t reserved[55];
} FS_IVS_ATTRIBUTE88;
FS_STATIC_ASSERT(sizeof(FS_IVS_ATTRIBUTE88) == 64, "record layout");

typedef struct FS_IVS_POSITION {
    uint16_t x;
    uint16_t y;
} FS_IVS_POSITION;

typedef struct FS_IVS_ATTRIBUTE89 {                  // face pose
    uint8_t posCount;
    uint8_t reserved1;
    int16_t yawAngle;
    int16_t rollAngle;
    int16_t pitchAngle;
    FS_IVS_POSITION lEyePos;
    FS_IVS_POSITION rEyePos;
    FS_IVS_POSITION nosePos;
    FS_IVS_POSITION lMouthPos;
    FS_IVS_POSITION rMouthPos;
    uint32_t feature[56];
    uint8_t reserved2[4];
} FS_IVS_ATTRIBUTE89;
FS_STATIC_ASSERT(sizeof(FS_IVS_ATTRIBUTE89) == 256, "record layout");

typedef struct FS_IVS_ATTRIBUTE8C {                  // car accessories
    uint8_t car_hanging_accessoryCount;
    uint8_t tissue_boxCount;
    uint8_t sun_visorCount;
    uint8_t annual_inspection_standardCount;
    FS_IVS_RECT car_hanging_accessoryPos[4];
    FS_IVS_RECT tissue_boxPos[4];
    FS_IVS_RECT sun_visorPos[4];
    FS_IVS_RECT annual_inspection_standardPos[8];
    uint8_t reserved[92];
} FS_IVS_ATTRIBUTE8C;
FS_STATIC_ASSERT(sizeof(FS_IVS_ATTRIBUTE8C) == 256, "record layout");

typedef struct FS_IVS_ATTRIBUTE8E {                  // name
    uint8_t name_codec_format;
    uint8_t name_lenth;
    uint8_t name[28];
    uint8_t reserved[2];
} FS_IVS_ATTRIBUTE8E;
FS_STATIC_ASSERT(sizeof(FS_IVS_ATTRIBUTE8E) == 32, "record layout");

typedef struct FS_IVS_ATTRIBUTE90 {                  // queue
    uint32_t m_QueuingTime;
} FS_IVS_ATTRIBUTE90;

// All attribute blocks of an object, in record order.
typedef struct FS_IVS_ATTRIBUTES {
    FS_IVS_ATTRIBUTE80 arrtibute80;
    FS_IVS_ATTRIBUTE81 arrtibute81;
    FS_IVS_ATTRIBUTE82 arrtibute82;
    FS_IVS_ATTRIBUTE83 arrtibute83;
    FS_IVS_ATTRIBUTE84 arrtibute84;
    FS_IVS_ATTRIBUTE85 arrtibute85;
    FS_IVS_ATTRIBUTE86 arrtibute86;
    FS_IVS_ATTRIBUTE87 arrtibute87;
    FS_IVS_ATTRIBUTE88 arrtibute88;
    FS_IVS_ATTRIBUTE89 arrtibute89;
    FS_IVS_ATTRIBUTE8C arrtibute8C;
    FS_IVS_ATTRIBUTE8E arrtibute8E;
    FS_IVS_ATTRIBUTE90 arrtibute90;
} FS_IVS_ATTRIBUTES;
FS_STATIC_ASSERT(sizeof(FS_IVS_ATTRIBUTES) == 2024 - 68, "record layout");

// One entry of a signal-flow object (attribute 0x8D), as it stands in the input.
typedef struct FS_IVS_SIGNAL_FLOW_ENTRY {
    uint8_t bytes[4];
    uint32_t value;
    uint16_t pairs[10][2];
} FS_IVS_SIGNAL_FLOW_ENTRY;
FS_STATIC_ASSERT(sizeof(FS_IVS_SIGNAL_FLOW_ENTRY) == 48, "record layout");

typedef struct FS_IVS_SIGNAL_FLOW {
    uint8_t count;                           // 1 to 5
    uint8_t reserved[7];
    FS_IVS_SIGNAL_FLOW_ENTRY entries[5];
} FS_IVS_SIGNAL_FLOW;

// Object types of FS_IVS_OBJECT::objectType.
FS_ENUM(FS_IVS_OBJECT_TYPE, uint8_t) {
    FS_IVS_OBJECT_VEHICLE = 2,
    FS_IVS_OBJECT_VEHICLE2 = 5,
    FS_IVS_OBJECT_FACE = 15,
    FS_IVS_OBJECT_SIGNAL_FLOW = 18,
};

// One detected object of a common-object segment (record type 64). The record is packed:
// headerValues and faceData are not aligned, so read them by value (never bind a reference
// or a pointer to them).
typedef struct FS_IVS_OBJECT {
    uint8_t segmentType;        // segment type - 64
    uint8_t groupCount;         // groups of the segment
    uint32_t headerValues[5];   // the segment's five header values
    uint8_t reserved1[10];
    uint32_t groupId;
    uint32_t objectId;
    uint16_t position[4];       // vehicle
    uint8_t objectType;
    uint8_t valid;              // vehicle
    uint8_t operatorType;       // vehicle, common, signal flow
    uint8_t reserved2[5];
    uint8_t faceByte;           // face
    uint8_t reserved3[3];
    const uint8_t* faceData;    // face: points into the caller's input; null when there is none
    union {
        struct {
            uint32_t attributeFlags;         // bit (tag - 0x80) for each attribute present
            FS_IVS_ATTRIBUTES attributes;
        } common;
        FS_IVS_SIGNAL_FLOW signalFlow;       // signal-flow objects
    } body;
    uint8_t reserved4[12 - (sizeof(void*) - 4)];
} FS_IVS_OBJECT;
FS_STATIC_ASSERT(sizeof(FS_IVS_OBJECT) == 2036, "record layout");
FS_STATIC_ASSERT(offsetof(FS_IVS_OBJECT, headerValues) == 2 && offsetof(FS_IVS_OBJECT, groupId) == 32 &&
              offsetof(FS_IVS_OBJECT, objectType) == 48 && offsetof(FS_IVS_OBJECT, faceByte) == 56 &&
              offsetof(FS_IVS_OBJECT, faceData) == 60, "record layout");

#pragma pack(pop)

FS_NAMESPACE_END
