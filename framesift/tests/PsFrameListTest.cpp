// The full list of frames the program stream analyzer hands out, pinned: for small program
// streams made by ffmpeg (its vob and MPEG-1 system muxers, no map: H.264 with and without
// B pictures and with pictures over many packs, MPEG-2, MPEG-1, MPEG-4 video with MPEG
// audio) and recorder-like ones with a map (H.264 or H.265 with AAC and G.711), intact and
// damaged (cut short, bytes changed, a run of bytes missing), every frame's fields, times
// and bytes are digested, in stream mode (two piece sizes) and through the FS_ file
// functions (with every frame read back by index). The digests in data/ps/frames.txt were
// taken from an earlier build; a change in any frame shows as a changed digest.
//
// FS_FRAME_LIST_WRITE=<file> writes the digests found to <file> instead of comparing;
// FS_FRAME_LIST_DUMP=<folder> writes each case's frame list there, one frame a line.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "FileParserSupport.h"
#include "StdStreamSupport.h"
#include "TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace PsFrameListTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {
using Bytes = std::vector<uint8_t>;

const char* const kFiles[] = {
    "h264b_mp2.mpg",      "h264big_mp2.mpg", "mpeg2_mp2.mpg",          "mpeg1sys.mpg",
    "mpeg4_mp2.mpg",      "h264_map_aac.ps", "hevc_map_aac_alaw.ps",
};

std::string DataDir() { return FRAMESIFT_TEST_DATA "/ps"; }

std::string Md5(const uint8_t* p, size_t n)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(p, n, out, &length, EVP_md5(), nullptr);
    return Hex(out, length);
}
std::string Md5(const Bytes& b) { return Md5(b.data(), b.size()); }
std::string Md5(const std::string& s) { return Md5(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// The damaged forms of a file; each is deterministic.
Bytes Damage(const Bytes& in, const std::string& how)
{
    Bytes b = in;
    if (how == "cut") {
        b.resize(b.size() * 61 / 100);
    } else if (how == "noise") {
        uint32_t seed = 12345;
        for (size_t i = b.size() / 5; i < b.size(); i += 1 + (seed % 997)) {
            seed = seed * 1103515245u + 12345u;
            b[i] ^= static_cast<uint8_t>(seed >> 16) | 1;
        }
    } else if (how == "hole") {
        const size_t at = b.size() * 45 / 100;
        const size_t n = std::min<size_t>(2500, b.size() - at);
        b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
    }
    return b;
}

std::string RecordLine(const FS_FRAME_RECORD& r, const Bytes& body, const Bytes& data)
{
    std::ostringstream s;
    s << r.frametype << ' ' << r.framesubtype << ' ' << r.encodetype << ' ' << r.streamtype << " ts " << r.timestamp
      << " dts " << r.dts << '/' << r.dtsvalid << " seq " << r.frameseq << " valid " << r.valid << '/'
      << int(r.pictureflag) << " t " << r.year << '-' << r.month << '-' << r.day << ' ' << r.hour << ':' << r.minute
      << ':' << r.second << '.' << r.millisecond << " v " << r.width << 'x' << r.height << '@' << r.rate << ' '
      << r.deinterlace << ' ' << r.picturestructure << ' ' << r.bitdepth << " a " << r.samplespersec << ' '
      << r.bitspersample << ' ' << r.channels << ' ' << r.bitspersec << " body " << r.framebodylen << ' ' << Md5(body)
      << " data " << r.framedatalen << ' ' << Md5(data);
    return s.str();
}

std::string InfoLine(const FS_FRAME_INFO& r, const Bytes& body, const Bytes& data)
{
    std::ostringstream s;
    s << r.frametype << ' ' << r.framesubtype << ' ' << r.encodetype << ' ' << r.streamtype << " ts " << r.timestamp
      << " seq " << r.frameseq << " valid " << r.valid << " t " << r.year << '-' << r.month << '-' << r.day << ' '
      << r.hour << ':' << r.minute << ':' << r.second << '.' << r.millisecond << " v " << r.width << 'x' << r.height
      << '@' << r.rate << ' ' << r.deinterlace << ' ' << r.picturestructure << " a " << r.samplespersec << ' '
      << r.bitspersample << ' ' << r.channels << " body " << r.framebodylen << ' ' << Md5(body) << " data "
      << r.framedatalen << ' ' << Md5(data);
    return s.str();
}

std::string StreamList(const Bytes& bytes, size_t piece)
{
    std::string list;
    for (const auto& f : RunType(7, bytes, piece)) list += RecordLine(f.record, f.body, f.data) + '\n';
    return list;
}

std::string FileList(const std::string& path)
{
    FileRun run;
    if (!IndexFile(path, run, 7)) return "no parser\n";
    std::string list;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const IndexedFrame& f = run.frames[i];
        list += InfoLine(f.info, f.body, f.data) + " at " + std::to_string(f.index.frameoffset) + ' ' +
                std::to_string(f.index.payloadoffset) + ' ' + std::to_string(f.index.index);
        FS_FRAME_INFO info;
        Bytes data, body;
        const int r = ReadBack(run.handle, static_cast<int64_t>(i), info, &data, &body);
        list += " back " + std::to_string(r) + ' ' + (r == 0 ? InfoLine(info, body, data) : std::string()) + '\n';
    }
    FS_Destroy(run.handle);
    return list;
}

std::map<std::string, std::string> ReadDigests()
{
    std::map<std::string, std::string> out;
    std::ifstream in(DataDir() + "/frames.txt");
    std::string name, digest;
    while (in >> name >> digest) out[name] = digest;
    return out;
}

class PsFrameList : public ::testing::TestWithParam<const char*> {};

TEST_P(PsFrameList, EveryFrameAsBefore)
{
    const std::string file = GetParam();
    const Bytes intact = ReadFile(DataDir() + "/" + file);
    ASSERT_FALSE(intact.empty()) << file;
    const auto expected = ReadDigests();
    const char* write = std::getenv("FS_FRAME_LIST_WRITE");
    const char* dump = std::getenv("FS_FRAME_LIST_DUMP");
    std::ostringstream found;
    for (const char* how : {"intact", "cut", "noise", "hole"}) {
        const Bytes bytes = Damage(intact, how);
        const std::string path = WorkDir() + "/framelist_" + how + "_" + file;
        WriteFile(path, bytes);
        const std::pair<std::string, std::string> lists[] = {
            {"stream1000", StreamList(bytes, 1000)},
            {"stream65536", StreamList(bytes, 65536)},
            {"file", FileList(path)},
        };
        for (const auto& [mode, list] : lists) {
            const std::string name = file + "/" + how + "/" + mode;
            const size_t frames = static_cast<size_t>(std::count(list.begin(), list.end(), '\n'));
            const std::string digest = std::to_string(frames) + ":" + Md5(list);
            found << name << ' ' << digest << '\n';
            if (dump) {
                std::ofstream(std::string(dump) + "/" + file + "." + how + "." + mode + ".txt") << list;
            }
            if (write) continue;
            EXPECT_GT(frames, 0u) << name;
            auto it = expected.find(name);
            ASSERT_NE(it, expected.end()) << name << " has no digest in frames.txt";
            EXPECT_EQ(digest, it->second) << name << ": the frames differ from those pinned";
        }
    }
    if (write) std::ofstream(std::string(write), std::ios::app) << found.str();
}

INSTANTIATE_TEST_SUITE_P(Files, PsFrameList, ::testing::ValuesIn(kFiles), [](const auto& info) {
    std::string n = info.param;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

} // namespace
}  // namespace PsFrameListTest_cpp
