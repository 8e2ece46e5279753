// Program and transport streams written by other tools, converted to MP4 through the
// "FileToFile" component and the flat API: decoding times only increase, and a damaged
// stretch in the middle of a file does not make the output last longer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "FmTestSupport.h"
#include "component/CComponentHelper.h"
#include "component/ClassID.h"
#include "component/ServerInfo.h"
#include "framemorph/FrameMorphAPI.h"
#include "framemorph/FrameMorphComponent.h"

using namespace Tarvo::FrameMorph;
using Tarvo::Component::Detail::CComponentHelper;
using fmtest::run;

namespace {

bool convertWithComponent(const std::string& in, const std::string& out) {
    Tarvo::Component::IClient* client = nullptr;
    auto* factory = dynamic_cast<IFileToFile::IFactory*>(CComponentHelper::getComponentFactory(
        "FileToFile", Tarvo::Component::ClassID::local, Tarvo::Component::ServerInfo::none, client));
    if (!factory) return false;
    auto* object = static_cast<IFileToFile*>(CComponentHelper::makeComponentObject(factory->create("UNKNOWN ", "MP4")));
    if (!object) return false;
    bool ok = object->open(in.c_str(), out.c_str()) && object->startTransform(FrameMorphNotice());
    unsigned percent = 0;
    while (ok && percent < 100) {
        if (!object->getProcess(percent)) ok = false;
        std::this_thread::yield();
    }
    ok = object->close() && ok;
    CComponentHelper::release(object);
    return ok;
}

// The whole file in reading-loop pieces through FM_OpenFile (MP4 output).
bool convertFlat(const std::string& in, const std::string& out) {
    FM_HANDLE h = 0;
    if (FM_OpenFile(3, out.c_str(), static_cast<uint32_t>(out.size()), &h) != 0) return false;
    auto bytes = fmtest::readFile(in);
    for (size_t i = 0; i < bytes.size(); i += 10240)
        FM_InputData(h, bytes.data() + i, static_cast<uint32_t>(std::min<size_t>(10240, bytes.size() - i)));
    FM_EndInput(h);
    FM_Close(h);
    return !fmtest::readFile(out).empty();
}

// Per stream of the file, the first place where a packet's decoding time does not rise
// above the one before ("" when there is none), as ffprobe reads the packets.
std::string decodingTimesThatDoNotRise(const std::string& file) {
    std::string out = run("ffprobe -v error -show_entries packet=stream_index,dts -of csv=p=0 " + file);
    std::istringstream lines(out);
    std::string line, faults;
    std::vector<long long> last(8, -1LL << 62);
    std::vector<int> count(8, 0);
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) {
            faults += "unreadable line: " + line + "\n";
            continue;
        }
        const int stream = std::atoi(line.c_str());
        if (stream < 0 || stream >= 8) continue;
        const std::string dts = line.substr(comma + 1);
        if (dts == "N/A") {
            faults += "packet without decoding time in stream " + std::to_string(stream) + "\n";
            continue;
        }
        const long long t = std::atoll(dts.c_str());
        if (t <= last[stream] && faults.size() < 400)
            faults += "stream " + std::to_string(stream) + " packet " + std::to_string(count[stream]) + ": " +
                      std::to_string(t) + " after " + std::to_string(last[stream]) + "\n";
        last[stream] = t;
        ++count[stream];
    }
    return faults;
}

long packetCount(const std::string& file, const char* which) {
    return std::atol(run(std::string("ffprobe -v error -count_packets -select_streams ") + which +
                         " -show_entries stream=nb_read_packets -of csv=p=0 " + file)
                         .c_str());
}

double formatDuration(const std::string& file) {
    return std::atof(run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + file).c_str());
}

double streamDuration(const std::string& file, const char* which) {
    return std::atof(
        run(std::string("ffprobe -v error -select_streams ") + which + " -show_entries stream=duration -of csv=p=0 " + file)
            .c_str());
}

// The file with a stretch of bytes in its middle inverted.
void writeDamaged(const std::string& in, const std::string& out, size_t stretch) {
    auto bytes = fmtest::readFile(in);
    const size_t from = bytes.size() / 2;
    for (size_t i = from; i < from + stretch && i < bytes.size(); ++i) bytes[i] ^= 0xFF;
    fmtest::writeFile(out, bytes);
}

class OtherToolsStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        initFrameMorphComponentLibrary();
        if (!fmtest::hasTool("ffmpeg") || !fmtest::hasTool("ffprobe")) return;
        // The recipe of a program stream with B pictures and MPEG audio from another tool,
        // and the same in a transport stream.
        const std::string av = "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 12 "
                               "-c:v libx264 -preset veryfast -bf 3 -g 50 -pix_fmt yuv420p -c:a mp2 ";
        ready = fmtest::makeInput("fm_other_b.mpg", av + "-f mpeg") && fmtest::makeInput("fm_other_b.ts", av + "-f mpegts");
        if (!ready) return;
        writeDamaged("fm_other_b.mpg", "fm_other_b_damaged.mpg", 4096);
        writeDamaged("fm_other_b.ts", "fm_other_b_damaged.ts", 4096);
    }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "ffmpeg, ffprobe or the inputs are missing";
    }
    static bool ready;
};
bool OtherToolsStreams::ready = false;

struct Route {
    const char* name;
    bool (*convert)(const std::string&, const std::string&);
};
const Route kRoutes[] = {{"component", convertWithComponent}, {"flat API", convertFlat}};

}  // namespace

