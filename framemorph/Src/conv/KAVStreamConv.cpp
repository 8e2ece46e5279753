/*
 * Passes parser records with calendar time, channel and fisheye data to the packager and delivers
 * its packets to callbacks or a file. The header is written on the first non-null record rather
 * than in Open, so header options given through SetParam must arrive before that record. Time and
 * fisheye options are read per record and can change later. PassThrough skips the packager and
 * delivers the caller's bytes as one packet.
 */
#include "conv/KAVStreamConv.h"

#include <cstring>

namespace Tarvo {
namespace FrameMorph {

int CKAVStreamConv::Open(const char* path, const ConvCallbacks* cbs, int mode, int) {
    if (m_type == 11 && path) {
        if (!OpenPath(path)) return -1;
    } else if (cbs) {
        m_cbs = *cbs;
        // Mode 0 works with the plain and described callbacks, so a raw one in the same record is
        // discarded.
        if (mode == 0) m_cbs.raw = nullptr;
    } else if (!path && !m_rawFn) {
        return 0;
    }
    return 0;
}

int CKAVStreamConv::SetParam(const char* name, int64_t value) {
    // Most options keep just the low bits that fit their field: an OSD length of 300 is stored as
    // 44. An unknown name is ignored and still returns 0.
    const uint32_t low = static_cast<uint32_t>(value);
    if (!std::strcmp(name, "use_system_time")) m_useSystemTime = low;
    else if (!std::strcmp(name, "sync_time_scale")) m_syncTimeScale = low;
    else if (!std::strcmp(name, "kav_bosch_osd_len")) {
        m_osdLength = static_cast<uint8_t>(low);
        m_osdFlag = 1;
    } else if (!std::strcmp(name, "kav_exheaderdata_checkType")) m_checkType = static_cast<uint8_t>(low);
    else if (!std::strcmp(name, "kav_unable_exheaderdata_checkType")) m_noCheck = static_cast<uint8_t>(low);
    else if (!std::strcmp(name, "use_extern_time")) m_externClock = value != 0;
    else if (!std::strcmp(name, "extern_time_base_time")) {
        // A new base restarts both clocks in CalendarOf: the next non-zero timestamp becomes the
        // zero point, and the record counter begins again at 1.
        m_baseTime = static_cast<int64_t>(low);
        m_counter = 1;
        m_firstTsTaken = false;
    } else if (!std::strcmp(name, "fisheye_install_style")) m_fisheyeStyle = static_cast<uint8_t>(low);
    else if (!std::strcmp(name, "fisheye_correct_mode")) {
        m_fisheyeMode = static_cast<uint8_t>(low);
        m_fisheyeSet = true;
    } else if (!std::strcmp(name, "fisheye_correct_mode_circleX")) m_fisheyeX = static_cast<uint16_t>(low);
    else if (!std::strcmp(name, "fisheye_correct_mode_circleY")) m_fisheyeY = static_cast<uint16_t>(low);
    else if (!std::strcmp(name, "fisheye_radius")) m_fisheyeRadius = static_cast<uint16_t>(low);
    return 0;
}

void CKAVStreamConv::OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* summary) {
    // Type 12 tries the described callback, then the plain one, and falls through to raw and file
    // if neither takes the packet. Type 11 starts at the raw callback.
    if (m_type == 12) {
        if (CallDescribed(info, summary) || CallPlain(info)) return;
    }
    if (!CallRaw(info)) WriteFile(info, true);
}

bool CKAVStreamConv::PassThrough(const uint8_t* data, uint32_t length) {
    FW_PACKET_INFO info{};
    info.size = sizeof info;
    info.data = const_cast<uint8_t*>(data);
    info.length = length;
    info.seek_origin = 1;
    if (CallRaw(&info)) return true;
    if (!WriteFile(&info, true)) return false;
    return true;
}

uint32_t CKAVStreamConv::CalendarOf(const FS_FRAME_INFO& in) {
    // The year 2000 with month, day and hour all zero counts as an unset date, so the external
    // clock may replace it.
    const bool ownDate = in.year > 1999 && !(in.year == 2000 && in.month == 0 && in.day == 0 && in.hour == 0);
    if (ownDate) return CalendarSeconds(in);
    if (!m_externClock) return 0;
    if (in.timestamp != 0) {
        if (!m_firstTsTaken) {
            m_firstTs = in.timestamp;
            m_firstTsTaken = true;
        }
        // Milliseconds since the first timestamp become whole seconds on top of the base: base
        // 1000, first 5000 and current 8000 give 1003. The subtraction is done in 64 bits so it
        // cannot overflow.
        return static_cast<uint32_t>((static_cast<int64_t>(in.timestamp) - m_firstTs) / 1000 + m_baseTime);
    }
    // Without timestamps, time advances by counting records: at rate 25 the counter values 1 to 24
    // give the base and 25 gives base + 1.
    if (in.rate != 0) return static_cast<uint32_t>(m_counter++ / in.rate + m_baseTime);
    return 0;
}

int CKAVStreamConv::StreamConv(uint8_t*, int*, const FS_FRAME_INFO* frame) {
    if (!frame) return 0;
    if (!m_headerWritten) {
        FW_HEADER_INFO header;
        std::memset(&header, 0, sizeof header);
        header.size = sizeof header;
        header.use_system_time = m_useSystemTime;
        header.sync_time_scale = m_syncTimeScale;
        header.osd_reserve = m_osdFlag;
        header.osd_reserve_len = m_osdLength;
        header.check_type = m_checkType;
        header.no_check = m_noCheck;
        FW_CreateHeader(m_handle, &header);
        m_headerWritten = true;
    }
    const FS_FRAME_INFO& in = *frame;
    if (in.frametype != 1 && in.frametype != 2) return 0;
    FW_FRAME_INFO record;
    MapCommonFields(in, record);
    record.utc_time = CalendarOf(in);
    record.timestamp = static_cast<uint32_t>(in.timestamp);
    record.frame_seq = static_cast<uint32_t>(in.frameseq);
    record.audio_total_channels = in.matotalchannels;
    record.audio_channel_index = in.macurchannel;
    if (in.frametype == 1) {
        // Fisheye data goes on key frames, and not before "fisheye_correct_mode" has been set;
        // style, centre or radius alone do not enable it.
        if (IsKeySubtype(in.framesubtype) && m_fisheyeSet) {
            record.fisheye_correct_mode = m_fisheyeMode;
            record.fisheye_radius = m_fisheyeRadius;
            record.fisheye_circle_x = m_fisheyeX;
            record.fisheye_circle_y = m_fisheyeY;
            record.fisheye_install_style = m_fisheyeStyle;
        }
        record.company_type = in.tpcompanytype;
        record.stream_header_len = in.tpstreamheaderlen;
        record.svc_all_levels = in.svcalllevels;
        record.svc_level_order = in.svclevelorder;
    } else {
        record.bitrate = static_cast<uint32_t>(in.bitspersec);
    }
    Input(record);
    // The result of Input is not used; the caller learns of a failed write through WriteFailed,
    // which is sticky.
    return WriteFailed() ? 7 : 0;
}

}  // namespace FrameMorph
}  // namespace Tarvo
