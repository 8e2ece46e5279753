/*
 * Walks a buffer tag by tag, confirms each tag by the size field behind it and turns audio and
 * video tags into frame records. ParseData sets the tag type and calls BuildFrame, which hands the
 * body to the video or audio parser. Rebuilt payloads are put together in m_assembled, which is
 * reused for each tag, and then copied into m_copies, which lives until the next BeginParse.
 * Parameter sets, AAC settings and the start-code flag carry over between calls, so a sequence
 * header must come before the frames that depend on it.
 */
#include "StreamAnalzyer/FLVStream/FlvStream.h"

#include <new>

#include "Tools/FSLog.h"
#include "ESParse/FLV1ESParser.h"
#include "framesift/FSError.h"
#include "ESParse/H264ESParser.h"
#include "ESParse/MPEG4ESParser.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\StreamAnalzyer\\FLVStream\\FlvStream";
const uint8_t kStartCode[4] = {0, 0, 0, 1};
uint32_t BE24(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2]; }
uint32_t BE32(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 24) | BE24(p + 1); }
} // namespace

CFlvStream::~CFlvStream() { delete m_parser; }

// Stores the tag type as a side effect, and BuildFrame relies on it. Type 18 does not match here;
// ParseData accepts it and sets the type itself.
bool CFlvStream::IsFrameHead(uint32_t w)
{
    if (!IsNextFrameHead(w)) return false;
    m_tagType = static_cast<int>(w >> 24);
    return true;
}

int CFlvStream::ParseData(CLogicData* data, IFrameCallBack* sink)
{
    if (!data || !sink) return FS_ERR_PARAM;
    m_sink = sink;
    BeginParse();
    const int n = data->Size();
    int i = 0;
    while (i + 11 < n) {
        const uint8_t* h = data->GetData(i, 11);
        if (!h) break;
        const int type = h[0];
        const uint32_t size = BE24(h + 1);
        // A plausible header has a known type, a size above zero and a zero stream id in bytes 8
        // to 10. Anything else moves the search on by one byte.
        if (!((type == 8 || type == 9 || type == 18) && size != 0 && BE24(h + 8) == 0)) {
            ++i;
            continue;
        }
        // The whole tag and the previous-tag-size behind it are needed; a tag whose size
        // that field does not confirm has a damaged header and is skipped byte by byte.
        const int64_t end = static_cast<int64_t>(i) + 11 + size + 4;
        // Breaking without moving i keeps the incomplete tag for SaveRemain, so it is parsed again
        // from its first byte. A size of 100 needs 115 bytes from i.
        if (end > n) break;
        const uint8_t* t = data->GetData(i + 11 + static_cast<int>(size), 4);
        if (!t) break;
        if (BE32(t) != size + 11) {
            FS_LOG(FS_LOG_WARN, kSource, "Tag size %u not confirmed by the previous tag size %u.", size, BE32(t));
            ++i;
            continue;
        }
        m_tagType = type;
        FS_FRAME_RECORD r{};
        r.streamtype = 18;
        if (!BuildFrame(data, i, &r, nullptr)) break;
        CheckFrame(data, i, &r, nullptr);
        // Payload offset within framedata: 11 for a script tag, 0 where the parsers set both
        // pointers alike. A record without a usable payload pointer falls back to 11.
        const int64_t body = (r.framebody && r.framedata && r.framebody >= r.framedata &&
                              r.framebody < r.framedata + (r.framedatalen > 0 ? r.framedatalen : 0))
                                 ? r.framebody - r.framedata
                                 : 11;
        data->SetFramePos(i + body, i);
        // Script tags, AVC sequence headers and frames that failed assembly end here undelivered,
        // because their type is neither video nor audio or their payload length is zero.
        if ((r.frametype == FS_FRAME_VIDEO || r.frametype == FS_FRAME_AUDIO) && r.framebodylen > 0)
            DeliverFrame(&r, nullptr);
        i += 11 + static_cast<int>(size) + 4;
    }
    EndParse();
    if (i >= n) return FS_OK;
    return data->SaveRemain(i);
}

// Repeats ParseData's size test for callers that have not made it. A missing size field counts as
// damage too.
void CFlvStream::CheckFrame(CLogicData* data, int i, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    const uint8_t* h = data->GetData(i, 11);
    if (!h) return;
    const uint32_t size = BE24(h + 1);
    const uint8_t* t = data->GetData(i + 11 + static_cast<int>(size), 4);
    if (!t || BE32(t) != size + 11) r->valid = FS_VALID_HEAD_DAMAGED;
}

