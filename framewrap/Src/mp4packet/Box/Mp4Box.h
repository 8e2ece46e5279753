// The MP4 index kept in memory as a tree of boxes and written out at the end. One class
// per box type, named after the type; all payload integers are big-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tool/CodecConfig.h"
#include "tool/FWBuffer.h"

namespace Tarvo {
namespace FrameWrap {

// File variant: 0 MP4, 1 MOV, 2 MP4 with 64-bit offsets, 3 MOV with 64-bit offsets,
// 4 MP4 written without seeking back, 6 the inner `mp4a` of a `wave` box.
enum Mp4Variant { kMp4 = 0, kMov = 1, kMp4Wide = 2, kMovWide = 3, kMp4NoSeek = 4, kWaveInner = 6 };

inline bool IsMovVariant(int v) { return v == kMov || v == kMovWide; }
inline bool IsWideVariant(int v) { return v == kMp4Wide || v == kMovWide; }

enum TrackKind { kTrackVideo = 1, kTrackAudio = 2, kTrackExt = 3 };

// Track information, built once per track from its first frame. Audio tracks use the
// first four words as encode type, channels, bits per sample and sample rate.
struct Mp4TrackInfo {
    const uint8_t* data;
    int length;
    int width;
    int height;
    int frame_rate;
    int encode_type;
    int sar_height;
    int sar_width;
};

struct Mp4AudioInfo {
    int encode_type;
    int channels;
    int bits_per_sample;
    int sample_rate;
    int samples_per_frame;  // 0: the codec's usual count
};

struct Mp4SampleInfo {
    const uint8_t* data;
    int length;
    int sub_type;
    uint32_t pts;  // presentation time in milliseconds (video)
    int frame_rate;
    int zero;
    uint64_t offset;
};

// Box type index -> four characters.
const char* BoxTypeName(int typeIndex);

class CBox {
public:
    CBox(int typeIndex, int variant, const char* writeError);
    virtual ~CBox() = default;
    CBox(const CBox&) = delete;
    CBox& operator=(const CBox&) = delete;

    virtual void Init(int track_kind, const void* info);
    virtual void AddSample(int a, const void* b);
    virtual int64_t UpdateSize();
    virtual int64_t Write(CFWBuffer* out);
    virtual int64_t GetSize() const { return box_size; }
    virtual int WriteBoxHeader(CFWBuffer* out);
    virtual int64_t WriteData(CFWBuffer* out);

