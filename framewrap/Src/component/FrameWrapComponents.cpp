// Puts the muxers behind two components configured by strings: one hands packets back in memory,
// the other sends them to a file or a caller's callback. Both turn a frame's parameter map into a
// flat record, pass it to the muxer and receive output through a static function that gets the
// component as its user pointer. The constructor picks the muxer from the type name; an unknown
// name leaves it null, which later calls report as a handle error. For the file component, open
// comes before the frames and close writes the trailer. Two static factories register the
// components when the init function first runs.
#define FW_SOURCE_NAME "Src/component/FrameWrapComponents"
#include "component/FrameWrapComponents.h"

#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "PackageFactory.h"
#include "kavpacket/KavPacket.h"
#include "mp4packet/Mp4Packet.h"
#include "tool/FWSupport.h"
#include "tool/FWTools.h"
#include "tool/Package.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
// Gives the interface defaults below one body, so a component that does not override a method
// answers false with a clear last error.
bool notImplemented() {
    fwSetLastError(FW_ERR_NOT_IMPLEMENTED);
    return false;
}

Vuzaz::CVersion libraryVersion() { return Vuzaz::CVersion("FrameWrap", 1, 3, 33, "38829", "Mar 13 2019"); }

// Leaves out untouched when the key is missing, so a caller can preset a default and ignore the
// result, as valueOr0 does.
bool lookup(const FrameParamMap& m, const char* key, int64_t& out) {
    auto it = m.find(Vuzaz::flex_string(key));
    if (it == m.end()) return false;
    out = it->second;
    return true;
}

// A missing key and a stored 0 look the same here; use lookup where the difference matters, as for
// dts.
int64_t valueOr0(const FrameParamMap& m, const char* key) {
    int64_t v = 0;
    lookup(m, key, v);
    return v;
}

// Writes the field only when the key is present, so an absent key keeps what the record already
// held. The cast converts the map's 64-bit value to the field's own type.
template <typename T>
void setIf(const FrameParamMap& m, const char* key, T& field) {
    int64_t v;
    if (lookup(m, key, v)) field = static_cast<T>(v);
}

// Compares whole strings against the two given spellings only, so "Mp4" matches neither "MP4" nor
// "mp4". A null type matches nothing.
bool sameAs(const char* type, const char* a, const char* b) {
    return type && (std::strcmp(type, a) == 0 || std::strcmp(type, b) == 0);
}

CPackage* makeOrNull(uint32_t type) { return CreatePackage(type, nullptr); }
}  // namespace

IFrameWrapData::~IFrameWrapData() = default;

// ---------------------------------------------------------------- interface defaults

bool IFrameWrap::inputFrame(const void*, unsigned, const FrameParamMap&) { return notImplemented(); }
bool IFrameWrap::getPacket(FrameWrapDataPtr&) { return notImplemented(); }
bool IFrameWrap::inputFrameEx(const void*, unsigned, const FrameParamMap&, Memory::CPacket&) { return notImplemented(); }
bool IFrameWrap::setParam(const char*, int64_t) { return notImplemented(); }
bool IFrameWrap::getParam(const char*, int64_t&) { return notImplemented(); }
bool IFrameWrap::setExtInfo(const char*, const void*, unsigned) { return notImplemented(); }
bool IFrameWrap::getExtInfo(const char*, FrameWrapDataPtr&) { return notImplemented(); }
bool IFrameWrap::getPacketCapacity(CapacityType, const void**, int*) const { return notImplemented(); }
// Defines one numbered method per use, with the same refusing body; it is dropped again after the
// second interface.
#define FW_REV(cls, n) \
    bool cls::rev_func##n() { return notImplemented(); }