// Fills the record for the tag at i; m_tagType must already match that tag. False means the tag is
// empty or its bytes could not be had, and ParseData then stops.
bool CFlvStream::BuildFrame(CLogicData* data, int i, FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    m_assembled.clear();
    const uint8_t* h = data->GetData(i, 11);
    if (!h) return false;
    const uint32_t size = BE24(h + 1);
    // The fourth time byte holds the top eight bits: bytes 00 00 10 01 give 0x01000010.
    uint32_t timestamp = BE24(h + 4) | (static_cast<uint32_t>(h[7]) << 24);
    if (size == 0) return false;
    // Video is left out here because ParseVideoTag checks its time after adding the composition
    // offset.
    if (m_tagType == 8) {
        // A time that contradicts the stream's pacing is damage: the predicted one is used.
        timestamp = static_cast<uint32_t>(m_guard[1].Check(true, static_cast<int64_t>(timestamp)));
    }
    const uint8_t* tag = data->GetData(i, static_cast<int>(size) + 15);
    if (!tag) return false;
    const uint8_t* body = tag + 11;
    r->framedata = const_cast<uint8_t*>(tag);
    // The four bytes of the previous-tag size were fetched with the tag but are not counted as
    // frame data.
    r->framedatalen = static_cast<int32_t>(size) + 11;
    if (m_tagType == 9) {
        r->frametype = FS_FRAME_VIDEO;
        r->deinterlace = 2;
        ParseVideoTag(body, static_cast<int>(size), timestamp, r);
    } else if (m_tagType == 8) {
        r->frametype = FS_FRAME_AUDIO;
        r->timestamp = static_cast<int32_t>(timestamp);
        ParseAudioTag(body, static_cast<int>(size), timestamp, r);
    } else {
        r->frametype = FS_FRAME_DATA;
        r->timestamp = static_cast<int32_t>(timestamp);
        r->framebody = const_cast<uint8_t*>(body);
        r->framebodylen = static_cast<int32_t>(size);
    }
    return true;
}

// Rewrites length-prefixed units with start codes, so 00 00 00 02 65 88 becomes 00 00 00 01 65 88.
// It appends to m_assembled, which BuildFrame has emptied. Once m_startCodes is set it stays set,
// and later payloads are copied unchanged.
bool CFlvStream::AssembleAvc(const uint8_t* p, int length, bool key)
{
    if (key) {
        bool ownSets = false;
        // Scans at most the first 256 bytes; the 4 taken off keeps the four-byte read inside the
        // payload.
        const int limit = (length < 256 ? length : 256) - 4;
        for (int q = 0; q < limit;) {
            const uint32_t unit = BE32(p + q);
            if (unit == 1) {
                m_startCodes = true;
                break;
            }
            // NAL types 7 and 8 are SPS and PPS. A key frame that brings its own does not get the
            // stored sets in front.
            if (q + 4 < length && ((p[q + 4] & 0x1F) == 7 || (p[q + 4] & 0x1F) == 8)) ownSets = true;
            if (unit == 0 || unit > static_cast<uint32_t>(length)) break;
            q += 4 + static_cast<int>(unit);
        }
        if (m_startCodes) {
            m_assembled.assign(p, p + length);
            return true;
        }
        if (!ownSets) m_assembled = m_parameterSets;
    } else {
        if (length >= 4 && BE32(p) == 1) m_startCodes = true;
        if (m_startCodes) {
            m_assembled.assign(p, p + length);
            return true;
        }
    }
    int q = 0;
    // A unit needs four length bytes and at least one byte of content, so a shorter remainder is
    // dropped without failing the frame.
    while (length - q >= 5) {
        const uint32_t unit = BE32(p + q);
        // A unit that is empty or runs past the payload fails the frame; nothing past it is read.
        if (unit == 0 || unit > static_cast<uint32_t>(length - q - 4)) return false;
        m_assembled.insert(m_assembled.end(), kStartCode, kStartCode + 4);
        m_assembled.insert(m_assembled.end(), p + q + 4, p + q + 4 + unit);
        q += 4 + static_cast<int>(unit);
    }
    return true;
}

