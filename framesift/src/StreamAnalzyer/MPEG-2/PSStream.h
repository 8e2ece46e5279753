// MPEG-2 program stream analyzer: packs, the program stream map with the maker's "KLES"
// and the HIK descriptors, video cut into frames by the PS video assembler, audio one
// frame per PES.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "StreamAnalzyer/PictureClock.h"
#include "StreamAnalzyer/MPEG-2/PESParser.h"
#include "Tools/FSTools.h"
#include "StreamAnalzyer/PSVideoBuilder.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "StreamAnalzyer/TimestampGuard.h"
#include "Tools/LogicData.h"

namespace Tarvo {
namespace FrameSift {

// A decoded "KLES" descriptor: 16-bit fields in host order, biased fields reduced.
struct FS_KLES_INFO {
    uint16_t version = 0;
    uint16_t codec = 0;        // video codec code / audio encode type
    uint16_t width = 0;        // video
    uint16_t height = 0;       // video
    uint16_t rateNum = 0;      // video
    uint16_t rateDen = 0;      // video
    uint32_t sampleRate = 0;   // audio
    uint16_t bitsPerSample = 0;
    uint16_t channels = 0;
    uint32_t dateTime = 0;     // packed date-time word
};

struct FS_HIK_VIDEO_INFO {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t interlace = 0;     // byte 10 bit 7
    uint8_t field65 = 0;
    uint8_t field3 = 0;
    uint8_t field20 = 0;
    uint32_t timeInfo = 0;     // frame interval in 90 kHz ticks
    uint8_t flag = 0;
};

struct FS_HIK_AUDIO_INFO {
    uint16_t format = 0;
    uint8_t flag = 0;
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0;
};

// Reads a "KLES" descriptor (at least 20 bytes at `d`); `video` picks the field layout.
FS_KLES_INFO DecodeKLESDescriptor(const uint8_t* d, bool video);
// Moves `t` forward by `ms` milliseconds, carrying through the calendar.
void AdvanceDateTime(FSDateTime& t, uint32_t ms);

class CPSStream : public CStreamParseBase, public IFrameCallBack {
public:
    CPSStream();
    ~CPSStream() override;
    // A complete video PES packet of 15 bytes or less (the playback build skips it).
    static bool ShortVideoPES(const uint8_t* p, int length);

    int ParseData(CLogicData* data, IFrameCallBack* sink) override;
    int GetStreamType() override { return m_streamType; }
    bool SetParam(const char* name, int64_t value) override;
    int FlushData(CLogicData* data, IFrameCallBack* sink) override;

    bool IsFrameHead(uint32_t window) override;
    bool BuildFrame(CLogicData* data, int start, FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    void CheckFrame(CLogicData*, int, FS_FRAME_RECORD*, FS_FRAME_EXT*) override {}
    bool IsNextFrameHead(uint32_t window) override { return IsFrameHead(window); }
    void BeginParse() override { m_copies.FreeAll(); }

    int OnFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT* ext) override;
    // Keeps a copy of the 40-byte HIK media header.
    void SetHIKMediaInfo(const uint8_t* block);

    static bool IsValidStreamId(uint32_t code) { return code == 0x1BA || code == 0x1BB || CPESParser::IsPESStartCode(code); }
    // Payloads of the PES packets of ids 0xBD, 0xBF, 0xC0 and 0xE0 appended to `out`; -1 for bad input.
    static int SkipPSHeaders(const uint8_t* data, int length, std::vector<uint8_t>& out);

    // Bytes kept without a frame before the oldest are dropped.
    static constexpr int kMaxKeep = 0x500000;

    // Stream bytes that carry one PES of a frame: from `first` (the pack start for the first
    // frame PES of a pack, else the PES itself) to `last`, the PES starting at `pes`; all
    // absolute stream offsets.
    struct PESRange {
        int64_t first;
        int64_t pes;
        int64_t last;
    };
    // File mode: the ranges of every frame's PES packets are recorded, so that the sink can
    // ask, while a frame is being delivered, which bytes carry it.
    void SetRecordRanges(bool on) { m_recordRanges = on; }
    // The ranges of the frame being delivered (moved out).
    void TakeFrameRanges(std::vector<PESRange>& out)
    {
        out.clear();
        out.swap(m_frameRanges);
    }
    // For a frame that neither begins nor ends with its PES (a stream no map names): the
    // payload bytes to skip at the start of the ranges' payloads and the frame's length.
    // False (and nothing to trim) for other frames; taken once.
    bool TakeFrameTrim(int64_t& skip, int64_t& length)
    {
        if (m_trimSkip < 0) return false;
        skip = m_trimSkip;
        length = m_trimLength;
        m_trimSkip = -1;
        return true;
    }

