/*
 * Turns frames into packager records and stores the muxed bytes that come back. Open creates the
 * file, the packager and its header; Write checks each frame and packs it as it is, as MPEG-4
 * encoded from the picture, or as AAC encoded from PCM. The packager returns its output through
 * DataCallback to OnPacket, which writes the file and tells the listener. A changed size or rate
 * on a key frame can make Write close and reopen the recording, so the mutex must allow nested
 * locking by one thread.
 */
#include "MediaTool/CPackageRecorder.h"

#include "Common/CDateTime.h"
#include "Common/Frame.h"
#include "Common/FrameTypes.h"
#include "Common/SFLog.h"
#include "MediaTool/CAACEncoderSymbol.h"
#include "MediaTool/RecordType.h"
#include "VideoEncode/CVisualCoder.h"

#include <cstdlib>
#include <cstring>

namespace klplay {

namespace {

void* PackagerAlloc(int32_t size)
{
    return size > 0 ? std::malloc(size_t(size)) : nullptr;
}

void PackagerFree(void* p, int32_t)
{
    std::free(p);
}

// Whole seconds only: no millisecond part goes into the result.
uint32_t FrameTime(const SF_FRAME_INFO* f)
{
    return MakeTime(f->nYear, f->nMonth, f->nDay, f->nHour, f->nMinute, f->nSecond);
}

// Fields that a caller does not set go in as 0, such as the time stamp of the AAC frames made in
// WriteAudio.
FW_FRAME_INFO EmptyRecord()
{
    FW_FRAME_INFO info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    return info;
}

} // namespace

// One MiB of room for AAC output, cleared and reused at each encode.
CPackageRecorder::CPackageRecorder() : m_aacOut(1048576) {}

CPackageRecorder::~CPackageRecorder()
{
    // In a destructor this runs CPackageRecorder::Close even for a derived recorder, whose own
    // part is already destroyed.
    Close();
    if (m_hAac != nullptr) {
        CAACEncoderSymbol* aac = CAACEncoderSymbol::Instance();
        if (aac->IsOK()) {
            aac->m_fn.close(m_hAac);
        }
        m_hAac = nullptr;
    }
}

// Types that share a container differ elsewhere: RECORD_MP4 and RECORD_MP4_ENCODE map to the same
// packaging, and ReEncodesVideo tells them apart.
uint32_t CPackageRecorder::MapPackageType(uint32_t type)
{
    switch (type) {
    case RECORD_MP4:
    case RECORD_MP4_ENCODE:
    case RECORD_SMP4: return FW_PACKAGE_MP4_64;
    case RECORD_MP4_NOSEEK:
    case RECORD_MP4_NOSEEK_ENCODE: return FW_PACKAGE_MP4_NOSEEK;
    case RECORD_TS:
    case RECORD_STS: return FW_PACKAGE_TS;
    case RECORD_PS:
    case RECORD_SPS: return FW_PACKAGE_PS;
    case RECORD_KLAV_ENCODE:
    case RECORD_KLAV: return FW_PACKAGE_KAV;
    case RECORD_SASF: return FW_PACKAGE_ASF_FILE;
    default: return 255;
    }
}

bool CPackageRecorder::ReEncodesVideo(uint32_t type, int encodeType)
{
    switch (type) {
    case RECORD_MP4_ENCODE:
    case RECORD_MP4_NOSEEK_ENCODE:
    case RECORD_KLAV_ENCODE:
    case RECORD_SMP4:
    case RECORD_SASF:
    case RECORD_SPS:
    case RECORD_STS: return true;
    // These three codecs count as re-encoded whatever the record type; for other codecs the type
    // alone decides.
    default: return encodeType == VIDEO_SVAC || encodeType == VIDEO_SVAC2 || encodeType == VIDEO_H26L;
    }
}

void CPackageRecorder::DataCallback(FW_PACKET_INFO* info, void* user)
{
    // The packager's muxers give the record's size as 28 (its packed layout) or as the
    // native size; either is the record we know.
    if (info != nullptr && user != nullptr && (info->size == 28 || info->size == sizeof(FW_PACKET_INFO))) {
        static_cast<CPackageRecorder*>(user)->OnPacket(info);
    }
}

void CPackageRecorder::OnPacket(const FW_PACKET_INFO* info)
{
    if (info->data == nullptr || info->length == 0) {
        return;
    }
    // Origin 0 writes at the offset; any other appends after the previous output.
    const uint64_t offset = info->seek_origin == 0 ? info->offset64 : m_nPosition;
    // A recording opened without a path has no file, but its position, size and listener calls go
    // on as usual.
    if (!m_file.SFIsInvalid()) {
        m_file.SFSeekFile(int64_t(offset), 0);
        m_file.SFWriteFile(info->data, info->length);
    }
    // Say 1000 bytes were appended and a 100-byte header is then rewritten at offset 0: the
    // position becomes 100 while the size counter stays at 1000.
    m_nPosition = offset + info->length;
    // The counter is the file's size: rewritten headers do not count twice.
    if (m_nPosition > m_nBytesWritten) {
        m_nBytesWritten = m_nPosition;
    }
    if (m_pListener != nullptr) {
        m_pListener->OnRecordData(info->data, info->length, uint32_t(offset), uint32_t(offset >> 32));
    }
}

int CPackageRecorder::OpenPackager(uint32_t packageType, const char* path, FW_ALLOC_FUNC alloc,
                                   FW_FREE_FUNC release)
{
    if (path != nullptr &&
        !m_file.SFCreateFile(path, CSFFile::kGenericRead | CSFFile::kGenericWrite, 3, CSFFile::kCreateAlways, 0x80)) {
        return 0;
    }
    m_nBytesWritten = 0;
    m_nPosition = 0;
    FW_CREATE_PARAM create;
    std::memset(&create, 0, sizeof create);
    create.size = sizeof create;
    // DataCallback casts this pointer back, so the recorder must outlive the packager handle.
    create.user = this;
    create.alloc = alloc;
    create.free = release;
    create.data_callback = &CPackageRecorder::DataCallback;
    m_hPackager = FW_CreateHandle(packageType, &create);
    if (m_hPackager == nullptr) {
        // Closing an unopened file must be harmless here, because path may have been null.
        m_file.SFCloseFile();
        return 0;
    }
    return 1;
}

void CPackageRecorder::ClosePackager()
{
    // The next recording starts with a new encoder, created by EncodePicture when a picture first
    // needs it.
    m_pEncoder.reset();
    if (m_hPackager != nullptr) {
        // Bytes produced for the tailer come back through OnPacket, so the handle goes before the
        // file is closed. A second call finds a null handle and writes no second tailer.
        FW_CreateTailer(m_hPackager, 0);
        FW_DestroyHandle(m_hPackager);
        m_hPackager = nullptr;
    }
    m_file.SFCloseFile();
}

int CPackageRecorder::Open(uint32_t type, const char* path, const uint64_t* sizeLimit, IRecordEventListener* listener)
{
    CSFAutoMutexLock lock(m_mutex);
    m_bStopped = 0;
    if (!OpenPackager(MapPackageType(type), path, &PackagerAlloc, &PackagerFree)) {
        return 0;
    }
    // Set before FW_CreateHeader, so that bytes output for the header reach this listener.
    m_pListener = listener;
    // The KLAV muxer takes its options from a header record: an empty one keeps its defaults.
    FW_HEADER_INFO header;
    std::memset(&header, 0, sizeof header);
    header.size = sizeof header;
    const uint32_t packageType = MapPackageType(type);
    if (FW_CreateHeader(m_hPackager, packageType == FW_PACKAGE_KAV ? &header : nullptr) != 0) {
        ClosePackager();
        return 0;
    }
    m_nType = type;
    m_nSizeLimit = sizeLimit ? *sizeLimit : 0;
    return 1;
}

int CPackageRecorder::Close()
{
    CSFAutoMutexLock lock(m_mutex);
    // The type, stream parameters and audio channel choice survive here, whereas
    // CAVIRecorder::Close resets them.
    ClosePackager();
    return 1;
}

bool CPackageRecorder::KeepAudioChannel(const SF_FRAME_INFO* frame)
{
    // If the first two-channel frame carries channel 1, later frames of channel 0 are refused,
    // whatever total they declare. Until such a frame arrives, all audio passes.
    if (frame->nAudioTotalChannels == 2 && !m_bAudioChosen) {
        m_nAudioChannel = frame->nAudioCurChannel;
        m_bAudioChosen = 1;
    }
    return !m_bAudioChosen || frame->nAudioCurChannel == m_nAudioChannel;
}

int CPackageRecorder::CheckParameters(const SF_FRAME_INFO* frame)
{
    const int width = frame->nWidth;
    const int height = frame->nHeight;
    const int rate = frame->nFrameRate;
    // The first key frame only stores its values, as there is nothing to compare with yet.
    if (m_bStarted && (width != m_nWidth || height != m_nHeight || rate != m_nFrameRate) && m_pListener) {
        int reopen = 0;
        char path[512];
        std::memset(path, 0, sizeof path);
        // The frame rate takes precedence: when size and rate change together, only
        // OnFrameRateChanged is called.
        const int answer = rate == m_nFrameRate
                               ? m_pListener->OnResolutionChanged(width, height, FrameTime(frame), &reopen, path)
                               : m_pListener->OnFrameRateChanged(rate, FrameTime(frame), &reopen, path);
        if (answer == 0) {
            Close();
            // Makes later Write calls return -1 until the next Open clears the flag.
            m_bStopped = 1;
            return -1;
        }
        if (reopen) {
            path[sizeof path - 1] = 0;
            // Read before Close, which is virtual: CAVIRecorder::Close sets m_nType to 255, and
            // reopening with that would lose the record type.
            const uint64_t limit = m_nSizeLimit;
            const uint32_t type = m_nType;
            IRecordEventListener* listener = m_pListener;
            Close();
            if (!Open(type, path, &limit, listener)) {
                return -1;
            }
        }
    }
    // The stream's parameters from now on: a change is reported once.
    m_nWidth = width;
    m_nHeight = height;
    m_nFrameRate = rate;
    m_bStarted = 1;
    return 0;
}

int CPackageRecorder::InputFrame(FW_FRAME_INFO* info)
{
    // Gives 1 when there is no packager, which Write logs as a failure for data frames.
    return m_hPackager ? FW_InputFrame(m_hPackager, info) : 1;
}

// Packs only the frame's body, without its own header. When `stamped` is false, time stamp and
// sequence number go in as 0.
void CPackageRecorder::PackageVideo(const SF_FRAME_INFO* frame, bool stamped, bool mapSubtype)
{
    FW_FRAME_INFO info = EmptyRecord();
    info.frame_pointer = frame->pFrameBodyData;
    info.frame_size = frame->nFrameBodyLen;
    info.frame_type = frame->nFrameType;
    uint32_t subtype = frame->nFrameSubType;
    if (mapSubtype) {
        if (subtype == kSubTypeI || subtype == kSubTypeRefI || subtype == kSubTypeRefI2) {
            subtype = kSubTypeI;
        } else if (subtype == kSubTypeP || subtype == kSubTypeRefP) {
            subtype = kSubTypeP;
        }
    }
    info.frame_sub_type = subtype;
    info.encode_type = frame->nEncodeType;
    info.timestamp = stamped ? frame->nTimeStamp : 0;
    info.width = frame->nWidth;
    info.height = frame->nHeight;
    info.frame_rate = frame->nFrameRate;
    info.deinterlace = frame->nDeinterlace;
    info.frame_seq = stamped ? frame->nFrameID : 0;
    InputFrame(&info);
}

int CPackageRecorder::EncodePicture(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, bool mapSubtype)
{
    if (picture == nullptr || picture->pPlane[0] == nullptr) {
        return 0;
    }
    const int width = picture->nWidth[0];
    const int height = picture->nHeight[0];
    if (width <= 0 || height <= 0) {
        return 0;
    }
    MPEG4_INPUT_PARAM in{picture->pPlane[0], picture->pPlane[1], picture->pPlane[2]};
    int stride = picture->nStride[0];
    // The encoder is given a single stride, so the planes can be used in place only if both chroma
    // strides are half the luma one. Strides of 704, 352 and 352 pass; 704, 384 and 384 lead to
    // the copy below.
    const bool packed = picture->nStride[1] * 2 == stride && picture->nStride[2] * 2 == stride;
    if (!packed) {
        if (picture->pPlane[1] == nullptr || picture->pPlane[2] == nullptr) {
            return 0;
        }
        // Luma is followed by two quarter-size chroma planes. At 352x288 luma takes 101376 bytes,
        // the second plane starts there, the third starts at 126720, and the buffer holds 152064
        // bytes.
        const size_t lumaSize = size_t(width) * size_t(height);
        if (width != m_nPictureWidth || height != m_nPictureHeight || m_picture.size() != lumaSize * 3 / 2) {
            m_picture.assign(lumaSize * 3 / 2, 0);
            m_nPictureWidth = width;
            m_nPictureHeight = height;
        }
        uint8_t* dst = m_picture.data();
        for (int y = 0; y < height; ++y) {
            // Copying row by row drops the padding that the source stride may include.
            std::memcpy(dst + size_t(y) * width, picture->pPlane[0] + size_t(y) * picture->nStride[0], size_t(width));
        }
        const int cw = width / 2;
        const int ch = height / 2;
        for (int p = 1; p <= 2; ++p) {
            uint8_t* plane = dst + lumaSize + (p == 2 ? lumaSize / 4 : 0);
            // The smaller of the two sizes keeps the copy inside both the source plane and the
            // buffer.
            const int rows = std::min(ch, picture->nHeight[p]);
            const int cols = std::min(cw, picture->nWidth[p]);
            for (int y = 0; y < rows && cols > 0; ++y) {
                std::memcpy(plane + size_t(y) * cw, picture->pPlane[p] + size_t(y) * picture->nStride[p], size_t(cols));
            }
        }
        in = MPEG4_INPUT_PARAM{dst, dst + lumaSize, dst + lumaSize + lumaSize / 4};
        stride = width;
    }
    // The rate stored at the last checked key frame comes first, then this frame's own, then 25.
    const int rate = m_nFrameRate > 0 ? m_nFrameRate : (frame->nFrameRate > 0 ? frame->nFrameRate : 25);
    MPEG4_OPEN_PARAM param{{900000, width, height, stride, width, height, rate, rate, rate, 20}};
    if (!m_pEncoder) {
        m_pEncoder = std::make_unique<CVisualCoder>();
    }
    MPEG4_OUTPUT_PARAM out{};
    if (m_pEncoder->Encode(&param, &in, &out) != 0 || out.data == nullptr || out.length <= 0) {
        return 0;
    }
    FW_FRAME_INFO info = EmptyRecord();
    info.frame_pointer = out.data;
    info.frame_size = uint32_t(out.length);
    info.frame_type = FW_FRAME_VIDEO;
    uint32_t subtype = frame->nFrameSubType;
    if (mapSubtype) {
        if (subtype == kSubTypeI || subtype == kSubTypeJpeg || subtype == kSubTypeRefI || subtype == kSubTypeRefI2) {
            subtype = kSubTypeI;
        } else if (subtype == kSubTypeP || subtype == kSubTypeRefP) {
            subtype = kSubTypeP;
        }
    }
    info.frame_sub_type = subtype;
    info.encode_type = FW_ENCODE_MPEG4;
    // TS and PS time every picture by its stamp, re-encoded ones too.
    if (m_nType == RECORD_STS || m_nType == RECORD_SPS) {
        info.timestamp = frame->nTimeStamp;
        info.frame_seq = frame->nFrameID;
    }
    info.utc_time = m_nType == RECORD_KLAV_ENCODE ? FrameTime(frame) : 0;
    info.width = uint32_t(width);
    info.height = uint32_t(height);
    info.frame_rate = frame->nFrameRate;
    info.deinterlace = frame->nDeinterlace;
    InputFrame(&info);
    return out.length;
}

// Scans byte by byte from *pos, so stray bytes ahead of a header are skipped. At least 7 bytes,
// the shortest ADTS header, must remain for a position to be tried.
int CPackageRecorder::NextAdtsFrame(const uint8_t* data, size_t size, size_t* pos, size_t* length)
{
    for (size_t at = *pos; at + 7 <= size; ++at) {
        const uint8_t* p = data + at;
        if (p[0] != 0xFF || (p[1] != 0xF1 && p[1] != 0xF9)) {
            continue;
        }
        // The 13-bit frame length, header included, spans three bytes. With the low bits of p[3]
        // at 0, p[4] at 0x20 and p[5] at 0x7F, it is 256 + 3 = 259.
        const size_t n = (size_t(p[3] & 0x03) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
        if (n < 7) {
            continue;  // not a header: look on
        }
        *pos = at;
        // For a cut frame *pos already points at its header, while *length keeps its old value.
        if (n > size - at) {
            return -1;
        }
        *length = n;
        return 1;
    }
    return 0;
}

int CPackageRecorder::WriteAudio(const SF_FRAME_INFO* frame, const SF_AUDIO_PCM* pcm)
{
    const int64_t number = frame->nFrameID;
    // After frame 10, another 10 or an 11 is continuous and a 13 is not. A previous number of 0
    // counts as no previous frame.
    const bool discontinuity = m_nLastAudioFrame != 0 && number != m_nLastAudioFrame && number != m_nLastAudioFrame + 1;
    m_nLastAudioFrame = number;
    // These go in undecoded, and RECORD_KLAV_ENCODE takes every audio codec this way. What remains
    // needs PCM and the AAC library, or it is dropped with 0.
    if (frame->nEncodeType == FW_ENCODE_AAC || frame->nEncodeType == FW_ENCODE_MPEG_AUDIO ||
        m_nType == RECORD_KLAV_ENCODE) {
        FW_FRAME_INFO info = EmptyRecord();
        info.frame_pointer = frame->pFrameBodyData;
        info.frame_size = frame->nFrameBodyLen;
        info.frame_type = FW_FRAME_AUDIO;
        info.encode_type = frame->nEncodeType;
        info.timestamp = frame->nTimeStamp;
        info.utc_time = m_nType == RECORD_KLAV_ENCODE ? FrameTime(frame) : 0;
        info.sample_rate = frame->nSamplesPerSec;
        info.bits_per_sample = frame->nBitsPerSample;
        info.channels = frame->nChannels;
        info.frame_seq = frame->nFrameID;
        info.discontinuity = discontinuity ? 1 : 0;
        InputFrame(&info);
        return 1;
    }
    CAACEncoderSymbol* aac = CAACEncoderSymbol::Instance();
    if (pcm == nullptr || pcm->pData == nullptr || pcm->nDataLen == 0 || !aac->IsOK()) {
        return 0;
    }
    const int channels = frame->nChannels > 0 ? frame->nChannels : 1;
    const int bits = pcm->nBitsPerSample > 0 ? pcm->nBitsPerSample : 16;
    // Opened on the first frame that needs it and kept until the destructor, so the configured
    // rate and channels are those of that frame.
    if (m_hAac == nullptr) {
        void* handle = nullptr;
        if (aac->m_fn.open(&handle) != 0 || handle == nullptr) {
            return 0;
        }
        AAC_ENC_CONFIG config{int32_t(frame->nSamplesPerSec), channels, int32_t(2 * frame->nSamplesPerSec), 0};
        if (aac->m_fn.setConfig(&config, &handle) != 0) {
            // m_hAac is still null at this point, so the next frame tries to open an encoder
            // again.
            aac->m_fn.close(handle);
            return 0;
        }
        m_hAac = handle;
    }
    std::memset(m_aacOut.data(), 0, m_aacOut.size());
    // The block align is one sample of every channel.
    AAC_ENC_INPUT input{pcm->pData, 0, int32_t(pcm->nDataLen), 0, channels * bits / 8, channels};
    // In: the room at the buffer; out: the bytes of the ADTS frames written.
    int produced = int(m_aacOut.size());
    if (aac->m_fn.encode(m_hAac, &input, m_aacOut.data(), &produced) < 0) {
        return 0;
    }
    // Limits the reported size to the buffer: a negative count becomes 0 and a larger one the
    // buffer's size.
    const size_t total = size_t(produced) > m_aacOut.size() ? m_aacOut.size() : size_t(std::max(produced, 0));
    size_t pos = 0;
    size_t length = 0;
    int found;
    // One encode call can yield several ADTS frames, each packed as its own record. None at all
    // also counts as success: found is 0 and the result is 1.
    while ((found = NextAdtsFrame(m_aacOut.data(), total, &pos, &length)) > 0) {
        FW_FRAME_INFO info = EmptyRecord();
        info.frame_pointer = m_aacOut.data() + pos;
        info.frame_size = uint32_t(length);
        info.frame_type = FW_FRAME_AUDIO;
        info.encode_type = FW_ENCODE_AAC;
        info.sample_rate = frame->nSamplesPerSec;
        info.bits_per_sample = frame->nBitsPerSample;
        info.channels = frame->nChannels;
        InputFrame(&info);
        // Steps past the packed frame; without this the next search would find the same header
        // again.
        pos += length;
    }
    if (found < 0) {
        return 0;  // a frame cut short by the end of the output
    }
    return 1;
}

int CPackageRecorder::Write(const SF_FRAME_INFO* frame, const SF_YUV_FRAME* picture, const SF_AUDIO_PCM* pcm)
{
    CSFAutoMutexLock lock(m_mutex);
    if (m_bStopped || frame == nullptr) {
        return -1;
    }
    // Decoded pictures come in presentation order, whole: the decode-order check is for
    // compressed frames only.
    const bool decoded = frame->nFrameType == kFrameVideo && picture != nullptr && frame->nFrameValid == 0 &&
                         ReEncodesVideo(m_nType, frame->nEncodeType);
    if (!decoded && m_check.CheckFrame(frame, 1) != 1) {
        return -1;
    }
    switch (frame->nFrameType) {
    case kFrameVideo:
        // These two types skip CheckParameters, so the listener is not asked about a new size or
        // rate, and their frames carry time stamp and number.
        if (m_nType == RECORD_TS || m_nType == RECORD_PS) {
            PackageVideo(frame, true, true);
            break;
        }
        // Runs before packing, so that after a reopen this key frame is the first video in the new
        // file.
        if (IsKeyFrame(frame) && CheckParameters(frame) < 0) {
            return -1;
        }
        m_nLastVideoFrame = frame->nFrameID;
        if (ReEncodesVideo(m_nType, frame->nEncodeType)) {
            EncodePicture(frame, picture, true);
        } else {
            PackageVideo(frame, false, true);
        }
        break;
    case kFrameAudio:
        if (!KeepAudioChannel(frame)) {
            return -1;
        }
        WriteAudio(frame, pcm);
        break;
    case kFrameData:
        if (m_nType == RECORD_KLAV_ENCODE) {
            FW_FRAME_INFO info = EmptyRecord();
            info.frame_pointer = frame->pFrameBodyData;
            info.frame_size = frame->nFrameBodyLen;
            info.frame_type = FW_FRAME_PRIVATE;
            info.frame_sub_type = frame->nFrameSubType;
            info.timestamp = frame->nTimeStamp;
            info.utc_time = FrameTime(frame);
            const int result = InputFrame(&info);
            // A refused record is only logged, and Write still returns the frame's length.
            if (result != 0) {
                SF_LOG(3, "FW_InputFrame Failed. nRetValue:%d\n", result);
            }
        }
        break;
    default:
        return 0;
    }
    return int(frame->nFrameLen);
}

} // namespace klplay
