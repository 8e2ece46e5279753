// The sample table boxes: stts, ctts, edts, stss, stsz, stsc, stco / co64.
#include "mp4packet/Box/Mp4BoxShared.h"

namespace Tarvo {
namespace FrameWrap {

// The 16 bytes are version and flags, the entry count and one run. That run is the one still being
// counted, which WriteData puts out even while it is empty.
CBox_stts::CBox_stts(int v) : CBox(T_STTS, v, "CBox_stts:WriteData error!\n") {
    payload_size = 16;
    UpdateSize();
}

// Sets the starting length of a sample in ticks of the track's time scale: milliseconds for video,
// audio samples for audio. A rate of 30 gives 1000 / 30 = 33 here, and AddSample carries the lost
// fraction. Audio that states no frame length falls back to 1024 for AAC and 1152 for MPEG audio,
// otherwise to 0.
void CBox_stts::Init(int kind, const void* info) {
    if (!info) return;
    if (kind == kTrackVideo) {
        int rate = static_cast<const Mp4TrackInfo*>(info)->frame_rate;
        m_delta = rate > 0 ? 1000u / static_cast<uint32_t>(rate) : 0;
    } else if (kind == kTrackAudio) {
        const auto* a = static_cast<const Mp4AudioInfo*>(info);
        int codec = a->encode_type;
        // G.711: one byte per sample and channel, so each sample lasts its length.
        if (IsG711(static_cast<uint32_t>(codec))) m_unitBytes = static_cast<uint32_t>(a->channels > 0 ? a->channels : 1);
        if (a->samples_per_frame > 0) m_delta = static_cast<uint32_t>(a->samples_per_frame);
        else m_delta = codec == FW_ENCODE_AAC ? 1024 : is_mpeg_audio(static_cast<uint32_t>(codec)) ? 1152 : 0;
    } else {
        m_delta = 0;
    }
    UpdateSize();
}

// m_count and m_delta describe the open run, which moves to m_runs only when a sample of another
// length arrives. Audio with a fixed frame length and video without a rate skip both branches and
// simply extend the open run.
void CBox_stts::AddSample(int kind, const void* sample) {
    const auto* s = static_cast<const Mp4SampleInfo*>(sample);
    if (kind == kTrackAudio && s && m_unitBytes > 0) {
        // G.711 packets may vary in size, so each one sets its own duration: 320 bytes with two
        // channels last 160 ticks.
        const uint32_t d = static_cast<uint32_t>(s->length > 0 ? s->length : 0) / m_unitBytes;
        if (d != m_delta) {
            if (m_count) {
                m_runs.emplace_back(m_count, m_delta);
                payload_size += 8;
            }
            m_count = 0;
            m_delta = d;
        }
    } else if (kind == kTrackVideo && s && s->frame_rate > 0) {
        uint32_t r = static_cast<uint32_t>(s->frame_rate);
        uint32_t d = 1000u / r;
        // Whole milliseconds drop a fraction, which is saved up until it makes a full tick;
        // otherwise the track would run short of real time. At 80 frames per second each frame
        // adds 0.5, so the lengths alternate 12, 13, 12, 13.
        m_remainder += static_cast<float>(1000.0 / r - d);
        if (m_remainder >= 1.0f) {
            uint32_t whole = static_cast<uint32_t>(m_remainder);
            d += whole;
            m_remainder -= static_cast<float>(whole);
        }
        if (d != m_delta) {
            // With no samples counted there is nothing to close, as when the very first sample
            // differs from the length Init chose.
            if (m_count) {
                m_runs.emplace_back(m_count, m_delta);
                payload_size += 8;
            }
            m_count = 0;
            m_delta = d;
        }
    }
    ++m_count;
    duration += m_delta;
    UpdateSize();
}

int64_t CBox_stts::WriteData(CFWBuffer* out) {
    CFWBuffer& b = *out;
    int64_t n = W32(&b, 0) + W32(&b, static_cast<uint32_t>(m_runs.size() + 1));
    for (const auto& r : m_runs) n += W32(&b, r.first) + W32(&b, r.second);
    n += W32(&b, m_count) + W32(&b, m_delta);
    return n;
}

namespace {
// Converts the whole table in memory first, so that a long track costs one buffer write instead of
// one for each entry.
int64_t writeU32Table(CFWBuffer* out, const std::vector<uint32_t>& v) {
    std::vector<uint8_t> bytes(v.size() * 4);
    for (size_t i = 0; i < v.size(); ++i) put_be32(bytes.data() + 4 * i, v[i]);
    return WBytes(out, bytes.data(), static_cast<uint32_t>(bytes.size()));
}
}  // namespace

CBox_ctts::CBox_ctts(int v) : CBox(T_CTTS, v, "CBox_ctts:WriteData error!\n") { UpdateSize(); }

// Collects frames in decoding order into groups led by their latest picture; a frame at or past
// that time starts the next group. The times 0, 120, 40, 80 form the groups {0} and {120, 40, 80}.
// The first non-zero delta is kept for the whole track.
void CBox_ctts::AddPts(uint32_t pts, uint32_t delta) {
    if (m_delta == 0) m_delta = delta;
    // B pictures reach back at most 16 frames: a frame further back is a jump in the
    // source's clock, not a reordered one.
    uint32_t reach = m_delta ? kMaxGroup * m_delta : 1000;
    // The first test must come before the subtraction: the times are unsigned, and a later pts
    // would wrap around to a huge distance.
    if (!m_group.empty() && (pts >= m_groupMax || m_groupMax - pts > reach || m_group.size() >= kMaxGroup))
        CloseGroup();
    if (m_group.empty() || pts > m_groupMax) m_groupMax = pts;
    m_group.push_back(pts);
}

// Gives for each frame its rank by time minus its place in decoding order, so the result does not
// depend on exact timestamps. For {120, 40, 80} the ranks are 2, 0, 1 and the shifts 2, -1, -1.
std::vector<int32_t> CBox_ctts::OpenShifts() const {
    std::vector<uint32_t> order(m_group.size());
    std::iota(order.begin(), order.end(), 0u);
    // Stability keeps frames with equal times in decoding order, so duplicates do not count as
    // reordered among themselves.
    std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) { return m_group[a] < m_group[b]; });
    std::vector<int32_t> shift(m_group.size());
    for (uint32_t rank = 0; rank < order.size(); ++rank)
        shift[order[rank]] = static_cast<int32_t>(rank) - static_cast<int32_t>(order[rank]);
    return shift;
}

