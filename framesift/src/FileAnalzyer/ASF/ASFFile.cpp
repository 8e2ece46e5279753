/*
 * Indexes ASF files and reads single frames back. ParseFile takes the stream descriptions from the
 * header object, then walks the fixed-size packets of the data object. Their payloads go to
 * OnPayload, which gathers fragments into media objects, one collector for audio and one for the
 * rest. A finished object is turned into a frame, and Deliver files it with its byte ranges and
 * tells the sink. GetFrameByIndex reads those ranges again and repeats the same conversions,
 * steered by the vendor mode chosen while parsing; m_readLock keeps both sides off the read handle
 * at the same time.
 */
#include "FileAnalzyer/ASF/ASFFile.h"

#include <cstring>
#include <new>

#include "FileAnalzyer/ASF/MultiPayloadParser.h"
#include "FileAnalzyer/ASF/SinglePayloadParser.h"
#include "FileAnalzyer/MP4/MP4BoxTools.h"
#include "StreamAnalzyer/Company/HikPrivateStream.h"
#include "StreamAnalzyer/Company/HikPsStream.h"
#include "StreamAnalzyer/Company/StarStream.h"
#include "Tools/FSError.h"
#include "Tools/FSLog.h"
#include "Tools/FSTools.h"
#include "utils/ByteOrder.h"

using Tarvo::Utils::ReadLe16;
using Tarvo::Utils::ReadLe32;
using Tarvo::Utils::ReadLe64;

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\FileAnalzyer\\ASF\\ASFFile";

