/*
 * Picks the muxer class for a container type code and constructs it on the heap. CreatePackage
 * first refuses codes outside the build's range, then searches a constant table whose rows pair a
 * code with a creating function. The caller owns the object.
 */
#include "PackageFactory.h"

#include <new>

#include "asfpacket/AsfPacket.h"
#include "avipacket/AviPacket.h"
#include "flvpacket/FlvPacket.h"
#include "kavpacket/KavPacket.h"
#include "mkvpacket/MkvPacket.h"
#include "mp4packet/Mp4Packet.h"
#include "tool/FWBuildMode.h"
#include "pspacket/PsPacket.h"
#include "rtppacket/RtpPacket.h"
#include "tspacket/TsPacket.h"
#include "wavpacket/WavPacket.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// A constructor has no address, so each class gets a plain function that the table can point to.
template <typename T>
CPackage* make(int32_t type, const FW_CREATE_PARAM* param) {
    // With nothrow, failure to allocate the object gives null instead of an exception.
    return new (std::nothrow) T(type, param);
}

struct Entry {
    uint32_t type;
    CPackage* (*create)(int32_t, const FW_CREATE_PARAM*);
};

// Several codes share one class. The code is handed to the constructor so that the muxer can tell
// its variants apart, as CAsfPacket does for file and stream.
const Entry kTable[] = {
    {FW_PACKAGE_MP4, make<CMp4Packet>},        {FW_PACKAGE_KAV, make<CKavPacket>},
    {FW_PACKAGE_MOV, make<CMp4Packet>},        {FW_PACKAGE_MP4_NOSEEK, make<CMp4Packet>},
    {FW_PACKAGE_MP4_64, make<CMp4Packet>},     {FW_PACKAGE_MOV_64, make<CMp4Packet>},
    {FW_PACKAGE_KAV2, make<CKavPacket>},
    {FW_PACKAGE_TS, make<CTsPacket>},          {FW_PACKAGE_RIRI_TS, make<CTsPacket>},
    {FW_PACKAGE_ZAVO_TS, make<CTsPacket>},     {FW_PACKAGE_KLTS, make<CTsPacket>},
    {FW_PACKAGE_ASF_FILE, make<CAsfPacket>},   {FW_PACKAGE_ASF_STREAM, make<CAsfPacket>},
    {FW_PACKAGE_AVI, make<CAviPacket>},        {FW_PACKAGE_WAV, make<CWavPacket>},
    {FW_PACKAGE_MKV, make<CMkvPacket>},
    {FW_PACKAGE_FLV_FILE, make<CFlvPacket>},   {FW_PACKAGE_FLV_STREAM, make<CFlvPacket>},
    {FW_PACKAGE_PS, make<CPsPacket>},          {FW_PACKAGE_KLPS, make<CPsPacket>},
    {FW_PACKAGE_ZIVU_PS, make<CPsPacket>},     {FW_PACKAGE_GD_PS, make<CPsPacket>},
    {FW_PACKAGE_RIRI_PS, make<CPsPacket>},
    {FW_PACKAGE_RTP, make<CRtpPacket>},
};
}  // namespace

CPackage* CreatePackage(uint32_t type, const FW_CREATE_PARAM* param) {
    // The playback library's build has one type more: its own TS variant.
    const uint32_t highest = PlaybackBuild() ? FW_PACKAGE_KLTS : FW_PACKAGE_ZAVO_TS;
    // These checks come before the search, so a table row alone does not make a code available.
    if (type > highest || type == 7 || type == 23) return nullptr;
    for (const Entry& e : kTable)
        if (e.type == type) return e.create(static_cast<int32_t>(type), param);
    // A code within the range but without a row also ends as null.
    return nullptr;
}

}  // namespace FrameWrap
}  // namespace Tarvo
