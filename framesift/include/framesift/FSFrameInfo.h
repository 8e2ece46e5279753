// Frame records of the stream parser and the numbers that travel in them.
#pragma once

#include "framesift/FSPublicDefs.h"

FS_NAMESPACE_BEGIN

// Frame types.
FS_ENUM(FS_FRAME_TYPE, int32_t) {
    FS_FRAME_UNKNOWN = 0,
    FS_FRAME_VIDEO = 1,
    FS_FRAME_AUDIO = 2,
    FS_FRAME_DATA = 3,
};

// Video frame subtypes (data frames carry their data kind instead).
FS_ENUM(FS_VIDEO_SUBTYPE, int32_t) {
    FS_VIDEO_UNKNOWN = -1,
    FS_VIDEO_I = 0,
    FS_VIDEO_P = 1,
    FS_VIDEO_B = 2,
};

// Damage codes of `valid`.
FS_ENUM(FS_VALID_CODE, int32_t) {
    FS_VALID_OK = 0,
    FS_VALID_HEAD_DAMAGED = 2,
    FS_VALID_HEADER_SUM = 3,
    FS_VALID_PAYLOAD_CHECK = 4,
    FS_VALID_STRAY_TAIL = 5,
    FS_VALID_FRAMES_MISSING = 7,
    FS_VALID_PICTURE_CHECK = 8,
    FS_VALID_TAIL_LENGTH = 11,
    FS_VALID_DECRYPT_FAILED = 13,
};

// The analyzer's frame record. Fields in the order every analyzer of the suite knows them;
// pointers are native and point into memory the analyzer or engine owns.
typedef struct FS_FRAME_RECORD {
    int32_t frametype;
    int32_t framesubtype;
    int32_t encodetype;
    int32_t streamtype;
    uint8_t* framebody;
    int32_t framebodylen;
    uint8_t* framedata;
    int32_t framedatalen;
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
    int32_t timestamp;
    int32_t frameseq;
    int32_t valid;
    uint8_t matotalchannels;
    uint8_t macurchannel;
    int32_t reserved1;
    int32_t reserved2;
    int32_t encrypttype;
    int32_t encryptlen;
    uint16_t encryptoffset;
    uint8_t pictureflag;
    uint16_t programcount;
    uint16_t programnumber;
    int32_t rate;
    int32_t width;
    int32_t height;
    int32_t deinterlace;
    int32_t picturestructure;
    uint8_t rotationangle;
    uint8_t reserved3;
    uint16_t ratevalue;
    uint16_t ratedenominator;
    int32_t samplespersec;
    int32_t bitspersample;
    int32_t channels;
    int32_t bitspersec;
    uint8_t prefix21[3];
    uint16_t prefix22word[2];
    uint8_t prefix22byte[2];
    uint16_t tpcompanytype;
    uint16_t tpstreamheaderlen;
    uint8_t keyid[16];
    int32_t keycheck;
    uint8_t keyiv[16];
    int32_t keyringitempos;
    int32_t encryptitempos;
    uint8_t decrypted;
    uint8_t svcalllevels;
    uint8_t svclevelorder;
    uint8_t reserved4;
    int32_t dts;       // decoding time, ms on `timestamp`'s clock
    int32_t dtsvalid;  // 1: `dts` is set
    int32_t bitdepth;  // luma bit depth when the stream states it (H.265), else 0
} FS_FRAME_RECORD;

// The extension record that travels beside each FS_FRAME_RECORD.
typedef struct FS_FRAME_EXT {
    int32_t frameseq;
    int32_t reserved;
    int32_t fogflag;
    int32_t fogthmode;
    int32_t fogthintension;
    int32_t fogairlightmode;
    int32_t fogairlightintension;
    uint8_t customchangetype;
    uint8_t custonchangelen;
    uint8_t custonchangevalue;
    uint8_t reserved2;
    uint16_t n_slice;
    uint16_t m_slice;
    uint16_t width;
    uint16_t height;
    uint16_t blocktableoffset;
    uint16_t blocktablelen;
    uint8_t fisheyegain;
    uint8_t fisheyedenoiselevel;
    uint8_t fishinstallstyle;
    uint8_t fisheyecorrectmode;
    uint16_t fisheyecircle_x;
    uint16_t fisheyecircle_y;
    uint16_t fisheyeradius;
    uint8_t ratiowidth;
    uint8_t ratioheigth;
    uint8_t ratioencodewidth;
    uint8_t ratioencodeheight;
    int32_t digtalsignaturesamplelen;
    uint16_t digtalsignatureencdeclen;
    uint8_t digtalsignaturedigestalgorithm;
    uint8_t digtalsignatureencryptalogrithm;
    uint8_t* digtalsignatureencdecptr;
    uint8_t itemB0len;
    uint16_t itemB0value;
    uint8_t* itemB0data;
    uint8_t itemB1len;
    uint8_t* itemB1data;
    int32_t refdistance;
    int32_t itemB3value;
    uint8_t itemB3bytes[2];
    uint8_t itemB4rows;
    uint8_t itemB4cols;
    uint16_t itemB4offset;
    uint16_t itemB4len;
    int32_t videoframesubtype;
} FS_FRAME_EXT;

