// The container boxes of the tree: stbl, minf, mdia, trak and moov.
#include "mp4packet/Box/Mp4BoxShared.h"

namespace Tarvo {
namespace FrameWrap {

// All tables exist from the start, but ctts and stss count only when UpdateSize and WriteData find
// them needed. The variant fixes whether the offsets start out as co64.
CBox_stbl::CBox_stbl(int v)
    : CBox(T_STBL, v, "CBox_stbl:WriteData error!\n"),
      m_stsd(new CBox_stsd(v)),
      m_stts(new CBox_stts(v)),
      m_ctts(new CBox_ctts(v)),
      m_stss(new CBox_stss(v)),
      m_stsc(new CBox_stsc(v)),
      m_stsz(new CBox_stsz(v)),
      m_stco(IsWideVariant(v) ? new CBox_co64(v) : new CBox_stco(v)) {
    UpdateSize();
}

// The kind is remembered because it decides later whether stss belongs to the box.
void CBox_stbl::Init(int kind, const void* info) {
    if (!info) return;
    m_kind = kind;
    m_stsd->Init(kind, info);
    m_stts->Init(kind, info);
    UpdateSize();
}

// Enters one sample into every table, so that entry i means the same sample in each of them. The
// sizes of this box and its parents are not refreshed here; CBox_moov::AddSample does that from
// the top afterwards.
void CBox_stbl::AddSample(int kind, const void* sample) {
    const auto* s = static_cast<const Mp4SampleInfo*>(sample);
    if (!s) return;
    m_stsd->AddSample(kind, s);
    m_stts->AddSample(kind, s);
    // stts must have taken the sample first: CurrentDelta() is then the length of this very frame,
    // which ctts uses as its unit.
    if (kind == kTrackVideo) m_ctts->AddPts(s->pts, m_stts->CurrentDelta());
    if (kind == kTrackVideo && isKeySub(s->sub_type)) m_stss->AddSample(static_cast<int>(m_sampleNumber), nullptr);
    m_stsz->AddSample(s->length, nullptr);
    m_stco->AddOffset64(static_cast<uint32_t>(s->offset), static_cast<uint32_t>(s->offset >> 32));
    ++m_sampleNumber;
}

// The conditions for ctts and stss must be the same as in WriteData. If they differ, the size in
// the header no longer fits the children that follow.
int64_t CBox_stbl::UpdateSize() {
    payload_size = childSize(m_stsd.get()) + childSize(m_stts.get()) +
                   (m_ctts->Present() ? childSize(m_ctts.get()) : 0) +
                   (m_kind == kTrackVideo ? childSize(m_stss.get()) : 0) + childSize(m_stsc.get()) +
                   childSize(m_stsz.get()) + childSize(m_stco.get());
    return CBox::UpdateSize();
}

int64_t CBox_stbl::WriteData(CFWBuffer* out) {
    int64_t n = childWrite(m_stsd.get(), out) + childWrite(m_stts.get(), out);
    if (m_ctts->Present()) n += childWrite(m_ctts.get(), out);
    if (m_kind == kTrackVideo) n += childWrite(m_stss.get(), out);
    return n + childWrite(m_stsc.get(), out) + childWrite(m_stsz.get(), out) + childWrite(m_stco.get(), out);
}

CBox_minf::CBox_minf(int v)
    : CBox(T_MINF, v, "CBox_minf:WriteData error!\n"), m_dinf(new CBox_dinf(v)), m_stbl(new CBox_stbl(v)) {
    UpdateSize();
}

// A kind other than video or audio gets no media header; the child helpers treat the empty pointer
// as zero bytes.
void CBox_minf::Init(int kind, const void* info) {
    if (!info) return;
    if (kind == kTrackVideo) m_mediaHeader.reset(new CBox_vmhd(variant));
    else if (kind == kTrackAudio) m_mediaHeader.reset(new CBox_smhd(variant));
    m_dinf->Init(kind, info);
    m_stbl->Init(kind, info);
    UpdateSize();
}

void CBox_minf::AddSample(int kind, const void* sample) { m_stbl->AddSample(kind, sample); }

int64_t CBox_minf::UpdateSize() {
    payload_size = childSize(m_mediaHeader.get()) + childSize(m_dinf.get()) + childSize(m_stbl.get());
    return CBox::UpdateSize();
}

int64_t CBox_minf::WriteData(CFWBuffer* out) {
    return childWrite(m_mediaHeader.get(), out) + childWrite(m_dinf.get(), out) + childWrite(m_stbl.get(), out);
}

CBox_mdia::CBox_mdia(int v)
    : CBox(T_MDIA, v, "CBox_mdia:WriteData error!\n"),
      m_mdhd(new CBox_mdhd(v)),
      m_hdlr(new CBox_hdlr(v)),
      m_minf(new CBox_minf(v)) {
    UpdateSize();
}

// The scale must agree with the units of the sample table: 1000 matches the 1000 / rate of stts,
// and the sample rate matches lengths counted in audio samples. CBox_trak::Init derives
// m_timescale by the same rule, so the two change together.
void CBox_mdia::Init(int kind, const void* info) {
    if (!info) return;
    uint32_t scale = 0;
    if (kind == kTrackVideo) scale = 1000;
    else if (kind == kTrackAudio) scale = static_cast<uint32_t>(static_cast<const Mp4AudioInfo*>(info)->sample_rate);
    // Unlike its neighbours, mdhd takes a pointer to the scale and not the track's info record.
    m_mdhd->Init(kind, &scale);
    m_hdlr->Init(kind, info);
    m_minf->Init(kind, info);
    UpdateSize();
}

void CBox_mdia::AddSample(int kind, const void* sample) { m_minf->AddSample(kind, sample); }

int64_t CBox_mdia::UpdateSize() {
    // The duration grows with each sample, so it is copied from the sample table on every refresh,
    // before the header that carries it is measured.
    uint64_t d = m_minf->Stbl().MediaDuration();
    m_mdhd->duration = static_cast<uint32_t>(d);
    payload_size = childSize(m_mdhd.get()) + childSize(m_hdlr.get()) + childSize(m_minf.get());
    return CBox::UpdateSize();
}

int64_t CBox_mdia::WriteData(CFWBuffer* out) {
    return childWrite(m_mdhd.get(), out) + childWrite(m_hdlr.get(), out) + childWrite(m_minf.get(), out);
}

CBox_trak::CBox_trak(int v)
    : CBox(T_TRAK, v, "CBox_trak:WriteData error!\n"),
      m_tkhd(new CBox_tkhd(v)),
      m_edts(new CBox_edts(v)),
      m_mdia(new CBox_mdia(v)) {
    UpdateSize();
}

// Only the first call takes effect: codec and time scale stay fixed for the life of the track, and
// later calls return without a change.
void CBox_trak::Init(int kind, const void* info) {
    if (initialized || !info) return;
    m_kind = kind;
    if (kind == kTrackVideo) {
        m_codec = static_cast<const Mp4TrackInfo*>(info)->encode_type;
        m_timescale = 1000;
    } else if (kind == kTrackAudio) {
        const auto* a = static_cast<const Mp4AudioInfo*>(info);
        m_codec = a->encode_type;
        m_timescale = static_cast<uint32_t>(a->sample_rate);
    }
    m_tkhd->Init(kind, info);
    m_mdia->Init(kind, info);
    initialized = 1;
    UpdateSize();
}

void CBox_trak::AddSample(int kind, const void* sample) {
    if (!initialized || !sample) return;
    // The caller's record is changed on purpose. CMp4Packet::InputAudio reads data and length back
    // after this call and stores just the bytes that the size table now describes.
    auto* s = const_cast<Mp4SampleInfo*>(static_cast<const Mp4SampleInfo*>(sample));
    if (m_kind == kTrackAudio && m_codec == FW_ENCODE_AAC && s->length > 7) {
        s->data += 7;
        s->length -= 7;
    }
    m_mdia->AddSample(kind, s);
}

// The order matters: the media duration is turned into milliseconds for tkhd first, because
// HasEdit copies that value into the edit list. At a scale of 48000, 480000 ticks become 10000 ms.
// Without a scale the old duration stays.
int64_t CBox_trak::UpdateSize() {
    m_mediaDuration = m_mdia->Minf().Stbl().MediaDuration();
    if (m_timescale)
        m_tkhd->duration = static_cast<uint32_t>(static_cast<double>(m_mediaDuration) / m_timescale * 1000.0);
    payload_size = childSize(m_tkhd.get()) + childSize(m_mdia.get()) + (HasEdit() ? childSize(m_edts.get()) : 0);
    return CBox::UpdateSize();
}

// Frames out of decoding order present the first one after a delay: the edit list starts
// the track there, so that it stays in step with the other tracks.
bool CBox_trak::HasEdit() {
    const CBox_ctts& ctts = m_mdia->Minf().Stbl().Ctts();
    if (!ctts.Present()) return false;
    m_edts->duration = m_tkhd->duration;
    m_edts->media_time = ctts.Delay();
    return true;
}

int64_t CBox_trak::WriteData(CFWBuffer* out) {
    int64_t n = childWrite(m_tkhd.get(), out);
    if (HasEdit()) n += childWrite(m_edts.get(), out);
    return n + childWrite(m_mdia.get(), out);
}

CBox_moov::CBox_moov(int v)
    : CBox(T_MOOV, v, nullptr), m_mvhd(new CBox_mvhd(v)), m_video(new CBox_trak(v)), m_ext(new CBox_trak(v)) {
    UpdateSize();
}

// Picks the track for the kind and starts it. Audio goes to the track chosen by SelectAudioTrack,
// so AllocAudioTracks has to come first; with no current audio track the call does nothing.
void CBox_moov::Init(int kind, const void* info) {
    if (!info) return;
    CBox_trak* t = nullptr;
    if (kind == kTrackVideo) {
        t = m_video.get();
        m_videoStarted = true;
    } else if (kind == kTrackAudio) {
        t = m_currentAudio;
        if (t) ++m_audioStarted;
    } else if (kind == kTrackExt) {
        t = m_ext.get();
        m_extStarted = true;
    }
    if (!t) return;
    t->Init(kind, info);
    ++m_started;
    UpdateSize();
}

// Refreshes the whole tree after every sample, so the size of the index is current whenever it is
// asked for.
void CBox_moov::AddSample(int kind, const void* sample) {
    CBox_trak* t = kind == kTrackVideo ? m_video.get() : kind == kTrackAudio ? m_currentAudio
                                                                             : m_ext.get();
    if (t) t->AddSample(kind, sample);
    UpdateSize();
}

// Replaces all audio tracks, which ends the life of the earlier ones, and selects the first. A
// count of zero or less still gives one track. Returns 0 when memory runs out, leaving the list
// empty.
int CBox_moov::AllocAudioTracks(int n) {
    if (n <= 0) n = 1;
    try {
        m_audio.clear();
        for (int i = 0; i < n; ++i) m_audio.emplace_back(new CBox_trak(variant));
    } catch (const std::bad_alloc&) {
        m_audio.clear();
        return 0;
    }
    m_currentAudio = m_audio[0].get();
    return 1;
}

// An index out of range leaves the previous selection in place, so callers check it against
// AudioTrackCount() themselves.
void CBox_moov::SelectAudioTrack(int i) {
    if (i >= 0 && i < AudioTrackCount()) m_currentAudio = m_audio[i].get();
}

bool CBox_moov::IsCurrentAudioTrackStarted() const { return m_currentAudio && m_currentAudio->Started(); }

// The one place that decides which tracks reach the file and in which order. An audio track
// without samples is left out, since tracks are allocated for all announced channels, while a
// video track counts as soon as it is started.
std::vector<CBox_trak*> CBox_moov::WrittenTracks() {
    std::vector<CBox_trak*> out;
    if (m_video->Started()) out.push_back(m_video.get());
    for (auto& a : m_audio)
        if (a->Started() && a->SampleCount() > 0) out.push_back(a.get());
    if (m_ext->Started()) out.push_back(m_ext.get());
    return out;
}

int CBox_moov::WrittenTrackCount() { return static_cast<int>(WrittenTracks().size()); }

// Track ids are handed out afresh on each refresh, so they have no gaps. With video and two audio
// tracks of which the second is still empty, the ids are 1 and 2 and next_track_id is 3; a later
// sample in the second makes it track 3.
int64_t CBox_moov::UpdateSize() {
    std::vector<CBox_trak*> tracks = WrittenTracks();
    uint32_t id = 1;
    uint32_t longest = 0;
    int64_t sum = 0;
    for (CBox_trak* t : tracks) {
        t->SetTrackId(id++);
        // childSize refreshes the track and with it the duration, so DurationMs() is read only
        // afterwards.
        sum += childSize(t);
        if (t->DurationMs() > longest) longest = t->DurationMs();
    }
    m_mvhd->duration = longest;
    m_mvhd->next_track_id = id;
    payload_size = childSize(m_mvhd.get()) + sum;
    return CBox::UpdateSize();
}

int64_t CBox_moov::WriteData(CFWBuffer* out) {
    int64_t n = childWrite(m_mvhd.get(), out);
    for (CBox_trak* t : WrittenTracks()) n += childWrite(t, out);
    // A mismatch is only logged here. The true count is returned, and CMp4Packet::WriteBox
    // compares it with the box size and refuses the index.
    if (n != payload_size)
        FW_LOG(2, "CBox_moov:WriteData error! %d != %d \n", static_cast<int>(n), static_cast<int>(payload_size));
    return n;
}

}  // namespace FrameWrap
}  // namespace Tarvo