FW_REV(IFrameWrap, 24) FW_REV(IFrameWrap, 23) FW_REV(IFrameWrap, 22) FW_REV(IFrameWrap, 21)
FW_REV(IFrameWrap, 20) FW_REV(IFrameWrap, 19) FW_REV(IFrameWrap, 18) FW_REV(IFrameWrap, 17)
FW_REV(IFrameWrap, 16) FW_REV(IFrameWrap, 15) FW_REV(IFrameWrap, 14) FW_REV(IFrameWrap, 13)
FW_REV(IFrameWrap, 12) FW_REV(IFrameWrap, 11) FW_REV(IFrameWrap, 10) FW_REV(IFrameWrap, 9)
FW_REV(IFrameWrap, 8) FW_REV(IFrameWrap, 7) FW_REV(IFrameWrap, 6) FW_REV(IFrameWrap, 5)
FW_REV(IFrameWrap, 4) FW_REV(IFrameWrap, 3) FW_REV(IFrameWrap, 2) FW_REV(IFrameWrap, 1)

bool IFilePackage::open(const FilePackageCallback&) { return notImplemented(); }
bool IFilePackage::open(const char*) { return notImplemented(); }
bool IFilePackage::inputFrame(const void*, unsigned, const FrameParamMap&) { return notImplemented(); }
bool IFilePackage::close() { return notImplemented(); }
bool IFilePackage::getbackup(FrameWrapDataPtr&, FrameParamMap&) { return notImplemented(); }
bool IFilePackage::getPacketCapacity(CapacityType, const void**, int*) const { return notImplemented(); }
FW_REV(IFilePackage, 26) FW_REV(IFilePackage, 25)
FW_REV(IFilePackage, 24) FW_REV(IFilePackage, 23) FW_REV(IFilePackage, 22) FW_REV(IFilePackage, 21)
FW_REV(IFilePackage, 20) FW_REV(IFilePackage, 19) FW_REV(IFilePackage, 18) FW_REV(IFilePackage, 17)
FW_REV(IFilePackage, 16) FW_REV(IFilePackage, 15) FW_REV(IFilePackage, 14) FW_REV(IFilePackage, 13)
FW_REV(IFilePackage, 12) FW_REV(IFilePackage, 11) FW_REV(IFilePackage, 10) FW_REV(IFilePackage, 9)
FW_REV(IFilePackage, 8) FW_REV(IFilePackage, 7) FW_REV(IFilePackage, 6) FW_REV(IFilePackage, 5)
FW_REV(IFilePackage, 4) FW_REV(IFilePackage, 3) FW_REV(IFilePackage, 2) FW_REV(IFilePackage, 1)
#undef FW_REV

// ---------------------------------------------------------------- map conversion