// The public frame record of the flat API and of the file parser's frame callback:
// 512 bytes, named fields in their documented order; the reserved tail absorbs the
// wider 64-bit pointers so the total stays 512.
typedef struct FS_FRAME_INFO {
    int32_t frametype;
    int32_t framesubtype;
    int32_t encodetype;
    int32_t streamtype;
    uint8_t* framebody;
    int32_t framebodylen;
    uint8_t* framedata;
    int32_t framedatalen;
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
    int32_t timestamp;
    int32_t frameseq;
    int32_t rate;
    int32_t width;
    int32_t height;
    int32_t deinterlace;
    int32_t reserved84;
    int32_t samplespersec;
    int32_t bitspersample;
    int32_t channels;
    int32_t valid;
    int32_t fogflag;
    int32_t fogthmode;
    int32_t fogthintension;
    int32_t fogairlightmode;
    int32_t fogairlightintension;
    uint8_t svcalllevels;
    uint8_t svclevelorder;
    uint16_t tpcompanytype;
    uint16_t tpstreamheaderlen;
    uint8_t matotalchannels;
    uint8_t macurchannel;
    int32_t encrypttype;
    int32_t encryptlen;
    uint8_t customchangetype;
    uint8_t custonchangelen;
    uint8_t custonchangevalue;
    uint8_t reserved143;
    uint16_t ratevalue;
    uint16_t ratedenominator;
    uint16_t n_slice;
    uint16_t m_slice;
    uint16_t blockwidth;
    uint16_t blockheight;
    uint16_t blocktableoffset;
    uint16_t blocktablelen;
    uint8_t fisheyegain;
    uint8_t fisheyedenoiselevel;
    uint8_t fishinstallstyle;
    uint8_t fisheyecorrectmode;
    uint16_t fisheyecircle_x;
    uint16_t fisheyecircle_y;
    uint16_t fisheyeradius;
    uint16_t encryptoffset;
    int32_t picturestructure;
    uint8_t ratiowidth;
    uint8_t ratioheigth;
    uint8_t ratioencodewidth;
    uint8_t ratioencodeheight;
    int32_t digtalsignaturesamplelen;
    uint16_t digtalsignatureencdeclen;
    uint8_t digtalsignaturedigestalgorithm;
    uint8_t digtalsignatureencryptalogrithm;
    uint8_t* digtalsignatureencdecptr;
    uint8_t rotationangle;
    uint8_t itemB0len;
    uint16_t itemB0value;
    uint8_t* itemB0data;
    int32_t bitspersec;
    int32_t reserved1;
    int32_t reserved2;
    uint8_t reserved3;
    uint8_t itemB1len;
    uint8_t pictureflag;
    uint8_t reserved215;
    uint8_t* itemB1data;
    int32_t refdistance;
    int32_t itemB3value;
    uint8_t itemB3bytes[2];
    uint16_t programcount;
    uint16_t programnumber;
    uint8_t itemB4rows;
    uint8_t itemB4cols;
    uint16_t itemB4offset;
    uint16_t itemB4len;
    uint8_t prefix21[3];
    uint8_t reserved243;
    uint16_t prefix22word[2];
    uint8_t prefix22byte[2];
    uint16_t keycheck;
    uint8_t keyiv[16];   // key-ring block 2
    uint8_t keyid[16];   // key-ring block 1
    int32_t dts;         // decoding time, ms on `timestamp`'s clock (video with reordered pictures)
    int32_t dtsvalid;    // 1: `dts` is set
    int32_t bitdepth;    // luma bit depth when the stream states it (H.265), else 0
    uint8_t reservedtail[512 - 324];
} FS_FRAME_INFO;
FS_STATIC_ASSERT(sizeof(FS_FRAME_INFO) == 512, "FS_FRAME_INFO keeps its 512-byte size");
FS_STATIC_ASSERT(offsetof(FS_FRAME_INFO, dts) == 312, "the decoding time follows the key-ring blocks");
FS_STATIC_ASSERT(offsetof(FS_FRAME_INFO, bitdepth) == 320, "the bit depth follows the decoding time");

FS_NAMESPACE_END

