// Helpers of the parser tests: a work folder in the build tree, running outside tools,
// files, and a sink that keeps what an analyzer delivers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "StreamAnalzyer/IStreamAnalzyer.h"
#include "UnderThreadSanitizer.h"

namespace fstest {

std::string WorkDir();
// Runs a shell command line (test-made arguments only); true on exit status 0.
bool Run(const std::string& command);
// Runs a command and returns its standard output.
std::string Capture(const std::string& command);
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::string Hex(const uint8_t* p, size_t n);

// One delivered frame with copies of its bytes.
struct Delivered {
    Tarvo::FrameSift::FS_FRAME_RECORD record{};
    Tarvo::FrameSift::FS_FRAME_EXT ext{};
    bool hasExt = false;
    std::vector<uint8_t> data;  // framedata .. framedatalen
    std::vector<uint8_t> body;  // framebody .. framebodylen
    std::vector<uint8_t> signature, b0, b1;
};

class CollectSink : public Tarvo::FrameSift::IFrameCallBack {
public:
    int OnFrame(Tarvo::FrameSift::FS_FRAME_RECORD* r, Tarvo::FrameSift::FS_FRAME_EXT* e) override;
    std::vector<Delivered> frames;
};

// Feeds `bytes` to an analyzer in pieces of `piece` bytes through one CLogicData.
void Feed(Tarvo::FrameSift::IStreamAnalzyer& analyzer, Tarvo::FrameSift::CLogicData& data, CollectSink& sink,
          const std::vector<uint8_t>& bytes, size_t piece);

// Splits an Annex B stream into access units at access unit delimiters.
std::vector<std::vector<uint8_t>> SplitAtDelimiters(const std::vector<uint8_t>& stream, bool h265);

struct ProbeFrame {
    std::string pictType;
    int width = 0;
    int height = 0;
    int interlaced = 0;
};
std::vector<ProbeFrame> ProbeFrames(const std::string& path);
// Runs ffprobe on a file once and keeps its answers beside it.
void CacheProbe(const std::string& path);
// A stream made by the outside tools (all made once, in parallel); empty when it failed.
std::string Fixture(const std::string& name);
// "num/den" of the first video stream's r_frame_rate.
std::string ProbeRate(const std::string& path);

// Writes bits most significant first, and Exp-Golomb codes.
struct BitWriter {
    std::vector<uint8_t> b;
    int bit = 0;
    void Put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (bit == 0) b.push_back(0);
            if ((v >> i) & 1) b.back() |= static_cast<uint8_t>(0x80 >> bit);
            bit = (bit + 1) & 7;
        }
    }
    void UE(uint32_t v)
    {
        // 64-bit: codes of values up to 2^32 - 2 have 32 leading zeros' worth of prefix.
        const uint64_t code = static_cast<uint64_t>(v) + 1;
        int len = 0;
        while (code >> (len + 1)) ++len;
        Put(0, len);
        if (len == 32) {
            Put(1, 1);
            Put(static_cast<uint32_t>(code), 32);
        } else {
            Put(static_cast<uint32_t>(code), len + 1);
        }
    }
    void Align()
    {
        while (bit) Put(0, 1);
    }
};

// One packet as ffprobe lists it (-show_packets), read by key.
struct ProbePacket {
    std::string codecType;  // "video" or "audio"
    int stream = 0;
    int64_t pts = -1;       // -1: N/A
    int64_t pos = -1;       // -1: N/A
    int size = 0;
    bool key = false;
};
std::vector<ProbePacket> ProbePackets(const std::string& path);

// ffprobe output read by key: the key=value fields of one line ("-of csv=p=0:nk=0") or of
// every line ("-of default=nw=1"), so that "nb_frames=60" is never taken for 600 and the
// order ffprobe prints the fields in does not matter.
std::map<std::string, std::string> KeyValues(const std::string& text, char separator = ',');
// One stream entry of ffprobe read by key (-show_entries stream=<keys>).
std::map<std::string, std::string> ProbeStream(const std::string& path, const std::string& keys,
                                               const std::string& select = "");

} // namespace fstest
