// Feeds video to the packager directly and brings audio into a form it can take: some codings are
// re-encoded to AAC, MPEG audio and ready AAC pass through, and others are reported as dropped.
// Packets return through OnPacket, which sets m_status to 7 when delivery fails. Drain belongs
// after the last StreamConv call, since it empties the encoder that those calls filled.
#define FM_SOURCE_NAME "Src/conv/FLVStreamConv"
#include "conv/FLVStreamConv.h"

#include "audio/AacStep.h"
#include "engine/FMTools.h"

namespace Tarvo {
namespace FrameMorph {

int CFLVStreamConv::Open(const char* path, const ConvCallbacks* cbs, int, int) {
    if (m_type == 6 && path) {
        if (!OpenPath(path)) return -1;
    } else if (m_type == 9 && cbs) {
        m_cbs.plain = cbs->plain;
        // A null raw callback leaves the current m_rawFn and its user pointer in place.
        if (cbs->raw) {
            m_rawFn = cbs->raw;
            m_rawUser = cbs->user;
        }
        m_cbs.user = cbs->user;
    }
    OpenOutput();
    return 0;
}

void CFLVStreamConv::OnPacket(FW_PACKET_INFO* info, FW_PACKET_FRAME_INFO*) {
    if (m_type == 6) {
        if (CallRaw(info)) return;
        if (!WriteFile(info, true)) m_status = 7;
    } else if (!CallPlain(info) && !CallRaw(info)) {
        m_status = 7;
    }
}

void CFLVStreamConv::SendAac(const FS_FRAME_INFO& in, const uint8_t* adts, int n) {
    FW_FRAME_INFO record;
    MapCommonFields(in, record);
    // The mapping runs first because it fills the record from the source audio; pointer, size and
    // coding must then be replaced to describe the encoded frame.
    record.frame_pointer = const_cast<uint8_t*>(adts);
    record.frame_size = static_cast<uint32_t>(n);
    record.encode_type = 26;
    Input(record);
}

int CFLVStreamConv::StreamConv(uint8_t*, int*, const FS_FRAME_INFO* frame) {
    if (!frame) return m_status;
    const FS_FRAME_INFO& in = *frame;
    if (in.frametype == 1) {
        FW_FRAME_INFO record;
        MapCommonFields(in, record);
        Input(record);
        return m_status;
    }
    if (in.frametype != 2) return m_status;
    if (UnnamedAudio(in)) return 2;
    if (in.samplespersec == 0 || in.channels < 1) return 4;
    if (ChannelLocked(in)) return m_status;
    switch (in.encodetype) {
    case 7: case 14: case 16: case 22: {
        // Kept for Drain, which has no input record of its own to take the fields from.
        m_lastAudio = in;
        int detail = 0;
        // The target bit rate is two bits per sample period: 8000 Hz gives 16000.
        AacStep step = RunAacStep(m_aac, in, 2 * in.samplespersec, 0, detail,
                                  [&](const uint8_t* adts, int n) { SendAac(in, adts, n); });
        switch (step) {
        case AacStep::Ok: return m_status;
        case AacStep::CreateFailed: return 4;
        case AacStep::FormatFailed:
            FM_LOG(2, "flv SetFormat failed,return = %d,frequency = %d,bitRate = %d,channels = %d\n", detail,
                   in.samplespersec, 2 * in.samplespersec, in.channels);
            return 4;
        case AacStep::DecodeFailed: FM_LOG(2, "flv decode audio frame failed\n"); return 4;
        case AacStep::SizeFailed: FM_LOG(2, "flv get Encode frame size failed\n"); return 4;
        case AacStep::EncodeFailed: FM_LOG(2, "flv Encode failed,return = %d\n", detail); return 4;
        }
        return 4;
    }
    case 26: case 31: case 33: {  // MPEG audio of a layer FLV has not is refused by the packager
        FW_FRAME_INFO record;
        MapCommonFields(in, record);
        InputAudioFrames(record);
        return m_status;
    }
    default:
        TrackDropped(2, static_cast<uint32_t>(in.encodetype));
        return 2;
    }
}

int CFLVStreamConv::Drain() {
    // The frames left in the encoder go out with the fields of the last re-encoded record. A
    // failed write (7) outranks an encoder error (4).
    const FS_FRAME_INFO in = m_lastAudio;
    int r = DrainAacStep(m_aac, [&](const uint8_t* adts, int n) { SendAac(in, adts, n); });
    if (m_status == 7) return 7;
    return r == 0 ? 0 : 4;
}

}  // namespace FrameMorph
}  // namespace Tarvo
