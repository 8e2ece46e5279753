// Exposes the muxers as a flat C interface in which a handle is a CPackage pointer behind an
// opaque type. The functions check handle and pointers first, then forward to the object's virtual
// methods, so the container type chosen at creation decides what happens. The usual order is
// create, header, frames, tailer, destroy. Header and tailer calls fold a failure into
// FW_ERR_ARGUMENT, while frame, backup, capacity and encryption calls pass the muxer's own code
// through.
#define FW_SOURCE_NAME "Src/FrameWrapAPI"
#include "framewrap/FrameWrapAPI.h"

#include <cstddef>
#include <new>

#include "PackageFactory.h"
#include "tool/FWBuildMode.h"
#include "tool/FWSupport.h"
#include "tool/Package.h"

using Tarvo::FrameWrap::CapacityType;
using Tarvo::FrameWrap::CPackage;

// Records without pointers keep their documented layout.
static_assert(sizeof(FW_HEADER_INFO) == 384, "FW_HEADER_INFO layout");
// Offsets are checked as well as the total, because two fields could swap places and leave sizeof
// unchanged.
static_assert(offsetof(FW_HEADER_INFO, has_audio) == 132, "FW_HEADER_INFO layout");
static_assert(offsetof(FW_HEADER_INFO, pre_header_len) == 260, "FW_HEADER_INFO layout");
static_assert(offsetof(FW_HEADER_INFO, osd_reserve) == 276, "FW_HEADER_INFO layout");
static_assert(offsetof(FW_HEADER_INFO, no_check) == 279, "FW_HEADER_INFO layout");
static_assert(sizeof(FW_PACKET_FRAME_INFO) == 156, "FW_PACKET_FRAME_INFO layout");
static_assert(offsetof(FW_PACKET_FRAME_INFO, pts) == 12, "FW_PACKET_FRAME_INFO layout");
static_assert(offsetof(FW_PACKET_FRAME_INFO, dts) == 20, "FW_PACKET_FRAME_INFO layout");
static_assert(offsetof(FW_PACKET_FRAME_INFO, media_valid) == 28, "FW_PACKET_FRAME_INFO layout");
static_assert(offsetof(FW_PACKET_FRAME_INFO, bitrate) == 48, "FW_PACKET_FRAME_INFO layout");
static_assert(sizeof(FW_BLOCK_INFO) == 16, "FW_BLOCK_INFO layout");
// Callers step through the list from FW_GetPacketCapacity by this stride, so a changed entry size
// would misplace entries after the first.
static_assert(sizeof(FW_CAPACITY_ENTRY) == 32, "FW_CAPACITY_ENTRY layout");

namespace {
// The cast is unchecked: the handle must be the CPackage pointer that FW_CreateHandle returned and
// must not have been destroyed yet.
CPackage* asPackage(FW_HANDLE h) { return static_cast<CPackage*>(h); }
}  // namespace