void FrameInfoFromMap(const FrameParamMap& m, FW_FRAME_INFO& f, std::vector<FW_BLOCK_INFO>& blocks) {
    // Everything starts at zero because absent keys are simply skipped below. The frame's data
    // pointer and size are not in the map; callers fill them in afterwards, since setting them
    // earlier would be undone here.
    std::memset(&f, 0, sizeof f);
    blocks.clear();
    f.size = sizeof f;
    // The translated frame type also decides further down whether the video or the audio keys are
    // read.
    f.frame_type = frame_type_from_map(valueOr0(m, "frametype"));
    f.frame_sub_type = sub_type_from_map(valueOr0(m, "framesubtype"));
    f.encode_type = encode_type_from_map(valueOr0(m, "encodetype"));
    setIf(m, "timestamp", f.timestamp);
    // The decoding time, where it differs from the presentation time (B pictures).
    int64_t dts;
    // A decoding time of 0 is a legal value, so the valid flag is what tells it from a missing
    // key.
    if (lookup(m, "dts", dts)) {
        f.dts = static_cast<uint32_t>(dts);
        f.dts_valid = 1;
    }
    struct tm t {};
    t.tm_year = static_cast<int>(valueOr0(m, "year"));
    // A missing or zero year means no wall-clock time, and utc_time stays 0. Otherwise the fields
    // are shifted to what struct tm counts from: year 2019, month 3 becomes 119 and 2.
    if (t.tm_year != 0) {
        t.tm_year -= 1900;
        t.tm_mon = static_cast<int>(valueOr0(m, "month")) - 1;
        t.tm_mday = static_cast<int>(valueOr0(m, "day"));
        t.tm_hour = static_cast<int>(valueOr0(m, "hour"));
        t.tm_min = static_cast<int>(valueOr0(m, "minute"));
        t.tm_sec = static_cast<int>(valueOr0(m, "second"));
        t.tm_isdst = 0;
        int64_t secs = fwMakeTime(&t);
        // A negative result is stored as 0; cast directly, -1 would become 4294967295, a date far
        // in the future.
        f.utc_time = secs < 0 ? 0 : static_cast<uint32_t>(secs);
    }
    setIf(m, "tpcompanytype", f.company_type);
    setIf(m, "tpstreamheaderlen", f.stream_header_len);
    // Only the keys that suit the frame type are read; for a frame that is neither video nor audio
    // both groups stay zero.
    if (f.frame_type == FW_FRAME_VIDEO) {
        setIf(m, "width", f.width);
        setIf(m, "height", f.height);
        setIf(m, "rate", f.frame_rate);
        setIf(m, "deinterlace", f.deinterlace);
    } else if (f.frame_type == FW_FRAME_AUDIO) {
        setIf(m, "samplespersec", f.sample_rate);
        setIf(m, "bitspersample", f.bits_per_sample);
        setIf(m, "channels", f.channels);
        setIf(m, "bitrate", f.bitrate);
    }
    setIf(m, "n_slice", f.n_slice);
    setIf(m, "m_slice", f.m_slice);
    // A block grid needs both counts. With 2 and 3 there are 6 blocks, read from keys ending in _1
    // to _6.
    if (f.n_slice && f.m_slice) {
        // Widened before multiplying, so two large counts cannot wrap to a small product and slip
        // under the limit below.
        uint64_t count = static_cast<uint64_t>(f.n_slice) * f.m_slice;
        try {
            // Too large a grid takes the same path as running out of memory: 256 by 256 is 65536
            // and passes, 300 by 300 is 90000 and does not.
            if (count > 65536) throw std::bad_alloc();
            blocks.resize(static_cast<size_t>(count));
            // Keys count from 1 and the vector from 0, so blockpos_top_1 lands in blocks[0]. A
            // missing key gives 0 for that value.
            for (uint64_t k = 1; k <= count; ++k) {
                FW_BLOCK_INFO& b = blocks[static_cast<size_t>(k - 1)];
                std::string n = std::to_string(k);
                b.top = static_cast<uint16_t>(valueOr0(m, ("blockpos_top_" + n).c_str()));
                b.left = static_cast<uint16_t>(valueOr0(m, ("blockpos_left_" + n).c_str()));
                b.right = static_cast<uint16_t>(valueOr0(m, ("blockpos_right_" + n).c_str()));
                b.bottom = static_cast<uint16_t>(valueOr0(m, ("blockpos_bottom_" + n).c_str()));
                b.data_offset = static_cast<uint32_t>(valueOr0(m, ("blockdata_offset_" + n).c_str()));
                b.reserved = 0;
            }
            f.has_blocks = 1;
            // The record borrows the vector's storage. It is linked only after the last resize, as
            // a later one could move the blocks.
            f.blocks = blocks.data();
        } catch (const std::bad_alloc&) {
            // Building the key strings can also run out of memory halfway, so a partly filled grid
            // is dropped whole. The frame itself goes on without blocks; the slice counts stay
            // set, so has_blocks is the field to test.
            blocks.clear();
            f.has_blocks = 0;
            f.blocks = nullptr;
        }
    }
    setIf(m, "rotationangle", f.rotation_angle);
    setIf(m, "matotalchannels", f.audio_total_channels);
    setIf(m, "macurchannel", f.audio_channel_index);
}

// ---------------------------------------------------------------- CFrameWrap

