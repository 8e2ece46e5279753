// The body of the standard-format stream analyzer targets: one analyzer on arbitrary bytes,
// fed in pieces whose sizes the input chooses, then flushed; with bit 3 of the first byte
// also flushed after every third piece, so that input after a flush is parsed too. The RTP
// analyzer gets packets instead: each a 16-bit big-endian length and that many bytes.
// Compiled once for every target (fuzz_std.cpp).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/AVIStream/WavStream.h"
#include "StreamAnalzyer/FLVStream/FlvStream.h"
#include "StreamAnalzyer/MPEG-2/KLPSStream.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "StreamAnalzyer/RTPStream/RTPStream.h"
#include "StreamAnalzyer/RawStream/RawH263Stream.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"
#include "StreamAnalzyer/RawStream/RawSvacStream.h"
#include "vuzaz3/LogFilter.h"
#include "../framesift/FuzzRecordBytes.h"
#include "fuzz_std.h"

using namespace Tarvo::FrameSift;

namespace {
class Sink : public IFrameCallBack {
public:
    uint64_t sum = 0;
    int OnFrame(FS_FRAME_RECORD* r, FS_FRAME_EXT*) override
    {
        sum += fuzzbytes::Record(*r);
        return 0;
    }
};

IStreamAnalzyer* Create(StdAnalyzer which)
{
    switch (which) {
    case StdAnalyzer::Ps:
        return new CPSStream;
    case StdAnalyzer::Klps:
        return new CKLPSStream;
    case StdAnalyzer::Ts:
        return new CTSStream;
    case StdAnalyzer::H264:
        return new CRawH264Stream;
    case StdAnalyzer::H265:
        return new CRawH265Stream;
    case StdAnalyzer::Mpeg2:
        return new CRawMPEG2Stream;
    case StdAnalyzer::Mpeg4:
        return new CRawMPEG4Stream;
    case StdAnalyzer::Mpeg4Ex:
        return new CRawMPEG4StreamEx;
    case StdAnalyzer::Svac:
        return new CRawSvacStream;
    case StdAnalyzer::H263:
        return new CRawH263Stream;
    case StdAnalyzer::Avi:
        return new CAVIStream;
    case StdAnalyzer::Wav:
        return new CWavStream;
    case StdAnalyzer::Flv:
        return new CFlvStream;
    case StdAnalyzer::Rtp:
        return new CRTPStream;
    }
    return nullptr;
}

// RTP: packets, each a 16-bit big-endian length and that many bytes.
void FeedPackets(IStreamAnalzyer* analyzer, CLogicData& logic, Sink& sink, const uint8_t* data, size_t size)
{
    // Parameters from the first two bytes: video and audio encode types of the analyzer's list.
    static const int kVideo[4] = {4, 9, 12, 2};
    static const int kAudio[8] = {26, 31, 16, 14, 22, 7, 13, 48};
    analyzer->SetParam("rtp_payload_type", 96);
    analyzer->SetParam("rtp_encode_type", kVideo[data[0] & 3]);
    analyzer->SetParam("rtp_audio_payload_type", (data[0] & 4) ? 0 : 97);
    analyzer->SetParam("rtp_audio_encode_type", kAudio[(data[0] >> 3) & 7]);
    analyzer->SetParam("rtp_audio_sample", (data[1] & 1) ? 8000 : 44100);
    analyzer->SetParam("rtp_audio_channels", 1 + ((data[1] >> 1) & 1));
    analyzer->SetParam("rtp_discard_flag", (data[1] >> 2) & 1);
    size_t off = 2;
    while (off + 2 <= size) {
        const size_t n = (static_cast<size_t>(data[off]) << 8) | data[off + 1];
        off += 2;
        const size_t take = std::min(n, size - off);
        if (take == 0) continue;  // no packet: the engine never hands an empty block on
        std::vector<uint8_t> packet(data + off, data + off + take);  // exactly the packet's bytes
        logic.SetInputData(packet.data(), static_cast<int>(packet.size()));
        analyzer->ParseData(&logic, &sink);
        off += take;
    }
}

void FeedPieces(IStreamAnalzyer* analyzer, CLogicData& logic, Sink& sink, const uint8_t* data, size_t size)
{
    // The first byte picks the pieces: a fixed size, or sizes drawn from the input itself.
    static const size_t kPieces[8] = {1, 7, 188, 1316, 4096, 1 << 20, 0, 0};
    const size_t fixed = kPieces[data[0] & 7];
    const bool flushes = data[0] & 8;
    int pieces = 0;
    uint32_t seed = 0x9E3779B9u ^ (static_cast<uint32_t>(data[1]) << 8) ^ data[0];
    size_t off = 2;
    while (off < size) {
        size_t piece = fixed;
        if (piece == 0) {
            seed = seed * 1664525u + 1013904223u;
            piece = 1 + (seed >> 16) % 3000;
        }
        const size_t n = std::min(piece, size - off);
        std::vector<uint8_t> block(data + off, data + off + n);  // exactly the block's bytes
        logic.SetInputData(block.data(), static_cast<int>(block.size()));
        analyzer->ParseData(&logic, &sink);
        if (flushes && ++pieces % 3 == 0) analyzer->FlushData(&logic, &sink);
        off += n;
    }
    analyzer->FlushData(&logic, &sink);
}
} // namespace

void FuzzQuietLogs()
{
    Tarvo::Vuzaz::setPrintLogLevel(0);
}

int FuzzOneStream(StdAnalyzer which, const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    std::unique_ptr<IStreamAnalzyer> analyzer(Create(which));
    analyzer->Init();
    CLogicData logic;
    logic.Init(0);
    Sink sink;
    if (which == StdAnalyzer::Rtp)
        FeedPackets(analyzer.get(), logic, sink, data, size);
    else
        FeedPieces(analyzer.get(), logic, sink, data, size);
    return static_cast<int>(sink.sum & 0);
}
