#include "Common/ConvertFrameInfo.h"

#include "Common/FrameTypes.h"

#include <cstring>

namespace klplay {

namespace FS = Tarvo::FrameSift;
// The record's type numbers are the parser's, copied unchanged.
static_assert(int(kFrameNone) == FS::FS_FRAME_UNKNOWN && int(kFrameVideo) == FS::FS_FRAME_VIDEO &&
              int(kFrameAudio) == FS::FS_FRAME_AUDIO && int(kFrameData) == FS::FS_FRAME_DATA);
static_assert(int(kSubTypeI) == FS::FS_VIDEO_I && int(kSubTypeP) == FS::FS_VIDEO_P &&
              int(kSubTypeB) == FS::FS_VIDEO_B);

void ConvertFrameInfo(Tarvo::FrameSift::FS_FRAME_INFO* in, SF_FRAME_INFO* out)
{
    if (in == nullptr || out == nullptr) {
        return;
    }
    if (in->frametype == kFrameAudio) {
        if (in->channels == 0) {
            in->channels = 1;
        }
        if (in->matotalchannels == 0) {
            in->matotalchannels = 1;
        }
    }
    out->nSize = 512;
    out->nFrameType = uint8_t(in->frametype);
    out->nFrameSubType = uint8_t(in->framesubtype);
    out->nEncodeType = uint8_t(in->encodetype);
    out->nStreamType = uint8_t(in->streamtype);
    out->pFrameData = in->framedata;
    out->nFrameLen = uint32_t(in->framedatalen);
    out->pFrameBodyData = in->framebody;
    out->nFrameBodyLen = uint32_t(in->framebodylen);
    out->nFrameID = uint32_t(in->frameseq);
    out->nRefFrameID = uint32_t(in->refdistance);
    out->nDeinterlace = uint8_t(in->deinterlace);
    out->nFrameRate = uint8_t(in->rate);
    out->nWidth = uint16_t(in->width);
    out->nHeight = uint16_t(in->height);
    out->nSamplesPerSec = uint32_t(in->samplespersec);
    out->nBitsPerSample = uint8_t(in->bitspersample);
    out->nChannels = uint8_t(in->channels);
    out->nYear = uint16_t(in->year);
    out->nMonth = uint8_t(in->month);
    out->nDay = uint8_t(in->day);
    out->nHour = uint8_t(in->hour);
    out->nMinute = uint8_t(in->minute);
    out->nSecond = uint8_t(in->second);
    out->nMillisecond = uint16_t(in->millisecond);
    out->nTimeStamp = uint32_t(in->timestamp);
    out->nFogFlag = uint8_t(in->fogflag);
    out->nFogThMode = uint8_t(in->fogthmode);
    out->nFogThIntensity = uint8_t(in->fogthintension);
    out->nFogAirLightMode = uint8_t(in->fogairlightmode);
    out->nFogAirLightIntensity = uint8_t(in->fogairlightintension);
    out->nFrameValid = uint32_t(in->valid);
    out->nSvcAllLevels = in->svcalllevels;
    out->nSvcLevelOrder = in->svclevelorder;
    out->nAudioTotalChannels = in->matotalchannels;
    out->nAudioCurChannel = in->macurchannel;
    out->nEncryptType = uint8_t(in->encrypttype);
    out->nEncryptLen = uint32_t(in->encryptlen);
    out->nCustomChangeType = in->customchangetype;
    out->nCustomChangeLen = in->custonchangelen;
    out->nCustomChangeValue = in->custonchangevalue;
    out->nRoiMSlice = in->m_slice;
    out->nRoiNSlice = in->n_slice;
    out->nRoiDataOffset = in->blocktableoffset;
    out->nRoiDataLen = in->blocktablelen;
    out->nFisheyeGain = in->fisheyegain;
    out->nFisheyeDenoiseLevel = in->fisheyedenoiselevel;
    out->nFisheyeInstallStyle = in->fishinstallstyle;
    out->nFisheyeCorrectMode = in->fisheyecorrectmode;
    out->nFisheyeCircleX = in->fisheyecircle_x;
    out->nFisheyeCircleY = in->fisheyecircle_y;
    out->nFisheyeRadius = in->fisheyeradius;
    out->nRotationAngle = in->rotationangle;
    out->nBitsPerSec = uint32_t(in->bitspersec);
    out->nExtFlag418 = in->reserved3;
    out->nEncryptOffset = in->encryptoffset;
    out->nKeyCheckValue = uint32_t(in->itemB3value);
    out->nKeyCheckByte0 = in->itemB3bytes[0];
    out->nKeyCheckByte1 = in->itemB3bytes[1];
    out->nExtraDataLen = in->itemB1len;
    out->pExtraData = in->itemB1data;
    out->nExtByte432 = in->itemB4cols;
    out->nExtByte433 = in->itemB4rows;
    out->nExtByte434 = uint8_t(in->itemB4offset);
    out->nExtByte435 = uint8_t(in->itemB4len);
    out->nExtByte436 = in->prefix21[0];
    out->nExtByte437 = in->prefix21[1];
    out->nExtByte438 = in->prefix21[2];
    out->nExtWord439 = in->prefix22word[0];
    out->nExtWord441 = in->prefix22word[1];
    out->nExtByte443 = in->prefix22byte[0];
    out->nExtByte444 = in->prefix22byte[1];
    out->nExtByte449 = (in->bitdepth > 0 && in->bitdepth < 256) ? uint8_t(in->bitdepth) : 0;

    // An encrypted frame the parser could not check is usable once decrypted.
    if (out->nEncryptType != 0 && out->nFrameValid == 4) {
        out->nFrameValid = 0;
    }
    out->fFrameRate = (in->ratevalue != 0 && in->ratedenominator != 0)
                          ? float(in->ratevalue * 1.0 / in->ratedenominator)
                          : 0.0f;
    if (in->ratiowidth == 0 || in->ratioheigth == 0) {
        out->nRatioWidth = uint32_t(in->width);
        out->nRatioHeight = uint32_t(in->height);
    } else {
        out->nRatioWidth = in->ratiowidth;
        out->nRatioHeight = in->ratioheigth;
    }
    const uint32_t signatureLen = in->digtalsignatureencdeclen;
    if (in->digtalsignatureencdecptr != nullptr && signatureLen >= 1 && signatureLen <= 256) {
        out->nSignatureSampleLen = uint32_t(in->digtalsignaturesamplelen);
        out->nSignatureLen = signatureLen;
        std::memcpy(out->szSignature, in->digtalsignatureencdecptr, signatureLen);
    } else {
        out->nSignatureSampleLen = 0;
        out->nSignatureLen = 0;
    }
    if (in->itemB0data != nullptr && in->itemB0len >= 1 && in->itemB0len <= 32) {
        out->nCustomDataLen = in->itemB0len;
        out->nCustomDataValue = in->itemB0value;
        std::memcpy(out->szCustomData, in->itemB0data, in->itemB0len);
    } else {
        out->nCustomDataLen = 0;
        out->nCustomDataValue = 0;
    }
}

} // namespace klplay