CFrameWrap::CFrameWrap(const char* type) {
    // Stands for "no match": with this value left in place no muxer is created. The asf and flv
    // names choose the stream variants here, while CFilePackage maps the same names to the file
    // variants.
    uint32_t code = 0xFFFFFFFFu;
    if (sameAs(type, "asf", "ASF")) code = FW_PACKAGE_ASF_STREAM;
    else if (sameAs(type, "flv", "FLV")) code = FW_PACKAGE_FLV_STREAM;
    else if (sameAs(type, "kav", "KAV")) code = FW_PACKAGE_KAV;
    else if (sameAs(type, "rtp", "RTP")) code = FW_PACKAGE_RTP;
    else if (sameAs(type, "ts", "TS")) code = FW_PACKAGE_TS;
    else if (sameAs(type, "ps", "PS")) code = FW_PACKAGE_PS;
    else if (sameAs(type, "klps", "KLPS")) code = FW_PACKAGE_KLPS;
    else if (sameAs(type, "gaysps", "GAYSPS")) code = FW_PACKAGE_ZIVU_PS;
    else if (sameAs(type, "gdps", "GDPS")) code = FW_PACKAGE_GD_PS;
    if (code != 0xFFFFFFFFu) m_package.reset(makeOrNull(code));
    if (m_package) {
        // The muxer calls back with this raw pointer, so the component must stay at its address
        // for as long as the muxer can produce output.
        m_package->SetDataCallback(Collect, this);
        m_package->Prepare();
    }
}

CFrameWrap::~CFrameWrap() {
    // The destructor body runs before the members are destroyed, so the muxer is released first
    // and deleted by the unique_ptr afterwards.
    if (m_package) m_package->Release();
}

Vuzaz::CVersion CFrameWrap::getVersion() { return libraryVersion(); }

void CFrameWrap::Collect(FW_PACKET_INFO* info, void* user) {
    // Keeps only the pointer and length of the packet, not its bytes, and each call replaces the
    // one before. getPacket therefore hands out the latest packet.
    auto* self = static_cast<CFrameWrap*>(user);
    self->m_last.setBuffer(reinterpret_cast<const char*>(info->data), info->length);
    self->m_ready = true;
}

bool CFrameWrap::inputFrame(const void* data, unsigned length, const FrameParamMap& params) {
    if (!m_package) {
        fwSetLastError(FW_ERR_HANDLE);
        return false;
    }
    FW_FRAME_INFO f;
    // Declared beside the record because f.blocks points into it; it has to live until InputData
    // has returned.
    std::vector<FW_BLOCK_INFO> blocks;
    FrameInfoFromMap(params, f, blocks);
    f.frame_pointer = static_cast<unsigned char*>(const_cast<void*>(data));
    f.frame_size = length;
    // The cast selects the pointer overload, as against the CPacket one that inputFrameEx calls.
    int32_t rc = m_package->InputData(&f, static_cast<void*>(nullptr));
    if (rc != 0) {
        fwSetLastError(rc);
        return false;
    }
    return true;
}

bool CFrameWrap::getPacket(FrameWrapDataPtr& out) {
    // Each packet is handed out once: a second call with no new output in between fails with "no
    // data".
    if (!m_ready) {
        fwSetLastError(FW_ERR_NO_DATA);
        return false;
    }
    // The new object is a view of the same bytes, not a copy. Use or copy them before feeding the
    // next frame, as the muxer owns the buffer.
    out = FrameWrapDataPtr(new CFrameWrapDataImpl(m_last.getBuffer(), m_last.getLen()));
    m_ready = false;
    return true;
}

bool CFrameWrap::inputFrameEx(const void* data, unsigned length, const FrameParamMap& params, Memory::CPacket& out) {
    // The caller supplies the packet to fill, and an invalid one is refused before the map is
    // converted.
    if (!m_package || !out.valid()) {
        fwSetLastError(FW_ERR_HANDLE);
        return false;
    }
    FW_FRAME_INFO f;
    std::vector<FW_BLOCK_INFO> blocks;
    FrameInfoFromMap(params, f, blocks);
    f.frame_pointer = static_cast<unsigned char*>(const_cast<void*>(data));
    f.frame_size = length;
    int32_t rc = m_package->InputData(&f, out);
    if (rc != 0) {
        fwSetLastError(rc);
        return false;
    }
    return true;
}