namespace {
void pushRun(std::vector<std::pair<uint32_t, int32_t>>& runs, int32_t shift) {
    if (!runs.empty() && runs.back().second == shift) ++runs.back().first;
    else runs.emplace_back(1, shift);
}
}  // namespace

// Makes the open group's shifts final. The largest backward shift and the reordered flag are kept
// for the track, because the frames themselves are forgotten here.
void CBox_ctts::CloseGroup() {
    for (int32_t s : OpenShifts()) {
        pushRun(m_runs, s);
        if (s != 0) m_closedReordered = true;
        m_closedLag = std::max(m_closedLag, -s);
    }
    m_group.clear();
}

std::vector<std::pair<uint32_t, int32_t>> CBox_ctts::AllRuns(int32_t* maxLag) const {
    std::vector<std::pair<uint32_t, int32_t>> runs = m_runs;
    int32_t lag = m_closedLag;
    for (int32_t s : OpenShifts()) {
        pushRun(runs, s);
        lag = std::max(lag, -s);
    }
    if (maxLag) *maxLag = lag;
    return runs;
}

// Once a closed group was reordered the answer stays true; before that it can turn true with the
// next frame, which changes the size of the parent boxes.
bool CBox_ctts::Present() const {
    if (m_closedReordered) return true;
    for (size_t i = 1; i < m_group.size(); ++i)
        if (m_group[i] < m_group[i - 1]) return true;
    return false;
}

uint32_t CBox_ctts::Delay() const {
    if (!Present()) return 0;
    int32_t lag = m_closedLag;
    for (int32_t s : OpenShifts()) lag = std::max(lag, -s);
    return static_cast<uint32_t>(lag) * m_delta;
}

// Counted without copying the closed runs: the size is asked for after every sample.
int64_t CBox_ctts::UpdateSize() {
    size_t runs = m_runs.size();
    bool have = runs > 0;
    int32_t last = have ? m_runs.back().second : 0;
    for (int32_t s : OpenShifts()) {
        if (!have || s != last) ++runs;
        have = true;
        last = s;
    }
    payload_size = 8 + 8 * static_cast<int64_t>(runs);
    return CBox::UpdateSize();
}

int64_t CBox_ctts::WriteData(CFWBuffer* out) {
    int32_t lag = 0;
    auto runs = AllRuns(&lag);
    int64_t n = W32(out, 0) + W32(out, static_cast<uint32_t>(runs.size()));
    // Adding the largest lag keeps every offset at zero or above. With a delta of 40 and a lag of
    // 1, the shifts 0, 2, -1, -1 become 40, 120, 0, 0; the edit list takes the extra 40 off again.
    for (const auto& r : runs)
        n += W32(out, r.first) + W32(out, static_cast<uint32_t>(r.second + lag) * m_delta);
    return n;
}