// The GUIDs are held in the byte order of the file, so memcmp can compare them directly with the
// data read.
const uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kStreamPropertiesGuid[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kVideoMediaGuid[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const uint8_t kAudioMediaGuid[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const uint8_t kDataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

} // namespace

CASFFile::CASFFile() = default;

// The parser is created on demand in FinishVideoObject and owned here.
CASFFile::~CASFFile() { delete m_parser; }

// Lower-case letters are folded first, so h264 and H264 give the same type. A code that is not
// listed gives 0.
int CASFFile::VideoEncodeType(const uint8_t fourcc[4])
{
    char c[5] = {0};
    for (int k = 0; k < 4; ++k) {
        const char ch = static_cast<char>(fourcc[k]);
        c[k] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
    }
    const std::string s(c, 4);
    if (s == "X264" || s == "H264") return 4;
    if (s == "MP4S" || s == "M4S2" || s == "MCM4") return 1;
    if (s == "MP43") return 39;
    if (s == "MP42") return 38;
    if (s == "WMV1") return 40;
    if (s == "WMV2") return 41;
    if (s == "HKH4") return 130;
    if (s == "N264") return 131;
    if (s == "MJPG") return 3;
    if (s == "H265") return 12;
    return 0;
}

int CASFFile::GetProcess(int* percent)
{
    if (!percent) return FS_ERR_PARAM;
    // Leaves percent untouched, and keeps the division below from dividing by zero.
    if (m_fileLength == 0) return FS_OK;
    if (m_ended.load()) {
        *percent = 100;
        return FS_OK;
    }
    int p = static_cast<int>(m_position.load() * 100 / m_fileLength);
    // While the walk is running the value stops at 99; only m_ended makes it 100. Position 500 of
    // 2000 gives 25.
    if (p > 99) p = 99;
    *percent = p < 0 ? 0 : p;
    return FS_OK;
}

int CASFFile::ParseFile(CFSSmartPtr<IFileManipulate>& file, IIndexCallBack* sink)
{
    if (!file) return FS_ERR_PARAM;
    m_progress.store(0);
    m_sink = sink;
    {
        CFSAutoMutexLock lock(m_readLock);
        // Works on a handle of its own, so reading frames back does not move the caller's file.
        m_readBack = file->Reopen();
        if (!m_readBack || !m_readBack->IsOpen()) return FS_ERR_FILE_OPEN;
        m_fileLength = m_readBack->GetLength();
    }
    int64_t dataStart = 0;
    int r = ReadHeaderObject(dataStart);
    if (r != FS_OK) {
        // Also set on failure, so GetProcess reports 100 and a waiting caller is not held up.
        m_ended.store(true);
        return r;
    }
    r = WalkDataObject(dataStart);
    if (r == FS_OK) {
        // An object is normally finished by the start of the next one. The last ones have no
        // successor and would be lost without these calls.
        FinishVideoObject();
        FinishAudioObject();
    }
    m_ended.store(true);
    m_progress.store(100);
    if (r != FS_OK) return r;
    FS_FILE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.filelength = static_cast<uint32_t>(m_fileLength);
    // The counters hold the next sequence number, so one is taken off for the count.
    info.videocount = static_cast<uint32_t>(m_videoCounter - 1);
    info.audiocount = static_cast<uint32_t>(m_audioCounter - 1);
    info.framecount = info.videocount + info.audiocount;
    // Seconds from the frame count: 250 frames at an estimated 25 give 10. Without a positive
    // estimate the duration is 0.
    info.duration = m_rateEstimate > 0 ? info.videocount / static_cast<uint32_t>(m_rateEstimate) : 0;
    // A rate guessed from damaged times never makes the file longer than its header says.
    if (m_header.playSeconds > 0 && info.duration > m_header.playSeconds)
        info.duration = static_cast<uint32_t>(m_header.playSeconds);
    info.keyframecount = m_keyFrames;
    info.maxframesize = m_largest;
    if (m_sink) m_sink->OnParseEnd(&info);
    return FS_OK;
}

int CASFFile::ReadHeaderObject(int64_t& dataStart)
{
    std::vector<uint8_t> head;
    if (ReadAt(0, 30, head) != FS_OK || std::memcmp(head.data(), kHeaderGuid, 16) != 0) return FS_ERR_NO_MEMORY;
    const uint64_t size = ReadLe64(head.data() + 16);
    // The size comes from the file, so it is bounded before memory is reserved for it.
    if (size < 30 || size > kMaxHeader || static_cast<int64_t>(size) > m_fileLength) return FS_ERR_NO_MEMORY;
    std::vector<uint8_t> h;
    if (ReadAt(0, static_cast<int64_t>(size), h) != FS_OK) return FS_ERR_NO_MEMORY;
    const size_t n = h.size();
    size_t at = 30;
    bool haveProperties = false;
    while (at + 24 < n) {
        const uint8_t* o = h.data() + at;
        const uint64_t osize = ReadLe64(o + 16);
        // At least 24 bytes, the object's own GUID and size, so the loop moves on; at most the
        // bytes left, so the reads below stay inside h.
        if (osize < 24 || osize > n - at) return FS_ERR_NO_MEMORY;
        if (!std::memcmp(o, kFilePropertiesGuid, 16)) {
            if (osize < 104) return FS_ERR_NO_MEMORY;
            m_header.packetSize = ReadLe32(o + 92);
            // Play duration (100 ns units) less the preroll (ms), in whole seconds.
            const uint64_t play = ReadLe64(o + 64), preroll = ReadLe64(o + 80);
            // 600000000 units are 60000 ms; less a preroll of 3000 ms that leaves 57 seconds. The
            // test keeps the unsigned subtraction from wrapping.
            if (play / 10000 > preroll) m_header.playSeconds = (play / 10000 - preroll) / 1000;
            haveProperties = true;
        } else if (!std::memcmp(o, kStreamPropertiesGuid, 16)) {
            if (osize < 78) return FS_ERR_NO_MEMORY;
            const uint32_t typeLength = ReadLe32(o + 64);
            const uint32_t ecLength = ReadLe32(o + 68);
            // Added in 64 bits, because two large 32-bit lengths could wrap to a small sum and
            // pass.
            if (static_cast<uint64_t>(78) + typeLength + ecLength > osize) return FS_ERR_NO_MEMORY;
            const int stream = ReadLe16(o + 72) & 0x7F;
            // Streams of other kinds are marked too, since OnPayload treats a payload of an
            // unmarked stream as damage.
            m_header.streams.set(static_cast<size_t>(stream));
            const uint8_t* t = o + 78;
            if (!std::memcmp(o + 24, kVideoMediaGuid, 16)) {
                // 11 bytes of video fields plus the 40-byte BITMAPINFOHEADER make 51, which covers
                // the fixed offsets read below.
                if (typeLength < 51) return FS_ERR_NO_MEMORY;
                const uint32_t biSize = ReadLe32(t + 11);
                if (static_cast<uint64_t>(biSize) + 11 > typeLength) return FS_ERR_NO_MEMORY;
                m_header.width = static_cast<int32_t>(ReadLe32(t + 15));
                m_header.height = static_cast<int32_t>(ReadLe32(t + 19));
                m_header.videoType = VideoEncodeType(t + 27);
                m_header.videoStream = stream;
                // The codec data follows the 40-byte BITMAPINFOHEADER.
                if (biSize > 40 && m_header.videoCodec.empty()) m_header.videoCodec.assign(t + 51, t + 11 + biSize);
            } else if (!std::memcmp(o + 24, kAudioMediaGuid, 16)) {
                if (typeLength < 18) return FS_ERR_NO_MEMORY;
                const uint16_t cbSize = ReadLe16(t + 16);
                if (static_cast<uint32_t>(18) + cbSize > typeLength) return FS_ERR_NO_MEMORY;
                m_header.formatTag = ReadLe16(t);
                m_header.channels = ReadLe16(t + 2);
                m_header.samplesPerSec = ReadLe32(t + 4);
                m_header.avgBytesPerSec = ReadLe32(t + 8);
                m_header.bitsPerSample = ReadLe16(t + 14);
                m_header.audioStream = stream;
                // The codec data follows the 18-byte WAVEFORMATEX.
                m_header.audioCodec.assign(t + 18, t + 18 + cbSize);
            }
        }
        at += static_cast<size_t>(osize);
    }
    // Without file properties there is no packet size, and the data object cannot be walked.
    if (!haveProperties) return FS_ERR_NO_MEMORY;
    dataStart = static_cast<int64_t>(size);
    return FS_OK;
}

int CASFFile::WalkDataObject(int64_t dataStart)
{
    std::vector<uint8_t> head;
    // The fixed part of the data object is 50 bytes, with the packet count at offset 40 and the
    // first packet right behind it.
    if (ReadAt(dataStart, 50, head) != FS_OK || std::memcmp(head.data(), kDataGuid, 16) != 0) return FS_ERR_BAD_FORMAT;
    const uint64_t total = ReadLe64(head.data() + 40);
    const uint32_t size = m_header.packetSize;
    // A packet size of 0 (or absurd) would never move the walk on.
    if (size < kMinPacket || size > kMaxPacket) {
        FS_LOG(FS_LOG_ERROR, kSource, "ASF packet size %u is not usable", size);
        return FS_ERR_BAD_FORMAT;
    }
    CMultiPayloadParser multi;
    CSinglePayloadParser single;
    std::vector<uint8_t> packet(size);
    std::vector<FS_ASF_PAYLOAD> payloads;
    int64_t at = dataStart + 50;
    for (uint64_t j = 0; !m_stop.load(); ++j) {
        // Goes on while either the file length or the packet count allows another packet, so a
        // count that is too low does not cut the walk short. The failed read below ends it when
        // the count is too high.
        if (!(static_cast<int64_t>(size * j) < m_fileLength || j < total)) break;
        m_position.store(at);
        if (m_readBack->ReadAt(at, packet.data(), size) != static_cast<int64_t>(size)) break;
        const uint8_t* p = packet.data();
        size_t pos = 0;
        FS_ASF_PACKET_INFO info;
        if (p[0] & 0x80) {
            const int ecType = (p[0] >> 5) & 3;
            const int ecLength = p[0] & 0x0F;
            // For type 0 the low four bits give the length: a first byte of 0x82 has 2 bytes of
            // data, 3 with the flag byte itself. Otherwise only the flag byte is passed.
            info.errorCorrection = (ecType != 0 || ecLength == 0) ? 1 : 1 + static_cast<size_t>(ecLength);
            pos = info.errorCorrection;
        }
        if (pos + 2 > size) {
            // A packet that cannot be read is passed over. Packets have a fixed size, so the next
            // one is still found.
            at += size;
            continue;
        }
        info.lengthTypeFlags = p[pos];
        info.propertyFlags = p[pos + 1];
        pos += 2;
        uint32_t sequence = 0;
        const uint8_t lt = info.lengthTypeFlags;
        // The three fields lie in this order in the packet, each with a width chosen by two bits
        // of the flags. Each call moves pos on, so the order of the calls matters.
        if (!CDataPacketsParserBase::ReadTyped(p, size, pos, (lt >> 5) & 3, info.packetLength) ||
            !CDataPacketsParserBase::ReadTyped(p, size, pos, (lt >> 1) & 3, sequence) ||
            !CDataPacketsParserBase::ReadTyped(p, size, pos, (lt >> 3) & 3, info.padding) || pos + 6 > size) {
            at += size;
            continue;
        }
        pos += 6;  // send time, duration
        info.size = pos - info.errorCorrection;
        payloads.clear();
        // The lowest flag bit tells whether the packet holds several payloads.
        CDataPacketsParserBase& parser = (lt & 1) ? static_cast<CDataPacketsParserBase&>(multi) : single;
        parser.GetPayloads(payloads, p, size, pos, at, info);
        for (const auto& d : payloads) OnPayload(d);
        at += size;
    }
    m_position.store(m_fileLength);
    return FS_OK;
}

void CASFFile::StartObject(const FS_ASF_PAYLOAD& d)
{
    m_currentObject = d.mediaObject;
    // Both times start out equal. OnPayload later compares the first fragment's time with that of
    // the next object to estimate the rate.
    m_currentTime = m_firstFragmentTime = d.presentationTime;
    m_collectStream = d.stream;
    m_collectKey = d.key;
    m_collectBytes = 0;
    // The object size is part of the first 8 bytes of replicated data. Without them 0 stands for
    // unknown, and FinishVideoObject then skips the comparison.
    m_collectSize = d.replicatedLength >= 8 ? d.objectSize : 0;
    // An object is collected from its first byte on.
    m_collectBroken = d.objectOffset != 0;
}

void CASFFile::OnPayload(const FS_ASF_PAYLOAD& d)
{
    // A payload that fails the packet's own checks is damage, never a frame: a stream the
    // header does not declare, or a fragment that runs past the end of its media object.
    if (!m_header.streams.test(d.stream) ||
        (d.replicatedLength >= 8 && static_cast<uint64_t>(d.objectOffset) + d.length > d.objectSize)) {
        // Only the first damaged item of a file is logged; the rest are just counted.
        if (m_damaged++ == 0) FS_LOG(FS_LOG_WARN, kSource, "ASF payload of stream %d left out as damaged", d.stream);
        return;
    }
    if (static_cast<int>(d.stream) == m_header.audioStream && m_header.audioStream >= 0) {
        CollectAudio(d);
        return;
    }
    if (m_firstPayload) {
        m_firstPayload = false;
        StartObject(d);
    } else if ((d.mediaObject & 0xFF) != (m_currentObject & 0xFF)) {
        // Times are 32-bit values of the file: their difference is taken in 64 bits.
        const int64_t step = static_cast<int64_t>(d.presentationTime) - m_firstFragmentTime;
        // Time between two objects in milliseconds to frames per second: a step of 40 gives 25, 33
        // gives 30. A step of 0 or less keeps the previous estimate.
        if (step > 0) m_rateEstimate = RoundToInt(1000.0 / static_cast<double>(step));
        // Has to come before StartObject, which overwrites the time, key flag and sizes that the
        // finished frame still needs.
        FinishVideoObject();
        StartObject(d);
    } else if (d.stream != m_collectStream || d.objectOffset != m_collectBytes) {
        // Same object number, but another stream or an offset that does not continue the bytes so
        // far. The object is still gathered to its end and then dropped as a whole.
        m_collectBroken = true;
    }
    m_collectBytes += d.length;
    try {
        // The last offset is inclusive: 100 bytes at 5000 end at 5099, which is why length sums
        // add 1.
        m_collect.push_back({d.fileOffset, d.fileOffset, d.fileOffset + d.length - 1});
    } catch (...) {
        // The payload is lost from its frame; the walk goes on.
        m_collectBroken = true;
    }
}

// Reads the ranges of one frame into out and completes it with the stream headers it needs. The
// record then points into out, so it is good only until that buffer is used again. With indexing
// false nothing is remembered, so reading back does not change what later frames get.
int CASFFile::ReadVideo(const std::vector<FS_FILE_RANGE>& ranges, FS_FRAME_RECORD& r, std::vector<uint8_t>& out,
                        bool indexing)
{
    int rc = ReadRanges(ranges, out, false, kSource);
    if (rc != FS_OK) return rc;
    r.framedatalen = r.framebodylen = static_cast<int32_t>(out.size());
    const std::vector<uint8_t>& codec = m_header.videoCodec;
    if (r.encodetype == 1 && !codec.empty() && r.framesubtype == FS_VIDEO_I) {
        // The frame brings its own header if it opens with a sequence (B0) or video object (00)
        // start code; otherwise the codec data from the file header goes in front.
        const bool own = out.size() >= 4 && out[0] == 0 && out[1] == 0 && out[2] == 1 && (out[3] == 0xB0 || out[3] == 0x00);
        if (!own) out.insert(out.begin(), codec.begin(), codec.end());
    } else if (r.encodetype == 4) {
        if (r.framesubtype == FS_VIDEO_I && out.size() <= 99) {
            // A separate parameter-set frame: the stream's header, delivered as it is.
            if (indexing && m_savedH264.empty()) m_savedH264 = out;
        } else if (!m_savedH264.empty()) {
            if (r.framesubtype == FS_VIDEO_I) out.insert(out.begin(), m_savedH264.begin(), m_savedH264.end());
            else if (r.framesubtype == FS_VIDEO_P && out.size() >= 4) out[3] = 0x61;
        }
    }
    // Set again because the inserts above may have changed the size and moved the buffer.
    r.framedatalen = r.framebodylen = static_cast<int32_t>(out.size());
    r.framedata = r.framebody = out.empty() ? nullptr : out.data();
    return FS_OK;
}

int CASFFile::ReadAudio(const std::vector<FS_FILE_RANGE>& ranges, FS_FRAME_RECORD& r, std::vector<uint8_t>& out)
{
    int rc = ReadRanges(ranges, out, false, kSource);
    if (rc != FS_OK) return rc;
    // AAC is stored without frame headers, so an ADTS header is built from the codec data. If that
    // fails the frame goes out as stored.
    if (r.encodetype == 26) {
        uint8_t adts[7];
        if (BuildADTSHeader(m_header.audioCodec.data(), static_cast<int>(m_header.audioCodec.size()),
                            static_cast<int>(out.size()), adts) == 0)
            out.insert(out.begin(), adts, adts + 7);
    }
    r.framedatalen = r.framebodylen = static_cast<int32_t>(out.size());
    r.framedata = r.framebody = out.empty() ? nullptr : out.data();
    return FS_OK;
}

int CASFFile::Deliver(FS_FRAME_RECORD& r, FS_INDEX_INFO& index, const std::vector<FS_FILE_RANGE>& ranges,
                      bool notify)
{
    // Comes first, because the ranges are filed under the index number and GetFrameByIndex looks
    // them up by it.
    const int rc = m_index.Add(&index, &r, nullptr);
    if (rc != FS_OK) return rc;
    m_ranges.Set(index.index, r.frametype, ranges.data(), ranges.size());
    if (!m_sink || !notify) return FS_OK;
    FS_FRAME_EXT ext{};
    // A negative answer from the sink turns off frame data for the rest of the parse; indexing
    // itself continues.
    if (m_sink->OnIndex(&index, &r, &ext) < 0) m_deliverData = false;
    return FS_OK;
}

void CASFFile::CollectAudio(const FS_ASF_PAYLOAD& d)
{
    // An object without a stated size cannot be checked for completeness, so its payload counts as
    // whole.
    const bool whole = d.replicatedLength < 8 || (d.objectOffset == 0 && d.length >= d.objectSize);
    if (whole) {
        // Closes a pending object first, so that audio frames are numbered in file order.
        FinishAudioObject();
        IndexAudio({{d.fileOffset, d.fileOffset, d.fileOffset + d.length - 1}}, d.presentationTime);
        return;
    }
    const bool continues = !m_audio.ranges.empty() && d.mediaObject == m_audio.number && d.objectOffset == m_audio.bytes;
    if (!continues) {
        FinishAudioObject();
        m_audio.number = d.mediaObject;
        m_audio.bytes = 0;
        m_audio.size = d.objectSize;
        m_audio.time = d.presentationTime;
        m_audio.broken = d.objectOffset != 0;
        // Counting from the offset lets the later fragments of a headless object continue it: one
        // starting at 500 with 200 bytes expects 700 next. The object is so dropped once and not
        // once per fragment.
        if (m_audio.broken) m_audio.bytes = d.objectOffset;
    }
    // An empty fragment would give a range that ends before it begins.
    if (d.length > 0) {
        try {
            m_audio.ranges.push_back({d.fileOffset, d.fileOffset, d.fileOffset + d.length - 1});
        } catch (...) {
            m_audio.broken = true;
        }
    }
    m_audio.bytes += d.length;
    // Audio objects are closed as soon as they are full, without waiting for the next one.
    if (m_audio.bytes >= m_audio.size) FinishAudioObject();
}

void CASFFile::FinishAudioObject()
{
    if (m_audio.ranges.empty()) return;
    std::vector<FS_FILE_RANGE> ranges;
    // Emptying the member makes a second call do nothing and stops later fragments from joining
    // this object.
    ranges.swap(m_audio.ranges);
    if (m_audio.broken || m_audio.bytes != m_audio.size) {
        if (m_damaged++ == 0) FS_LOG(FS_LOG_WARN, kSource, "ASF media object %u left out as damaged", m_audio.number);
        return;
    }
    IndexAudio(ranges, m_audio.time);
}

void CASFFile::IndexAudio(const std::vector<FS_FILE_RANGE>& ranges, int32_t presentationTime)
{
    FS_INDEX_INFO index;
    std::memset(&index, 0, sizeof index);
    int64_t length = 0;
    for (const auto& x : ranges) length += x.last - x.first + 1;
    index.payloadoffset = index.frameoffset = ranges.empty() ? 0 : ranges.front().first;
    FS_FRAME_RECORD r{};
    r.frametype = FS_FRAME_AUDIO;
    r.streamtype = 9;
    r.framedatalen = r.framebodylen = static_cast<int32_t>(length);
    r.frameseq = m_audioCounter++;
    r.timestamp = presentationTime;
    r.channels = m_header.channels;
    r.samplespersec = static_cast<int32_t>(m_header.samplesPerSec);
    r.bitspersec = static_cast<int32_t>(m_header.avgBytesPerSec * 8);
    r.bitspersample = 16;
    r.encodetype = WaveFormatToEncodeType(m_header.formatTag);
    // The file is read only if the sink still wants data; otherwise the length comes from the
    // ranges alone.
    if (length > 0 && m_deliverData) {
        CFSAutoMutexLock lock(m_readLock);
        if (ReadAudio(ranges, r, m_parseOut) != FS_OK) return;
    } else if (r.encodetype == 26) {
        // Adds the 7 bytes of the ADTS header that ReadAudio puts in front, so the listed length
        // agrees with the frame read back later.
        r.framedatalen = r.framebodylen = static_cast<int32_t>(length) + 7;
    }
    Deliver(r, index, ranges);
}

// Turns the gathered ranges into one frame: check for damage, fill the record, read the data if
// needed, settle the rate, apply the vendor conversion, deliver. The order matters, since the rate
// probe and the vendor choice both look at the data just read.
void CASFFile::FinishVideoObject()
{
    if (m_collect.empty()) return;
    std::vector<FS_FILE_RANGE> ranges;
    ranges.swap(m_collect);
    // Fragments missing, out of place or more than the object holds: the frame is damaged.
    if (m_collectBroken || (m_collectSize > 0 && m_collectBytes != m_collectSize)) {
        if (m_damaged++ == 0) FS_LOG(FS_LOG_WARN, kSource, "ASF media object %u left out as damaged", m_currentObject);
        return;
    }
    FS_INDEX_INFO index;
    std::memset(&index, 0, sizeof index);
    index.payloadoffset = index.frameoffset = ranges.front().first;
    FS_FRAME_RECORD r{};
    int64_t length = 0;
    for (const auto& x : ranges) length += x.last - x.first + 1;
    // An object of any other declared stream is still indexed, but without the video fields.
    if (static_cast<int>(m_collectStream) == m_header.videoStream) {
        r.frametype = FS_FRAME_VIDEO;
        r.framesubtype = m_collectKey ? FS_VIDEO_I : FS_VIDEO_P;
        if (m_collectKey) ++m_keyFrames;
        r.width = m_header.width;
        r.height = m_header.height;
        r.encodetype = m_header.videoType;
        // Created once, and only for the two types whose headers are probed for a rate below.
        if (!m_parser && (r.encodetype == 4 || r.encodetype == 1)) m_parser = CreateESParser(r.encodetype);
        r.streamtype = 9;
        r.frameseq = m_videoCounter++;
        r.deinterlace = 2;
        if (length > m_largest) m_largest = static_cast<uint32_t>(length);
    }
    r.framedatalen = r.framebodylen = static_cast<int32_t>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length);
    r.timestamp = m_currentTime;
    // A negative estimate means no time step has been seen yet. The data is then read even if the
    // sink wants none, because the rate may have to come from the frame itself.
    if (r.frametype == FS_FRAME_VIDEO && (m_deliverData || m_rateEstimate < 0)) {
        CFSAutoMutexLock lock(m_readLock);
        if (ReadVideo(ranges, r, m_parseOut, true) != FS_OK) return;
    }
    if (r.framesubtype == FS_VIDEO_P) {
        r.rate = m_rateEstimate < 0 ? 25 : m_rateEstimate;
    } else if (r.frametype == FS_FRAME_VIDEO) {
        if (m_rateEstimate >= 0) {
            r.rate = m_rateEstimate;
        } else if (m_parser && r.framebody) {
            // The parser writes into a copy, so the width and height from the file header are kept
            // and only the rate is taken over.
            FS_FRAME_RECORD probe = r;
            m_parser->ParseFrameInfo(r.framebody, r.framebodylen, &probe);
            r.rate = probe.rate;
        }
    }
    // Data read just for the probe is not handed on.
    if (!m_deliverData) r.framedata = r.framebody = nullptr;
    if (r.frametype == FS_FRAME_VIDEO) {
        ChooseVendorMode(r);
        if (r.encodetype == 131) {
            ConvertN264(r, m_n264Parse);
        } else if (r.encodetype == 130) {
            if (m_vendorMode == 145) {
                // The HIK PS analyzer delivers the frames it finds; the ASF frame is only indexed.
                if (Deliver(r, index, ranges, false) != FS_OK) return;
                if (!m_hikPs) m_hikPs.reset(new (std::nothrow) CHikPsStream());
                if (m_hikPs && r.framedata && r.framedatalen > 0 && m_sink) {
                    // The callback reports each frame it is given under this index, so it has to
                    // be set before the input call.
                    m_hikIndex = index;
                    // Makes OnHikPsFrame pass frames to the sink instead of keeping one for
                    // GetFrameByIndex.
                    m_capturing = false;
                    m_hikPs->InputFrameEx(this, &r, &CASFFile::OnHikPsFrame);
                }
                return;
            }
            if (m_vendorMode == 144) {
                if (!m_hikPrivate) m_hikPrivate.reset(new (std::nothrow) CHikPrivateStream());
                uint8_t caller[80] = {};
                if (m_hikPrivate && r.framedata) m_hikPrivate->ParseOneFrame(caller, &r);
            } else if (m_vendorMode != 0) {
                // The mode was fixed by a frame of another type, so this one is left out. A mode
                // of 0 is still undecided, and such a frame is delivered as it is.
                return;
            }
        }
    }
    Deliver(r, index, ranges);
}

void CASFFile::ChooseVendorMode(const FS_FRAME_RECORD& r)
{
    // The choice is made once per file, and reading back relies on it.
    if (m_vendorMode != 0) return;
    if (r.encodetype == 130) {
        const uint8_t* d = r.framedata;
        if (!d || r.framedatalen < 4) return;
        // Type 130 is told apart by its first four bytes: 00 00 01 BA, a program stream pack
        // header, gives 145, and 01 00 00 00 gives 144. Anything else leaves the mode open for the
        // next frame to decide.
        if (d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0xBA) m_vendorMode = 145;
        else if (d[0] == 1 && d[1] == 0 && d[2] == 0 && d[3] == 0) m_vendorMode = 144;
    } else if (r.encodetype == 131) {
        m_vendorMode = 147;
    } else {
        m_vendorMode = 9;
    }
}

// Rewrites the record as type 4 with two parts in out: the stored bytes, then what
// CollectLengthPrefixedNals appends. With 1000 stored and 950 appended bytes, framedata covers the
// first 1000 and framebody starts at 1000 with 950. Without data only the type fields change.
void CASFFile::ConvertN264(FS_FRAME_RECORD& r, std::vector<uint8_t>& out)
{
    r.streamtype = 9;
    r.encodetype = 4;
    if (!r.framedata || r.framedatalen <= 0) return;
    // Both parts are built here first, since assigning to out may move its memory while
    // r.framedata is still needed as the source.
    CFSBuffer join;
    if (join.Append(r.framedata, r.framedatalen) != 0) return;
    CollectLengthPrefixedNals(r.framedata, r.framedatalen, &join);
    out.assign(join.Data(), join.Data() + join.Size());
    r.framedata = out.data();
    r.framebody = out.data() + r.framedatalen;
    r.framebodylen = static_cast<int32_t>(out.size()) - r.framedatalen;
}

// Callback for the PS analyzer, with the file object passed as self. It serves both directions:
// indexing forwards the frames to the sink, reading back captures one.
void CASFFile::OnHikPsFrame(void* self, FS_FRAME_RECORD* record)
{
    auto* f = static_cast<CASFFile*>(self);
    if (!f || !record) return;
    if (f->m_capturing) {
        // Read-back keeps the first video frame the PS frame holds (or its first frame).
        if (!f->m_capturedSet || (f->m_captured.frametype != FS_FRAME_VIDEO && record->frametype == FS_FRAME_VIDEO)) {
            f->m_captured = *record;
            f->m_capturedSet = true;
        }
        return;
    }
    if (!f->m_sink) return;
    // All frames found in one ASF frame go out with that frame's index, each on a fresh copy.
    FS_INDEX_INFO index = f->m_hikIndex;
    FS_FRAME_EXT ext{};
    if (f->m_sink->OnIndex(&index, record, &ext) < 0) f->m_deliverData = false;
}

int CASFFile::GetOneIndex(int number, FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT* ext)
{
    return m_index.GetEntry(number, index, info, ext);
}

// The data pointers set here refer to buffers of this object that the next call reuses, so the
// caller has to be done with a frame before asking for another.
int CASFFile::GetFrameByIndex(FS_INDEX_INFO* index, FS_FRAME_RECORD* info, FS_FRAME_EXT*)
{
    if (!index || !info) return FS_ERR_PARAM;
    CFSAutoMutexLock lock(m_readLock);
    int r = m_index.GetEntry(index->index, index, info, nullptr);
    if (r != FS_OK) return r;
    int kind = 0;
    // An entry without stored ranges is still a success, only without data.
    if (!m_ranges.Get(index->index, kind, m_backRanges)) {
        info->framedata = info->framebody = nullptr;
        return FS_OK;
    }
    if (info->frametype == FS_FRAME_VIDEO) {
        // Indexing stored the converted type 4. Left so, ReadVideo would treat the raw bytes as
        // H.264 and add the saved parameter sets before ConvertN264 runs.
        if (m_vendorMode == 147) info->encodetype = 131;  // the stored frame is N264
        r = ReadVideo(m_backRanges, *info, m_backOut, false);
        if (r != FS_OK) return r;
        // The vendor analyzers may replace the record, and the frame has to keep the number it was
        // indexed with.
        const int32_t seq = info->frameseq;
        if (m_vendorMode == 145 && m_hikPs) {
            m_capturing = true;
            m_capturedSet = false;
            m_hikPs->InputFrameEx(this, info, &CASFFile::OnHikPsFrame);
            m_capturing = false;
            // If the analyzer finds no frame, the caller gets the stored PS data as read.
            if (m_capturedSet) {
                *info = m_captured;
                info->frameseq = seq;
            }
        } else if (m_vendorMode == 144 && m_hikPrivate) {
            uint8_t caller[80] = {};
            m_hikPrivate->ParseOneFrame(caller, info);
            info->frameseq = seq;
        } else if (m_vendorMode == 147) {
            // Uses a buffer separate from the one for parsing, so a frame read back does not
            // overwrite one being delivered.
            ConvertN264(*info, m_n264Back);
        }
        return FS_OK;
    }
    if (info->frametype == FS_FRAME_AUDIO) return ReadAudio(m_backRanges, *info, m_backOut);
    info->framedata = info->framebody = nullptr;
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
