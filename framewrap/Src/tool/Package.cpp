// Holds the state and default behaviour shared by the container writers: allocator and callbacks
// taken from the creation parameters, delivery of output with detection of short writes, and a
// once-only record of refused codecs. Whoever calls Deliver supplies the offset, since no output
// position is kept here. Optional operations have inert defaults for muxers that do not override
// them.
#define FW_SOURCE_NAME "Src/tool/Package"
#include "tool/Package.h"

#include <new>

#include "tool/FWSupport.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// A size of zero or less still gets one byte, and exhaustion gives null instead of an exception,
// so the result must be checked.
void* defaultAlloc(int32_t size) { return new (std::nothrow) uint8_t[size > 0 ? size : 1]; }
void defaultFree(void* p, int32_t) { delete[] static_cast<uint8_t*>(p); }
}  // namespace

uint64_t CPackage::Deliver(const uint8_t* data, uint32_t length, uint64_t offset) {
    if (!data_callback) return length;
    FW_PACKET_INFO info{};
    info.size = sizeof info;
    info.data = const_cast<uint8_t*>(data);
    info.length = length;
    info.seek_origin = 0;
    info.offset = static_cast<uint32_t>(offset);
    info.offset64 = offset;
    data_callback(&info, user);
    // The callback reports what it took by changing info.length. The flag limits the log to the
    // first mismatch and is not cleared here.
    if (info.length != length && !m_writeFailed) {
        FW_LOG(2, "Output at %llu took %u of %u bytes.\n", static_cast<unsigned long long>(offset), info.length,
               length);
        m_writeFailed = true;
    }
    return info.length;
}

CPackage::CPackage(int32_t t, const FW_CREATE_PARAM* param)
    : type(t), alloc(defaultAlloc), free(defaultFree) {
    if (!param) return;
    if (param->user) user = param->user;
    if (param->alloc) alloc = param->alloc;
    if (param->free) free = param->free;
    data_callback = param->data_callback;
    // A caller declaring a smaller structure may not have this field at all, so it is read only
    // when the declared size covers it.
    packet_callback = param->size >= sizeof(FW_CREATE_PARAM) ? param->packet_callback : nullptr;
}

CPackage::~CPackage() {
    user = nullptr;
    data_callback = nullptr;
}

int32_t CPackage::SetDataCallback(FW_DATA_CALLBACK fn, void* u) {
    data_callback = fn;
    user = u;
    return FW_OK;
}

int32_t CPackage::SetPacketCallback(FW_PACKET_CALLBACK fn, void* u) {
    packet_callback = fn;
    user = u;
    return FW_OK;
}

int32_t CPackage::InputData(FW_FRAME_INFO*, CPacket&) { return 0; }
int32_t CPackage::SetExtensionData(const void*, int32_t) { return 0; }
int32_t CPackage::GetExtensionData(const void**, int32_t*) { return 0; }

// Clears the record so that the caller sees an empty backup; a null pointer is accepted too.
int32_t CPackage::GetBackup(FW_BACKUP_INFO* out) {
    if (out) {
        out->data = nullptr;
        out->length = 0;
        out->seek_origin = 0;
        out->seek_pos = 0;
    }
    return FW_OK;
}

int32_t CPackage::SetEncryptType(int32_t, const char*, int32_t) { return 0; }

int32_t CPackage::PickCapacity(CapacityType t, const FW_CAPACITY_ENTRY* video, int32_t nVideo,
                               const FW_CAPACITY_ENTRY* audio, int32_t nAudio, const void** list,
                               int32_t* count, const char* source) {
    // On either error return the outputs are left untouched.
    if (!list || !count) return FW_ERR_ARGUMENT;
    if (t == kCapacityVideo) {
        *list = video;
        *count = nVideo;
        return FW_OK;
    }
    if (t == kCapacityAudio) {
        *list = audio;
        *count = nAudio;
        return FW_OK;
    }
    fwLogV(2, source, __FUNCTION__, __LINE__, "[%s:%d] tid:%d, Unknow capacity type.\n", source,
           __LINE__, fwThreadId());
    return FW_ERR_ARGUMENT;
}

bool CPackage::FirstRefusal(uint32_t frameType, uint32_t encodeType) {
    if (frameType < 1 || frameType > 3 || encodeType > 255) return false;
    // Each frame type owns 256 bits: type 2 with codec 10 gives bit 266, which is bit 10 of word
    // 4.
    uint32_t bit = (frameType - 1) * 256 + encodeType;
    uint64_t mask = uint64_t(1) << (bit % 64);
    // fetch_or sets the bit and returns the old word in one atomic step, so when threads race on
    // one codec only one gets true.
    return (m_refused[bit / 64].fetch_or(mask) & mask) == 0;
}

}  // namespace FrameWrap
}  // namespace Tarvo