    int64_t payload_size = 0;
    uint8_t initialized = 0;
    int64_t box_size = 8;
    int type_index;
    int variant;

protected:
    const char* m_writeError;
};

// Writers used by the boxes; each returns the bytes appended (0 when the buffer failed).
int W8(CFWBuffer* b, uint32_t v);
int W16(CFWBuffer* b, uint32_t v);
int W24(CFWBuffer* b, uint32_t v);
int W32(CFWBuffer* b, uint32_t v);
int W64(CFWBuffer* b, uint64_t v);
int WBytes(CFWBuffer* b, const void* p, uint32_t n);
int WZeros(CFWBuffer* b, uint32_t n);
int WType(CFWBuffer* b, const char* fourcc);

class CBox_ftyp : public CBox {
public:
    explicit CBox_ftyp(int variant);
    int64_t WriteData(CFWBuffer* out) override;
};

class CBox_free : public CBox {
public:
    explicit CBox_free(int variant);
    // track_kind is the reserve in bytes.
    void Init(int reserve, const void* info) override;
    int64_t WriteData(CFWBuffer* out) override;
};

class CBox_mdat : public CBox {
public:
    explicit CBox_mdat(int variant);
    // a: number of media bytes added.
    void AddSample(int a, const void* b) override;
    void AddBytes(uint64_t n);
    int64_t UpdateSize() override;
    // The header as it stands: 8 bytes, or 16 in the large-size form (64-bit variants,
    // or when `large` asks for it).
    int WriteHeaderForm(CFWBuffer* out, bool large);
    int WriteBoxHeader(CFWBuffer* out) override { return WriteHeaderForm(out, false); }
    int64_t WriteData(CFWBuffer*) override { return 0; }
    uint64_t MediaBytes() const { return m_media; }
    int HeaderSize() const { return IsWideVariant(variant) ? 16 : 8; }

private:
    uint64_t m_media = 0;
};

class CBox_mvhd : public CBox {
public:
    explicit CBox_mvhd(int variant);
    // track_kind: the number of started tracks.
    void Init(int started, const void* info) override;
    int64_t WriteData(CFWBuffer* out) override;
    uint32_t duration = 0;
    uint32_t next_track_id = 1;

private:
    uint32_t m_time;
};

class CBox_tkhd : public CBox {
public:
    explicit CBox_tkhd(int variant);
    void Init(int track_kind, const void* info) override;
    int64_t WriteData(CFWBuffer* out) override;
    uint32_t duration = 0;
    uint32_t track_id = 0;

private:
    uint32_t m_time = 0;
    uint32_t m_flags = 0;
    uint16_t m_volume = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

class CBox_mdhd : public CBox {
public:
    explicit CBox_mdhd(int variant);
    // info: the time scale (a uint32_t).
    void Init(int track_kind, const void* info) override;
    int64_t WriteData(CFWBuffer* out) override;
    uint32_t timescale = 0;
    uint32_t duration = 0;

private:
    uint32_t m_time;
};

class CBox_hdlr : public CBox {
public:
    explicit CBox_hdlr(int variant);
    void Init(int track_kind, const void* info) override;
    int64_t WriteData(CFWBuffer* out) override;

private:
    char m_handler[5] = {0, 0, 0, 0, 0};
    const char* m_name = "";
};

class CBox_vmhd : public CBox {
public:
    explicit CBox_vmhd(int variant);
    int64_t WriteData(CFWBuffer* out) override;
};

class CBox_smhd : public CBox {
public:
    explicit CBox_smhd(int variant);
    int64_t WriteData(CFWBuffer* out) override;
};

class CBox_url : public CBox {
public:
    explicit CBox_url(int variant);
    int64_t WriteData(CFWBuffer* out) override;
};

class CBox_dref : public CBox {
public:
    explicit CBox_dref(int variant);
    void Init(int track_kind, const void* info) override;
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;

private:
    std::unique_ptr<CBox_url> m_url;
};

class CBox_dinf : public CBox {
public:
    explicit CBox_dinf(int variant);
    void Init(int track_kind, const void* info) override;
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;

private:
    std::unique_ptr<CBox_dref> m_dref;
};

// ---- sample tables

class CBox_stts : public CBox {
public:
    explicit CBox_stts(int variant);
    void Init(int track_kind, const void* info) override;
    void AddSample(int track_kind, const void* sample) override;
    int64_t WriteData(CFWBuffer* out) override;
    uint64_t duration = 0;
    const std::vector<std::pair<uint32_t, uint32_t>>& Runs() const { return m_runs; }
    uint32_t OpenCount() const { return m_count; }
    uint32_t CurrentDelta() const { return m_delta; }

private:
    std::vector<std::pair<uint32_t, uint32_t>> m_runs;  // closed (count, delta)
    uint32_t m_count = 0;
    uint32_t m_delta = 0;
    float m_remainder = 0.0f;
    uint32_t m_unitBytes = 0;  // G.711 audio: bytes per sample (the channel count)
};

class CBox_stss : public CBox {
public:
    explicit CBox_stss(int variant);
    void AddSample(int sample_number, const void*) override;
    int64_t WriteData(CFWBuffer* out) override;

private:
    std::vector<uint32_t> m_entries;
};

// Composition offsets of the video track, from the frames' presentation times. Frames
// form groups in decoding order: a frame presented after every frame of the open group,
// or one that reaches back more than 16 frame durations (a jump of the source's clock),
// starts the next group, and a group holds at most 16 frames; a larger jump of the
// clock therefore moves no frame. Within a group each frame takes the slot of its presentation rank;
// offsets are whole frame durations, shifted so that none is negative.
class CBox_ctts : public CBox {
public:
    explicit CBox_ctts(int variant);
    // sample: the Mp4SampleInfo; `delta` the track's frame duration.
    void AddPts(uint32_t pts, uint32_t delta);
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;
    // Some frame is presented out of its decoding order: the box is written.
    bool Present() const;
    // Composition offset of the first presented frame, in milliseconds.
    uint32_t Delay() const;