namespace {
// The RTP names, as fields of the flat record.
uint32_t* rtpField(FW_RTP_PARAM& r, const char* name) {
    // The result points into the caller's own record, so one list of names serves both reading and
    // writing. Null means the name is unknown, and callers then leave everything as it is.
    if (!name) return nullptr;
    if (!std::strcmp(name, "max_rtp_packet_length")) return &r.max_packet_len;
    if (!std::strcmp(name, "rtp_sequence_number")) return &r.video_seq;
    if (!std::strcmp(name, "rtp_timestamp")) return &r.video_timestamp;
    if (!std::strcmp(name, "rtp_ssrc")) return &r.video_ssrc;
    if (!std::strcmp(name, "rtp_audio_sample")) return &r.audio_sample_rate;
    if (!std::strcmp(name, "rtp_payload_type")) return &r.video_payload_type;
    if (!std::strcmp(name, "rtp_packet_output_all_flag")) return &r.output_mode;
    if (!std::strcmp(name, "rtp_audio_payload_type")) return &r.audio_payload_type;
    return nullptr;
}
}  // namespace

bool CFrameWrap::setParam(const char* name, int64_t value) {
    if (!m_package) {
        fwSetLastError(FW_ERR_HANDLE);
        return false;
    }
    auto* rtp = dynamic_cast<IRtpParamAccess*>(m_package.get());
    if (m_package->type == FW_PACKAGE_RTP && rtp) {
        FW_RTP_PARAM r{};
        // The whole record is read, one field changed, and the whole record applied. Without the
        // read, setting one value would put zeros in all the others.
        rtp->ReadRtpParam(r);
        if (uint32_t* field = rtpField(r, name)) {
            *field = static_cast<uint32_t>(value);
            rtp->ApplyRtpParam(r);
        }
    }
    // An unknown name, or a muxer of another type, changes nothing and still counts as success.
    return true;
}

bool CFrameWrap::getParam(const char* name, int64_t& value) {
    if (!m_package) {
        fwSetLastError(FW_ERR_HANDLE);
        return false;
    }
    auto* rtp = dynamic_cast<IRtpParamAccess*>(m_package.get());
    if (m_package->type == FW_PACKAGE_RTP && rtp) {
        FW_RTP_PARAM r{};
        rtp->ReadRtpParam(r);
        if (uint32_t* field = rtpField(r, name)) {
            value = *field;
            // A stored packet length of 0 is reported as 1000. Comparing addresses singles out
            // this one field, so a sequence number of 0 is still reported as 0.
            if (field == &r.max_packet_len && value == 0) value = 1000;
        }
    }
    // True does not prove that value was written: for an unknown name or another muxer type it
    // keeps what the caller put in.
    return true;
}

bool CFrameWrap::setExtInfo(const char* name, const void* data, unsigned length) {
    if (!m_package) {
        fwSetLastError(FW_ERR_HANDLE);
        return false;
    }
    // Also guards the strcmp calls below, which must not see a null name.
    if (!name) return true;
    auto* rtp = dynamic_cast<IRtpParamAccess*>(m_package.get());
    if (m_package->type == FW_PACKAGE_RTP) {
        if (!std::strcmp(name, "rtp_extension_data"))
            return m_package->SetExtensionData(data, static_cast<int32_t>(length)) == 0;
        bool video = !std::strcmp(name, "rtp_custom_data");
        bool audio = !std::strcmp(name, "rtp_audio_custom_data");
        if ((video || audio) && rtp) {
            FW_RTP_PARAM r{};
            // Read first for the same reason as in setParam: setting the video prefix must leave
            // the audio one in place.
            rtp->ReadRtpParam(r);
            if (video) {
                r.video_prefix = data;
                r.video_prefix_len = length & 0xFF;
            } else {
                r.audio_prefix = data;
                r.audio_prefix_len = length & 0xFF;
            }
            rtp->ApplyRtpParam(r);
            return true;
        }
    }
    // Reached for other muxers and also for RTP when none of its own names matched.
    if (!std::strcmp(name, "encrypt") || !std::strcmp(name, "ENCRYPT"))
        return m_package->SetEncryptType(0, static_cast<const char*>(data), static_cast<int32_t>(length)) == 0;
    return true;
}