    // File mode: where the whole-frame data of the frame being delivered (its packs not
    // handed out with an earlier frame) lies in the stream, as an absolute offset and a
    // length. Consecutive frames' spans tile the stream; false when the frame has none
    // (its packs went out with the frame before). Taken once.
    bool TakeFrameSpan(int64_t& first, int64_t& length)
    {
        if (m_spanFirst < 0) return false;
        first = m_spanFirst;
        length = m_spanLength;
        m_spanFirst = -1;
        return true;
    }

private:
    struct PackRange {
        int start;
        int end;     // last byte
        int64_t at;  // absolute stream offset of `start`
    };
    enum { kVideo = 0, kAudio = 1, kData = 2 };

    // Walks the pack at m_packStart; true with its end (the next pack start) when complete.
    bool WalkPack(int* packEnd);
    void ParsePackContent(const uint8_t* pack, int length);
    int ParsePSMapTable(const uint8_t* p, int length);
    void WalkDescriptors(const uint8_t* p, int length, int streamId);
    int ParseHIKDescriptor(const uint8_t* p, int total, int tag);
    bool ClassifyVideo(uint32_t code);
    bool ClassifyAudio(uint32_t code);
    int VideoPES(const uint8_t* p, int length);
    int BuildAndCallBackAudioFrame(const uint8_t* p, int length);
    void TakePendingPacks(FS_FRAME_RECORD* r);
    // `bodyKept`: the body lives in the body copies already (the assembler's frames).
    void CompleteVideoFrame(FS_FRAME_RECORD* r, bool bodyKept, const std::vector<PESRange>* ranges = nullptr);
    void AdvanceByTimestamp(int kind, uint32_t t, FSDateTime& dt);
    // A pack header of an MPEG-1 system stream ('0010' behind the start code) is 12 bytes.
    static bool IsMpeg1Pack(uint8_t byte4) { return (byte4 >> 4) == 2; }
    static int PackHeaderLength(uint8_t byte4, uint8_t byte13) { return IsMpeg1Pack(byte4) ? 12 : (byte13 & 7) + 14; }

