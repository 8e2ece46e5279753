/*
 * Routes each RTP packet to an audio or video container by its payload type and lets that
 * container build and deliver the frame. SetParam creates the containers and stores the payload
 * types and audio format, so it has to run before ParseData can accept anything. Audio frames are
 * completed on each packet, video frames on the marker bit. Delivered buffers live until the next
 * packet with a valid version arrives.
 */
#include "StreamAnalzyer/RTPStream/RTPStream.h"

#include <cstring>
#include <new>

#include "framesift/FSError.h"

namespace Tarvo {
namespace FrameSift {

namespace {
bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
bool VideoType(int64_t t) { return t == 2 || t == 4 || t == 8 || t == 9 || t == 12; }
bool AudioType(int64_t t) { return (t >= 7 && t <= 16) || t == 22 || (t >= 25 && t <= 33) || t == 48; }
} // namespace

CRTPStream::~CRTPStream()
{
    delete m_audio;
    delete m_video;
}

bool CRTPStream::SetParam(const char* name, int64_t value)
{
    if (!name) return true;
    if (Is(name, "rtp_encode_type")) {
        // A new encode type starts a fresh container, which loses the channel, discard,
        // deinterlace and frame rate settings of the old one; set those after the type. An
        // unsupported type leaves no container, yet GetParam still reports it.
        delete m_video;
        m_video = VideoType(value) ? new (std::nothrow) CRTPVideoContainer(static_cast<int>(value)) : nullptr;
        m_videoEncodeType = value;
    } else if (Is(name, "rtp_audio_encode_type")) {
        delete m_audio;
        m_audio = AudioType(value) ? new (std::nothrow) CRTPAudioContainer(static_cast<int>(value)) : nullptr;
        m_audioEncodeType = value;
    } else if (Is(name, "rtp_payload_type")) {
        m_videoPayloadType = value;
    } else if (Is(name, "rtp_audio_payload_type")) {
        m_audioPayloadType = value;
    } else if (Is(name, "rtp_audio_sample")) {
        m_audioSampleRate = value;
    } else if (Is(name, "rtp_audio_channels")) {
        m_audioChannels = value;
    } else if (Is(name, "rtp_channel_count") || Is(name, "rtp_channel_id") || Is(name, "rtp_discard_flag")) {
        for (CRTPMediaContainer* c : {static_cast<CRTPMediaContainer*>(m_audio), static_cast<CRTPMediaContainer*>(m_video)}) {
            if (!c) continue;
            if (Is(name, "rtp_channel_count")) c->channelCount = static_cast<int32_t>(value);
            else if (Is(name, "rtp_channel_id")) c->channelId = static_cast<int32_t>(value);
            else c->discard = value != 0 ? 1 : 0;
        }
    } else if (Is(name, "rtp_deinter_lace")) {
        if (m_video) m_video->deinterlace = static_cast<int32_t>(value);
    } else if (Is(name, "rtp_frame_rate")) {
        if (m_video) m_video->frameRate = static_cast<int32_t>(value);
    }
    return true;
}

bool CRTPStream::GetParam(const char* name, int64_t* value)
{
    if (!name || !value) return true;
    if (Is(name, "rtp_encode_type")) *value = m_videoEncodeType;
    else if (Is(name, "rtp_audio_encode_type")) *value = m_audioEncodeType;
    else if (Is(name, "rtp_payload_type")) *value = m_videoPayloadType;
    else if (Is(name, "rtp_audio_payload_type")) *value = m_audioPayloadType;
    else if (Is(name, "rtp_audio_sample")) *value = m_audioSampleRate;
    else if (Is(name, "rtp_audio_channels")) *value = m_audioChannels;
    else if (Is(name, "rtp_channel_count") || Is(name, "rtp_channel_id") || Is(name, "rtp_discard_flag")) {
        // With both containers present the video value is read last and wins; with neither, *value
        // keeps what the caller put there.
        for (CRTPMediaContainer* c : {static_cast<CRTPMediaContainer*>(m_audio), static_cast<CRTPMediaContainer*>(m_video)}) {
            if (!c) continue;
            if (Is(name, "rtp_channel_count")) *value = c->channelCount;
            else if (Is(name, "rtp_channel_id")) *value = c->channelId;
            else *value = c->discard;
        }
    } else if (Is(name, "rtp_deinter_lace")) {
        if (m_video) *value = m_video->deinterlace;
    } else if (Is(name, "rtp_frame_rate")) {
        if (m_video) *value = m_video->frameRate;
    }
    return true;
}

int CRTPStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink || data->Size() < 12) return FS_ERR_PARAM;
    const int n = data->Size();
    const uint8_t* p = data->GetData(0, n);
    if (!p || (p[0] >> 6) != 2) return FS_ERR_PARAM;
    m_sink = sink;
    // Frees earlier frames of both media before the payload type is checked, so even a packet
    // refused below ends their life.
    if (m_audio) m_audio->ReleaseDelivered();
    if (m_video) m_video->ReleaseDelivered();
    const int pt = p[1] & 0x7F;
    if (pt != m_videoPayloadType && pt != m_audioPayloadType) return FS_ERR_PARAM;
    // Type 0 goes to audio even while m_videoPayloadType still has its default of 0. Otherwise
    // video wins when both types are equal. A second byte of 0xE0 gives type 96 with the marker
    // set.
    const bool audio = pt == 0 || pt != m_videoPayloadType;
    const bool marker = (p[1] & 0x80) != 0;
    if (audio) {
        if (!m_audio) return FS_ERR_PARAM;
        m_audio->SetSink(sink);
        m_audio->SetSampleRate(static_cast<int>(m_audioSampleRate));
        m_audio->SetChannels(static_cast<int>(m_audioChannels));
        m_audio->InputPacket(p, n, 2);
        // Runs even if the header was rejected; no frame exists then, nothing is delivered, and
        // FS_OK is returned all the same.
        m_audio->CompleteAudioFrame(static_cast<int>(m_audioSampleRate), static_cast<int>(m_audioChannels));
        (void)marker;
    } else {
        if (!m_video) return FS_ERR_PARAM;
        m_video->SetSink(sink);
        m_video->InputPacket(p, n, 1);
        if (marker) m_video->CompleteVideoFrame();
    }
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