bool CFrameWrap::getExtInfo(const char* name, FrameWrapDataPtr& out) {
    if (!m_package) {
        fwSetLastError(FW_ERR_HANDLE);
        return false;
    }
    if (m_package->type == FW_PACKAGE_RTP && name && !std::strcmp(name, "rtp_extension_data")) {
        const void* p = nullptr;
        int32_t n = 0;
        m_package->GetExtensionData(&p, &n);
        // p and n start out empty, so a muxer that sets neither yields an empty view. A negative
        // length becomes 0, since as unsigned -1 would read as 4294967295.
        out = FrameWrapDataPtr(new CFrameWrapDataImpl(static_cast<const char*>(p), n > 0 ? static_cast<unsigned>(n) : 0));
    }
    return true;
}

bool CFrameWrap::getPacketCapacity(CapacityType type, const void** list, int* count) const {
    if (!m_package) {
        fwSetLastError(FW_ERR_HANDLE);
        return false;
    }
    // Checked here because the muxer is to write its answer through both pointers.
    if (!list || !count) {
        fwSetLastError(FW_ERR_ARGUMENT);
        return false;
    }
    int32_t rc = m_package->GetPacketCapacityCPP(type, list, count);
    if (rc != 0) {
        fwSetLastError(rc);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- CFilePackage

CFilePackage::CFilePackage(const char* type) {
    struct Entry {
        const char* upper;
        const char* lower;
        uint32_t code;
    };
    // Names are compared whole, so the order of rows does not matter: "mp4noseek" cannot be caught
    // by the "mp4" row.
    static const Entry kTypes[] = {
        {"MOV64", "mov64", FW_PACKAGE_MOV_64}, {"MP464", "mp464", FW_PACKAGE_MP4_64},
        {"MP4NOSEEK", "mp4noseek", FW_PACKAGE_MP4_NOSEEK}, {"MP4", "mp4", FW_PACKAGE_MP4},
        {"3GP", "3gp", FW_PACKAGE_3GP}, {"MOV", "mov", FW_PACKAGE_MOV},
        {"ASF", "asf", FW_PACKAGE_ASF_FILE}, {"MKV", "mkv", FW_PACKAGE_MKV},
        {"AVI", "avi", FW_PACKAGE_AVI}, {"KAV", "kav", FW_PACKAGE_KAV},
        {"FLV", "flv", FW_PACKAGE_FLV_FILE}, {"WAV", "wav", FW_PACKAGE_WAV},
    };
    for (const Entry& e : kTypes) {
        if (!sameAs(type, e.upper, e.lower)) continue;
        // "3gp" writes what "mp4" writes, through the MP4 muxer with its own type code.
        if (e.code == FW_PACKAGE_3GP) m_package.reset(new (std::nothrow) CMp4Packet(FW_PACKAGE_3GP, nullptr));
        else m_package.reset(makeOrNull(e.code));
        break;
    }
}

CFilePackage::~CFilePackage() {
    // Only closes the file. The trailer is written by close(), so call that first to get a
    // finished container.
    if (m_file.isOpen()) m_file.close();
}

Vuzaz::CVersion CFilePackage::getVersion() { return libraryVersion(); }

void CFilePackage::Route(FW_PACKET_INFO* info, void* user) {
    auto* self = static_cast<CFilePackage*>(user);
    // An open file takes all the output; the callback is used only when there is none.
    if (self->m_file.isOpen()) {
        // Origin 0 means offset64 is an absolute position, which lets a muxer go back and patch
        // earlier bytes. With any other origin the offset is ignored and the bytes go where the
        // file position already stands.
        int whence = info->seek_origin == 0 ? Vuzaz::CLfsFile::begin : Vuzaz::CLfsFile::current;
        int64_t offset = info->seek_origin == 0 ? static_cast<int64_t>(info->offset64) : 0;
        self->m_file.seek(offset, whence);
        int64_t written = self->m_file.write(info->data, info->length);
        // This function returns nothing, so a short write is recorded in the flag for the
        // component and in info->length for the muxer: 60 of 100 bytes written leaves 60, an error
        // leaves 0.
        if (written != static_cast<int64_t>(info->length)) {
            self->m_writeFailed = true;
            info->length = written > 0 ? static_cast<uint32_t>(written) : 0;
        }
        return;
    }
    if (!self->m_callback.empty()) {
        FrameParamMap map;
        // The callback has to do its own positioning, so the offset and its origin travel with the
        // bytes.
        map[Vuzaz::flex_string("fileoffset")] = static_cast<int64_t>(info->offset64);
        map[Vuzaz::flex_string("offsettype")] = info->seek_origin;
        // Wraps the muxer's bytes without copying, so a callback that wants to keep them must copy
        // them.
        FrameWrapDataPtr bytes(new CFrameWrapDataImpl(reinterpret_cast<const char*>(info->data), info->length));
        if (!self->m_callback(map, bytes)) self->m_writeFailed = true;
    }
}

bool CFilePackage::Start() {
    // The flag stays set once a write fails, so a new container has to begin by clearing it.
    m_writeFailed = false;
    // The route must be in place before WriteHeader, as the header bytes go out through it.
    m_package->SetDataCallback(Route, this);
    int32_t rc = m_package->Prepare();
    if (rc == FW_OK) rc = m_package->WriteHeader(nullptr, 0);
    // The component has no header record to give: a muxer that wants one answers "null
    // pointer" and keeps its defaults, which is no failure here.
    if (rc == FW_ERR_NULL) rc = FW_OK;
    // Bytes that did not reach the target are the cause whatever the muxer answered.
    if (m_writeFailed) rc = FW_ERR_WRITE;
    if (rc != FW_OK) {
        // Undoes Prepare, so a later open can start over with the same muxer.
        m_package->Release();
        fwSetLastError(rc);
        return false;
    }
    return true;
}

bool CFilePackage::open(const char* path) {
    if (!m_package) {
        fwSetLastError(FW_ERR_HANDLE);
        return false;
    }
    if (!path) {
        fwSetLastError(FW_ERR_ARGUMENT);
        return false;
    }
    // The earlier file is closed as it stands; its trailer would have come only from close().
    if (m_file.isOpen()) m_file.close();
    if (!m_file.open(path, Vuzaz::CLfsFile::modeWrite | Vuzaz::CLfsFile::modeCreate | Vuzaz::CLfsFile::modeNoInherit)) {
        fwSetLastError(FW_ERR_OPEN);
        return false;
    }
    if (!Start()) {
        // Route prefers an open file, so leaving this one open would divert the output of a later
        // open with a callback.
        m_file.close();
        return false;
    }
    return true;
}

bool CFilePackage::open(const FilePackageCallback& callback) {
    if (callback.empty()) {
        fwSetLastError(FW_ERR_ARGUMENT);
        return false;
    }
    if (!m_package) {
        fwSetLastError(FW_ERR_HANDLE);
        return false;
    }
    // Stored before Start, because writing the header can already call it.
    m_callback = callback;
    return Start();
}

bool CFilePackage::inputFrame(const void* data, unsigned length, const FrameParamMap& params) {
    if (!m_package) {
        fwSetLastError(FW_ERR_HANDLE);
        return false;
    }
    FW_FRAME_INFO f;
    std::vector<FW_BLOCK_INFO> blocks;
    FrameInfoFromMap(params, f, blocks);
    f.frame_pointer = static_cast<unsigned char*>(const_cast<void*>(data));
    f.frame_size = length;
    // Once a piece went missing, nothing after it can make the container whole.
    if (m_writeFailed) {
        fwSetLastError(FW_ERR_WRITE);
        return false;
    }
    int32_t rc = m_package->InputData(&f, static_cast<void*>(nullptr));
    if (rc != FW_OK) {
        fwSetLastError(rc);
        return false;
    }
    // The muxer may answer OK although Route lost bytes during this very call, so the flag is
    // tested again.
    if (m_writeFailed) {
        fwSetLastError(FW_ERR_WRITE);
        return false;
    }
    return true;
}

bool CFilePackage::close() {
    if (!m_package) {
        fwSetLastError(FW_ERR_HANDLE);
        return false;
    }
    // The result is kept for later, so that the release and the closing of the file happen even
    // when the trailer fails.
    int32_t tailer = m_package->WriteTailer(0, 0);
    // Released while the file is still open, so that any output made at this point can still reach
    // it.
    m_package->Release();
    if (m_file.isOpen()) m_file.close();
    // A container whose bytes did not all reach their target is not a finished file.
    if (m_writeFailed) {
        fwSetLastError(FW_ERR_WRITE);
        return false;
    }
    // Reported only when all bytes arrived; a failed write outranks the muxer's own answer.
    if (tailer != 0) {
        fwSetLastError(tailer);
        return false;
    }
    return true;
}

bool CFilePackage::getbackup(FrameWrapDataPtr& out, FrameParamMap& info) {
    if (!m_package) {
        fwSetLastError(FW_ERR_HANDLE);
        return false;
    }
    FW_BACKUP_INFO b{};
    b.size = sizeof b;
    // The MP4 muxers give the full 64-bit position; the flat record holds only 32 bits.
    uint64_t seekPos = 0;
    auto* mp4 = dynamic_cast<CMp4Packet*>(m_package.get());
    // A position of 5000000000 would be cut to 705032704 in the 32-bit field, hence the separate
    // wide value. Other muxers get theirs from the record on the next line.
    int32_t rc = mp4 ? mp4->GetBackupWide(&b, &seekPos) : m_package->GetBackup(&b);
    if (!mp4) seekPos = b.seek_pos;
    // With a result of zero or less, out and info stay as the caller passed them.
    if (rc <= 0) return false;
    if (!b.data || b.length == 0) {
        fwSetLastError(FW_ERR_NO_DATA);
        return false;
    }
    // Wraps the muxer's buffer without copying. The component keeps its own reference until the
    // next successful call replaces it.
    m_backup = FrameWrapDataPtr(new CFrameWrapDataImpl(reinterpret_cast<const char*>(b.data), b.length));
    out = m_backup;
    info[Vuzaz::flex_string("seekpos")] = static_cast<int64_t>(seekPos);
    info[Vuzaz::flex_string("seektype")] = b.seek_origin;
    return true;
}

bool CFilePackage::getPacketCapacity(CapacityType type, const void** list, int* count) const {
    if (!m_package) {
        fwSetLastError(FW_ERR_HANDLE);
        return false;
    }
    if (!list || !count) {
        fwSetLastError(FW_ERR_ARGUMENT);
        return false;
    }
    int32_t rc = m_package->GetPacketCapacityCPP(type, list, count);
    if (rc != 0) {
        fwSetLastError(rc);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- factories

namespace {
// Registration lasts exactly as long as the factory object: the constructor enters it under the
// interface's iid and the destructor takes it out.
class CFrameWrapFactory : public IFrameWrap::IFactory {
public:
    CFrameWrapFactory() { registerFactory(IFrameWrap::iid()); }
    ~CFrameWrapFactory() override { unregisterFactory(IFrameWrap::iid()); }
    const char* clsid() override { return "Local"; }
    // Null comes back only when memory runs out. An unknown type still yields a component, whose
    // calls then fail with a handle error.
    IFrameWrap* create(const char* type) override { return new (std::nothrow) CFrameWrap(type); }
};

// Works like the factory above and shares its clsid; the iid it registers under keeps the two
// apart.
class CFilePackageFactory : public IFilePackage::IFactory {
public:
    CFilePackageFactory() { registerFactory(IFilePackage::iid()); }
    ~CFilePackageFactory() override { unregisterFactory(IFilePackage::iid()); }
    const char* clsid() override { return "Local"; }
    IFilePackage* create(const char* type) override { return new (std::nothrow) CFilePackage(type); }
};
}  // namespace

}  // namespace FrameWrap
}  // namespace Tarvo

extern "C" void initFrameWrapComponentLibrary() {
    // Function-local statics are built on the first call only, so calling again registers nothing
    // twice and just prints the version once more. They are destroyed at program exit, which
    // unregisters them.
    static Tarvo::FrameWrap::CFilePackageFactory filePackage;
    static Tarvo::FrameWrap::CFrameWrapFactory frameWrap;
    Tarvo::FrameWrap::libraryVersion().print();
}

// Repeats the numbers of libraryVersion as one string; change both together.
extern "C" const char* GetFrameWrapComponentLibraryVersion() { return "1.3.33.38829"; }