    static constexpr uint32_t kMaxGroup = 16;

private:
    void CloseGroup();
    // (rank - index) of each frame of the open group.
    std::vector<int32_t> OpenShifts() const;
    // Runs of equal shifts: closed ones plus the open group's.
    std::vector<std::pair<uint32_t, int32_t>> AllRuns(int32_t* maxLag) const;

    std::vector<std::pair<uint32_t, int32_t>> m_runs;  // closed (count, rank - index)
    std::vector<uint32_t> m_group;                     // presentation times of the open group
    uint32_t m_groupMax = 0;
    int32_t m_closedLag = 0;  // largest (index - rank) of the closed groups
    bool m_closedReordered = false;
    uint32_t m_delta = 0;
};

// Edit list of one entry: the track starts at the media time of its first presented frame.
class CBox_edts : public CBox {
public:
    explicit CBox_edts(int variant);
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;
    uint32_t duration = 0;    // movie time scale
    uint32_t media_time = 0;  // media time scale
};

class CBox_stsz : public CBox {
public:
    explicit CBox_stsz(int variant);
    void AddSample(int size, const void*) override;
    int64_t WriteData(CFWBuffer* out) override;
    size_t Count() const { return m_entries.size(); }

private:
    std::vector<uint32_t> m_entries;
};

class CBox_stsc : public CBox {
public:
    explicit CBox_stsc(int variant);
    int64_t WriteData(CFWBuffer* out) override;
};

// Chunk offsets. Written as `stco` while every offset fits 32 bits, else as `co64`.
class CBox_stco : public CBox {
public:
    explicit CBox_stco(int variant, bool wide = false);
    void AddSample(int offset32, const void*) override;
    int AddOffset64(uint32_t low, uint32_t high);
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;
    bool IsWide() const { return m_wide || m_max > 0xFFFFFFFFull; }

private:
    std::vector<uint64_t> m_offsets;
    uint64_t m_max = 0;
    bool m_wide;
};

class CBox_co64 : public CBox_stco {
public:
    explicit CBox_co64(int variant) : CBox_stco(variant, true) {}
};

// ---- sample entries and their configuration boxes

class CBox_avcC : public CBox {
public:
    explicit CBox_avcC(int variant);
    void Init(int track_kind, const void* info) override;
    int64_t WriteData(CFWBuffer* out) override;

private:
    uint8_t m_sps[256];
    int m_spsLen = 0;
    uint8_t m_pps[256];
    int m_ppsLen = 0;
    uint8_t m_profile = 0x4D, m_compat = 0x40, m_level = 0x1E;
};

class CBox_hvcC : public CBox {
public:
    explicit CBox_hvcC(int variant);
    void Init(int track_kind, const void* info) override;
    int64_t WriteData(CFWBuffer* out) override;

private:
    // each: u16 length + NAL unit
    uint8_t m_nal[3][256];
    int m_len[3] = {0, 0, 0};
    HvcCProfile m_profile;
};

class CBox_esds : public CBox {
public:
    explicit CBox_esds(int variant);
    void Init(int track_kind, const void* info) override;
    void AddSample(int a, const void* b) override;
    int64_t WriteData(CFWBuffer* out) override;
    const std::vector<uint8_t>& DecoderConfig() const { return m_config; }

private:
    void Resize();
    uint8_t m_objectType = 0;
    uint8_t m_streamType = 0;
    uint16_t m_esId = 0;
    int m_codec = 0;
    std::vector<uint8_t> m_config;
};

class CVisualEntry : public CBox {
public:
    CVisualEntry(int typeIndex, int variant, const char* writeError, CBox* child);
    void Init(int track_kind, const void* info) override;
    void AddSample(int a, const void* b) override;
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;

protected:
    uint16_t m_width = 0;
    uint16_t m_height = 0;
    std::unique_ptr<CBox> m_child;
};

class CBox_avc1 : public CVisualEntry {
public:
    explicit CBox_avc1(int variant);
};
class CBox_hev1 : public CVisualEntry {
public:
    explicit CBox_hev1(int variant);
};
class CBox_mp4v : public CVisualEntry {
public:
    explicit CBox_mp4v(int variant);
};
class CBox_jpeg : public CVisualEntry {
public:
    explicit CBox_jpeg(int variant);
};

// MPEG-2 video: a plain visual entry without decoder configuration.
class CBox_mpeg2 : public CVisualEntry {
public:
    explicit CBox_mpeg2(int variant);
};

// G.711 audio: an "alaw" (or, for mu-law, "ulaw") entry of 28 payload bytes with the
// track's channels, sample size and rate, and no child boxes.
class CBox_alaw : public CBox {
public:
    CBox_alaw(int variant, bool muLaw);
    void Init(int track_kind, const void* info) override;
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;

private:
    uint16_t m_channels = 1;
    uint16_t m_bits = 16;
    uint32_t m_rate = 0;
};

class CBox_klav : public CBox {
public:
    explicit CBox_klav(int variant);
    int64_t WriteData(CFWBuffer* out) override;
};

class CBox_frma : public CBox {
public:
    explicit CBox_frma(int variant);
    int64_t WriteData(CFWBuffer* out) override;
};

class CBox_mp4a;

class CBox_wave : public CBox {
public:
    explicit CBox_wave(int variant);
    ~CBox_wave() override;
    void Init(int track_kind, const void* info) override;
    void AddSample(int a, const void* b) override;
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;

private:
    std::unique_ptr<CBox_frma> m_frma;
    std::unique_ptr<CBox_mp4a> m_inner;
    std::unique_ptr<CBox_esds> m_esds;
};

class CBox_mp4a : public CBox {
public:
    explicit CBox_mp4a(int variant);
    void Init(int track_kind, const void* info) override;
    void AddSample(int a, const void* b) override;
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;

private:
    uint16_t m_channels = 0;
    uint16_t m_bits = 0;
    uint32_t m_rate = 0;
    std::unique_ptr<CBox> m_child;  // esds (MP4 forms) or wave (MOV forms)
};

class CBox_stsd : public CBox {
public:
    explicit CBox_stsd(int variant);
    void Init(int track_kind, const void* info) override;
    void AddSample(int a, const void* b) override;
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;

private:
    std::unique_ptr<CBox> m_entry;
};

class CBox_stbl : public CBox {
public:
    explicit CBox_stbl(int variant);
    void Init(int track_kind, const void* info) override;
    void AddSample(int track_kind, const void* sample) override;
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;
    uint64_t MediaDuration() const { return m_stts->duration; }
    size_t SampleCount() const { return m_stsz->Count(); }
    const CBox_stts& Stts() const { return *m_stts; }
    const CBox_ctts& Ctts() const { return *m_ctts; }

private:
    int m_kind = 0;
    uint32_t m_sampleNumber = 1;
    std::unique_ptr<CBox_stsd> m_stsd;
    std::unique_ptr<CBox_stts> m_stts;
    std::unique_ptr<CBox_ctts> m_ctts;
    std::unique_ptr<CBox_stss> m_stss;
    std::unique_ptr<CBox_stsc> m_stsc;
    std::unique_ptr<CBox_stsz> m_stsz;
    std::unique_ptr<CBox_stco> m_stco;
};

class CBox_minf : public CBox {
public:
    explicit CBox_minf(int variant);
    void Init(int track_kind, const void* info) override;
    void AddSample(int track_kind, const void* sample) override;
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;
    CBox_stbl& Stbl() { return *m_stbl; }

private:
    std::unique_ptr<CBox> m_mediaHeader;  // vmhd or smhd
    std::unique_ptr<CBox_dinf> m_dinf;
    std::unique_ptr<CBox_stbl> m_stbl;
};

class CBox_mdia : public CBox {
public:
    explicit CBox_mdia(int variant);
    void Init(int track_kind, const void* info) override;
    void AddSample(int track_kind, const void* sample) override;
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;
    CBox_mdhd& Mdhd() { return *m_mdhd; }
    CBox_minf& Minf() { return *m_minf; }

private:
    std::unique_ptr<CBox_mdhd> m_mdhd;
    std::unique_ptr<CBox_hdlr> m_hdlr;
    std::unique_ptr<CBox_minf> m_minf;
};

class CBox_trak : public CBox {
public:
    explicit CBox_trak(int variant);
    void Init(int track_kind, const void* info) override;
    void AddSample(int track_kind, const void* sample) override;
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;
    uint32_t GetTimeScale() const { return m_timescale; }
    uint64_t GetMediaDuration() const { return m_mediaDuration; }
    // Duration in milliseconds, as written in the track header.
    uint32_t DurationMs() const { return m_tkhd->duration; }
    bool Started() const { return initialized != 0; }
    size_t SampleCount() { return m_mdia->Minf().Stbl().SampleCount(); }
    void SetTrackId(uint32_t id) { m_tkhd->track_id = id; }
    int Kind() const { return m_kind; }
    CBox_mdia& Mdia() { return *m_mdia; }

private:
    bool HasEdit();

