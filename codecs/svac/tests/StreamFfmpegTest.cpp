// Start codes, emulation prevention, trailing bits and Exp-Golomb codes against H.264
// streams made by ffmpeg and read back by ffmpeg's trace_headers filter: every traced
// syntax element is read by our splitter and bit reader at the traced position.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "bitstream.h"

// This file's own names, apart from the other test sources built with it.
namespace StreamFfmpegTest_cpp {
namespace {

namespace fs = std::filesystem;

struct Element {
    int32_t pos;
    std::string name;
    std::string bits;
    int64_t value;
};

struct TracedUnit {
    std::vector<Element> elements;
};

bool run(const std::string& cmd)
{
    return std::system(cmd.c_str()) == 0;
}

// Units of the trace after the first packet line (the extradata repeats are skipped).
std::vector<TracedUnit> read_trace(const fs::path& file)
{
    std::ifstream f(file);
    std::string line;
    std::vector<TracedUnit> units;
    bool in_packets = false;
    const std::regex element(R"(\]\s+(\d+)\s+(\S+)\s+([01]+) = (-?\d+)\s*$)");
    while (std::getline(f, line)) {
        if (line.find("] Packet: ") != std::string::npos)
            in_packets = true;
        if (!in_packets)
            continue;
        std::smatch m;
        if (!std::regex_search(line, m, element))
            continue;
        Element e{std::stoi(m[1]), m[2], m[3], std::stoll(m[4])};
        if (e.name == "forbidden_zero_bit" && e.pos == 0)
            units.emplace_back();
        if (!units.empty())
            units.back().elements.push_back(e);
    }
    return units;
}

int64_t as_number(const std::string& bits)
{
    int64_t v = 0;
    for (char c : bits)
        v = v * 2 + (c - '0');
    return v;
}

// z zeros, a one and z more bits.
bool golomb_shaped(const std::string& bits)
{
    size_t z = bits.find('1');
    return z != std::string::npos && bits.size() == 2 * z + 1;
}

struct Unit {
    std::vector<uint8_t> bytes; // header byte and unescaped payload, plus padding
    int32_t size;               // unescaped bytes
    bool escaped;
};

std::vector<Unit> split(const std::vector<uint8_t>& data)
{
    std::vector<Unit> units;
    const int32_t length = int32_t(data.size());
    int32_t p = 0;
    for (;;) {
        p = svac_find_start_code(data.data(), length, p);
        if (p + 3 >= length)
            break;
        const int32_t at = p + 3;
        bool escaped = false;
        int32_t end = svac_find_payload_end(data.data(), length, at, &escaped);
        Unit u;
        u.escaped = escaped;
        u.bytes.resize(size_t(length - at) + SVAC_BS_PADDING, 0);
        if (escaped) {
            u.size = svac_unescape(data.data(), length, at, u.bytes.data(), &p);
        } else {
            std::copy(data.begin() + at, data.begin() + end, u.bytes.begin());
            u.size = end - at;
            p = end;
        }
        units.push_back(std::move(u));
    }
    return units;
}

class FfmpegTraceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FfmpegTraceTest, TracedElementsReadBack)
{
    if (!run("ffmpeg -version > /dev/null 2>&1"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path dir = fs::path(SVAC_TEST_WORK) / "trace" / std::to_string(std::hash<std::string>{}(GetParam()));
    fs::create_directories(dir);
    const fs::path stream = dir / "in.h264", trace = dir / "trace.txt";
    ASSERT_TRUE(run(std::string("ffmpeg -nostdin -loglevel error -y ") + GetParam() + " '" +
                    stream.string() + "'"));
    ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -nostats -i '" + stream.string() +
                    "' -c:v copy -bsf:v trace_headers -f null - 2> '" + trace.string() + "'"));
    std::ifstream f(stream, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
    const auto traced = read_trace(trace);
    const auto units = split(data);
    ASSERT_GT(traced.size(), 3u);
    ASSERT_EQ(units.size(), traced.size());

    int checked = 0, golomb = 0, negative = 0, escaped = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const Unit& u = units[i];
        escaped += u.escaped;
        SVAC_Bitstream bs;
        const int64_t bits = svac_payload_bits(u.bytes.data(), u.size);
        svac_bs_init(&bs, u.bytes.data(), int32_t(u.size) * 8);
        for (const Element& e : traced[i].elements) {
            if (e.bits.size() > 32)
                continue;
            if (e.name == "rbsp_stop_one_bit") {
                EXPECT_EQ(bits, e.pos) << "unit " << i;
                continue;
            }
            bs.position = e.pos;
            const int64_t number = as_number(e.bits);
            int64_t got;
            if (golomb_shaped(e.bits) && e.value == number - 1) {
                got = svac_read_ue(&bs);
                ++golomb;
            } else if (e.bits.size() > 1 && golomb_shaped(e.bits) && e.value != number) {
                got = svac_read_se(&bs);
                ++golomb;
                negative += e.value < 0;
            } else {
                got = svac_read_bits(&bs, int(e.bits.size()));
            }
            ASSERT_EQ(got, e.value) << "unit " << i << " " << e.name << " at " << e.pos;
            ASSERT_EQ(bs.position, e.pos + int32_t(e.bits.size())) << "unit " << i << " " << e.name;
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
    EXPECT_GT(golomb, 20);
    EXPECT_GT(negative, 0);
    EXPECT_GT(escaped, 0); // emulation prevention was met on the way
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FfmpegTraceTest,
    ::testing::Values(
        // High profile, B frames, several slices, negative chroma offsets, 4-byte start codes.
        "-f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 12 -pix_fmt yuv420p -c:v libx264 "
        "-profile:v high -x264-params keyint=6:bframes=2:slices=3:chroma-qp-offset=-2 -crf 30",
        // Intra only, CAVLC, flat pictures with long zero runs (emulation prevention).
        "-f lavfi -i color=c=black:size=640x360:rate=25 -f lavfi -i testsrc=size=640x360:rate=25 "
        "-filter_complex [0][1]blend=all_mode=multiply:all_opacity=0.02 -frames:v 6 "
        "-pix_fmt yuv420p -c:v libx264 -x264-params keyint=1:cabac=0:slices=4 -qp 45",
        // 4:2:2 at 10 bits: the high profile's chroma and depth fields.
        "-f lavfi -i testsrc=size=320x240:rate=30 -frames:v 4 -pix_fmt yuv422p10le -c:v libx264 "
        "-x264-params keyint=2:slices=2 -crf 20"));

} // namespace
}  // namespace StreamFfmpegTest_cpp