// Splits the first byte into frame type and codec: 0x17 is a key frame (1) in AVC (7). AVC is
// rebuilt in a copy, codecs 2 and 9 are delivered from the input bytes, and other codecs give an
// unknown frame.
void CFlvStream::ParseVideoTag(const uint8_t* d, int size, uint32_t timestamp, FS_FRAME_RECORD* r)
{
    const int frameType = d[0] >> 4;
    const int codec = d[0] & 0x0F;
    r->encodetype = 0;
    // A parser belongs to one codec, so a codec change drops it and the matching branch below
    // creates the next.
    if (codec != m_parserCodec) {
        delete m_parser;
        m_parser = nullptr;
        m_parserCodec = codec;
    }
    if (codec == 7) {
        r->framesubtype = frameType == 1 ? FS_VIDEO_I : FS_VIDEO_P;
        if (size < 5) {
            r->frametype = FS_FRAME_UNKNOWN;
            return;
        }
        m_lastAvcPacketType = d[1];
        int32_t cts = static_cast<int32_t>(BE24(d + 2));
        // Sign-extends the 24-bit composition time: 0xFFFFFF is 16777215, less 16777216 gives -1.
        if (cts & 0x800000) cts -= 0x1000000;
        if (cts < 0) FS_LOG(FS_LOG_WARN, kSource, "Negative cts, previous timestamps might be wrong.");
        // The presentation time is checked against the pacing (the composition time may be
        // the damaged part).
        r->timestamp = static_cast<int32_t>(m_guard[0].Check(true, static_cast<int64_t>(timestamp) + cts));
        // The tag's own time is the decoding time.
        r->dts = static_cast<int32_t>(static_cast<int64_t>(r->timestamp) - cts);
        r->dtsvalid = 1;
        if (!m_parser) m_parser = new (std::nothrow) CH264ESParser;
        const int length = size - 5;
        const uint8_t* p = d + 5;
        if (length <= 0) {
            r->frametype = FS_FRAME_UNKNOWN;
            return;
        }
        if (d[1] == 0) {
            // AVCDecoderConfigurationRecord: its first SPS and PPS replace the stored ones.
            r->frametype = FS_FRAME_UNKNOWN;
            if (length < 8) return;
            // The SPS starts at byte 8, followed by a count byte and the two-byte PPS length. A
            // 20-byte SPS puts that length at bytes 29 and 30 and the PPS at 31.
            const int spsLength = (p[6] << 8) | p[7];
            if (8 + spsLength + 3 > length) return;
            const uint8_t* sps = p + 8;
            const uint8_t* after = sps + spsLength;
            const int ppsLength = (after[1] << 8) | after[2];
            if (8 + spsLength + 3 + ppsLength > length) return;
            // Built aside and swapped in last, so a record cut short, which returns above, leaves
            // the earlier parameter sets in force.
            std::vector<uint8_t> sets(kStartCode, kStartCode + 4);
            sets.insert(sets.end(), sps, sps + spsLength);
            sets.insert(sets.end(), kStartCode, kStartCode + 4);
            sets.insert(sets.end(), after + 3, after + 3 + ppsLength);
            m_parameterSets.swap(sets);
            return;
        }
        r->encodetype = 4;
        if (!AssembleAvc(p, length, r->framesubtype == FS_VIDEO_I) || m_assembled.empty()) {
            r->frametype = FS_FRAME_UNKNOWN;
            return;
        }
        // The record needs bytes of its own, since m_assembled is cleared for the next tag while
        // earlier records must stay valid.
        uint8_t* copy = m_copies.AddCopy(m_assembled.data(), static_cast<int>(m_assembled.size()));
        if (!copy) {
            r->frametype = FS_FRAME_UNKNOWN;
            return;
        }
        r->framedata = r->framebody = copy;
        r->framedatalen = r->framebodylen = static_cast<int32_t>(m_assembled.size());
        // The tag's key-frame flag outranks whatever subtype the parser writes, so it is saved
        // here and put back afterwards.
        const int subtype = r->framesubtype;
        if (m_parser) m_parser->ParseFrameInfo(copy, r->framebodylen, r);
        r->framesubtype = subtype;
        r->encodetype = 4;
        FillVideoInfo(r);
        r->frameseq = ++m_videoCounter;
        return;
    }
    if (codec == 2 || codec == 9) {
        if (!m_parser) {
            if (codec == 2) m_parser = new (std::nothrow) CFLV1ESParser;
            else m_parser = new (std::nothrow) CMPEG4ESParser;
        }
        r->framedata = r->framebody = const_cast<uint8_t*>(d + 1);
        r->framedatalen = r->framebodylen = size - 1;
        r->timestamp = static_cast<int32_t>(m_guard[0].Check(true, static_cast<int64_t>(timestamp)));
        r->dts = r->timestamp;
        r->dtsvalid = 1;
        r->framesubtype = frameType == 1 ? FS_VIDEO_I : FS_VIDEO_P;
        if (m_parser && size > 1) {
            m_parser->ParseFrameInfo(d + 1, size - 1, r);
            // Codec 9 takes the frame type from the bitstream. A negative result falls back to the
            // tag's own flag below.
            if (codec == 9) r->framesubtype = m_parser->GetFrameType(d + 1, size - 1);
        }
        if (r->framesubtype < 0) r->framesubtype = frameType == 1 ? FS_VIDEO_I : FS_VIDEO_P;
        r->encodetype = codec == 2 ? 46 : 1;
        FillVideoInfo(r);
        // Set again so that the codec named by the tag stands whatever FillVideoInfo does to the
        // field.
        r->encodetype = codec == 2 ? 46 : 1;
        r->frameseq = ++m_videoCounter;
        return;
    }
    r->frametype = FS_FRAME_UNKNOWN;  // no payload for other codecs
    r->framebodylen = 0;
}

