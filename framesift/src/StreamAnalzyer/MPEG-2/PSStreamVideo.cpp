#include "StreamAnalzyer/MPEG-2/PSStreamShared.h"

namespace Tarvo {
namespace FrameSift {

bool CPSStream::ClassifyVideo(uint32_t code)
{
    auto it = m_streamMap.find(static_cast<int>(code & 0x1FF));
    m_videoMapped = it != m_streamMap.end();
    if (it != m_streamMap.end()) {
        const int st = it->second;
        if (!m_autoDetect) {
            int type = -1;
            switch (st) {
            case 0x02: type = 9; break;
            case 0x10: type = 1; break;
            case 0x1B: type = 4; break;
            case 0x24: type = 12; break;
            case 0x80: type = 11; break;
            default: break;
            }
            if (type >= 0) {
                m_videoEncodeType = type;
                return true;
            }
        }
        if (st == 0xB0) {
            m_videoEncodeType = 129;
            return true;
        }
        if (st == 0xB1) {
            m_videoEncodeType = 3;
            return true;
        }
    }
    return CPESParser::IsVideoStreamId(code);
}

bool CPSStream::ShortVideoPES(const uint8_t* p, int length)
{
    // Judged only once the whole packet is here, so the answer does not depend on the cut.
    if (length < 6) return false;
    const int declared = (p[4] << 8) | p[5];
    const int whole = 6 + declared;
    return declared != 0 && whole <= 15 && whole <= length;
}

int CPSStream::VideoPES(const uint8_t* p, int length)
{
    FS_PES_PAYLOAD_INFO pl;
    bool hasPts = false;
    uint64_t pts = 0;
    const int used = m_mpeg1 ? CPESParser::GetMpeg1Payload(p, length, &pl, &hasPts, &pts)
                             : CPESParser::GetPayloadWithParse(p, length, &pl);
    if (pl.damaged) m_broken = true;
    if (!pl.data || pl.length <= 0) return used;
    m_prevPts = m_curPts;
    if (!m_mpeg1) hasPts = CPESParser::GetPTS(p, length, &pts);
    hasPts = hasPts && pts != 0;
    const uint64_t rawPts = pts;
    const bool intactPts = m_mpeg1 || CPESParser::HasIntactPTS(p, length);
    // A PTS that contradicts the stream's pacing is damage: the predicted one takes its place.
    if (hasPts) pts = static_cast<uint64_t>(m_guard[kVideo].Check(intactPts, static_cast<int64_t>(pts)));
    if (hasPts && m_guard[kVideo].FirstWasWrong()) m_prevPts = pts;
    if (hasPts) m_curPts = pts;
    else m_curPts = m_prevPts;
    if (!m_videoMapped) {
        // The PES's own decoding time; its PTS where it has none.
        uint64_t rawDts = rawPts;
        FS_PES_HEADER h;
        if (hasPts && !m_mpeg1 && ParsePESHeader(p, length, &h) == FS_OK && h.dts != h.pts) {
            rawDts = (rawPts & ~0xFFFFFFFFull) | h.dts;
            if (rawDts > rawPts) rawDts -= 0x100000000ull;  // the DTS came before a wrap of the low 32 bits
        }
        JudgedVideoPES(p[3], pl, hasPts, pts, rawPts, rawDts);
        return used;
    }
    // A map names the stream now: the picture judged before it ends here.
    if (auto& j = m_judged[p[3] & 0x0F]) {
        j->analyzer->FlushData(&j->data, j.get());
        j.reset();
    }
    if (pl.priority == 0 && !m_mpeg1) m_privateSubtype = 2;
    // The frame completed by this PES began in the one before: it takes that PES's decoding
    // time as it takes its presentation time.
    m_prevDts = m_curDts;
    m_prevDtsValid = m_curDtsValid;
    if (hasPts) {
        m_curDts = pts;
        FS_PES_HEADER h;
        if (!m_mpeg1 && !m_guard[kVideo].Replaced() && ParsePESHeader(p, length, &h) == FS_OK && h.dts != h.pts) {
            // The DTS's lead on the PTS (low 32 bits); a lead beyond ten seconds is damage.
            const uint64_t lead = static_cast<uint32_t>(static_cast<uint32_t>(rawPts) - h.dts);
            if (lead <= 900000 && lead <= pts) m_curDts = pts - lead;
        }
        m_curDtsValid = true;
    }
    m_builder.SetEncodeType(m_videoEncodeType);
    if (m_videoEncodeType <= 36 || m_videoEncodeType == 129) {
        FS_PES_PAYLOAD packet;
        packet.data = pl.data;
        packet.length = pl.length;
        packet.flags = pl.marker;
        m_frameDts = m_prevDts;
        m_frameDtsValid = m_prevDtsValid;
        m_builder.InputData(packet);
        m_frameDtsValid = false;
    }
    return used;
}

void CPSStream::JudgedVideoPES(int streamId, const FS_PES_PAYLOAD_INFO& pl, bool hasPts, uint64_t pts,
                               uint64_t rawPts, uint64_t rawDts)
{
    auto& j = m_judged[streamId & 0x0F];
    if (!j) {
        const int type = DetectVideoSequenceType(pl.data, pl.length);
        if (type == 0) return;  // nothing to decode before a sequence header
        j.reset(new (std::nothrow) JudgedVideo);
        if (!j) return;
        switch (type) {
        case 1: j->analyzer.reset(new (std::nothrow) CRawMPEG4Stream); break;
        case 4: j->analyzer.reset(new (std::nothrow) CRawH264Stream); break;
        case 9: j->analyzer.reset(new (std::nothrow) CRawMPEG2Stream); break;
        default: j->analyzer.reset(new (std::nothrow) CRawH265Stream); break;
        }
        if (!j->analyzer || j->data.Init(0) != FS_OK || j->analyzer->Init() != FS_OK) {
            j.reset();
            return;
        }
        j->owner = this;
        j->encodeType = type;
    }
    m_videoEncodeType = j->encodeType;
    if (hasPts && m_guard[kVideo].FirstWasWrong()) {
        // The stream's first PTS was the damaged one: frames still to come from before take this one.
        for (auto& e : j->times)
            if (e.timed) e.pts = e.dts = pts;
    }
    // Only the PES whose bytes may still begin a frame are kept.
    if (j->times.size() >= 4096) j->times.erase(j->times.begin(), j->times.begin() + 2048);
    const bool replaced = hasPts && m_guard[kVideo].Replaced();
    j->times.push_back({j->fed, pts, replaced ? pts : rawDts, hasPts && pts != 0, false, replaced, rawPts, rawDts});
    if (m_recordRanges) {
        // A frame that never ends would grow the list without end.
        if (j->pes.size() >= 0x10000) j->pes.clear();
        j->pes.push_back({j->fed, pl.length, m_currentPES});
    }
    if (j->data.SetInputData(pl.data, pl.length) != FS_OK) return;
    j->fed += pl.length;
    j->analyzer->ParseData(&j->data, j.get());
}

int CPSStream::JudgedVideo::OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*)
{
    if (!r || r->frametype != FS_FRAME_VIDEO || r->valid != FS_VALID_OK) return 0;
    int64_t payloadPos = 0, framePos = 0;
    data.GetFramePos(payloadPos, framePos);
    // The PES the frame's first byte came in: its times belong to the first picture that starts in it.
    size_t k = 0;
    while (k < times.size() && times[k].pos <= framePos) ++k;
    PESTime* in = k > 0 ? &times[k - 1] : nullptr;
    bool own = in && in->timed && !in->used;
    if (in) in->used = true;
    if (own && in->replaced) {
        // The pacing check counts PES, not pictures: a PES after one that carried many pictures
        // looks like a jump. Its own times stand when its DTS is where the pictures before lead.
        const int64_t expected = static_cast<int64_t>(lastDts) + frameTicks;
        const int64_t off = static_cast<int64_t>(in->rawDts) - expected;
        const int64_t lead = static_cast<int64_t>(in->rawPts) - static_cast<int64_t>(in->rawDts);
        if (lastValid && (off < 0 ? -off : off) <= frameTicks / 2 && lead >= 0 &&
            lead <= CTimestampGuard::kPaces * frameTicks) {
            in->pts = in->rawPts;
            in->dts = in->rawDts;
        } else {
            own = false;  // damaged: timed from the picture order where it can be
        }
    }
    int64_t order = 0;
    bool ordered = false;
    if (encodeType == 4) {
        ordered = this->order.Picture(r->framebody, r->framebodylen, &order);
    } else if (encodeType == 1) {
        // VOP times are 90 kHz ticks already.
        ordered = vopClock.Picture(r->framebody, r->framebodylen, &order);
        orderTicks = 1;
        orderTicksKnown = true;
    }
    const uint64_t savedPrev = owner->m_prevPts;
    owner->m_frameDtsValid = false;
    if (own) {
        owner->m_prevPts = in->pts;
        owner->m_frameDts = in->dts;
        owner->m_frameDtsValid = true;
        if (timedValid && pictures > timedIndex && in->dts > timedDts) {
            const int64_t step = static_cast<int64_t>(in->dts - timedDts) / (pictures - timedIndex);
            if (step > 0 && step <= 90000) frameTicks = step;
        }
        timedValid = true;
        timedDts = in->dts;
        timedIndex = pictures;
        if (ordered) {
            if (encodeType == 4 && anchorValid && order > anchorOrder && in->pts > anchorPts) {
                const int64_t step = static_cast<int64_t>(in->pts - anchorPts) / (order - anchorOrder);
                if (step > 0 && step <= 90000) {
                    orderTicks = step;
                    orderTicksKnown = true;
                }
            }
            anchorValid = true;
            anchorOrder = order;
            anchorPts = in->pts;
        }
    } else {
        // The PTS of the last PES that began at or before the frame's first byte.
        for (size_t e = k; e > 0; --e) {
            if (!times[e - 1].timed) continue;
            owner->m_prevPts = times[e - 1].pts;
            break;
        }
        const int64_t span = order - anchorOrder;
        if (ordered && anchorValid && lastValid && span > -(int64_t(1) << 20) && span < (int64_t(1) << 20)) {
            // Presentation time from the picture order, decoding time one interval on.
            if (!orderTicksKnown) orderTicks = frameTicks / 2;
            owner->m_prevPts = static_cast<uint64_t>(static_cast<int64_t>(anchorPts) + span * orderTicks);
            owner->m_frameDts = lastDts + static_cast<uint64_t>(frameTicks);
            owner->m_frameDtsValid = true;
        }
    }
    lastValid = owner->m_frameDtsValid;
    if (lastValid) lastDts = owner->m_frameDts;
    ++pictures;
    if (k > 1) times.erase(times.begin(), times.begin() + static_cast<long>(k - 1));
    r->encodetype = encodeType;
    ranges.clear();
    if (owner->m_recordRanges) {
        // The PES the frame's bytes came in, and where in their payloads it begins.
        const int64_t end = framePos + r->framedatalen;
        size_t first = pes.size();
        for (size_t e = 0; e < pes.size(); ++e) {
            if (pes[e].esStart >= end || pes[e].esStart + pes[e].length <= framePos) continue;
            if (first == pes.size()) first = e;
            ranges.push_back(pes[e].range);
        }
        if (first < pes.size()) {
            owner->m_trimSkip = framePos - pes[first].esStart;
            owner->m_trimLength = r->framedatalen;
            // The PES wholly before the frame are done with.
            pes.erase(pes.begin(), pes.begin() + static_cast<long>(first));
        }
    }
    owner->CompleteVideoFrame(r, false, owner->m_recordRanges ? &ranges : nullptr);
    owner->m_frameDtsValid = false;
    owner->m_trimSkip = -1;
    owner->m_prevPts = savedPrev;
    return 0;
}

void CPSStream::TakePendingPacks(FS_FRAME_RECORD* r)
{
    m_spanFirst = -1;
    m_spanLength = 0;
    if (m_pending.empty() || !m_data) {
        r->framedata = nullptr;
        r->framedatalen = 0;
        return;
    }
    const int start = m_pending.front().start;
    const int length = m_pending.back().end - start + 1;
    r->framedata = m_data->GetData(start, length);
    r->framedatalen = r->framedata ? length : 0;
    if (m_recordRanges && r->framedata) {
        m_spanFirst = m_pending.front().at;
        m_spanLength = length;
    }
    m_pending.clear();
}

void CPSStream::CompleteVideoFrame(FS_FRAME_RECORD* r, bool bodyKept, const std::vector<PESRange>* ranges)
{
    if (m_recordRanges) {
        if (ranges) m_frameRanges = *ranges;
        else m_frameRanges.swap(m_pendingVideo);
        m_pendingVideo.clear();
    }
    const uint8_t* body = r->framebody;
    const int bodyLength = r->framebodylen;
    TakePendingPacks(r);
    const bool isI = r->framesubtype == FS_VIDEO_I;
    if (isI) m_iSeen = true;
    bool deliver = !(m_dropBeforeI && !m_iSeen);
    if (deliver) {
        if (m_firstVideo || m_videoEncodeType == 129) m_workingTime = m_descriptorTime;
        m_firstVideo = false;
        // The assembler's frames already live in the body copies until the next call. In
        // file mode the sink reads the body only while it is called, and the body stays
        // where it is until then.
        uint8_t* copy = bodyKept || (m_recordRanges && body && bodyLength > 0) ? const_cast<uint8_t*>(body)
                                                                               : m_copies.AddCopy(body, bodyLength);
        if (!copy) {
            deliver = false;
        } else {
            r->framebody = copy;
            r->streamtype = m_streamType;
            r->year = m_workingTime.year;
            r->month = m_workingTime.month;
            r->day = m_workingTime.day;
            r->hour = m_workingTime.hour;
            r->minute = m_workingTime.minute;
            r->second = m_workingTime.second;
            r->millisecond = m_workingTime.millisecond;
            if (isI) m_iFrameTime = m_workingTime;
            r->timestamp = static_cast<int32_t>(static_cast<uint32_t>(m_prevPts) / 90);
            r->dts = m_frameDtsValid ? static_cast<int32_t>(static_cast<uint32_t>(m_frameDts) / 90) : 0;
            r->dtsvalid = m_frameDtsValid ? 1 : 0;
            r->frameseq = m_counters[kVideo]++;
            if (!isI) {
                r->encodetype = m_savedI.encodetype;
                r->deinterlace = m_savedI.deinterlace;
                r->width = m_savedI.width;
                r->height = m_savedI.height;
                r->rate = m_savedI.rate;
                if (m_pHIKVideo) {
                    FSDateTime dt;
                    AdvanceByTimestamp(kVideo, static_cast<uint32_t>(r->timestamp), dt);
                    r->year = dt.year;
                    r->month = dt.month;
                    r->day = dt.day;
                    r->hour = dt.hour;
                    r->minute = dt.minute;
                    r->second = dt.second;
                    r->millisecond = dt.millisecond;
                }
            }
            if (r->encodetype > 36) r->framesubtype = m_privateSubtype;
            if (m_pHIKVideo) {
                if (r->encodetype == 129) {
                    r->deinterlace = m_pHIKVideo->interlace ? 0 : 2;
                    r->width = m_pHIKVideo->width;
                    r->height = m_pHIKVideo->height;
                }
                if (m_pHIKVideo->timeInfo != 0) r->rate = static_cast<int32_t>(90000 / m_pHIKVideo->timeInfo);
            } else {
                r->rate = static_cast<int32_t>(m_rate.Update(r));
            }
            if (r->rate <= 0) r->rate = 25;
            m_lastTs[kVideo] = static_cast<uint32_t>(r->timestamp);
            // The damage of a PES goes to the next video frame delivered.
            if (m_broken) r->pictureflag = 1;
            m_broken = false;
            if (m_sink) {
                FS_FRAME_RECORD out = *r;
                m_sink->OnFrame(&out, nullptr);
            }
        }
    }
    if (isI) {
        m_savedI = *r;
        m_accum[0] = m_accum[1] = m_accum[2] = 0;
    }
    m_workingTime = m_descriptorTime;
    m_privateSubtype = 1;
}

} // namespace FrameSift
} // namespace Tarvo