CBox_edts::CBox_edts(int v) : CBox(T_EDTS, v, "CBox_edts:WriteData error!\n") { UpdateSize(); }

int64_t CBox_edts::UpdateSize() {
    payload_size = 8 + 20;  // one `elst` of one entry
    return CBox::UpdateSize();
}

int64_t CBox_edts::WriteData(CFWBuffer* out) {
    // The 28 bytes are the inner box's own header of 8, version and count of 8, and an entry of
    // 12.
    int64_t n = W32(out, 28) + WType(out, BoxTypeName(T_ELST)) + W32(out, 0) + W32(out, 1);
    // The duration counts in milliseconds of the movie, the start in the track's time scale; the
    // last field is the playback rate 1.0 in 16.16 fixed point.
    return n + W32(out, duration) + W32(out, media_time) + W32(out, 0x00010000);
}

CBox_stss::CBox_stss(int v) : CBox(T_STSS, v, "CBox_stss:WriteData error!\n") {
    payload_size = 8;
    UpdateSize();
}
void CBox_stss::AddSample(int number, const void*) {
    m_entries.push_back(static_cast<uint32_t>(number));
    payload_size += 4;
    UpdateSize();
}
int64_t CBox_stss::WriteData(CFWBuffer* out) {
    return W32(out, 0) + W32(out, static_cast<uint32_t>(m_entries.size())) + writeU32Table(out, m_entries);
}

CBox_stsz::CBox_stsz(int v) : CBox(T_STSZ, v, "CBox_stsz:WriteData error!\n") {
    payload_size = 12;
    UpdateSize();
}
void CBox_stsz::AddSample(int size, const void*) {
    m_entries.push_back(static_cast<uint32_t>(size));
    payload_size += 4;
    UpdateSize();
}
int64_t CBox_stsz::WriteData(CFWBuffer* out) {
    // The second zero is the common sample size: zero says that the sizes differ and a table
    // follows.
    return W32(out, 0) + W32(out, 0) + W32(out, static_cast<uint32_t>(m_entries.size())) +
           writeU32Table(out, m_entries);
}

CBox_stsc::CBox_stsc(int v) : CBox(T_STSC, v, "CBox_stsc:WriteData error!\n") {
    payload_size = 20;
    UpdateSize();
}
int64_t CBox_stsc::WriteData(CFWBuffer* out) {
    // A single entry says that from chunk 1 on each chunk holds one sample using description 1.
    // This is why the offset table needs one entry per sample.
    return W32(out, 0) + W32(out, 1) + W32(out, 1) + W32(out, 1) + W32(out, 1);
}

CBox_stco::CBox_stco(int v, bool wide)
    : CBox(wide ? T_CO64 : T_STCO, v, wide ? "CBox_co64:WriteData error!\n" : "CBox_stco:WriteData error!\n"),
      m_wide(wide) {
    UpdateSize();
}

// The cast to unsigned keeps an offset above 2 GiB, which arrives as a negative int, from
// spreading its sign into the upper half.
void CBox_stco::AddSample(int offset32, const void*) { AddOffset64(static_cast<uint32_t>(offset32), 0); }

int CBox_stco::AddOffset64(uint32_t low, uint32_t high) {
    uint64_t off = (static_cast<uint64_t>(high) << 32) | low;
    m_offsets.push_back(off);
    if (off > m_max) m_max = off;
    UpdateSize();
    return 0;
}

// Box type and entry width must change together. Three offsets take 8 + 12 = 20 bytes as stco and
// 8 + 24 = 32 as co64, and WriteData asks IsWide() again to choose the same form.
int64_t CBox_stco::UpdateSize() {
    bool wide = IsWide();
    type_index = wide ? T_CO64 : T_STCO;
    payload_size = 8 + static_cast<int64_t>(m_offsets.size()) * (wide ? 8 : 4);
    return CBox::UpdateSize();
}

int64_t CBox_stco::WriteData(CFWBuffer* out) {
    bool wide = IsWide();
    int64_t n = W32(out, 0) + W32(out, static_cast<uint32_t>(m_offsets.size()));
    size_t each = wide ? 8 : 4;
    std::vector<uint8_t> bytes(m_offsets.size() * each);
    for (size_t i = 0; i < m_offsets.size(); ++i) {
        uint64_t o = m_offsets[i];
        if (wide) put_be64(bytes.data() + 8 * i, static_cast<uint32_t>(o), static_cast<uint32_t>(o >> 32));
        else put_be32(bytes.data() + 4 * i, static_cast<uint32_t>(o));
    }
    return n + WBytes(out, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace FrameWrap
}  // namespace Tarvo
