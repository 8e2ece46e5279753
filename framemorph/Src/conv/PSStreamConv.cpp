// Feeds video and audio records to a program-stream packager held by the base class and passes the
// packets it returns to a single sink. Open chooses the sink and writes the header, so it has to
// succeed before the first StreamConv call. Video goes in as it comes; sound goes in unchanged or
// is first re-encoded to AAC or G.711, depending on the output type. Drain pushes out what the AAC
// encoder still holds and must therefore run before Finish writes the trailer. A failed file write
// travels back through m_status as 7.
#define FM_SOURCE_NAME "Src/conv/PSStreamConv"
#include "conv/PSStreamConv.h"

#include <cstring>

#include "audio/AacStep.h"
#include "engine/FMTools.h"

namespace Tarvo {
namespace FrameMorph {

namespace {
// A result of -1 makes the base constructor skip the packager; Open then fails with -1 and
// StreamConv ignores every record.
int packagerTypeOf(int t) {
    switch (t) {
    case 1: return 11;
    case 4: return 20;
    case 5: return 18;
    case 21: case 22: return 17;
    case 23: return 21;
    default: return -1;
    }
}
}  // namespace

CPSStreamConv::CPSStreamConv(int type) : CPackagedConv(type, packagerTypeOf(type), true, true), m_dump("Convertps.ps") {
    if (packagerTypeOf(type) < 0) FM_LOG(2, "PS type(%d) not support.\n", type);
}

// A path wins over callbacks, and callbacks win over a raw function set earlier with
// SetOutputCallback. In both modes a described callback stays in place and takes packets ahead of
// the others.
int CPSStreamConv::Open(const char* path, const ConvCallbacks* cbs, int mode, int) {
    if (!m_handle) return -1;
    if (path) {
        if (!OpenPath(path)) return -1;
    } else if (cbs && (mode == 0 || mode == 2)) {
        m_cbs = *cbs;
        if (mode == 0) m_cbs.raw = nullptr;
        else m_cbs.plain = nullptr;
    } else if (!m_rawFn) {
        return -1;
    }
    // The header comes last, so that packets the packager emits from here on find their sink in
    // place.
    return FW_CreateHeader(m_handle, nullptr) == 0 ? 0 : -1;
}

int CPSStreamConv::SetParam(const char* name, int64_t value) {
    // Used only when sound is re-encoded to AAC; 0 keeps the default rate computed in AudioConv.
    // Unknown names also return 0.
    if (std::strcmp(name, "target_bitrate") == 0) m_targetBitrate = static_cast<uint32_t>(value);
    else if (std::strcmp(name, "write_enable") == 0) m_dump.SetEnabled(value == 1);
    return 0;
}

// The first sink that is present takes the packet and the rest are skipped; the file comes last.
// The dump gets its copy whichever sink was chosen.
void CPSStreamConv::OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO* summary) {
    if (!info->data || info->length == 0) return;
    if (!CallDescribed(info, summary) && !CallPlain(info) && !CallRaw(info)) WriteFile(info, true);
    m_dump.Append(info->data, info->length);
}

int CPSStreamConv::StreamConv(uint8_t*, int*, const FS_FRAME_INFO* frame) {
    if (!frame || !m_handle) return 0;
    const FS_FRAME_INFO& in = *frame;
    if (in.frametype == 1) {
        FW_FRAME_INFO record;
        MapCommonFields(in, record);
        record.timestamp = static_cast<uint32_t>(in.timestamp);
        record.utc_time = CalendarSeconds(in);
        record.frame_seq = static_cast<uint32_t>(in.frameseq);
        // A jump forward marks a gap: 10 then 12 gives 2 and sets the flag, 10 then 11 does not,
        // and a step backwards never does. A stored 0 stands for no earlier frame.
        if (m_lastVideoSeq != 0 && static_cast<int64_t>(in.frameseq) - m_lastVideoSeq > 1) record.discontinuity = 1;
        m_lastVideoSeq = in.frameseq;
        Input(record);
        return m_status == 7 ? 7 : 0;
    }
    if (in.frametype == 2) {
        // AudioConv's result ends here: the caller learns of a failed write but not of a refused
        // or undecodable record.
        AudioConv(in);
        return m_status == 7 ? 7 : 0;
    }
    return 0;
}

// Wraps one encoded frame in the format fields of its source record. Frame numbers count the
// encoded frames rather than the source records, and the time is left at 0.
int CPSStreamConv::SendAac(const FS_FRAME_INFO& in, const uint8_t* adts, int n) {
    FW_FRAME_INFO record;
    MapCommonFields(in, record);
    record.frame_pointer = const_cast<uint8_t*>(adts);
    record.frame_size = static_cast<uint32_t>(n);
    record.encode_type = 26;
    record.timestamp = 0;
    record.frame_seq = static_cast<uint32_t>(++m_aacFrames);
    return Input(record);
}

int CPSStreamConv::SendG711(const FS_FRAME_INFO& in, FW_FRAME_INFO& record) {
    record.sample_rate = 8000;
    // Sound already at 8000 Hz goes in unchanged unless its type is 16; that one is converted at
    // any rate and leaves as type 14.
    if (in.samplespersec == 8000 && in.encodetype != 16) return Input(record);
    // The converter takes its format once, from the first record that needs it. A failed Init
    // leaves the flag unset, so the next record tries again.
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

int CPSStreamConv::AudioConv(const FS_FRAME_INFO& in) {
    if (UnnamedAudio(in)) return 2;
    if (in.samplespersec == 0 || in.channels < 1) return 4;
    // This check follows the format checks so that a record without a usable rate or channel count
    // cannot decide which channel is kept.
    if (ChannelLocked(in)) return 0;
    FW_FRAME_INFO record;
    MapCommonFields(in, record);
    if (m_lastAudioSeq != 0 && static_cast<int64_t>(in.frameseq) - m_lastAudioSeq > 1) record.discontinuity = 1;
    m_lastAudioSeq = in.frameseq;
    record.timestamp = static_cast<uint32_t>(in.timestamp);
    record.frame_seq = static_cast<uint32_t>(in.frameseq);
    switch (m_type) {
    case 1: case 21: case 22:
        switch (in.encodetype) {
        case 7: case 14: case 16: case 22: {
            m_lastAudio = in;
            // Without a target the bit rate is twice the sample rate: 8000 Hz gives 16000 bit/s,
            // 48000 Hz gives 96000.
            const int bitRate = m_targetBitrate > 0 ? static_cast<int>(m_targetBitrate) : 2 * in.samplespersec;
            int detail = 0;
            AacStep step = RunAacStep(m_aac, in, bitRate, 0, detail, [&](const uint8_t* adts, int n) {
                if (n > 0) SendAac(in, adts, n);
            });
            switch (step) {
            case AacStep::Ok: return 0;
            case AacStep::CreateFailed: return 4;
            case AacStep::FormatFailed:
                FM_LOG(2, "ps SetFormat failed,return = %d,frequency = %d,bitRate = %d,channels = %d\n", detail,
                       in.samplespersec, bitRate, in.channels);
                return 4;
            case AacStep::DecodeFailed: FM_LOG(2, "ps decode audio frame failed\n"); return 4;
            case AacStep::SizeFailed: FM_LOG(2, "ps get aacEncode frame size failed\n"); return 4;
            case AacStep::EncodeFailed: FM_LOG(2, "ps aacEncode failed,return = %d\n", detail); return -1;
            }
            return 4;
        }
        case 26: case 31: case 33: return Input(record);
        default:
            TrackDropped(2, static_cast<uint32_t>(in.encodetype));
            return 2;
        }
    // No coding is filtered here; if the packager answers that it is not supported, InputCounted
    // reports the track as dropped.
    case 4: return Input(record);
    case 5:
        switch (in.encodetype) {
        case 8: case 25: case 34: return Input(record);
        case 14: case 16: case 22: return SendG711(in, record);
        default:
            TrackDropped(2, static_cast<uint32_t>(in.encodetype));
            return -1;
        }
    case 23:
        switch (in.encodetype) {
        case 14: case 16: case 22: return SendG711(in, record);
        case 26: case 31: case 33: return Input(record);
        default:
            TrackDropped(2, static_cast<uint32_t>(in.encodetype));
            return -1;
        }
    default: return 0;
    }
}

// Only the format fields of the last re-encoded record matter here, since SendAac replaces its
// payload pointer and size. A failed write (7) takes precedence over a failed drain (4).
int CPSStreamConv::Drain() {
    if (!m_handle) return 0;
    const FS_FRAME_INFO in = m_lastAudio;
    int r = DrainAacStep(m_aac, [&](const uint8_t* adts, int n) { SendAac(in, adts, n); });
    if (m_status == 7) return 7;
    return r == 0 ? 0 : 4;
}

}  // namespace FrameMorph
}  // namespace Tarvo
