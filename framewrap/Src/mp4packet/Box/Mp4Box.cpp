#define FW_SOURCE_NAME "Src/mp4packet/Box/Mp4Box"
#include "mp4packet/Box/Mp4Box.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "tool/FWSupport.h"
#include "tool/FWTools.h"

namespace Tarvo {
namespace FrameWrap {

namespace {
const char* const kTypes[] = {"free", "ftyp", "mdat", "moov", "free", "skip", "mvhd", "trak",
                              "tkhd", "mdia", "mdhd", "hdlr", "minf", "vmhd", "smhd", "dinf",
                              "stbl", "stsd", "stts", "stsz", "stsc", "stss", "stco", "dref",
                              "url ", "urn ", "avc1", "avcC", "mp4v", "mp4a", "esds", "KLAV",
                              "jpeg", "wave", "frma", "co64", "hvc1", "hvcC", "ctts", "edts",
                              "elst", "mp2v", "alaw", "ulaw"};
enum : int {
    T_FTYP = 1, T_MDAT = 2, T_MOOV = 3, T_FREE = 4, T_MVHD = 6, T_TRAK = 7, T_TKHD = 8, T_MDIA = 9,
    T_MDHD = 10, T_HDLR = 11, T_MINF = 12, T_VMHD = 13, T_SMHD = 14, T_DINF = 15, T_STBL = 16,
    T_STSD = 17, T_STTS = 18, T_STSZ = 19, T_STSC = 20, T_STSS = 21, T_STCO = 22, T_DREF = 23,
    T_URL = 24, T_AVC1 = 26, T_AVCC = 27, T_MP4V = 28, T_MP4A = 29, T_ESDS = 30, T_KLAV = 31,
    T_JPEG = 32, T_WAVE = 33, T_FRMA = 34, T_CO64 = 35, T_HVC1 = 36, T_HVCC = 37, T_CTTS = 38, T_EDTS = 39,
    T_ELST = 40, T_MP2V = 41, T_ALAW = 42, T_ULAW = 43
};

const uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

int WMatrix(CFWBuffer* b) {
    int n = 0;
    for (uint32_t v : kMatrix) n += W32(b, v);
    return n;
}

bool isKeySub(int s) { return s == 0 || s == 8 || s == 18 || s == 20; }

int64_t childSize(CBox* c) {
    if (!c) return 0;
    c->UpdateSize();
    return c->GetSize();
}
int64_t childWrite(CBox* c, CFWBuffer* out) { return c ? c->Write(out) : 0; }
}  // namespace

const char* BoxTypeName(int i) {
    return i >= 0 && i < static_cast<int>(sizeof kTypes / sizeof kTypes[0]) ? kTypes[i] : "    ";
}

int W8(CFWBuffer* b, uint32_t v) {
    uint8_t t[1];
    put_u8(t, v);
    return b->Write(t, 1) == 0 ? 1 : 0;
}
int W16(CFWBuffer* b, uint32_t v) {
    uint8_t t[2];
    put_be16(t, v);
    return b->Write(t, 2) == 0 ? 2 : 0;
}
int W24(CFWBuffer* b, uint32_t v) {
    uint8_t t[3];
    put_be24(t, v);
    return b->Write(t, 3) == 0 ? 3 : 0;
}
int W32(CFWBuffer* b, uint32_t v) {
    uint8_t t[4];
    put_be32(t, v);
    return b->Write(t, 4) == 0 ? 4 : 0;
}
int W64(CFWBuffer* b, uint64_t v) {
    uint8_t t[8];
    put_be64(t, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
    return b->Write(t, 8) == 0 ? 8 : 0;
}
int WBytes(CFWBuffer* b, const void* p, uint32_t n) {
    if (n == 0) return 0;
    return b->Write(p, n) == 0 ? static_cast<int>(n) : 0;
}
int WZeros(CFWBuffer* b, uint32_t n) {
    static const uint8_t kZero[256] = {};
    int done = 0;
    while (n) {
        uint32_t c = n < sizeof kZero ? n : sizeof kZero;
        if (b->Write(kZero, c) != 0) return done;
        done += static_cast<int>(c);
        n -= c;
    }
    return done;
}
int WType(CFWBuffer* b, const char* fourcc) { return WBytes(b, fourcc, 4); }

// ------------------------------------------------------------------ CBox

CBox::CBox(int typeIndex, int v, const char* writeError)
    : type_index(typeIndex), variant(v), m_writeError(writeError) {}

void CBox::Init(int, const void*) { UpdateSize(); }
void CBox::AddSample(int, const void*) {}

int64_t CBox::UpdateSize() {
    box_size = payload_size + 8;
    return box_size;
}

int CBox::WriteBoxHeader(CFWBuffer* out) {
    return W32(out, static_cast<uint32_t>(box_size)) + WType(out, BoxTypeName(type_index));
}

int64_t CBox::WriteData(CFWBuffer*) { return 0; }

int64_t CBox::Write(CFWBuffer* out) {
    if (!out) return 0;
    int64_t h = WriteBoxHeader(out);
    int64_t d = WriteData(out);
    if (d != payload_size && m_writeError) {
        fwLogV(2, FW_SOURCE_NAME, __FUNCTION__, __LINE__, "[%s:%d] tid:%d, %s", FW_SOURCE_NAME, __LINE__,
               fwThreadId(), m_writeError);
    }
    return h + d;
}

// ------------------------------------------------------------------ file level

CBox_ftyp::CBox_ftyp(int v) : CBox(T_FTYP, v, "CBox_ftyp::WriteData error!\n") {
    payload_size = IsMovVariant(v) ? 12 : 24;
    UpdateSize();
}

int64_t CBox_ftyp::WriteData(CFWBuffer* out) {
    if (IsMovVariant(variant)) return WType(out, "qt  ") + W32(out, 0x200) + WType(out, "qt  ");
    return WType(out, "isom") + W32(out, 0x200) + WType(out, "isom") + WType(out, "iso2") +
           WType(out, "avc1") + WType(out, "mp41");
}

CBox_free::CBox_free(int v) : CBox(T_FREE, v, nullptr) { UpdateSize(); }

void CBox_free::Init(int reserve, const void*) {
    payload_size = reserve > 0 ? reserve : 0;
    UpdateSize();
}

int64_t CBox_free::WriteData(CFWBuffer* out) { return WZeros(out, static_cast<uint32_t>(payload_size)); }

CBox_mdat::CBox_mdat(int v) : CBox(T_MDAT, v, nullptr) { UpdateSize(); }

void CBox_mdat::AddSample(int a, const void*) {
    if (a > 0) AddBytes(static_cast<uint64_t>(a));
}

void CBox_mdat::AddBytes(uint64_t n) {
    if (variant == kMp4NoSeek) m_media = n;
    else m_media += n;
    UpdateSize();
}

int64_t CBox_mdat::UpdateSize() {
    payload_size = static_cast<int64_t>(m_media);
    box_size = payload_size + HeaderSize();
    return box_size;
}

int CBox_mdat::WriteHeaderForm(CFWBuffer* out, bool large) {
    if (IsWideVariant(variant) || large)
        return W32(out, 1) + WType(out, "mdat") + W64(out, 16 + m_media);
    return W32(out, static_cast<uint32_t>(8 + m_media)) + WType(out, "mdat");
}

// ------------------------------------------------------------------ movie and track headers

CBox_mvhd::CBox_mvhd(int v) : CBox(T_MVHD, v, "CBox_mvhd:WriteData error!\n"), m_time(mp4_time_now()) {
    payload_size = 100;
    UpdateSize();
}

void CBox_mvhd::Init(int started, const void*) {
    next_track_id = static_cast<uint32_t>(started) + 1;
    UpdateSize();
}

int64_t CBox_mvhd::WriteData(CFWBuffer* out) {
    int64_t n = W32(out, 0) + W32(out, m_time) + W32(out, m_time) + W32(out, 1000) + W32(out, duration);
    n += W32(out, 0x00010000) + W16(out, 0x0100) + WZeros(out, 10) + WMatrix(out) + WZeros(out, 24);
    n += W32(out, next_track_id);
    return n;
}

CBox_tkhd::CBox_tkhd(int v) : CBox(T_TKHD, v, "CBox_tkhd:WriteData error!\n") {
    payload_size = 84;
    UpdateSize();
}

void CBox_tkhd::Init(int kind, const void* info) {
    if (!info) return;
    m_time = mp4_time_now();
    m_flags = kind == kTrackExt ? 0 : 15;
    track_id = kind == kTrackVideo ? 1 : kind == kTrackAudio ? 2 : 3;
    m_volume = kind == kTrackAudio ? 0x0100 : 0;
    if (kind == kTrackVideo) {
        const auto* t = static_cast<const Mp4TrackInfo*>(info);
        int64_t w;
        if (t->sar_width && t->sar_height) {
            uint32_t prod = static_cast<uint32_t>(t->width) * static_cast<uint32_t>(t->sar_width);
            w = (static_cast<int64_t>(prod) * 65536 + t->sar_height / 2) / t->sar_height;
        } else {
            w = static_cast<int64_t>(t->width) * 65536;
        }
        m_width = (w < 0 || w > 0xFFFFFFFFll) ? 0 : static_cast<uint32_t>(w);
        m_height = (t->height >= 0 && t->height <= 0xFFFF) ? static_cast<uint32_t>(t->height) << 16 : 0;
    }
    UpdateSize();
}

int64_t CBox_tkhd::WriteData(CFWBuffer* out) {
    int64_t n = W8(out, 0) + W24(out, m_flags) + W32(out, m_time) + W32(out, m_time) + W32(out, track_id);
    n += W32(out, 0) + W32(out, duration) + WZeros(out, 12) + W16(out, m_volume) + W16(out, 0);
    n += WMatrix(out) + W32(out, m_width) + W32(out, m_height);
    return n;
}

CBox_mdhd::CBox_mdhd(int v) : CBox(T_MDHD, v, "CBox_mdhd:WriteData error!\n"), m_time(mp4_time_now()) {
    payload_size = 24;
    UpdateSize();
}

void CBox_mdhd::Init(int, const void* info) {
    if (info) timescale = *static_cast<const uint32_t*>(info);
    UpdateSize();
}

int64_t CBox_mdhd::WriteData(CFWBuffer* out) {
    return W32(out, 0) + W32(out, m_time) + W32(out, m_time) + W32(out, timescale) + W32(out, duration) +
           W16(out, 0x55C4) + W16(out, 0);
}

CBox_hdlr::CBox_hdlr(int v) : CBox(T_HDLR, v, "CBox_hdlr:WriteData error!\n") {
    payload_size = 25;
    UpdateSize();
}

void CBox_hdlr::Init(int kind, const void* info) {
    if (!info) return;
    const char* h = kind == kTrackVideo ? "vide" : kind == kTrackAudio ? "soun" : "KLAV";
    std::memcpy(m_handler, h, 4);
    m_name = kind == kTrackVideo ? "VideoHandler" : kind == kTrackAudio ? "SoundHandler" : "KLAVExtHandler";
    payload_size = 25 + static_cast<int64_t>(std::strlen(m_name));
    UpdateSize();
}

int64_t CBox_hdlr::WriteData(CFWBuffer* out) {
    int64_t n = W32(out, 0) + W32(out, 0);
    n += m_handler[0] ? WBytes(out, m_handler, 4) : WZeros(out, 4);
    n += WZeros(out, 12) + WBytes(out, m_name, static_cast<uint32_t>(std::strlen(m_name) + 1));
    return n;
}

CBox_vmhd::CBox_vmhd(int v) : CBox(T_VMHD, v, "CBox_vmhd:WriteData error!\n") {
    payload_size = 12;
    UpdateSize();
}
int64_t CBox_vmhd::WriteData(CFWBuffer* out) { return W8(out, 0) + W24(out, 1) + WZeros(out, 8); }

CBox_smhd::CBox_smhd(int v) : CBox(T_SMHD, v, "CBox_smhd:WriteData error!\n") {
    payload_size = 8;
    UpdateSize();
}
int64_t CBox_smhd::WriteData(CFWBuffer* out) { return W32(out, 0) + W32(out, 0); }

CBox_url::CBox_url(int v) : CBox(T_URL, v, "CBox_url:WriteData error!\n") {
    payload_size = 4;
    UpdateSize();
}
int64_t CBox_url::WriteData(CFWBuffer* out) { return W8(out, 0) + W24(out, 1); }

CBox_dref::CBox_dref(int v) : CBox(T_DREF, v, "CBox_dref::WriteData error!\n"), m_url(new CBox_url(v)) {
    UpdateSize();
}
void CBox_dref::Init(int kind, const void* info) {
    m_url->Init(kind, info);
    UpdateSize();
}
int64_t CBox_dref::UpdateSize() {
    payload_size = 8 + childSize(m_url.get());
    return CBox::UpdateSize();
}
int64_t CBox_dref::WriteData(CFWBuffer* out) {
    return W32(out, 0) + W32(out, 1) + childWrite(m_url.get(), out);
}

CBox_dinf::CBox_dinf(int v) : CBox(T_DINF, v, "CBox_dinf::WriteData error!\n"), m_dref(new CBox_dref(v)) {
    UpdateSize();
}
void CBox_dinf::Init(int kind, const void* info) {
    if (info) m_dref->Init(kind, info);
    UpdateSize();
}
int64_t CBox_dinf::UpdateSize() {
    payload_size = childSize(m_dref.get());
    return CBox::UpdateSize();
}
int64_t CBox_dinf::WriteData(CFWBuffer* out) { return childWrite(m_dref.get(), out); }

// ------------------------------------------------------------------ sample tables

CBox_stts::CBox_stts(int v) : CBox(T_STTS, v, "CBox_stts:WriteData error!\n") {
    payload_size = 16;
    UpdateSize();
}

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

void CBox_stts::AddSample(int kind, const void* sample) {
    const auto* s = static_cast<const Mp4SampleInfo*>(sample);
    if (kind == kTrackAudio && s && m_unitBytes > 0) {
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
        m_remainder += static_cast<float>(1000.0 / r - d);
        if (m_remainder >= 1.0f) {
            uint32_t whole = static_cast<uint32_t>(m_remainder);
            d += whole;
            m_remainder -= static_cast<float>(whole);
        }
        if (d != m_delta) {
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
int64_t writeU32Table(CFWBuffer* out, const std::vector<uint32_t>& v) {
    std::vector<uint8_t> bytes(v.size() * 4);
    for (size_t i = 0; i < v.size(); ++i) put_be32(bytes.data() + 4 * i, v[i]);
    return WBytes(out, bytes.data(), static_cast<uint32_t>(bytes.size()));
}
}  // namespace

CBox_ctts::CBox_ctts(int v) : CBox(T_CTTS, v, "CBox_ctts:WriteData error!\n") { UpdateSize(); }

void CBox_ctts::AddPts(uint32_t pts, uint32_t delta) {
    if (m_delta == 0) m_delta = delta;
    // B pictures reach back at most 16 frames: a frame further back is a jump in the
    // source's clock, not a reordered one.
    uint32_t reach = m_delta ? kMaxGroup * m_delta : 1000;
    if (!m_group.empty() && (pts >= m_groupMax || m_groupMax - pts > reach || m_group.size() >= kMaxGroup))
        CloseGroup();
    if (m_group.empty() || pts > m_groupMax) m_groupMax = pts;
    m_group.push_back(pts);
}

std::vector<int32_t> CBox_ctts::OpenShifts() const {
    std::vector<uint32_t> order(m_group.size());
    std::iota(order.begin(), order.end(), 0u);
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
    int64_t n = W32(out, 28) + WType(out, BoxTypeName(T_ELST)) + W32(out, 0) + W32(out, 1);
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
    return W32(out, 0) + W32(out, 0) + W32(out, static_cast<uint32_t>(m_entries.size())) +
           writeU32Table(out, m_entries);
}

CBox_stsc::CBox_stsc(int v) : CBox(T_STSC, v, "CBox_stsc:WriteData error!\n") {
    payload_size = 20;
    UpdateSize();
}
int64_t CBox_stsc::WriteData(CFWBuffer* out) {
    return W32(out, 0) + W32(out, 1) + W32(out, 1) + W32(out, 1) + W32(out, 1);
}

CBox_stco::CBox_stco(int v, bool wide)
    : CBox(wide ? T_CO64 : T_STCO, v, wide ? "CBox_co64:WriteData error!\n" : "CBox_stco:WriteData error!\n"),
      m_wide(wide) {
    UpdateSize();
}

void CBox_stco::AddSample(int offset32, const void*) { AddOffset64(static_cast<uint32_t>(offset32), 0); }

int CBox_stco::AddOffset64(uint32_t low, uint32_t high) {
    uint64_t off = (static_cast<uint64_t>(high) << 32) | low;
    m_offsets.push_back(off);
    if (off > m_max) m_max = off;
    UpdateSize();
    return 0;
}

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

// ------------------------------------------------------------------ configuration boxes

CBox_avcC::CBox_avcC(int v) : CBox(T_AVCC, v, "CBox_avcC::WriteData error!\n") {
    payload_size = 11;
    UpdateSize();
}

void CBox_avcC::Init(int, const void* info) {
    if (!info) return;
    const auto* t = static_cast<const Mp4TrackInfo*>(info);
    int s = FindAvcSps(t->data, t->length, m_sps, sizeof m_sps);
    m_spsLen = s > 0 ? s : 0;
    if (m_spsLen >= 4) {
        m_profile = m_sps[1];
        m_compat = m_sps[2];
        m_level = m_sps[3];
    }
    int p = FindAvcPps(t->data, t->length, m_pps, sizeof m_pps);
    m_ppsLen = p > 0 ? p : 0;
    payload_size = 11 + m_spsLen + m_ppsLen;
    UpdateSize();
}

int64_t CBox_avcC::WriteData(CFWBuffer* out) {
    int64_t n = W8(out, 1) + W8(out, m_profile) + W8(out, m_compat) + W8(out, m_level) + W8(out, 0xFF);
    n += W8(out, 0xE0 | (m_spsLen ? 1 : 0)) + W16(out, static_cast<uint32_t>(m_spsLen));
    n += WBytes(out, m_sps, static_cast<uint32_t>(m_spsLen));
    n += W8(out, m_ppsLen ? 1 : 0) + W16(out, static_cast<uint32_t>(m_ppsLen));
    n += WBytes(out, m_pps, static_cast<uint32_t>(m_ppsLen));
    return n;
}

CBox_hvcC::CBox_hvcC(int v) : CBox(T_HVCC, v, "CBox_hvcC::WriteData error!\n") {
    payload_size = 23;
    UpdateSize();
}

void CBox_hvcC::Init(int, const void* info) {
    if (!info) return;
    const auto* t = static_cast<const Mp4TrackInfo*>(info);
    int (*find[3])(const uint8_t*, int, uint8_t*, int) = {FindHevcVps, FindHevcSps, FindHevcPps};
    payload_size = 23;
    for (int i = 0; i < 3; ++i) {
        int r = find[i](t->data, t->length, m_nal[i], sizeof m_nal[i]);
        m_len[i] = r > 2 ? r - 2 : 0;
        if (m_len[i]) payload_size += 5 + m_len[i];
    }
    if (m_len[1]) {
        CH265ESParser parser;
        if (parser.parseSPSForHvcC(m_nal[1] + 2, m_len[1], &m_profile) != 0)
            FW_LOG(2, "Parse SPS for hvcC failed!\n");
    }
    UpdateSize();
}

int64_t CBox_hvcC::WriteData(CFWBuffer* out) {
    int arrays = (m_len[0] ? 1 : 0) + (m_len[1] ? 1 : 0) + (m_len[2] ? 1 : 0);
    int64_t n = W8(out, 1) + W8(out, m_profile.profile_byte) + W32(out, m_profile.compatibility);
    for (uint16_t c : m_profile.constraint) n += W16(out, c);
    n += W8(out, m_profile.level) + W16(out, 0xF000) + W8(out, 0xFC) + W8(out, m_profile.chroma_byte);
    n += W8(out, m_profile.luma_depth_byte) + W8(out, m_profile.chroma_depth_byte) + W16(out, 0);
    n += W8(out, 0x0F) + W8(out, static_cast<uint32_t>(arrays));
    static const uint8_t kTypesNal[3] = {32, 33, 34};
    for (int i = 0; i < 3; ++i) {
        if (!m_len[i]) continue;
        n += W8(out, kTypesNal[i]) + W16(out, 1) + W16(out, static_cast<uint32_t>(m_len[i]));
        n += WBytes(out, m_nal[i] + 2, static_cast<uint32_t>(m_len[i]));
    }
    return n;
}

CBox_esds::CBox_esds(int v) : CBox(T_ESDS, v, "CBox_esds::WriteData error!\n") { Resize(); }

void CBox_esds::Resize() {
    payload_size = 23 + 13 + (m_config.empty() ? 0 : 5 + static_cast<int64_t>(m_config.size()));
    UpdateSize();
}

void CBox_esds::Init(int kind, const void* info) {
    if (!info) return;
    if (kind == kTrackVideo) {
        m_objectType = 0x20;
        m_streamType = 0x11;
        m_esId = 1;
        m_codec = static_cast<const Mp4TrackInfo*>(info)->encode_type;
    } else if (kind == kTrackAudio) {
        const auto* a = static_cast<const Mp4AudioInfo*>(info);
        m_codec = a->encode_type;
        if (m_codec == FW_ENCODE_AAC) {
            static const int kRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                           16000, 12000, 11025, 8000,  7350,  0,     0,     0};
            int index = -1;
            if (a->sample_rate == 0) index = 13;
            for (int i = 0; i < 13 && index < 0; ++i)
                if (kRates[i] == a->sample_rate) index = i;
            m_objectType = 0x40;
            m_config.clear();
            if (index >= 0) {
                m_config.push_back(static_cast<uint8_t>(0x10 | (index >> 1)));
                m_config.push_back(static_cast<uint8_t>(((index & 1) << 7) | ((a->channels << 3) & 0x78)));
            }
        } else if (is_mpeg_audio(static_cast<uint32_t>(m_codec))) {
            // MPEG-1 audio, or MPEG-2 audio at the lower rates.
            m_objectType = a->sample_rate >= 32000 ? 0x6B : 0x69;
            m_config.clear();
        } else {
            return;
        }
        m_streamType = 0x15;
        m_esId = 2;
    }
    Resize();
}

void CBox_esds::AddSample(int, const void* b) {
    const auto* s = static_cast<const Mp4SampleInfo*>(b);
    if (!s || m_codec != 1 || m_objectType != 0x20 || s->sub_type != 0 || !s->data || s->length < 4) return;
    const uint8_t* p = s->data;
    int len = s->length;
    int start = -1;
    for (int i = 0; i + 3 < len; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            uint8_t c = p[i + 3];
            if (c == 0x00 || c == 0x01 || c == 0x20 || c == 0xB0 || c == 0xB2 || c == 0xB3 || c == 0xB5) {
                start = i;
                break;
            }
        }
    }
    if (start < 0) return;
    int end = -1;
    for (int i = start + 4; i + 3 < len; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) {
            end = i;
            break;
        }
    }
    constexpr int kMaxConfig = 65536;
    if (end < 0 || end - start > kMaxConfig) m_config.clear();
    else m_config.assign(p + start, p + end);
    Resize();
}

namespace {
// Descriptor tag and length, the length in the four-byte expandable form.
int WDescriptor(CFWBuffer* out, uint8_t tag, uint32_t len) {
    return W8(out, tag) + W8(out, 0x80 | ((len >> 21) & 0x7F)) + W8(out, 0x80 | ((len >> 14) & 0x7F)) +
           W8(out, 0x80 | ((len >> 7) & 0x7F)) + W8(out, len & 0x7F);
}
}  // namespace

int64_t CBox_esds::WriteData(CFWBuffer* out) {
    uint32_t l2 = m_config.empty() ? 13 : 18 + static_cast<uint32_t>(m_config.size());
    uint32_t l1 = l2 + 14;
    int64_t n = W32(out, 0) + WDescriptor(out, 0x03, l1) + W16(out, m_esId) + W8(out, 0x10);
    n += WDescriptor(out, 0x04, l2) + W8(out, m_objectType) + W8(out, m_streamType) + WZeros(out, 11);
    if (!m_config.empty()) {
        n += WDescriptor(out, 0x05, static_cast<uint32_t>(m_config.size()));
        n += WBytes(out, m_config.data(), static_cast<uint32_t>(m_config.size()));
    }
    n += WDescriptor(out, 0x06, 1) + W8(out, 0x02);
    return n;
}

// ------------------------------------------------------------------ sample entries

CVisualEntry::CVisualEntry(int typeIndex, int v, const char* writeError, CBox* child)
    : CBox(typeIndex, v, writeError), m_child(child) {
    UpdateSize();
}

void CVisualEntry::Init(int kind, const void* info) {
    if (info && kind == kTrackVideo) {
        const auto* t = static_cast<const Mp4TrackInfo*>(info);
        m_width = static_cast<uint16_t>(t->width);
        m_height = static_cast<uint16_t>(t->height);
    }
    if (m_child) m_child->Init(kind, info);
    UpdateSize();
}

void CVisualEntry::AddSample(int a, const void* b) {
    if (m_child) {
        m_child->AddSample(a, b);
        UpdateSize();
    }
}

int64_t CVisualEntry::UpdateSize() {
    payload_size = 78 + childSize(m_child.get());
    return CBox::UpdateSize();
}

int64_t CVisualEntry::WriteData(CFWBuffer* out) {
    int64_t n = WZeros(out, 6) + W16(out, 1) + W16(out, 0) + W16(out, 0) + WZeros(out, 12);
    n += W16(out, m_width) + W16(out, m_height) + W32(out, 0x00480000) + W32(out, 0x00480000);
    n += W32(out, 0) + W16(out, 1) + WZeros(out, 32) + W16(out, 0x0018) + W16(out, 0xFFFF);
    return n + childWrite(m_child.get(), out);
}

CBox_avc1::CBox_avc1(int v) : CVisualEntry(T_AVC1, v, "CBox_avc1::WriteData error!\n", new CBox_avcC(v)) {}
CBox_hev1::CBox_hev1(int v) : CVisualEntry(T_HVC1, v, "CBox_hev1::WriteData error!\n", new CBox_hvcC(v)) {}
CBox_mp4v::CBox_mp4v(int v) : CVisualEntry(T_MP4V, v, "CBox_mp4v:WriteData error!\n", new CBox_esds(v)) {}
CBox_jpeg::CBox_jpeg(int v) : CVisualEntry(T_JPEG, v, "CBox_jpeg:WriteData error!\n", nullptr) {}
CBox_mpeg2::CBox_mpeg2(int v) : CVisualEntry(T_MP2V, v, "CBox_mp4v:WriteData error!\n", nullptr) {}

// ------------------------------------------------------------------ G.711 entries

CBox_alaw::CBox_alaw(int v, bool muLaw)
    : CBox(muLaw ? T_ULAW : T_ALAW, v, muLaw ? "CBox_ulaw:WriteData error!\n" : "CBox_alaw:WriteData error!\n") {
    UpdateSize();
}

void CBox_alaw::Init(int kind, const void* info) {
    if (info && kind == kTrackAudio) {
        const auto* a = static_cast<const Mp4AudioInfo*>(info);
        if (a->channels > 0) m_channels = static_cast<uint16_t>(a->channels);
        if (a->bits_per_sample > 0) m_bits = static_cast<uint16_t>(a->bits_per_sample);
        m_rate = static_cast<uint32_t>(a->sample_rate);
    }
    UpdateSize();
}

int64_t CBox_alaw::UpdateSize() {
    payload_size = 28;
    return CBox::UpdateSize();
}

int64_t CBox_alaw::WriteData(CFWBuffer* out) {
    if (!out) return 0;
    // Version 0 in every variant: no extension fields, no child boxes.
    int64_t n = WZeros(out, 6) + W16(out, 1) + W16(out, 0) + W16(out, 0) + W32(out, 0);
    n += W16(out, m_channels) + W16(out, m_bits) + W16(out, 0) + W16(out, 0);
    return n + W32(out, (m_rate & 0xFFFF) << 16);
}

CBox_klav::CBox_klav(int v) : CBox(T_KLAV, v, "CBox_klav::WriteData error!\n") {
    payload_size = 77;
    UpdateSize();
}

int64_t CBox_klav::WriteData(CFWBuffer* out) {
    int64_t n = WZeros(out, 6) + W16(out, 1) + W16(out, 0) + W16(out, 0) + WZeros(out, 12);
    n += W16(out, 0) + W16(out, 0) + W32(out, 0x00480000) + W32(out, 0x00480000);
    n += W32(out, 0) + W16(out, 1) + WZeros(out, 32) + W16(out, 0x0018) + W8(out, 0xFF);
    return n;
}

CBox_frma::CBox_frma(int v) : CBox(T_FRMA, v, "CBox_frma::WriteData error!\n") {
    payload_size = 4;
    UpdateSize();
}
int64_t CBox_frma::WriteData(CFWBuffer* out) { return WType(out, "mp4a"); }

CBox_wave::CBox_wave(int v) : CBox(T_WAVE, v, "CBox_wave::WriteData error!\n") { UpdateSize(); }
CBox_wave::~CBox_wave() = default;

void CBox_wave::Init(int kind, const void* info) {
    m_frma.reset(new CBox_frma(variant));
    m_inner.reset(new CBox_mp4a(kWaveInner));
    m_esds.reset(new CBox_esds(variant));
    m_esds->Init(kind, info);
    UpdateSize();
}

void CBox_wave::AddSample(int a, const void* b) {
    if (m_esds) m_esds->AddSample(a, b);
    UpdateSize();
}

int64_t CBox_wave::UpdateSize() {
    payload_size = childSize(m_frma.get()) + childSize(m_inner.get()) + childSize(m_esds.get());
    return CBox::UpdateSize();
}

int64_t CBox_wave::WriteData(CFWBuffer* out) {
    return childWrite(m_frma.get(), out) + childWrite(m_inner.get(), out) + childWrite(m_esds.get(), out);
}

CBox_mp4a::CBox_mp4a(int v) : CBox(T_MP4A, v, "CBox_mp4a:WriteData error!\n") { UpdateSize(); }

void CBox_mp4a::Init(int kind, const void* info) {
    if (!info || variant == kWaveInner) return;
    const auto* a = static_cast<const Mp4AudioInfo*>(info);
    m_channels = static_cast<uint16_t>(a->channels);
    m_bits = static_cast<uint16_t>(a->bits_per_sample);
    m_rate = static_cast<uint32_t>(a->sample_rate);
    if (IsMovVariant(variant)) m_child.reset(new CBox_wave(variant));
    else m_child.reset(new CBox_esds(variant));
    m_child->Init(kind, info);
    UpdateSize();
}

void CBox_mp4a::AddSample(int a, const void* b) {
    if (m_child) {
        m_child->AddSample(a, b);
        UpdateSize();
    }
}

int64_t CBox_mp4a::UpdateSize() {
    if (variant == kWaveInner) payload_size = 4;
    else payload_size = (IsMovVariant(variant) ? 44 : 28) + childSize(m_child.get());
    return CBox::UpdateSize();
}

int64_t CBox_mp4a::WriteData(CFWBuffer* out) {
    if (variant == kWaveInner) return WZeros(out, 4);
    bool mov = IsMovVariant(variant);
    int64_t n = WZeros(out, 6) + W16(out, 1) + W16(out, mov ? 1 : 0) + W16(out, 0) + W32(out, 0);
    n += W16(out, m_channels) + W16(out, m_bits) + W16(out, mov ? 0xFFFE : 0) + W16(out, 0);
    n += W32(out, (m_rate & 0xFFFF) << 16);
    if (mov) n += W32(out, 1024) + W32(out, 0) + W32(out, 0) + W32(out, 2);
    return n + childWrite(m_child.get(), out);
}

CBox_stsd::CBox_stsd(int v) : CBox(T_STSD, v, "CBox_stsd:WriteData error!\n") { UpdateSize(); }

void CBox_stsd::Init(int kind, const void* info) {
    if (initialized || !info) return;
    if (kind == kTrackVideo) {
        switch (static_cast<const Mp4TrackInfo*>(info)->encode_type) {
        case FW_ENCODE_MPEG4: m_entry.reset(new CBox_mp4v(variant)); break;
        case FW_ENCODE_H264_2:
        case FW_ENCODE_H264: m_entry.reset(new CBox_avc1(variant)); break;
        case FW_ENCODE_H265: m_entry.reset(new CBox_hev1(variant)); break;
        case FW_ENCODE_MJPEG: m_entry.reset(new CBox_jpeg(variant)); break;
        case FW_ENCODE_MPEG2: m_entry.reset(new CBox_mpeg2(variant)); break;
        default: break;
        }
    } else if (kind == kTrackAudio) {
        const auto codec = static_cast<uint32_t>(static_cast<const Mp4AudioInfo*>(info)->encode_type);
        if (IsG711(codec)) m_entry.reset(new CBox_alaw(variant, codec != FW_ENCODE_G711_ALAW));
        else m_entry.reset(new CBox_mp4a(variant));
    } else if (kind == kTrackExt) {
        m_entry.reset(new CBox_klav(variant));
    }
    if (m_entry) m_entry->Init(kind, info);
    initialized = 1;
    UpdateSize();
}

void CBox_stsd::AddSample(int a, const void* b) {
    if (m_entry) m_entry->AddSample(a, b);
}

int64_t CBox_stsd::UpdateSize() {
    payload_size = 8 + childSize(m_entry.get());
    return CBox::UpdateSize();
}

int64_t CBox_stsd::WriteData(CFWBuffer* out) {
    return W32(out, 0) + W32(out, m_entry ? 1 : 0) + childWrite(m_entry.get(), out);
}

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

void CBox_stbl::Init(int kind, const void* info) {
    if (!info) return;
    m_kind = kind;
    m_stsd->Init(kind, info);
    m_stts->Init(kind, info);
    UpdateSize();
}

void CBox_stbl::AddSample(int kind, const void* sample) {
    const auto* s = static_cast<const Mp4SampleInfo*>(sample);
    if (!s) return;
    m_stsd->AddSample(kind, s);
    m_stts->AddSample(kind, s);
    if (kind == kTrackVideo) m_ctts->AddPts(s->pts, m_stts->CurrentDelta());
    if (kind == kTrackVideo && isKeySub(s->sub_type)) m_stss->AddSample(static_cast<int>(m_sampleNumber), nullptr);
    m_stsz->AddSample(s->length, nullptr);
    m_stco->AddOffset64(static_cast<uint32_t>(s->offset), static_cast<uint32_t>(s->offset >> 32));
    ++m_sampleNumber;
}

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

void CBox_mdia::Init(int kind, const void* info) {
    if (!info) return;
    uint32_t scale = 0;
    if (kind == kTrackVideo) scale = 1000;
    else if (kind == kTrackAudio) scale = static_cast<uint32_t>(static_cast<const Mp4AudioInfo*>(info)->sample_rate);
    m_mdhd->Init(kind, &scale);
    m_hdlr->Init(kind, info);
    m_minf->Init(kind, info);
    UpdateSize();
}

void CBox_mdia::AddSample(int kind, const void* sample) { m_minf->AddSample(kind, sample); }

int64_t CBox_mdia::UpdateSize() {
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
    auto* s = const_cast<Mp4SampleInfo*>(static_cast<const Mp4SampleInfo*>(sample));
    if (m_kind == kTrackAudio && m_codec == FW_ENCODE_AAC && s->length > 7) {
        s->data += 7;
        s->length -= 7;
    }
    m_mdia->AddSample(kind, s);
}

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

void CBox_moov::AddSample(int kind, const void* sample) {
    CBox_trak* t = kind == kTrackVideo ? m_video.get() : kind == kTrackAudio ? m_currentAudio
                                                                             : m_ext.get();
    if (t) t->AddSample(kind, sample);
    UpdateSize();
}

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

void CBox_moov::SelectAudioTrack(int i) {
    if (i >= 0 && i < AudioTrackCount()) m_currentAudio = m_audio[i].get();
}

bool CBox_moov::IsCurrentAudioTrackStarted() const { return m_currentAudio && m_currentAudio->Started(); }

std::vector<CBox_trak*> CBox_moov::WrittenTracks() {
    std::vector<CBox_trak*> out;
    if (m_video->Started()) out.push_back(m_video.get());
    for (auto& a : m_audio)
        if (a->Started() && a->SampleCount() > 0) out.push_back(a.get());
    if (m_ext->Started()) out.push_back(m_ext.get());
    return out;
}

int CBox_moov::WrittenTrackCount() { return static_cast<int>(WrittenTracks().size()); }

int64_t CBox_moov::UpdateSize() {
    std::vector<CBox_trak*> tracks = WrittenTracks();
    uint32_t id = 1;
    uint32_t longest = 0;
    int64_t sum = 0;
    for (CBox_trak* t : tracks) {
        t->SetTrackId(id++);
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
    if (n != payload_size)
        FW_LOG(2, "CBox_moov:WriteData error! %d != %d \n", static_cast<int>(n), static_cast<int>(payload_size));
    return n;
}

}  // namespace FrameWrap
}  // namespace Tarvo
