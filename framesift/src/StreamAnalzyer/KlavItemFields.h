// The fields of the KLAV extension items that the KLAV and ZLAV analyzers read alike (the
// item table itself: framesift/KlavItems.h, shared with the packager's writer).
#pragma once

#include <cstdint>

#include "StreamAnalzyer/KLAVFormat.h"
#include "Tools/FSFrameInfo.h"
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

} // namespace FrameSift
} // namespace Tarvo