TEST_F(OtherToolsStreams, DecodingTimesOnlyIncrease) {
    for (const char* in : {"fm_other_b.mpg", "fm_other_b.ts"}) {
        for (const Route& route : kRoutes) {
            SCOPED_TRACE(std::string(in) + " through the " + route.name);
            const std::string out = "fm_other_out.mp4";
            std::remove(out.c_str());
            ASSERT_TRUE(route.convert(in, out));
            EXPECT_EQ(decodingTimesThatDoNotRise(out), "");
            std::string warnings = run("ffmpeg -nostdin -v warning -i " + out + " -c copy -f null -");
            EXPECT_EQ(warnings.find("non monotonically increasing dts"), std::string::npos) << warnings;
            EXPECT_NEAR(formatDuration(out), 12.0, 0.3);
            EXPECT_NEAR(streamDuration(out, "v:0"), 12.0, 0.3);
            // Every picture and every MPEG audio frame of the source, each sound frame whole.
            EXPECT_EQ(packetCount(out, "v:0"), packetCount(in, "v:0"));
            EXPECT_EQ(packetCount(out, "a:0"), packetCount(in, "a:0"));
            auto frameSizes = [](const std::string& file) {
                return run("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 " + file +
                           " | tr -d , | grep -E '^[0-9]+$' | sort -u");
            };
            EXPECT_EQ(frameSizes(out), frameSizes(in));
        }
    }
}

TEST_F(OtherToolsStreams, DamagedStretchDoesNotLengthenTheOutput) {
    for (const char* in : {"fm_other_b_damaged.mpg", "fm_other_b_damaged.ts"}) {
        for (const Route& route : kRoutes) {
            SCOPED_TRACE(std::string(in) + " through the " + route.name);
            const std::string out = "fm_other_damaged_out.mp4";
            std::remove(out.c_str());
            ASSERT_TRUE(route.convert(in, out));
            EXPECT_EQ(decodingTimesThatDoNotRise(out), "");
            const double d = formatDuration(out);
            EXPECT_LE(d, 12.0 + 0.1);
            EXPECT_GE(d, 10.0) << "the frames on both sides of the damage stay";
            EXPECT_LE(streamDuration(out, "v:0"), 12.0 + 0.1);
            EXPECT_LE(streamDuration(out, "a:0"), 12.1 + 0.1);
        }
    }
}

// ------------------------------------------------------------------ MPEG audio records

#include "conv/MpegAudioFrames.h"

namespace {
// MPEG-1 Layer II, 128 kbit/s, 48 kHz, one channel: 384 bytes, 24 ms. Its body holds bytes
// that look like another header.
std::vector<uint8_t> layer2Frame(uint8_t n) {
    std::vector<uint8_t> f = {0xFF, 0xFD, 0x84, 0xC0};
    f.resize(384, n);
    const uint8_t fake[] = {0xFF, 0xFB, 0x90, 0x64};
    std::copy(fake, fake + 4, f.begin() + 100);
    return f;
}
}  // namespace

// The frames' times stay in the records' 32-bit millisecond clock and wrap with it: a
// stream that starts before zero (its first time comes as 2^32 - 25) and one that runs
// across 2^32 count on by 24 ms a frame through the wrap.
TEST(MpegAudioRecords, TimesWrapWithTheRecordsClock) {
    for (uint32_t start : {0u, 0xFFFFFFFFu - 24, 0xFFFFFFFFu - 100, 0xFFFFFFFFu}) {
        SCOPED_TRACE(start);
        Tarvo::FrameMorph::CMpegAudioFrames joiner;
        std::vector<uint32_t> times;
        Tarvo::FrameMorph::CMpegAudioFrames::Frame f;
        for (uint8_t n = 1; n <= 12; ++n) {
            auto frame = layer2Frame(n);
            joiner.Append(frame.data(), static_cast<uint32_t>(frame.size()), start + 24u * (n - 1u));
            while (joiner.Next(f)) times.push_back(f.timestamp);
        }
        while (joiner.Next(f, true)) times.push_back(f.timestamp);
        ASSERT_EQ(times.size(), 12u);
        for (uint32_t k = 0; k < times.size(); ++k) EXPECT_EQ(times[k], start + 24u * k) << k;
    }
}

TEST(MpegAudioRecords, WholeFramesOutOfRecordsCutAnywhere) {
    std::vector<uint8_t> stream;
    for (uint8_t n = 1; n <= 20; ++n) {
        auto f = layer2Frame(n);
        stream.insert(stream.end(), f.begin(), f.end());
        // Damage between frames 8 and 9: bytes that belong to no frame.
        if (n == 8) stream.insert(stream.end(), {0xFF, 0xFD, 0x84, 0xC0, 1, 2, 3, 0xFF, 0xE0, 9});
    }
    for (size_t piece : {size_t(1), size_t(100), size_t(384), size_t(1000), stream.size()}) {
        SCOPED_TRACE(piece);
        Tarvo::FrameMorph::CMpegAudioFrames joiner;
        std::vector<std::vector<uint8_t>> frames;
        std::vector<uint32_t> times;
        Tarvo::FrameMorph::CMpegAudioFrames::Frame f;
        // The stream starts in the middle of a frame: its tail is passed over.
        const size_t from = 200;
        for (size_t at = from; at < stream.size(); at += piece) {
            const size_t n = std::min(piece, stream.size() - at);
            joiner.Append(stream.data() + at, static_cast<uint32_t>(n), static_cast<uint32_t>(at / 16));
            while (joiner.Next(f)) {
                frames.emplace_back(f.data, f.data + f.length);
                times.push_back(f.timestamp);
            }
        }
        while (joiner.Next(f, true)) {
            frames.emplace_back(f.data, f.data + f.length);
            times.push_back(f.timestamp);
        }
        ASSERT_EQ(frames.size(), 19u);
        for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k], layer2Frame(static_cast<uint8_t>(k + 2))) << k;
        for (size_t k = 1; k < times.size(); ++k) EXPECT_GT(times[k], times[k - 1]) << k;
    }
}
