// Sends video and audio records through a transport-stream packager and gives the resulting
// packets to one sink. Open only chooses that sink; the header call is made in StreamConv before
// each record and carries a new time base when one is waiting. Sound is passed on or re-encoded to
// AAC or G.711 by output type. After the last record, Drain has to empty the AAC encoder before
// Finish writes the trailer.
#define FM_SOURCE_NAME "Src/conv/TSStreamConv"
#include "conv/TSStreamConv.h"

#include <cstring>

#include "audio/AacStep.h"
#include "engine/FMTools.h"

namespace Tarvo {
namespace FrameMorph {

namespace {
// For other types the base creates no packager: Open then returns -1 and StreamConv returns 1.
int packagerTypeOf(int t) {
    switch (t) {
    case 0: return 10;
    case 24: return 22;
    case 26: return 24;
    default: return -1;
    }
}
}  // namespace

CTSStreamConv::CTSStreamConv(int type) : CPackagedConv(type, packagerTypeOf(type), true, true), m_dump("ConvertTs.ts") {
    if (packagerTypeOf(type) < 0) FM_LOG(2, "ts type(%d) not support.\n", type);
}

int CTSStreamConv::Open(const char* path, const ConvCallbacks* cbs, int mode, int) {
    if (!m_handle) return -1;
    if (path) {
        if (!OpenPath(path)) return -1;
    } else if (cbs && (mode == 0 || mode == 2)) {
        // Mode 0 drops the raw callback and mode 2 the plain one; a described callback survives
        // both and gets the packets first.
        m_cbs = *cbs;
        if (mode == 0) m_cbs.raw = nullptr;
        else m_cbs.plain = nullptr;
    } else if (!m_rawFn) {
        return -1;
    }
    return 0;
}

// The time base is only stored here; the next StreamConv call hands it to the packager. Return
// values differ by name: the base itself, 1 for the dump switch, -1 for an unknown name.
int CTSStreamConv::SetParam(const char* name, int64_t value) {
    if (std::strcmp(name, "package_ts_timestamp_base") == 0) {
        m_pendingBase = static_cast<uint32_t>(value);
        m_basePending = true;
        return static_cast<int>(m_pendingBase);
    }
    if (std::strcmp(name, "write_enable") == 0) {
        m_dump.SetEnabled(value == 1);
        return 1;
    }
    return -1;
}

int CTSStreamConv::GetParam(const char* name, int64_t* value) {
    if (!value) return -1;
    // The base can be read back only until a record has used it; after that the answer is -1.
    if (std::strcmp(name, "package_ts_timestamp_base") == 0 && m_basePending) {
        *value = static_cast<int64_t>(m_pendingBase);
        return 0;
    }
    *value = -1;
    return -1;
}

// Writes only the trailer; the file stays open until the destructor or another OpenPath closes it.
int CTSStreamConv::Finish() {
    if (!m_handle) return -1;
    FW_CreateTailer(m_handle, 0);
    return 0;
}

void CTSStreamConv::OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* summary) {
    if (!info->data || info->length == 0) return;
    // The file comes before the raw function here. WriteFile returns true for any open file, so
    // the raw function gets packets only when no file is open.
    if (!CallDescribed(info, summary) && !CallPlain(info) && !WriteFile(info, true)) CallRaw(info);
    m_dump.Append(info->data, info->length);
}

int CTSStreamConv::StreamConv(uint8_t*, int*, const FS_FRAME_INFO* frame) {
    if (!frame) return 4;
    if (!m_handle) return 1;
    int r;
    if (m_basePending) {
        FW_HEADER_INFO header;
        std::memset(&header, 0, sizeof header);
        header.size = sizeof header;
        header.start_time_ms = static_cast<int32_t>(m_pendingBase);
        // Cleared so that the base is passed once; later records call FW_CreateHeader without a
        // header record.
        m_basePending = false;
        r = FW_CreateHeader(m_handle, &header);
    } else {
        r = FW_CreateHeader(m_handle, nullptr);
    }
    if (r != 0) return r;
    const FS_FRAME_INFO& in = *frame;
    if (in.frametype == 1) {
        FW_FRAME_INFO record;
        MapCommonFields(in, record);
        record.timestamp = m_type == 26 ? 0 : static_cast<uint32_t>(in.timestamp);
        // MapCommonFields may have marked a decoding time as valid, and it would not fit the zero
        // timestamp set above.
        if (m_type == 26) record.dts_valid = 0;  // no source clock: no decoding time either
        record.frame_seq = static_cast<uint32_t>(in.frameseq);
        // A refusal by the packager gives -1; 7 is returned when it accepted the frame but a file
        // write has failed.
        return Input(record) == 0 ? (m_status == 7 ? 7 : 0) : -1;
    }
    if (in.frametype == 2) {
        // Remembers the time of the first audio record so that SendAac can stamp the first encoded
        // frame with it.
        if (!m_firstAudioTaken) {
            m_firstAudioTs = in.timestamp;
            m_firstAudioTaken = true;
        }
        return AudioConv(in);
    }
    return 0;
}

int CTSStreamConv::SendAac(const FS_FRAME_INFO& in, const uint8_t* adts, int n) {
    FW_FRAME_INFO record;
    MapCommonFields(in, record);
    record.frame_pointer = const_cast<uint8_t*>(adts);
    record.frame_size = static_cast<uint32_t>(n);
    record.encode_type = 26;
    // Only the first encoded frame carries a source time; later ones keep the 0 left by
    // MapCommonFields.
    if (!m_firstAudioUsed) {
        record.timestamp = static_cast<uint32_t>(m_firstAudioTs);
        m_firstAudioUsed = true;
    }
    return Input(record);
}

int CTSStreamConv::AudioConv(const FS_FRAME_INFO& in) {
    if (UnnamedAudio(in)) return 2;
    if (in.samplespersec == 0 || in.channels < 1) return 4;
    if (ChannelLocked(in)) return 0;
    FW_FRAME_INFO record;
    MapCommonFields(in, record);
    // Anything but a repeat or the next number counts as a gap: after 5, both 5 and 6 are fine,
    // while 7 and 4 set the flag. A stored 0 means there is no earlier record to compare with.
    if (m_lastAudioSeq != 0 && static_cast<int64_t>(in.frameseq) != m_lastAudioSeq &&
        static_cast<int64_t>(in.frameseq) != m_lastAudioSeq + 1)
        record.discontinuity = 1;
    m_lastAudioSeq = in.frameseq;
    record.frame_seq = static_cast<uint32_t>(in.frameseq);
    if (m_type == 0 || m_type == 26) {
        switch (in.encodetype) {
        case 7: case 14: case 16: case 22: {
            m_lastAudio = in;
            int detail = 0, last = 0;
            // `last` keeps the result of the latest encoded frame and stays 0 when the record
            // yields none. The bit rate is twice the sample rate, so 16000 Hz gives 32000 bit/s.
            AacStep step = RunAacStep(m_aac, in, 2 * in.samplespersec, 1, detail,
                                      [&](const uint8_t* adts, int n) { last = SendAac(in, adts, n); });
            switch (step) {
            case AacStep::Ok: return m_status == 7 ? 7 : last;
            case AacStep::CreateFailed: return 4;
            case AacStep::FormatFailed:
                FM_LOG(2, "ts SetFormat failed,return = %d,frequency = %d,bitRate = %d,channels = %d\n", detail,
                       in.samplespersec, 2 * in.samplespersec, in.channels);
                return 4;
            case AacStep::DecodeFailed: FM_LOG(2, "ts decode audio frame failed\n"); return 4;
            case AacStep::SizeFailed: FM_LOG(2, "ts get Encode aacframe size failed\n"); return 4;
            case AacStep::EncodeFailed: FM_LOG(2, "ts Encode failed,return = %d\n", detail); return -1;
            }
            return 4;
        }
        case 26: case 31: case 33:
            record.timestamp = m_type == 26 ? 0 : static_cast<uint32_t>(in.timestamp);
            return Input(record);
        default:
            TrackDropped(2, static_cast<uint32_t>(in.encodetype));
            return 2;
        }
    }
    if (m_type == 24) {
        record.timestamp = static_cast<uint32_t>(in.timestamp);
        switch (in.encodetype) {
        case 14: case 16: case 22: {
            record.sample_rate = 8000;
            // Only sound that is not at 8000 Hz, or is of type 16, needs the converter; its output
            // is labelled type 14.
            if (in.samplespersec == 8000 && in.encodetype != 16) return Input(record);
            // Set up once with the format of the first record that needs it; if Init fails, the
            // next record tries again.
            if (!m_g711Open) {
                if (m_g711.Init() != 0) return -1;
                m_g711.SetFormat(in.encodetype, in.samplespersec, in.bitspersample, in.channels, 8000);
                m_g711Open = true;
            }
            const uint8_t* out = nullptr;
            int n = 0;
            if (m_g711.Convert(in.framebody, in.framebodylen, &out, &n) != 0) return -1;
            record.frame_pointer = const_cast<uint8_t*>(out);
            record.frame_size = static_cast<uint32_t>(n);
            record.encode_type = 14;
            return Input(record);
        }
        case 26: case 31: case 33: return Input(record);
        default:
            TrackDropped(2, static_cast<uint32_t>(in.encodetype));
            return -1;
        }
    }
    // Not reached in practice, because a packager exists only for types 0, 24 and 26.
    return 0;
}

// The last re-encoded record lends its format to the remaining frames. If the input was too short
// to yield a frame earlier, the first one sent here still gets the first audio time through
// SendAac.
int CTSStreamConv::Drain() {
    if (!m_handle) return 0;
    const FS_FRAME_INFO in = m_lastAudio;
    int r = DrainAacStep(m_aac, [&](const uint8_t* adts, int n) { SendAac(in, adts, n); });
    if (m_status == 7) return 7;
    return r == 0 ? 0 : 4;
}

}  // namespace FrameMorph
}  // namespace Tarvo
