// The fields of the KLAV extension items that the KLAV and ZLAV analyzers read alike (the
// item table itself: framesift/KlavItems.h, shared with the packager's writer).
#pragma once

#include <cstdint>

#include "StreamAnalzyer/KLAVFormat.h"
#include "Tools/FSFrameInfo.h"
#include "Tools/LogicData.h"
#include "framesift/KlavItems.h"

namespace Tarvo {
namespace FrameSift {

// The scan kind of items 0x80 and 0x82: 1 interlaced, 2 progressive, anything else unknown.
inline int KlavScanToDeinterlace(uint8_t code) { return code == 1 ? 1 : code == 2 ? 0 : 2; }

// Reads an item that both analyzers read alike into the record; false for any other tag,
// which the analyzer reads its own way. The item's fixed length is within the area.
inline bool ReadSharedKlavItem(const uint8_t* it, FS_FRAME_RECORD* r, FS_FRAME_EXT* e)
{
    switch (it[0]) {
    case KlavItems::kPicture:
        r->deinterlace = KlavScanToDeinterlace(it[1]);
        r->width = it[2] * 8;
        r->height = it[3] * 8;
        return true;
    case KlavItems::kPictureSize:
        r->deinterlace = KlavScanToDeinterlace(it[1]);
        r->width = ReadLe16(it + 4);
        r->height = ReadLe16(it + 6);
        return true;
    case KlavItems::kCustomChange:
        e->customchangetype = it[1];
        e->custonchangelen = it[2];
        e->custonchangevalue = it[3];
        return true;
    case KlavItems::kFrameRate:
        r->encodetype = KlavVideoCodecToEncodeType(it[2]);
        r->ratevalue = ReadLe16(it + 4);
        r->ratedenominator = ReadLe16(it + 6);
        return true;
    case KlavItems::kRotation:
        r->rotationangle = it[1];
        return true;
    case KlavItems::kFisheye:
        e->fisheyegain = it[1];
        e->fisheyedenoiselevel = it[2];
        e->fishinstallstyle = it[3];
        return true;
    case KlavItems::kCompany:
        r->tpcompanytype = ReadLe16(it + 2);
        r->tpstreamheaderlen = ReadLe16(it + 4);
        return true;
    case KlavItems::kDefog:
        e->fogthmode = it[1];
        e->fogthintension = it[2];
        e->fogairlightmode = it[3];
        e->fogairlightintension = it[4];
        e->fogflag = 1;
        return true;
    case KlavItems::kAudioChannels:
        r->matotalchannels = it[1];
        r->macurchannel = it[2];
        return true;
    case KlavItems::kFisheyeCircle:
        e->fisheyecorrectmode = it[1];
        e->fisheyecircle_x = ReadLe16(it + 2);
        e->fisheyecircle_y = ReadLe16(it + 4);
        e->fisheyeradius = ReadLe16(it + 6);
        return true;
    case KlavItems::kRatio:
        e->ratiowidth = it[1];
        e->ratioheigth = it[2];
        e->ratioencodewidth = it[3];
        e->ratioencodeheight = it[4];
        return true;
    default:
        return false;
    }
}

// The items below are read alike by both analyzers, each with what it keeps beside them
// (item offsets, pending rates) in its own switch. `it` holds the item's fixed length.

// 0x81: codec and frame rate.
inline void ReadKlavVideoCodecItem(const uint8_t* it, FS_FRAME_RECORD* r)
{
    r->encodetype = KlavVideoCodecToEncodeType(it[2]);
    r->rate = it[3];
}

// 0x83 (channels, codec, sampling-rate index) and 0x8C (the same one byte on, then a
// bit-rate code read by `bitRate`).
inline void ReadKlavAudioItem(const uint8_t* it, int (*bitRate)(int code), FS_FRAME_RECORD* r)
{
    const uint8_t* a = it[0] == KlavItems::kAudioEx ? it + 1 : it;
    r->channels = a[1];
    r->encodetype = KlavAudioCodecToEncodeType(a[2]);
    r->bitspersample = (a[2] == 7 || a[2] == 48) ? 8 : 16;
    r->samplespersec = KlavSampleRate(a[3]);
    if (it[0] == KlavItems::kAudioEx) r->bitspersec = bitRate(a[4]);
}

// 0x89: the whole payload encrypted; 0x95: a range of it.
inline void ReadKlavEncryptItem(const uint8_t* it, FS_FRAME_RECORD* r)
{
    if (it[0] == KlavItems::kEncryptWhole) {
        r->encrypttype = it[1] <= 2 ? it[1] + 1 : 0;
        return;
    }
    r->encrypttype = it[1] <= 6 ? it[1] + 1 : 0;
    r->encryptoffset = ReadLe16(it + 2);
    r->encryptlen = static_cast<int32_t>(ReadLe32(it + 4));
}

// 0x94: all levels, level order.
inline void ReadKlavSvcItem(const uint8_t* it, FS_FRAME_RECORD* r)
{
    r->svcalllevels = it[1];
    r->svclevelorder = it[2];
}

// 0x99: the block table, which follows the item's first 8 bytes (`itemOffset` is the
// item's offset from the frame's start).
inline void ReadKlavBlocksItem(const uint8_t* it, int itemOffset, FS_FRAME_EXT* e)
{
    e->n_slice = it[1];
    e->m_slice = it[2];
    e->width = ReadLe16(it + 3);
    e->height = ReadLe16(it + 5);
    e->blocktableoffset = static_cast<uint16_t>(itemOffset + 8);
    e->blocktablelen = static_cast<uint16_t>(16 * it[1] * it[2]);
}

// 0x9C: the signature, whose data follows the item's first 8 bytes; the data is copied.
inline void ReadKlavSignatureItem(const uint8_t* it, CFSDataList& copies, FS_FRAME_EXT* e)
{
    const int length = ReadLe16(it + 4);
    e->digtalsignaturesamplelen = static_cast<int32_t>(it[1] | (it[2] << 8) | (static_cast<uint32_t>(it[3]) << 16));
    e->digtalsignatureencdeclen = static_cast<uint16_t>(length);
    e->digtalsignaturedigestalgorithm = it[6] == 0 ? 1 : 0;
    e->digtalsignatureencryptalogrithm = it[7] == 0 ? 1 : 0;
    e->digtalsignatureencdecptr = length > 0 ? copies.AddCopy(it + 8, length) : nullptr;
}

// 0xB0 to 0xB3, which give their own length `len`. False when the item is too short for
// its fields (the KLAV reader then refuses the frame, the ZLAV reader passes over the
// item); any other tag is left alone.
inline bool ReadKlavTaggedItem(const uint8_t* it, int len, CFSDataList& copies, FS_FRAME_RECORD* r, FS_FRAME_EXT* e)
{
    switch (it[0]) {
    case KlavItems::kTagged: {
        if (len < 8) return false;
        const int n = it[7];
        if (8 + n > len) return false;
        e->itemB0value = ReadLe16(it + 2);
        e->itemB0len = static_cast<uint8_t>(n);
        e->itemB0data = n > 0 ? copies.AddCopy(it + 8, n) : nullptr;
        return true;
    }
    case KlavItems::kOsdReserve:
        if (it[1] >= 3) {
            e->itemB1len = static_cast<uint8_t>(it[1] - 2);
            e->itemB1data = copies.AddCopy(it + 2, it[1] - 2);
        }
        return true;
    case KlavItems::kRefDistance:
        if (len < 4) return false;
        e->refdistance = r->frameseq - ReadLe16(it + 2);
        return true;
    case KlavItems::kKeyCheck:
        if (len < 8) return false;
        e->itemB3value = static_cast<int32_t>(ReadLe16(it + 2) | (static_cast<uint32_t>(ReadLe16(it + 6)) << 16));
        e->itemB3bytes[0] = it[4];
        e->itemB3bytes[1] = it[5];
        return true;
    default:
        return true;
    }
}

} // namespace FrameSift
} // namespace Tarvo