extern "C" {

// There is no error code here, only null on failure. Passing that null on makes the handle
// functions answer FW_ERR_HANDLE.
FW_HANDLE FW_CreateHandle(uint32_t type, const FW_CREATE_PARAM* param) {
    return Tarvo::FrameWrap::CreatePackage(type, param);
}

int32_t FW_DestroyHandle(FW_HANDLE handle) {
    if (!handle) return FW_ERR_HANDLE;
    // The virtual destructor frees the concrete muxer. Nothing is finished here: an ASF file gets
    // its index and final header only from an earlier FW_CreateTailer.
    delete asPackage(handle);
    return FW_OK;
}

int32_t FW_CreateHeader(FW_HANDLE handle, const FW_HEADER_INFO* info) {
    if (!handle) return FW_ERR_HANDLE;
    CPackage* p = asPackage(handle);
    if (p->Prepare() != FW_OK) return FW_ERR_ARGUMENT;
    // A null info is passed on to the muxer; the ASF one takes it as not sound-only.
    if (p->WriteHeader(info, 0) != FW_OK) return FW_ERR_ARGUMENT;
    return FW_OK;
}

int32_t FW_InputFrame(FW_HANDLE handle, FW_FRAME_INFO* frame) {
    if (!handle) return FW_ERR_HANDLE;
    if (!frame) return FW_ERR_ARGUMENT;
    // The caller must fill in size beforehand. A different structure size means other field
    // offsets, so the frame is refused before any other field is read.
    if (frame->size != sizeof(FW_FRAME_INFO)) {
        FW_LOG(2, "<FrameWrapAPI> not match! May cause unknown exception, Please update!\n");
        return FW_ERR_ARGUMENT;
    }
    CPackage* p = asPackage(handle);
    int32_t rc = p->InputData(frame, static_cast<void*>(nullptr));
    // FirstRefusal is asked only after a refusal and decides just whether to log; the caller gets
    // the same code either way.
    if (rc == FW_ERR_NOT_SUPPORTED && p->FirstRefusal(frame->frame_type, frame->encode_type))
        FW_LOG(2, "Container type %d cannot carry %s of encode type %u: its frames are refused.\n",
               static_cast<int>(p->type), frame->frame_type == FW_FRAME_AUDIO ? "audio" : "frames",
               frame->encode_type);
    return rc;
}

int32_t FW_CreateTailer(FW_HANDLE handle, int32_t) {
    if (!handle) return FW_ERR_HANDLE;
    CPackage* p = asPackage(handle);
    // The tailer must come before Release, since the ASF muxer writes its index in the first and
    // clears it in the second. If the tailer fails, Release is not called.
    if (p->WriteTailer(0, 0) != FW_OK) return FW_ERR_ARGUMENT;
    if (p->Release() != FW_OK) return FW_ERR_ARGUMENT;
    return FW_OK;
}

int32_t FW_GetBackup(FW_HANDLE handle, FW_BACKUP_INFO* out) {
    if (!handle) return FW_ERR_HANDLE;
    if (!out) return FW_ERR_ARGUMENT;
    return asPackage(handle)->GetBackup(out);
}

int32_t FW_GetPacketCapacity(FW_HANDLE handle, uint32_t capacity_type, const FW_CAPACITY_ENTRY** list,
                             int32_t* count) {
    if (!handle) return FW_ERR_HANDLE;
    if (!list || !count) return FW_ERR_ARGUMENT;
    const void* l = nullptr;
    int32_t rc = asPackage(handle)->GetPacketCapacityC(static_cast<CapacityType>(capacity_type), &l,
                                                       count);
    // The caller's list pointer is changed only on success, while count goes straight to the
    // muxer.
    if (rc == 0) *list = static_cast<const FW_CAPACITY_ENTRY*>(l);
    return rc;
}

int32_t FW_GetParam(FW_HANDLE handle, int32_t kind, FW_RTP_PARAM* out, uint32_t* size) {
    if (!handle) return FW_ERR_HANDLE;
    if (!out || !size) return FW_ERR_ARGUMENT;
    CPackage* p = asPackage(handle);
    auto* rtp = dynamic_cast<Tarvo::FrameWrap::IRtpParamAccess*>(p);
    // A handle that is not RTP, or another kind, is no error: the result is FW_OK with size 0, so
    // callers must look at size before using out. This comes before the capacity check, so a small
    // size does not matter here.
    if (p->type != FW_PACKAGE_RTP || kind != 0 || !rtp) {
        *size = 0;
        return FW_OK;
    }
    // On entry size is the room the caller has; on success it becomes the bytes filled.
    if (*size < sizeof(FW_RTP_PARAM)) return FW_ERR_ARGUMENT;
    rtp->ReadRtpParam(*out);
    out->size = sizeof(FW_RTP_PARAM);
    *size = sizeof(FW_RTP_PARAM);
    return FW_OK;
}

const char* FW_GetVersion(void) {
    // The same build switch decides whether the factory accepts FW_PACKAGE_KLTS.
    return Tarvo::FrameWrap::PlaybackBuild() ? "1.3.33.42914" : "1.3.33.38829";
}

int32_t FW_SetEncryptType(FW_HANDLE handle, int32_t type, const char* key, int32_t key_length) {
    if (!handle) return FW_ERR_HANDLE;
    return asPackage(handle)->SetEncryptType(type, key, key_length);
}

int32_t FW_SetParam(FW_HANDLE handle, int32_t kind, const FW_RTP_PARAM* in, uint32_t size) {
    if (!handle) return FW_ERR_HANDLE;
    if (!in) return FW_ERR_ARGUMENT;
    CPackage* p = asPackage(handle);
    auto* rtp = dynamic_cast<Tarvo::FrameWrap::IRtpParamAccess*>(p);
    // For other containers or kinds the call succeeds and applies nothing.
    if (p->type != FW_PACKAGE_RTP || kind != 0 || !rtp) return FW_OK;
    // A larger size is accepted, but only one FW_RTP_PARAM is used.
    if (size < sizeof(FW_RTP_PARAM)) return FW_ERR_ARGUMENT;
    rtp->ApplyRtpParam(*in);
    return FW_OK;
}

}  // extern "C"
