// Stream type judge and analyzer factories: which format a stream of unknown origin is,
// and which analyzer object serves a stream type.
#pragma once

#include <cstdint>
#include <vector>

#include "StreamAnalzyer/IStreamAnalzyer.h"
#include "Tools/LogicData.h"

namespace Tarvo {
namespace FrameSift {

class IFileAnalzyer;

class CParserCreator {
public:
    // Returned by JudeType when a rule needs bytes that have not arrived yet.
    static constexpr int kNeedMore = -1;
    // How far past a window's position a rule may wait for bytes; a rule that would need
    // more than this fails instead.
    static constexpr int kMaxLookahead = 1 << 20;
    // Judged bytes after which the start-code statistics are tried.
    static constexpr int kEnoughData = 4096;
    // Most start codes remembered for the statistics.
    static constexpr size_t kMaxStartCodes = 1 << 20;
    // Most windows waiting for bytes at a time; past it a window that waits fails.
    static constexpr size_t kMaxWaiting = 4096;

    CParserCreator();
    virtual ~CParserCreator();
    CParserCreator(const CParserCreator&) = delete;
    CParserCreator& operator=(const CParserCreator&) = delete;

    // Judges the bytes of `stream` not scanned by an earlier call. Returns a stream type or 0
    // and leaves in `stream` only what must be kept for the next call (SaveRemain). Marks
    // are counted once, when their window is first met; a window whose rule reads bytes
    // that have not arrived yet is judged again when they have. The answer thus does not
    // depend on how the caller cuts the input.
    int JudgeStreamType(CLogicData* stream);
    // The owner emptied the judge stream (CLogicData::Reset): scanning restarts at its start.
    void StreamReset();

    // One window at position p: a stream type, 0, or kNeedMore.
    int JudeType(CLogicData* stream, uint32_t window, int p);
    int CheckWindow(CLogicData* stream, uint32_t window, int p);
    int JudgeByStatistics();

    static IStreamAnalzyer* CreateStreamAnalyzer(int type);
    // The file analyzer of a stream type; null for types without one.
    static IFileAnalzyer* CreateFileAnalyzer(int type);

    bool EnoughData() const { return m_enough; }
    int64_t ScannedBytes() const { return m_scannedAbs; }

private:
    struct Counts {
        int32_t dvr = 0, jvs = 0, h3c = 0, old1F2 = 0, klpt = 0, c1C7 = 0, dali = 0, lvff = 0;
        int32_t pu80 = 0, star = 0, mp4 = 0, psLinks = 0, old1F0 = 0, allOnes = 0;
        int64_t lastLinkAbs = -1;  // absolute position of the last PS link counted
    };
    struct Mpeg4Counts {
        int64_t vop = 0, ext = 0, vo = 0, vol = 0, b7b8 = 0, others = 0;
    };

    // Reads `length` bytes at `pos`; false when they are not there (and, when they may
    // still come, marks the window as waiting).
    const uint8_t* Read(int pos, int length);
    bool ReadBE(int pos, uint32_t& v);
    bool ReadLE(int pos, uint32_t& v);
    bool ReadLE16(int pos, uint16_t& v);
    int OldChain(uint32_t window, int p);
    int PsChain(int p);
    int TsChain(int p);
    int AdtsChain(int p);
    bool HikTest(int p);
    int Late(uint32_t w, int p);
    int Tail(uint32_t w, int p);
    // Takes the next byte of the stream; true once one of the HBGK texts has been seen.
    bool HbgkText(uint8_t byte);
    void CountMpeg4(uint32_t window);
    // Adds to a mark counter and tells whether it passed its threshold; never on a window
    // judged again.
    bool Past(int32_t& counter, int add, int threshold);

    struct Waiting {
        int64_t absPos;
        uint32_t window;
        int64_t needEnd;
    };

    CLogicData* m_stream = nullptr;
    int m_p = 0;
    bool m_need = false;
    bool m_rescan = false;
    int64_t m_needEnd = 0;
    std::vector<Waiting> m_waiting;

    Counts m_counts;
    Mpeg4Counts m_mpeg4;
    std::vector<uint8_t> m_startCodes;
    bool m_enough = false;
    uint32_t m_window = 0xFFFFFFFF;
    int m_resume = 0;         // index in the judge stream of the next byte to shift in
    int64_t m_absStart = 0;   // absolute position of the judge stream's first byte
    int64_t m_scannedAbs = 0; // bytes judged so far
    // The last bytes judged, for the HBGK texts; whether one of them has been seen (it
    // stays seen when the judge stream is emptied).
    uint8_t m_textTail[13] = {};
    size_t m_textTailLength = 0;
    bool m_hbgkSeen = false;
};

} // namespace FrameSift
} // namespace Tarvo