// Decodes the first byte as format, rate index, sample size and channel bits: 0xAF is format 10,
// 44100 Hz, 16 bits, stereo. Formats 7 and 8 override the rate with 8000.
void CFlvStream::ParseAudioTag(const uint8_t* d, int size, uint32_t, FS_FRAME_RECORD* r)
{
    static const int kFlvRates[4] = {5512, 11025, 22050, 44100};
    const int format = d[0] >> 4;
    r->samplespersec = kFlvRates[(d[0] >> 2) & 3];
    r->bitspersample = (d[0] & 2) ? 16 : 8;
    r->channels = (d[0] & 1) ? 2 : 1;
    switch (format) {
    case 0: r->encodetype = 16; break;
    case 1: r->encodetype = 13; break;
    case 3: r->encodetype = r->bitspersample == 8 ? 7 : 16; break;
    case 7: r->encodetype = 14; r->samplespersec = 8000; break;
    case 8: r->encodetype = 22; r->samplespersec = 8000; break;
    case 10: r->encodetype = 26; break;
    default: r->encodetype = 0; break;
    }
    if (format == 10) {
        if (size <= 2) {
            r->framebodylen = 0;
            return;
        }
        if (d[1] == 0) {
            if (size >= 4) {
                // Five bits of object type, four of frequency index and four of channels straddle
                // two bytes: 12 10 gives type 2, index 4 (44100 Hz) and 2 channels. They are kept
                // for the raw frames that follow.
                m_aacObjectType = d[2] >> 3;
                m_aacFrequency = ((d[2] & 7) << 1) | (d[3] >> 7);
                m_aacChannels = (d[3] >> 3) & 15;
            }
            r->framebodylen = 0;
            return;
        }
        static const int kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
        // The ADTS length counts its own seven bytes. A tag body of 102 bytes holds 100 of AAC, so
        // 107 is stored: 13 in adts[4] and 3 in the top bits of adts[5].
        const int length = size - 2 + 7;
        uint8_t adts[7];
        // Until a sequence header sets the index, 4 (44100 Hz) is assumed.
        const int freq = m_aacFrequency < 0 ? 4 : m_aacFrequency;
        adts[0] = 0xFF;
        adts[1] = 0xF1;
        adts[2] = static_cast<uint8_t>((((m_aacObjectType - 1) & 3) << 6) | ((freq & 15) << 2) | ((m_aacChannels >> 2) & 1));
        adts[3] = static_cast<uint8_t>(((m_aacChannels & 3) << 6) | ((length >> 11) & 3));
        adts[4] = static_cast<uint8_t>(length >> 3);
        adts[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
        adts[6] = 0xFC;
        // Indexes above 12 have no table entry, so the rate from the tag byte stays.
        if (freq <= 12) r->samplespersec = kAacRates[freq];
        r->channels = m_aacChannels;
        m_assembled.assign(adts, adts + 7);
        m_assembled.insert(m_assembled.end(), d + 2, d + size);
        uint8_t* copy = m_copies.AddCopy(m_assembled.data(), static_cast<int>(m_assembled.size()));
        if (!copy) {
            r->framebodylen = 0;
            return;
        }
        r->framedata = r->framebody = copy;
        r->framedatalen = r->framebodylen = static_cast<int32_t>(m_assembled.size());
    } else {
        r->framedata = r->framebody = const_cast<uint8_t*>(d + 1);
        r->framedatalen = r->framebodylen = size - 1;
    }
    // AAC sequence headers and failed copies return earlier and take no number.
    r->frameseq = ++m_audioCounter;
}

} // namespace FrameSift
} // namespace Tarvo
