/*
 * Collects the payload of one PID's 188-byte packets and cuts it into audio or video frame records
 * for a sink. SetStreamInfo or Update must set the media kind and codec first; InputTsPacket then
 * appends bytes, and a PES that starts a new frame first sends the bytes gathered so far through
 * BuildTimedFrame. A frame is therefore delivered only when its successor arrives, and the last
 * one has to be flushed with BuildFrame. m_currentPes holds the times of the payload being
 * gathered, so it is replaced only after the older frame has been built.
 */
#include "StreamAnalzyer/MPEG-2/TsChnStream.h"

#include <cstring>

#include "StreamAnalzyer/MPEG-2/PESParser.h"
#include "Tools/FSLog.h"
#include "framesift/FSError.h"

namespace Tarvo {
namespace FrameSift {

namespace {
const char* const kSource = "Src\\StreamAnalzyer\\MPEG-2\\TSChnStream";
}

CTsChnStream::CTsChnStream(int program, int pid, int streamIndex)
    : m_pid(static_cast<uint16_t>(pid)), m_streamIndex(streamIndex), m_program(static_cast<uint16_t>(program))
{
    // The payload buffer is made by the first payload and grows to the largest frame: a PID
    // the program map names but that carries little costs little.
}

// The parser is owned here; the sink is only borrowed.
CTsChnStream::~CTsChnStream() { delete m_parser; }

void CTsChnStream::CreateParser()
{
    delete m_parser;
    m_parser = nullptr;
    if (m_mediaType != FS_FRAME_VIDEO) return;
    // Other video codecs are left with a null parser: InputTsPacket then finds no frame start in
    // them, and their bytes wait for BuildFrame or are dropped at the size limit.
    if (m_encodeType == 1 || m_encodeType == 4 || m_encodeType == 12 || m_encodeType == 9)
        m_parser = CreateESParser(m_encodeType);
}

void CTsChnStream::SetStreamInfo(int mediaType, int encodeType, IFrameCallBack* sink)
{
    m_mediaType = mediaType;
    m_encodeType = encodeType;
    m_sink = sink;
    CreateParser();
}

// A call that brings nothing new keeps the payload and the parser, so a frame in progress survives
// a repeated announcement.
void CTsChnStream::Update(int mediaType, int encodeType)
{
    if (mediaType == m_mediaType) {
        if (mediaType == FS_FRAME_VIDEO && encodeType != m_encodeType) {
            FS_LOG(FS_LOG_WARN, kSource, "Video EncodeType %d changed to %d", m_encodeType, encodeType);
            // Bytes of two codecs must not end up in one frame, and the old parser would misread
            // the new ones.
            m_payload.Clear();
            delete m_parser;
            m_parser = nullptr;
            m_encodeType = encodeType;
        } else if (mediaType == FS_FRAME_AUDIO) {
            m_encodeType = encodeType;
        }
    } else {
        FS_LOG(FS_LOG_WARN, kSource, "Video FrameType %d changed to %d", m_mediaType, mediaType);
        m_payload.Clear();
        // A kind other than audio or video has dropped the payload by now, but the stored kind and
        // codec stay as they were.
        if (mediaType == FS_FRAME_AUDIO) {
            delete m_parser;
            m_parser = nullptr;
            m_mediaType = mediaType;
            m_encodeType = encodeType;
        } else if (mediaType == FS_FRAME_VIDEO) {
            m_mediaType = mediaType;
            m_encodeType = encodeType;
        }
    }
    // Serves both ways to be left without a parser: a new video codec, and a change from audio to
    // video.
    if (m_mediaType == FS_FRAME_VIDEO && !m_parser) CreateParser();
}

void CTsChnStream::AddPacketRange(int64_t first, int64_t last)
{
    // Ends are inclusive: after {0, 187}, a packet at 188 to 375 extends the run to {0, 375}.
    if (!m_ranges.empty() && m_ranges.back().last + 1 == first) {
        m_ranges.back().last = last;
        return;
    }
    // A stream that never starts a frame would grow the list without end.
    if (m_ranges.size() >= kMaxRanges) m_ranges.clear();
    m_ranges.push_back({first, last});
}

int CTsChnStream::InputTsPacket(int pid, const uint8_t* packet, int length, const FSDateTime& dt, int64_t first,
                                int64_t last)
{
    if (!packet || length != 188 || pid != m_pid) return FS_ERR_PARAM;
    const int counter = packet[3] & 0x0F;
    if (m_started && counter != m_expectedCounter) m_discontinuity = true;
    m_expectedCounter = (counter + 1) & 0x0F;

    const int afc = (packet[3] >> 4) & 3;
    const uint8_t* payload = nullptr;
    int payloadLength = 0;
    // 1 is payload alone, 3 an adaptation field followed by payload; 0 and 2 leave the payload
    // null. With packet[4] = 7 the payload starts at byte 12 and has 176 bytes.
    if (afc == 1) {
        payload = packet + 4;
        payloadLength = 184;
    } else if (afc == 3 && packet[4] < 183) {
        payload = packet + 5 + packet[4];
        payloadLength = 183 - packet[4];
    }
    const bool unitStart = (packet[1] & 0x40) != 0;
    FS_PES_HEADER h;
    // When the header cannot be read (ParsePESHeader wants 12 bytes and the start code), the
    // packet is handled below as a continuation.
    if (unitStart && payload && ParsePESHeader(payload, payloadLength, &h) == FS_OK) {
        // A PES of the other kind (a damaged PID) is not this channel's.
        const bool videoId = h.start[3] >= 0xE0 && h.start[3] <= 0xEF;
        const bool audioId = h.start[3] >= 0xC0 && h.start[3] <= 0xDF;
        // Leaves before m_currentPes and the payload are touched, so the frame in progress keeps
        // its times.
        if ((m_mediaType == FS_FRAME_AUDIO && videoId) || (m_mediaType == FS_FRAME_VIDEO && audioId)) return FS_OK;
        m_started = true;
        // A PES header that does not end inside this packet contributes no payload.
        const bool headerFits = h.headerLength <= payloadLength;
        const uint8_t* es = headerFits ? payload + h.headerLength : nullptr;
        const int esLength = headerFits ? payloadLength - h.headerLength : 0;
        // Decoding times advance one frame per picture even where B pictures reorder the
        // presentation times.
        if (m_currentPes.dts < h.dts) m_frameRate = static_cast<int32_t>((900000 / (h.dts - m_currentPes.dts) + 5) / 10);
        // Audio has no start test: each PES with a readable header begins a new frame.
        bool frameStart = true;
        if (m_mediaType == FS_FRAME_VIDEO) {
            m_frameStart = m_parameterSets = false;
            if (m_encodeType == 4) {
                for (int i = 0; es && i + 3 < esLength; ++i) {
                    // A byte above 1 cannot belong to a start code beginning at i, i + 1 or i + 2,
                    // so three positions are skipped at once.
                    if (es[i + 2] > 1) {
                        i += 2;
                        continue;
                    }
                    if (!(es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)) continue;
                    const int t = es[i + 3] & 0x1F;
                    // SEI, SPS, PPS and access unit delimiter precede the slices of a picture, so
                    // one of them opens a new frame. m_parameterSets also tells BuildTimedFrame to
                    // stop waiting for the partner of a lone field.
                    if (t >= 6 && t <= 9) {
                        m_frameStart = m_parameterSets = true;
                        break;
                    }
                    if ((t == 1 || t == 5) && i + 4 < esLength) {
                        // first_mb_in_slice is an Exp-Golomb number whose value 0 is the single
                        // bit 1. A set top bit thus means macroblock 0, where a picture starts; a
                        // clear one means a later slice of the same picture.
                        if (es[i + 4] & 0x80) m_frameStart = true;
                        break;
                    }
                }
            } else if (m_parser && es) {
                m_frameStart = m_parser->IsFrameStart(es, esLength);
            }
            frameStart = m_frameStart;
        }
        // The first PES of the channel dates the bytes it brings even when it does not
        // start a frame (its start was damaged).
        const bool dates = frameStart || !m_pesSeen;
        if (dates) {
            // A time stamp that contradicts the stream's pacing is damage: the predicted one
            // takes its place.
            const int64_t t = m_guard.Check(h.pts != 0 && CPESParser::HasIntactPTS(payload, payloadLength), h.pts);
            // A replaced time stamp keeps no decoding offset.
            if (m_guard.Replaced()) h.pts = h.dts = static_cast<uint32_t>(t);
            // Corrects the times of the payload already held, so it must run before the build
            // below uses them.
            if (m_guard.FirstWasWrong()) m_currentPes.pts = m_currentPes.dts = h.pts;
        }
        if (frameStart && m_payload.Size() > 0) {
            // 90 ticks are one millisecond, so a PTS of 900000 becomes 10000. The time stamp is
            // that of the finished frame, while dt comes with the packet that ended it.
            BuildTimedFrame(m_frameRate, static_cast<int32_t>(m_currentPes.pts / 90), dt);
            // Cleared only after delivery, so that the sink can still read the frame's packet runs
            // through GetFrameList.
            m_ranges.clear();
        }
        if (first >= 0) AddPacketRange(first, last);
        if (es && esLength > 0) {
            // Past 8 MB the gathered bytes are dropped, but those of this packet are kept.
            if (m_payload.Size() + esLength > kMaxPayload) m_payload.Clear();
            if (m_payload.Append(es, esLength) != FS_OK) return FS_ERR_NO_MEMORY;
        }
        if (dates) {
            // Must follow the build above, which still needs the old header.
            m_currentPes = h;
            m_pesSeen = true;
        }
        m_discontinuity = false;
        return FS_OK;
    }
    // Before the first usable PES header the bytes have neither a time nor a known beginning.
    if (!m_started) return FS_OK;
    // A packet with an adaptation field alone still extends the ranges, though it adds no bytes.
    if (first >= 0) AddPacketRange(first, last);
    if (payload && payloadLength > 0) {
        if (m_payload.Size() + payloadLength > kMaxPayload) m_payload.Clear();
        if (m_payload.Append(payload, payloadLength) != FS_OK) return FS_ERR_NO_MEMORY;
    }
    return FS_OK;
}

void CTsChnStream::FillAudio(FS_FRAME_RECORD& r)
{
    r.frametype = FS_FRAME_AUDIO;
    r.encodetype = m_encodeType;
    r.samplespersec = 16000;
    r.bitspersec = 16000;
    r.channels = 1;
    r.bitspersample = 16;
    if (m_encodeType == 14 || m_encodeType == 22) r.samplespersec = 8000;
    // Bytes 2 and 3 are read as in an ADTS header: 0x50 0x80 gives index 4, so 44100 Hz, and 2
    // channels. Indexes 13 to 15 keep 16000.
    if (m_encodeType == 26 && m_payload.Size() >= 4) {
        const uint8_t* b = m_payload.Data();
        static const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
        r.channels = ((b[2] & 1) << 2) | (b[3] >> 6);
        const int index = (b[2] >> 2) & 0x0F;
        if (index <= 12) r.samplespersec = kRates[index];
    }
    if (m_encodeType == 31) {
        // MPEG audio: its own frame header; a PES without one keeps the stream's last.
        FS_FRAME_RECORD& last = m_mpegAudio;
        if (ReadMPEGAudioHeader(m_payload.Data(), m_payload.Size(), &r, &last)) {
            last = r;
        } else if (last.samplespersec > 0) {
            r.samplespersec = last.samplespersec;
            r.channels = last.channels;
            r.bitspersec = last.bitspersec;
        }
    }
    // Audio counts in slot 1 and video in slot 0, so neither leaves gaps in the other's sequence.
    r.frameseq = ++m_counters[1];
}

void CTsChnStream::SetDecodingTime(FS_FRAME_RECORD& r) const
{
    // The PES's decoding time, on the clock of its presentation time (the PTS where it has no DTS).
    r.dts = static_cast<int32_t>(m_currentPes.dts / 90);
    r.dtsvalid = 1;
}

void CTsChnStream::Deliver(FS_FRAME_RECORD& r)
{
    // The record points into m_payload, which is cleared soon after this returns: a sink must copy
    // what it wants to keep.
    if (m_sink) m_sink->OnFrame(&r, nullptr);
}

void CTsChnStream::BuildTimedFrame(int rate, int timestamp, const FSDateTime& dt)
{
    FS_FRAME_RECORD r{};
    r.streamtype = 12;
    r.programnumber = m_program;
    r.year = dt.year;
    r.month = dt.month;
    r.day = dt.day;
    r.hour = dt.hour;
    r.minute = dt.minute;
    r.second = dt.second;
    r.millisecond = dt.millisecond;
    r.timestamp = timestamp;
    SetDecodingTime(r);
    r.framebody = r.framedata = m_payload.Data();
    r.framebodylen = r.framedatalen = m_payload.Size();
    if (m_mediaType == FS_FRAME_AUDIO) {
        FillAudio(r);
        Deliver(r);
        m_payload.Clear();
        return;
    }
    if (m_mediaType != FS_FRAME_VIDEO) {
        m_payload.Clear();
        return;
    }
    // Parameter sets without a picture stay in the buffer, so that they lead the frame that
    // follows them.
    if (!m_parser || !m_parser->HasPicture(m_payload.Data(), m_payload.Size())) return;
    r.frametype = FS_FRAME_VIDEO;
    r.framesubtype = -1;
    m_parser->ParseFrameInfo(m_payload.Data(), m_payload.Size(), &r);
    // The bits add up over the calls that hold one payload: 1 or 2 means a single field so far,
    // while 0 and 3 take the ordinary path below.
    m_parserFlags |= r.picturestructure & 3;
    // The measured rate only fills in for a parser that found none; 25 is the last resort.
    if (m_encodeType != 9 && rate > 0 && r.rate <= 0) r.rate = rate;
    if (r.rate == 0) r.rate = 25;
    if (m_parserFlags == 1 || m_parserFlags == 2) {
        if (!m_parameterSets) return;  // the partner field is still to come
        if (m_iSeen) {
            r.frameseq = ++m_counters[0];
            r.deinterlace = 2;
            FillVideoInfo(&r);
            r.macurchannel = static_cast<uint8_t>(m_streamIndex);
            r.pictureflag = 1;
            r.valid = FS_VALID_TAIL_LENGTH;
            Deliver(r);
        }
        m_parserFlags = 0;
        m_payload.Clear();
        return;
    }
    r.deinterlace = 2;
    r.framesubtype = m_parser->GetFrameType(m_payload.Data(), m_payload.Size());
    r.encodetype = m_parser->GetEncodeType();
    if (r.framesubtype == FS_VIDEO_I) m_iSeen = true;
    if (m_iSeen) {
        r.frameseq = ++m_counters[0];
        FillVideoInfo(&r);
        r.macurchannel = static_cast<uint8_t>(m_streamIndex);
        Deliver(r);
    }
    m_parserFlags = 0;
    m_payload.Clear();
}

void CTsChnStream::BuildFrame()
{
    if (m_payload.Size() == 0) return;
    FS_FRAME_RECORD r{};
    r.streamtype = 12;
    r.programnumber = m_program;
    r.timestamp = static_cast<int32_t>(m_currentPes.pts / 90);
    SetDecodingTime(r);
    r.framebody = r.framedata = m_payload.Data();
    r.framebodylen = r.framedatalen = m_payload.Size();
    if (m_mediaType == FS_FRAME_AUDIO) {
        FillAudio(r);
    } else if (m_mediaType == FS_FRAME_VIDEO) {
        r.frametype = FS_FRAME_VIDEO;
        r.deinterlace = 2;
        if (m_parser) {
            m_parser->ParseFrameInfo(m_payload.Data(), m_payload.Size(), &r);
            r.framesubtype = m_parser->GetFrameType(m_payload.Data(), m_payload.Size());
            r.encodetype = m_parser->GetEncodeType();
        } else {
            r.encodetype = m_encodeType;
        }
        // Here the measured rate replaces the parser's, where BuildTimedFrame only fills a gap
        // with it.
        if (m_encodeType != 9 && m_frameRate > 0) r.rate = m_frameRate;
        if (r.rate == 0) r.rate = 25;
        r.frameseq = ++m_counters[0];
        FillVideoInfo(&r);
        r.macurchannel = static_cast<uint8_t>(m_streamIndex);
    } else {
        m_payload.Clear();
        return;
    }
    Deliver(r);
    m_payload.Clear();
}

} // namespace FrameSift
} // namespace Tarvo
