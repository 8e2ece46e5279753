// The playback library's frame records: SF_FRAME_INFO (one demultiplexed frame, 512
// bytes), SF_INDEX_INFO (a frame index entry, 544 bytes), the decoded picture
// SF_YUV_FRAME and the PCM block SF_AUDIO_PCM. The frame records are packed and keep
// their field order; their pointers are native, and the reserved tail absorbs the
// wider pointers so that the sizes stay.
#pragma once

#include <cstddef>
#include <cstdint>

namespace klplay {

#pragma pack(push, 1)
struct SF_FRAME_INFO {
    uint32_t nSize;
    uint8_t nFrameType;       // 1 video, 2 audio, 3 data; 255 an unusable index entry
    uint8_t nFrameSubType;
    uint8_t nEncodeType;
    uint8_t nStreamType;
    uint8_t* pFrameData;
    uint32_t nFrameLen;
    uint8_t* pFrameBodyData;
    uint32_t nFrameBodyLen;
    uint32_t nFrameID;
    uint32_t nRefFrameID;
    uint8_t nDeinterlace;
    uint8_t nFrameRate;
    uint16_t nWidth;
    uint16_t nHeight;
    uint32_t nSamplesPerSec;
    uint8_t nBitsPerSample;
    uint8_t nChannels;
    uint16_t nYear;
    uint8_t nMonth;
    uint8_t nDay;
    uint8_t nHour;
    uint8_t nMinute;
    uint8_t nSecond;
    uint16_t nMillisecond;
    uint32_t nTimeStamp;
    uint8_t nFogFlag;
    uint8_t nFogThMode;
    uint8_t nFogThIntensity;
    uint8_t nFogAirLightMode;
    uint8_t nFogAirLightIntensity;
    uint32_t nFrameValid;
    uint8_t nSvcAllLevels;
    uint8_t nSvcLevelOrder;
    uint8_t reserved68;
    uint8_t nAudioTotalChannels;
    uint8_t nAudioCurChannel;
    uint8_t nEncryptType;
    uint32_t nEncryptLen;
    uint8_t nCustomChangeType;
    uint8_t nCustomChangeLen;
    uint8_t nCustomChangeValue;
    uint8_t reserved79;
    float fFrameRate;
    uint16_t nRoiMSlice;
    uint16_t nRoiNSlice;
    uint16_t nRoiDataOffset;
    uint16_t nRoiDataLen;
    uint8_t nFisheyeGain;
    uint8_t nFisheyeDenoiseLevel;
    uint8_t nFisheyeInstallStyle;
    uint8_t nFisheyeCorrectMode;
    uint16_t nFisheyeCircleX;
    uint16_t nFisheyeCircleY;
    uint16_t nFisheyeRadius;
    uint32_t nRatioWidth;
    uint32_t nRatioHeight;
    uint8_t szSignature[256];
    uint32_t nSignatureLen;
    uint32_t nSignatureSampleLen;
    uint8_t nRotationAngle;
    uint8_t nCustomDataLen;
    uint16_t nCustomDataValue;
    uint8_t szCustomData[32];
    uint32_t nBitsPerSec;
    uint32_t nExtValue414;
    uint8_t nExtFlag418;
    uint16_t nEncryptOffset;
    uint32_t nKeyCheckValue;
    uint8_t nKeyCheckByte0;
    uint8_t nKeyCheckByte1;
    uint8_t nExtraDataLen;
    uint8_t* pExtraData;
    uint8_t nExtByte432;
    uint8_t nExtByte433;
    uint8_t nExtByte434;
    uint8_t nExtByte435;
    uint8_t nExtByte436;
    uint8_t nExtByte437;
    uint8_t nExtByte438;
    uint16_t nExtWord439;
    uint16_t nExtWord441;
    uint8_t nExtByte443;
    uint8_t nExtByte444;
    uint32_t nExtValue445;
    uint8_t nExtByte449;
    uint8_t reserved[62 - 3 * (sizeof(void*) - 4)];
};

struct SF_INDEX_INFO {
    uint64_t filePos;
    uint32_t nHeaderLen;
    uint32_t nParserIndex;
    uint32_t nAbsTime;
    uint32_t nFrameNum;
    uint32_t nPlayTimeMs;
    uint32_t reserved;
    SF_FRAME_INFO stFrameInfo;
};

// The compact stored position entry of the frame queue (38 bytes).
struct SF_COMPACT_INDEX {
    uint64_t filePos;
    uint32_t nHeaderLen;
    uint32_t nParserIndex;
    uint32_t nAbsTime;
    uint32_t nFrameNum;
    uint32_t nPlayTimeMs;
    uint32_t reserved;
    uint8_t nFrameType;
    uint8_t nFrameSubType;
    uint32_t nFrameLen;
};
#pragma pack(pop)

static_assert(sizeof(SF_FRAME_INFO) == 512, "SF_FRAME_INFO is 512 bytes");
static_assert(sizeof(SF_INDEX_INFO) == 544, "SF_INDEX_INFO is 544 bytes");
static_assert(sizeof(SF_COMPACT_INDEX) == 38, "the compact index entry is 38 bytes");
static_assert(offsetof(SF_FRAME_INFO, pFrameData) == 8, "pFrameData follows the four type bytes");
static_assert(offsetof(SF_FRAME_INFO, nExtByte449) + 1 + sizeof(SF_FRAME_INFO::reserved) == 512,
              "the reserved tail ends the record");
static_assert(offsetof(SF_INDEX_INFO, stFrameInfo) == 32, "the index head is 32 bytes");

// A decoded picture as the decoders and renderers pass it.
struct SF_YUV_FRAME {
    uint8_t* pPlane[3];      // Y, U, V
    int32_t nStride[3];
    int32_t nWidth[3];
    int32_t nHeight[3];      // line counts
    int32_t nFrameType;      // picture kind: 0 none, 1 memory, 3 or 4 hardware surface
    int32_t nBufIndex;       // pool slot (or staging block while backward)
    int32_t nReserved[7];
    int32_t nSurfaceID;      // decoder-side tag: surface handle, or output id plus 1
    int32_t nBitDepth;       // 10 for 10-bit pictures
};

// A block of decoded PCM.
struct SF_AUDIO_PCM {
    int32_t nReserved0;
    int32_t nYear;
    int32_t nMonth;
    int32_t nDay;
    int32_t nHour;
    int32_t nMinute;
    int32_t nSecond;
    int32_t nMillisecond;
    int32_t nReserved32;
    uint8_t* pData;
    int32_t nBufSize;        // capacity of pData in bytes
    uint32_t nDataLen;
    int32_t nSamplesPerSec;
    int32_t nBitsPerSample;
    int32_t nChannels;
    uint16_t nChannelID;     // track index
    uint16_t nChannelCount;  // track count
    int32_t bCatchUp;
    int32_t nSpeedUp;
};

// A wall-clock time of a frame: year, month, day, hour, minute, second, millisecond.
struct PLAY_DATETIME_REC {
    int32_t nYear;
    int32_t nMonth;
    int32_t nDay;
    int32_t nHour;
    int32_t nMinute;
    int32_t nSecond;
    int32_t nMillisecond;
};

} // namespace klplay