    int m_streamType = 7;
    bool m_autoDetect = false;
    bool m_dropBeforeMap = false;
    bool m_mapSeen = false;
    bool m_dropBeforeI = false;
    bool m_iSeen = false;
    uint64_t m_prevPts = 0;
    uint64_t m_curPts = 0;
    uint32_t m_lastTs[3] = {0, 0, 0};
    uint64_t m_accum[3] = {0, 0, 0};
    std::unique_ptr<FS_KLES_INFO> m_pKLVideoInfo;
    std::unique_ptr<FS_KLES_INFO> m_pKLAudioInfo;
    std::unique_ptr<uint8_t> m_pHIKStream;
    std::unique_ptr<std::vector<uint8_t>> m_pHIKDevice;
    std::unique_ptr<FS_HIK_VIDEO_INFO> m_pHIKVideo;
    std::unique_ptr<FS_HIK_AUDIO_INFO> m_pHIKAudio;
    std::unique_ptr<std::vector<uint8_t>> m_hikMediaInfo;
    FSDateTime m_descriptorTime;
    FSDateTime m_workingTime;
    FS_FRAME_RECORD m_savedI{};
    FSDateTime m_iFrameTime;
    int32_t m_counters[3] = {1, 1, 1};
    int m_audioEncodeType = 0;
    int m_videoEncodeType = 0;
    bool m_firstVideo = true;
    bool m_firstAudio = true;
    CPSVideoBuilder m_builder;
    CFSDataList m_copies;
    std::map<int, int> m_streamMap;
    int m_privateSubtype = 1;
    bool m_broken = false;
    CFrameRateStat m_rate;
    std::vector<PackRange> m_pending;
    CLogicData* m_data = nullptr;
    int m_packStart = -1;   // logical position of the pack being walked, -1 none
    int m_packWalk = 0;     // where the walk resumes, from the pack start (0: measure the header)
    int m_scanResume = 0;   // where the search for the next pack start resumes
    bool m_recordRanges = false;
    bool m_mpeg1 = false;          // the pack being parsed is an MPEG-1 system stream pack
    bool m_videoMapped = false;    // the map has an entry for the current video stream
    bool m_audioMapped = false;    // ... for the current audio stream
    // A video stream no map names: its codec judged from its own sequence header, its
    // frames cut by the raw analyzer of that codec (the PES of such streams need not
    // begin with a picture), each with the PTS of the PES its first byte came in.
    struct JudgedPES {
        int64_t esStart;  // offset of its payload in the stream's payload bytes
        int64_t length;
        PESRange range;
    };
    // Where a PES's payload begins in the stream's payload bytes, and its times (90 kHz).
    struct PESTime {
        int64_t pos;
        uint64_t pts;
        uint64_t dts;
        bool timed;  // the PES carries a PTS
        bool used;   // its times went to the first picture that starts in it
        bool replaced;     // the pacing check put a predicted PTS in place of the PES's own
        uint64_t rawPts;   // the PES's own times
        uint64_t rawDts;
    };
    using PictureOrder = CH264PictureOrder;
    using VopClock = CMPEG4VopClock;
    struct JudgedVideo : IFrameCallBack {
        CPSStream* owner = nullptr;
        int encodeType = 0;
        std::unique_ptr<IStreamAnalzyer> analyzer;
        CLogicData data;
        int64_t fed = 0;                                 // payload bytes fed so far
        std::vector<PESTime> times;                      // every PES that may still begin a picture
        std::vector<JudgedPES> pes;                      // file mode: the PES still to be framed
        PictureOrder order;
        VopClock vopClock;
        // Timing of the pictures without a time of their own, from those with one.
        int64_t pictures = 0;          // pictures delivered
        bool lastValid = false;        // a decoding time was given before
        uint64_t lastDts = 0;
        bool timedValid = false;       // a picture with its own times was seen
        uint64_t timedDts = 0;
        int64_t timedIndex = 0;
        bool anchorValid = false;      // a timed picture with an order count
        int64_t anchorOrder = 0;
        uint64_t anchorPts = 0;
        int64_t frameTicks = 3600;     // decoding interval
        int64_t orderTicks = 1800;     // presentation ticks per order count
        bool orderTicksKnown = false;
        std::vector<PESRange> ranges;  // file mode: those of the frame being delivered
        int OnFrame(FS_FRAME_RECORD* record, FS_FRAME_EXT*) override;
    };
    void JudgedVideoPES(int streamId, const FS_PES_PAYLOAD_INFO& pl, bool hasPts, uint64_t pts, uint64_t rawPts,
                        uint64_t rawDts);
    std::unique_ptr<JudgedVideo> m_judged[16];
    CTimestampGuard m_guard[2] = {{450, 90000}, {450, 90000}};  // video and audio PTS (5 ms, 1 s)
    FS_FRAME_RECORD m_mpegAudio[32] = {};   // the last MPEG audio header read per stream 0xC0-0xDF
    int64_t m_packPos = 0;        // absolute offset of the pack being parsed
    bool m_packSpent = false;     // its start went to a frame already
    std::vector<PESRange> m_pendingVideo;
    std::vector<PESRange> m_frameRanges;
    PESRange m_currentPES{0, 0, -1};   // file mode: the video PES being read
    uint64_t m_frameDts = 0;       // the decoding time of the frame being completed
    bool m_frameDtsValid = false;
    // Decoding times of the last two video PES of a mapped stream (their PTS where they have none).
    uint64_t m_prevDts = 0;
    uint64_t m_curDts = 0;
    bool m_prevDtsValid = false;
    bool m_curDtsValid = false;
    int64_t m_trimSkip = -1;
    int64_t m_trimLength = 0;
    int64_t m_spanFirst = -1;  // file mode: the whole-frame data's offset (-1 none)
    int64_t m_spanLength = 0;
};

} // namespace FrameSift
} // namespace Tarvo
