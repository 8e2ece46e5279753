// Named settings of a conversion handle, routed by the converter's type to the packager's
// or the parser's RTP parameter block, or to the PS, TS and KLAV converters.
#define FM_SOURCE_NAME "Src/engine/ParamRouting"
#include <cstring>
#include <string>
#include <new>

#include "component/CComponentHelper.h"
#include "component/ClassID.h"
#include "component/ServerInfo.h"
#include "engine/FMAutoMutexLock.h"
#include "engine/StreamConvManager.h"
#include "engine/StreamToStreamRecord.h"
#include "framesift/FrameSiftAPI.h"

namespace Tarvo {
namespace FrameMorph {

namespace {
// Ties a setting to the byte offset of a 32-bit field in a parameter block. Names for setting and
// getting are separate because each table has one entry that is read under another spelling than
// it is written.
struct FieldKey {
    const char* set;
    const char* get;
    size_t offset;
};
// Sequence number, timestamp, SSRC and payload type exist twice; the names without "audio" reach
// the video fields. The output flag is set as "package_rtp_all_output_flag" but read as
// "packet_rtp_all_output_flag".
const FieldKey kPackagerKeys[] = {
    {"package_rtp_max_packet_length", "package_rtp_max_packet_length", offsetof(FW_RTP_PARAM, max_packet_len)},
    {"package_rtp_sequence_number", "package_rtp_sequence_number", offsetof(FW_RTP_PARAM, video_seq)},
    {"package_rtp_timestamp", "package_rtp_timestamp", offsetof(FW_RTP_PARAM, video_timestamp)},
    {"package_rtp_ssrc", "package_rtp_ssrc", offsetof(FW_RTP_PARAM, video_ssrc)},
    {"package_rtp_audio_sample", "package_rtp_audio_sample", offsetof(FW_RTP_PARAM, audio_sample_rate)},
    {"package_rtp_payload_type", "package_rtp_payload_type", offsetof(FW_RTP_PARAM, video_payload_type)},
    {"package_rtp_all_output_flag", "packet_rtp_all_output_flag", offsetof(FW_RTP_PARAM, output_mode)},
    {"package_rtp_audio_payload_type", "package_rtp_audio_payload_type", offsetof(FW_RTP_PARAM, audio_payload_type)},
    {"package_rtp_audio_sequence_number", "package_rtp_audio_sequence_number", offsetof(FW_RTP_PARAM, audio_seq)},
    {"package_rtp_audio_timestamp", "package_rtp_audio_timestamp", offsetof(FW_RTP_PARAM, audio_timestamp)},
    {"package_rtp_audio_ssrc", "package_rtp_audio_ssrc", offsetof(FW_RTP_PARAM, audio_ssrc)},
};
// The frame rate is set as "parser_rtp_frame_rate" and read as "parser_rtp_framerate"; the other
// names serve both directions.
const FieldKey kParserKeys[] = {
    {"parser_rtp_encode_type", "parser_rtp_encode_type", offsetof(FS_RTP_PARAM, encodeType)},
    {"parser_rtp_payload_type", "parser_rtp_payload_type", offsetof(FS_RTP_PARAM, payloadType)},
    {"parser_rtp_audio_sample_rate", "parser_rtp_audio_sample_rate", offsetof(FS_RTP_PARAM, audioSample)},
    {"parser_rtp_audio_channels", "parser_rtp_audio_channels", offsetof(FS_RTP_PARAM, audioChannels)},
    {"parser_rtp_channel_count", "parser_rtp_channel_count", offsetof(FS_RTP_PARAM, channelCount)},
    {"parser_rtp_channel_id", "parser_rtp_channel_id", offsetof(FS_RTP_PARAM, channelId)},
    {"parser_rtp_discard_flag", "parser_rtp_discard_flag", offsetof(FS_RTP_PARAM, discardFlag)},
    {"parser_rtp_audio_payload_type", "parser_rtp_audio_payload_type", offsetof(FS_RTP_PARAM, audioPayloadType)},
    {"parser_rtp_audio_encode_type", "parser_rtp_audio_encode_type", offsetof(FS_RTP_PARAM, audioEncodeType)},
    {"parser_rtp_deinter_lace", "parser_rtp_deinter_lace", offsetof(FS_RTP_PARAM, deinterlace)},
    {"parser_rtp_frame_rate", "parser_rtp_framerate", offsetof(FS_RTP_PARAM, frameRate)},
};
// Ties a data setting to two places in FW_RTP_PARAM: the field that holds the pointer and the
// 32-bit field that holds its length.
struct DataKey {
    const char* name;
    size_t pointer;
    size_t length;
};
const DataKey kDataKeys[] = {
    {"package_rtp_extension_data", offsetof(FW_RTP_PARAM, ext_data), offsetof(FW_RTP_PARAM, ext_len)},
    {"package_rtp_custom_data", offsetof(FW_RTP_PARAM, video_prefix), offsetof(FW_RTP_PARAM, video_prefix_len)},
    {"package_rtp_audio_custom_data", offsetof(FW_RTP_PARAM, audio_prefix), offsetof(FW_RTP_PARAM, audio_prefix_len)},
};
// The first name is the caller's, the second the one given to the converter's SetParam. The second
// cannot be derived by cutting a fixed prefix: "package_kav_bosch_osd_len" keeps its "kav_", while
// "package_kav_fisheye_radius" loses it.
const char* const kKavNames[][2] = {
    {"package_kav_use_system_time", "use_system_time"},
    {"package_kav_sync_time_scale", "sync_time_scale"},
    {"package_kav_bosch_osd_len", "kav_bosch_osd_len"},
    {"package_kav_exheaderdata_checkType", "kav_exheaderdata_checkType"},
    {"package_kav_unable_ext_header_data_check", "kav_unable_exheaderdata_checkType"},
    {"package_kav_use_extern_time", "use_extern_time"},
    {"package_kav_extern_time_base_time", "extern_time_base_time"},
    {"package_kav_fisheye_install_style", "fisheye_install_style"},
    {"package_kav_fisheye_correct_mode", "fisheye_correct_mode"},
    {"package_kav_fisheye_correct_mode_circleX", "fisheye_correct_mode_circleX"},
    {"package_kav_fisheye_correct_mode_circleY", "fisheye_correct_mode_circleY"},
    {"package_kav_fisheye_radius", "fisheye_radius"},
};

// Only the low 32 bits are stored: 4294967297 is written as 1, and -1 as 0xFFFFFFFF. A field wider
// or narrower than four bytes must not be listed in the key tables.
void putField(void* block, size_t offset, int64_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    std::memcpy(static_cast<uint8_t*>(block) + offset, &v, sizeof v);
}
// The value is widened without a sign, so a field set to -1 reads back as 4294967295.
int64_t getField(const void* block, size_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(block) + offset, sizeof v);
    return static_cast<int64_t>(v);
}
// `withPrefix` asks the packager for its custom data too; a block read so is never
// written back (the packager would copy its own bytes onto themselves).
bool readPackager(IStreamConv* c, FW_RTP_PARAM& block, bool withPrefix = false) {
    // Cleared so that whatever the packager does not fill in reads as zero or null; the size has
    // to be in place before FW_GetParam is called.
    std::memset(&block, 0, sizeof block);
    block.size = sizeof block;
    // The block's own address serves as the non-null request and also as a marker that
    // getNamedData recognises if it comes back unchanged.
    if (withPrefix) block.video_prefix = &block;
    uint32_t size = sizeof block;
    return c->PackagerHandle() && FW_GetParam(c->PackagerHandle(), 0, &block, &size) == 0;
}
// Relies on a successful readPackager for the same converter just before, which has already
// established that the packager handle exists.
bool writePackager(IStreamConv* c, const FW_RTP_PARAM& block) {
    return FW_SetParam(c->PackagerHandle(), 0, &block, sizeof block) == 0;
}
}  // namespace

// Common start of the four named-setting methods. It declares slot, slotLock and r in the method's
// own scope, so the slot stays locked until that method returns. Handle 0 or a null name gives 15;
// a handle past the slots, or a slot without a record, gives 1.
#define FM_PARAM_RECORD(handle)                                                \
    if ((handle) == 0 || !name) return 15;                                     \
    if ((handle) >= static_cast<FM_HANDLE>(kSlots)) return 1;                  \
    Slot& slot = m_slots[handle];                                              \
    CFMAutoMutexLock slotLock(slot.mutex);                                     \
    ConversionRecord* r = slot.record;                                         \
    if (!r) return 1;

// Changes one RTP field by reading the whole block, replacing the field and writing the block
// back, so the other settings keep their values. A name that matches nothing still ends in 0, so
// success does not show that the name was known.
int CStreamConvManager::setNamedParam(FM_HANDLE handle, const char* name, int64_t value) {
    FM_PARAM_RECORD(handle)
    IStreamConv* c = r->converter;
    if (!c) return 4;
    const int t = c->GetType();
    if (t == 2) {
        FW_RTP_PARAM block;
        if (!readPackager(c, block)) return 4;
        for (const FieldKey& k : kPackagerKeys)
            if (std::strcmp(name, k.set) == 0) {
                putField(&block, k.offset, value);
                break;
            }
        if (!writePackager(c, block)) return 4;
    } else if (t == 12) {
        FS_RTP_PARAM block{};
        unsigned size = sizeof block;
        if (FS_GetParam(r->parser, 0, &block, &size) != 0) return 4;
        for (const FieldKey& k : kParserKeys)
            if (std::strcmp(name, k.set) == 0) {
                putField(&block, k.offset, value);
                break;
            }
        if (FS_SetParam(r->parser, 0, &block, sizeof block) != 0) return 4;
    }
    if (t == 1 || t == 23) {
        // Types 1 and 23 are handed only these three names, and the result of SetParam is not
        // passed back to the caller.
        if (std::strcmp(name, "target_bitrate") == 0 || std::strcmp(name, "write_enable") == 0 ||
            std::strcmp(name, "dump_folder") == 0)
            c->SetParam(name, value);
    } else if (t == 0 || t == 24 || t == 26) {
        if (std::strcmp(name, "package_ts_timestamp_base") == 0 || std::strcmp(name, "write_enable") == 0)
            c->SetParam(name, value);
    }
    // Type 12 comes here after its parser block was written above, so one handle takes both
    // "parser_rtp_" names for the parser and "package_kav_" names for the converter.
    if (t == 11 || t == 12) {
        for (const auto& n : kKavNames)
            if (std::strcmp(name, n[0]) == 0) c->SetParam(n[1], value);
    }
    return 0;
}

// Leaves *value untouched, yet returns 0, when the name has no match for the converter's type; a
// caller that must tell the difference should preset it.
int CStreamConvManager::getNamedParam(FM_HANDLE handle, const char* name, int64_t* value) {
    FM_PARAM_RECORD(handle)
    if (!value) return 15;
    IStreamConv* c = r->converter;
    if (!c) return 4;
    const int t = c->GetType();
    if (t == 2) {
        FW_RTP_PARAM block;
        if (!readPackager(c, block)) return 4;
        for (const FieldKey& k : kPackagerKeys)
            if (std::strcmp(name, k.get) == 0) {
                *value = getField(&block, k.offset);
                break;
            }
    } else if (t == 12) {
        FS_RTP_PARAM block{};
        unsigned size = sizeof block;
        if (FS_GetParam(r->parser, 0, &block, &size) != 0) return 4;
        for (const FieldKey& k : kParserKeys)
            if (std::strcmp(name, k.get) == 0) {
                *value = getField(&block, k.offset);
                break;
            }
    } else if (t == 0 && std::strcmp(name, "package_ts_timestamp_base") == 0) {
        c->GetParam(name, value);
    }
    return 0;
}

// A record without a converter gives 2 here, where setNamedParam gives 4.
int CStreamConvManager::setNamedData(FM_HANDLE handle, const char* name, const void* data, uint32_t length) {
    if (!data) return 15;
    FM_PARAM_RECORD(handle)
    IStreamConv* c = r->converter;
    if (!c) return 2;
    if (std::strcmp(name, "dump_folder") == 0) {
        // The data need not end in a zero, so exactly length bytes are copied into a string first.
        // That string is gone after this statement, so a converter has to copy the folder if it
        // keeps it.
        c->SetDumpFolder(std::string(static_cast<const char*>(data), length).c_str());
        return 0;
    }
    if (c->GetType() != 2) return 0;
    FW_RTP_PARAM block;
    if (!readPackager(c, block)) return 4;
    for (const DataKey& k : kDataKeys)
        if (std::strcmp(name, k.name) == 0) {
            // Stores the pointer itself, not the bytes behind it, so the caller's data must stay
            // valid at least until writePackager has returned.
            std::memcpy(reinterpret_cast<uint8_t*>(&block) + k.pointer, &data, sizeof data);
            std::memcpy(reinterpret_cast<uint8_t*>(&block) + k.length, &length, sizeof length);
            break;
        }
    if (!writePackager(c, block)) return 4;
    return 0;
}

// Copies out one data setting of a type 2 converter. *length holds the room in the buffer on entry
// and the copied size afterwards; with another type or an unknown name it is left as it was and
// the result is still 0.
int CStreamConvManager::getNamedData(FM_HANDLE handle, const char* name, void* buffer, uint32_t* length) {
    if (!buffer || !length) return 15;
    FM_PARAM_RECORD(handle)
    IStreamConv* c = r->converter;
    if (!c) return 2;
    if (c->GetType() != 2) return 0;
    FW_RTP_PARAM block;
    if (!readPackager(c, block, true)) return 4;
    // If the marker is still there, the packager supplied no custom data; without this reset the
    // bytes of the block itself would be copied out as if they were that data.
    if (block.video_prefix == &block) block.video_prefix = nullptr;
    for (const DataKey& k : kDataKeys)
        if (std::strcmp(name, k.name) == 0) {
            const void* p;
            uint32_t n;
            std::memcpy(&p, reinterpret_cast<uint8_t*>(&block) + k.pointer, sizeof p);
            std::memcpy(&n, reinterpret_cast<uint8_t*>(&block) + k.length, sizeof n);
            // The whole value must fit: for 12 stored bytes, room for 16 copies 12 and reports 12,
            // while room for 8 copies nothing and reports 0. A null pointer reports 0 as well.
            if (*length >= n && p) {
                std::memcpy(buffer, p, n);
                *length = n;
            } else {
                *length = 0;
            }
            break;
        }
    return 0;
}

// The parser and packager are component objects and go back through the component helper; the
// converter and buffer are let go by their own smart pointers.
StreamToStreamRecord::~StreamToStreamRecord() {
    if (parser) Component::Detail::CComponentHelper::release(parser);
    if (packager) Component::Detail::CComponentHelper::release(packager);
}

// Hands out a record only when parser, converter, packager and buffer all exist; the caller then
// owns it and ends it with closeStreamToStream. A null out gives 15, a failed record allocation 9,
// and a missing piece 4 with *out left null.
int CStreamConvManager::openStreamToStream(int outputType, StreamToStreamRecord** out) {
    if (!out) return 15;
    *out = nullptr;
    auto* rec = new (std::nothrow) StreamToStreamRecord();
    if (!rec) return 9;
    using Component::Detail::CComponentHelper;
    Component::IClient* client = nullptr;
    // The cast gives null when the factory is missing or of another interface, so the parser is
    // simply not set and the check at the end fails.
    if (auto* f = dynamic_cast<FrameSift::IFrameSift::IFactory*>(CComponentHelper::getComponentFactory(
            FrameSift::IFrameSift::iid(), Component::ClassID::local, Component::ServerInfo::none, client)))
        rec->parser = static_cast<FrameSift::IFrameSift*>(CComponentHelper::makeComponentObject(f->create("UNKNOWN")));
    rec->converter.reset(createConverter(outputType));
    // Only types 15 and 16 name a packager; with another type none is created, and the call ends
    // in 4.
    const char* kind = outputType == 15 ? "ts" : outputType == 16 ? "ps" : nullptr;
    if (kind) {
        if (auto* f = dynamic_cast<FrameWrap::IFrameWrap::IFactory*>(CComponentHelper::getComponentFactory(
                FrameWrap::IFrameWrap::iid(), Component::ClassID::local, Component::ServerInfo::none, client)))
            rec->packager = static_cast<FrameWrap::IFrameWrap*>(CComponentHelper::makeComponentObject(f->create(kind)));
    }
    try {
        // Running out of memory leaves the buffer null, which the check below treats like the
        // other missing pieces.
        rec->buffer = std::make_shared<Memory::CBuffer>();
    } catch (const std::bad_alloc&) {
    }
    rec->outputType = outputType;
    if (rec->parser && rec->converter && rec->packager && rec->buffer) {
        rec->mode = 2;
        *out = rec;
        return 0;
    }
    // The destructor tests each component pointer, so a half-built record can be deleted as it
    // stands.
    delete rec;
    return 4;
}

// Deleting a null record does nothing, so it may be passed here.
void CStreamConvManager::closeStreamToStream(StreamToStreamRecord* record) { delete record; }

}  // namespace FrameMorph
}  // namespace Tarvo