    int m_kind = 0;
    int m_codec = 0;
    uint32_t m_timescale = 0;
    uint64_t m_mediaDuration = 0;
    std::unique_ptr<CBox_tkhd> m_tkhd;
    std::unique_ptr<CBox_edts> m_edts;
    std::unique_ptr<CBox_mdia> m_mdia;
};

class CBox_moov : public CBox {
public:
    explicit CBox_moov(int variant);
    void Init(int track_kind, const void* info) override;
    void AddSample(int track_kind, const void* sample) override;
    int64_t UpdateSize() override;
    int64_t WriteData(CFWBuffer* out) override;

    int AllocAudioTracks(int n);
    void SelectAudioTrack(int i);
    bool IsCurrentAudioTrackStarted() const;
    int AudioTrackCount() const { return static_cast<int>(m_audio.size()); }
    // Tracks that will be written: started, and for audio holding at least one sample.
    int WrittenTrackCount();
    CBox_trak& VideoTrack() { return *m_video; }
    CBox_trak* AudioTrack(int i) { return i >= 0 && i < AudioTrackCount() ? m_audio[i].get() : nullptr; }
    CBox_mvhd& Mvhd() { return *m_mvhd; }

private:
    std::vector<CBox_trak*> WrittenTracks();

    std::unique_ptr<CBox_mvhd> m_mvhd;
    std::unique_ptr<CBox_trak> m_video;
    std::vector<std::unique_ptr<CBox_trak>> m_audio;
    CBox_trak* m_currentAudio = nullptr;
    std::unique_ptr<CBox_trak> m_ext;
    int m_started = 0;
    bool m_videoStarted = false;
    int m_audioStarted = 0;
    bool m_extStarted = false;
};

}  // namespace FrameWrap
}  // namespace Tarvo
