/*
 * Passes records to a packager and receives the finished packets through two static thunks, which
 * count the bytes and call the derived class's OnPacket. That method tries the sink helpers in its
 * own order; each returns true when it took the packet. Write errors are kept in m_status (7,
 * strict) or m_writeFailed, and WriteFailed reports both.
 */
#include "conv/PackagedConv.h"

namespace Tarvo {
namespace FrameMorph {

// The packager keeps a pointer to this object as its user value. OnPacket belongs to the derived
// class, which is not built yet, so no packet may arrive during creation.
CPackagedConv::CPackagedConv(int type, int packagerType, bool allocators, bool described) : m_type(type) {
    if (packagerType >= 0) {
        FW_CREATE_PARAM p = MakeCreateParam(this, allocators, DataThunk, described ? PacketThunk : nullptr);
        m_handle = FW_CreateHandle(static_cast<uint32_t>(packagerType), &p);
    }
}

// No trailer is written here; Finish has to run beforehand.
CPackagedConv::~CPackagedConv() {
    if (m_handle) FW_DestroyHandle(m_handle);
    m_handle = nullptr;
    m_file.close();
}

void CPackagedConv::DataThunk(FW_PACKET_INFO* info, void* user) {
    if (!info) return;
    auto* self = static_cast<CPackagedConv*>(user);
    // Counted before OnPacket, so InputCounted also sees packets that no sink takes.
    self->Delivered(info->length);
    self->OnPacket(info, nullptr);
}

void CPackagedConv::PacketThunk(FW_PACKET_INFO* info, void* context, void* user) {
    if (!info) return;
    auto* self = static_cast<CPackagedConv*>(user);
    self->Delivered(info->length);
    self->OnPacket(info, static_cast<FW_PACKET_FRAME_INFO*>(context));
}

int CPackagedConv::SetOutputCallback(FM_PROC_CALLBACK fn, void* user) {
    if (!fn) return -1;
    m_rawFn = fn;
    m_rawUser = user;
    return 0;
}

void CPackagedConv::StartOutput(bool audioOnly) {
    FW_HEADER_INFO header{};
    header.size = sizeof header;
    header.has_audio = 1;
    FW_CreateHeader(m_handle, audioOnly ? &header : nullptr);
}

void CPackagedConv::OpenOutput() {
    // With held sound the header waits for the first record (StartOutput).
    if (m_holdAudio) OutputOpened();
    else FW_CreateHeader(m_handle, nullptr);
}

// The order matters: held sound goes in first, then a header is ensured, then the trailer is
// written, and the file closes last because the trailer can still produce packets.
int CPackagedConv::Finish() {
    if (m_holdAudio) EndHolding([this](FW_FRAME_INFO& r) { return InputCounted(m_handle, r); });
    EnsureStarted(false);
    if (m_handle) FW_CreateTailer(m_handle, 0);
    if (!m_file.close()) m_writeFailed = true;
    return 0;
}

bool CPackagedConv::OpenPath(const char* path) {
    if (!m_file.close()) m_writeFailed = true;
    return m_file.open(path, 3);
}

bool CPackagedConv::ChannelLocked(const FS_FRAME_INFO& in) {
    if (!m_channelSet) {
        m_channelSet = true;
        m_channel = in.macurchannel;
        return false;
    }
    return in.macurchannel != m_channel;
}

int CPackagedConv::Input(FW_FRAME_INFO& record) {
    if (!m_holdAudio) return InputCounted(m_handle, record);
    return InputHoldingAudio(record, [this](FW_FRAME_INFO& r) { return InputCounted(m_handle, r); });
}

int CPackagedConv::InputAudioFrames(FW_FRAME_INFO& record) {
    if (record.encode_type != 26 || !record.frame_pointer) return Input(record);
    const uint8_t* data = record.frame_pointer;
    const uint32_t size = record.frame_size;
    // Split only a payload that is ADTS frames from end to end.
    uint32_t count = 0;
    for (uint32_t at = 0; at < size; ++count) {
        const uint32_t n = AdtsFrameLength(data + at, size - at);
        // One bad frame sends the whole payload on unsplit, which is why all lengths are checked
        // before anything is sent. Frames of 300, 310 and 290 bytes move `at` to 300, 610 and 900,
        // the end.
        if (n == 0) return Input(record);
        at += n;
    }
    if (count <= 1) return Input(record);
    int r = 0;
    for (uint32_t at = 0; at < size;) {
        const uint32_t n = AdtsFrameLength(data + at, size - at);
        // Each piece keeps the timestamp and the other fields of the whole record.
        FW_FRAME_INFO one = record;
        one.frame_pointer = const_cast<uint8_t*>(data + at);
        one.frame_size = n;
        r = Input(one);
        at += n;
    }
    return r;
}

bool CPackagedConv::CallDescribed(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* summary) {
    if (!m_cbs.described) return false;
    FM_FRAME_INFO d;
    DescribePacket(summary, d);
    m_cbs.described(&d, info->data, info->length, m_cbs.user);
    return true;
}

bool CPackagedConv::CallPlain(FW_PACKET_INFO* info) {
    if (!m_cbs.plain) return false;
    m_cbs.plain(info->data, info->length, m_cbs.user);
    return true;
}

bool CPackagedConv::CallRaw(FW_PACKET_INFO* info) {
    if (!m_rawFn) return false;
    m_rawFn(info->data, info->length, static_cast<int64_t>(info->offset64), static_cast<int64_t>(info->seek_origin),
            m_rawUser);
    return true;
}

// True means that the file was the sink, even if the write failed, so callers do not fall through
// to another one.
bool CPackagedConv::WriteFile(FW_PACKET_INFO* info, bool strict) {
    if (!m_file.isOpen()) return false;
    const int origin = static_cast<int>(info->seek_origin);
    // Origin 1 is relative to the current position; its offset is forced to 0 so the data lands
    // where the last write ended.
    const int64_t offset = origin == 1 ? 0 : static_cast<int64_t>(info->offset64);
    bool ok = m_file.seek(offset, origin) && m_file.write(info->data, info->length) == static_cast<int64_t>(info->length);
    if (!ok) {
        m_writeFailed = true;
        if (strict) m_status = 7;
    }
    return true;
}

}  // namespace FrameMorph
}  // namespace Tarvo
