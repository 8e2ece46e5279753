// Builds MP4 output from parser records, optionally starting a new file when the video format
// changes. Open prepares packager and file but leaves the header pending until the first record
// goes in. StreamConv sends video straight to Input and audio through InputAudio, which passes,
// reframes or re-encodes it; Input holds early sound, and InputNow calls the packager, whose
// packets come back through Packet. m_lastResult carries a write failure from there to the caller,
// while m_writeFailed outlives the call. At the end, Drain must precede Finish, which destroys the
// handle Drain needs.
#define FM_SOURCE_NAME "Src/conv/MP4StreamConv"
#include "conv/MP4StreamConv.h"

#include <cstring>

#include "audio/AacStep.h"
#include "engine/FMTools.h"

namespace Tarvo {
namespace FrameMorph {

CMP4StreamConv::CMP4StreamConv(int packagerType) : m_packagerType(packagerType) {}

// Writes no tailer; Finish has to run first for the container to be ended.
CMP4StreamConv::~CMP4StreamConv() {
    if (m_handle) FW_DestroyHandle(m_handle);
    m_handle = nullptr;
    m_file.close();
}

int CMP4StreamConv::Open(const char* path, const ConvCallbacks*, int, int value) {
    if (m_handle) FW_DestroyHandle(m_handle);
    FW_CREATE_PARAM param = MakeCreateParam(this, true, OnPacket, nullptr);
    m_handle = FW_CreateHandle(static_cast<uint32_t>(m_packagerType), &param);
    if (path) {
        // The name parts come from the first path and are then kept, so split files are numbered
        // from the original name and not from each other. "/out/clip.mp4" gives "/out/clip" and
        // ".mp4"; in "/a.b/clip" the dot lies before the last slash, so there is no extension.
        if (!m_baseSet) {
            std::string p(path);
            size_t dot = p.rfind('.');
            size_t slash = p.find_last_of('/');
            if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
                m_baseName = p.substr(0, dot);
                m_extension = p.substr(dot);
            } else {
                m_baseName = p;
                m_extension.clear();
            }
            m_baseSet = true;
        }
        if (!m_file.close()) m_writeFailed = true;
        if (!m_file.open(path, 3)) {
            FM_LOG(2, "open output file failed: %s\n", path);
            // Every later frame reports the failed write (a split that cannot open its
            // next file must not pass for a complete conversion).
            m_writeFailed = true;
            return -1;
        }
    }
    // The header goes out with the first record (StartOutput).
    m_preHeaderLen = value;
    OutputOpened();
    ++m_fileCount;
    return 0;
}

void CMP4StreamConv::StartOutput(bool audioOnly) {
    FW_HEADER_INFO header;
    std::memset(&header, 0, sizeof header);
    header.size = sizeof header;
    header.pre_header_len = static_cast<uint32_t>(m_preHeaderLen);
    // Sound without any picture: the packager starts the audio track without waiting.
    header.has_audio = audioOnly ? 1 : 0;
    FW_CreateHeader(m_handle, &header);
}

int CMP4StreamConv::SetOutputCallback(FM_PROC_CALLBACK fn, void* user) {
    if (fn) {
        m_rawFn = fn;
        m_rawUser = user;
    }
    return 0;
}

int CMP4StreamConv::SetSplitMode(uint32_t mode, uint32_t flag) {
    m_splitMode = mode;
    m_splitFlag = flag;
    return 0;
}

// `user` is the converter itself, given to MakeCreateParam in Open.
void CMP4StreamConv::OnPacket(FW_PACKET_INFO* info, void* user) { static_cast<CMP4StreamConv*>(user)->Packet(info); }

void CMP4StreamConv::Packet(FW_PACKET_INFO* info) {
    if (!info) return;
    // Counted before delivery on both paths, because a frame is taken as written when bytes arrive
    // during its input call, and held audio waits for that.
    Delivered(info->length);
    if (m_rawFn) {
        m_rawFn(info->data, info->length, static_cast<int64_t>(info->offset64), static_cast<int64_t>(info->seek_origin),
                m_rawUser);
        return;
    }
    if (!m_file.isOpen()) {
        m_lastResult = 7;
        m_writeFailed = true;
        return;
    }
    // Each packet carries its own offset and origin, so the file is positioned before every write
    // instead of relying on where the last one ended.
    if (!m_file.seek(static_cast<int64_t>(info->offset64), static_cast<int>(info->seek_origin))) {
        m_lastResult = 7;
        m_writeFailed = true;
        Notice(7);
        return;
    }
    int64_t written = m_file.write(info->data, info->length);
    if (written != static_cast<int64_t>(info->length)) {
        m_lastResult = 7;
        m_writeFailed = true;
        FM_LOG(2, "write failed, %lld of %u bytes written\n", static_cast<long long>(written), info->length);
        Notice(7);
    }
}

// Compares a key frame with the previous one; going from 1920x1080 to 1280x720, or from rate 25 to
// 30, is a change. A zero rate or coding, or a 0x0 size, in the stored frame means unknown and
// triggers nothing.
bool CMP4StreamConv::IsFormatChange(const FS_FRAME_INFO& in) const {
    if (!m_haveKeyFrame || !IsKeySubtype(in.framesubtype)) return false;
    const FS_FRAME_INFO& k = m_keyFrame;
    if (k.rate != 0 && in.rate != k.rate) return true;
    if (k.encodetype != 0 && in.encodetype != k.encodetype) return true;
    if (!(k.width == 0 && k.height == 0) && (in.width != k.width || in.height != k.height)) return true;
    return false;
}

int CMP4StreamConv::Input(FW_FRAME_INFO& record) {
    // The packager starts its tracks with the first video frame.
    return InputHoldingAudio(record, [this](FW_FRAME_INFO& r) { return InputNow(r); });
}

int CMP4StreamConv::InputNow(FW_FRAME_INFO& record) {
    // After a failed file write the packager gets no more records, and each further attempt
    // reports 7. A raw callback does not depend on the file, so it goes on.
    if (m_writeFailed && !m_rawFn) {
        m_lastResult = 7;
        return 7;
    }
    int r = InputCounted(m_handle, record);
    // Packet may have set 7 during the call above; the packager's own result must not hide it.
    if (m_lastResult != 7) m_lastResult = r;
    return m_lastResult;
}

int CMP4StreamConv::StreamConv(uint8_t*, int*, const FS_FRAME_INFO* frame) {
    m_lastResult = 0;
    if (!frame) return 4;
    const FS_FRAME_INFO& in = *frame;
    if (in.frametype == 1) {
        // The check must come before m_keyFrame is replaced below, or the frame would be compared
        // with itself. m_baseSet limits splitting to output opened with a path.
        if (m_splitMode == 1 && m_splitFlag == 0 && IsFormatChange(in) && m_baseSet) {
            Finish();
            // With m_fileCount at 1, "/out/clip.mp4" continues as "/out/clip_1.mp4". Finish has
            // already ended the old container, and the current key frame then goes into the new
            // file.
            std::string next = m_baseName + "_" + std::to_string(m_fileCount) + m_extension;
            Open(next.c_str(), nullptr, 1, m_preHeaderLen);
            // Clears just the per-call result. If the tailer write or the Open failed,
            // m_writeFailed is still set and InputNow returns 7 for file output.
            m_lastResult = 0;
        }
        if (IsKeySubtype(in.framesubtype)) {
            m_keyFrame = in;
            m_haveKeyFrame = true;
            switch (in.encodetype) {
            case 1: case 2: case 3: case 4: case 12: break;
            default:
                Notice(2);
                // Keeps the base class from reporting the same track a second time after the
                // notice above.
                MarkDropped(1, static_cast<uint32_t>(in.encodetype));
                FM_LOG(2, "VideoEncodeType NoSupport, frameEncodeType: %d\n", in.encodetype);
                return 2;
            }
        }
        FW_FRAME_INFO record;
        MapCommonFields(in, record);
        return Input(record);
    }
    if (in.frametype == 2) return InputAudio(in);
    return m_lastResult;
}

int CMP4StreamConv::InputAudio(const FS_FRAME_INFO& in) {
    if (UnnamedAudio(in)) return 2;
    if (in.samplespersec == 0 || in.channels < 1) return 4;
    switch (in.encodetype) {
    case 31:
    case 33: {
        // Whole frames only: a record's payload may begin or end inside one.
        m_mpegAudio.Append(in.framebody, in.framebodylen > 0 ? static_cast<uint32_t>(in.framebodylen) : 0,
                           static_cast<uint32_t>(in.timestamp));
        // Tells Drain that a last MPEG audio frame may be pending, and supplies the fields for it.
        m_lastAudio = in;
        return InputMpegAudio(in, false);
    }
    case 26: {
        FW_FRAME_INFO record;
        MapCommonFields(in, record);
        record.audio_total_channels = in.matotalchannels;
        record.audio_channel_index = in.macurchannel;
        return Input(record);
    }
    case 7: case 14: case 16: case 22: {
        m_lastAudio = in;
        int detail = 0;
        int last = 0;
        AacStep step = RunAacStep(m_aac, in, 2 * in.samplespersec, 0, detail, [&](const uint8_t* adts, int n) {
            FW_FRAME_INFO record;
            MapCommonFields(in, record);
            record.frame_pointer = const_cast<uint8_t*>(adts);
            record.frame_size = static_cast<uint32_t>(n);
            record.encode_type = 26;
            last = Input(record);
        });
        switch (step) {
        // `last` stays 0 when the encoder gave no frame for this input; a write failure outranks
        // it.
        case AacStep::Ok: return m_lastResult == 7 ? 7 : last;
        case AacStep::CreateFailed: return 4;
        case AacStep::FormatFailed:
            FM_LOG(2, "mp4 SetFormat failed,return = %d,frequency = %d,bitRate = %d,channels = %d\n", detail,
                   in.samplespersec, 2 * in.samplespersec, in.channels);
            return 4;
        case AacStep::DecodeFailed: FM_LOG(2, "mp4 decode audio frame failed\n"); return 4;
        case AacStep::SizeFailed: FM_LOG(2, "mp4 get Encode frame size failed\n"); return 4;
        case AacStep::EncodeFailed: FM_LOG(2, "mp4 Encode audio failed,return = %d\n", detail); return 4;
        }
        return 4;
    }
    default:
        TrackDropped(2, static_cast<uint32_t>(in.encodetype));
        return 2;
    }
}

int CMP4StreamConv::InputMpegAudio(const FS_FRAME_INFO& in, bool end) {
    int last = 0;
    CMpegAudioFrames::Frame frame;
    while (m_mpegAudio.Next(frame, end)) {
        FW_FRAME_INFO record;
        MapCommonFields(in, record);
        record.frame_pointer = const_cast<uint8_t*>(frame.data);
        record.frame_size = frame.length;
        // The splitter's timestamp replaces the record's, since one record can complete a frame
        // begun earlier or contain several.
        record.timestamp = frame.timestamp;
        record.audio_total_channels = in.matotalchannels;
        record.audio_channel_index = in.macurchannel;
        last = Input(record);
    }
    return last;
}

int CMP4StreamConv::Drain() {
    if (!m_handle) return 0;
    m_lastResult = 0;
    // Runs before EndHolding so that, without video, the remaining frames join the held sound;
    // EndHolding starts a sound-only output just when something is held. The encoder's remaining
    // AAC follows, after the sound that preceded it.
    if (m_lastAudio.encodetype == 31 || m_lastAudio.encodetype == 33) InputMpegAudio(m_lastAudio, true);
    EndHolding([this](FW_FRAME_INFO& r) { return InputNow(r); });
    const FS_FRAME_INFO in = m_lastAudio;
    int r = DrainAacStep(m_aac, [&](const uint8_t* adts, int n) {
        FW_FRAME_INFO record;
        MapCommonFields(in, record);
        record.frame_pointer = const_cast<uint8_t*>(adts);
        record.frame_size = static_cast<uint32_t>(n);
        record.encode_type = 26;
        Input(record);
    });
    if (m_lastResult == 7) return 7;
    return r == 0 ? 0 : 4;
}

int CMP4StreamConv::Finish() {
    if (m_handle) {
        // Writes the header if no record has done so, so that it precedes the tailer.
        EnsureStarted(false);
        FW_CreateTailer(m_handle, 0);
        // The file is closed after the tailer because the tailer's packets are written through
        // Packet. A failed close shows in m_writeFailed and not in the return value, which is 0.
        if (!m_file.close()) m_writeFailed = true;
        FW_DestroyHandle(m_handle);
        m_handle = nullptr;
    } else if (!m_file.close()) {
        m_writeFailed = true;
    }
    return 0;
}

int CMP4StreamConv::GetBackup(FW_BACKUP_INFO* out) { return m_handle ? FW_GetBackup(m_handle, out) : 0; }

}  // namespace FrameMorph
}  // namespace Tarvo
