// The ASF, AVI, FLV, Matroska and WAV writers behind the "FilePackage" component: files
// written through parameter maps and the component's own file, read back with ffmpeg.
#include <gtest/gtest.h>

#include "MuxHelpers.h"
#include "component/FrameWrapComponents.h"

// This file's own names, apart from the other test sources built with it.
namespace ComponentContainerTest_cpp {
using namespace Tarvo::FrameWrap;
using namespace fwtest;
using Tarvo::Vuzaz::flex_string;
namespace {
// Values go in through operator[], so a key given twice keeps the last value, and a key left out
// stays absent from the map.
FrameParamMap mapOf(std::initializer_list<std::pair<const char*, int64_t>> kv) {
    FrameParamMap m;
    for (auto& p : kv) m[flex_string(p.first)] = p.second;
    return m;
}
}  // namespace

// Each container gets a fresh CFilePackage and an output file of its own. The wav pass takes only
// the raw PCM; the others take H.264 pictures with AAC frames between them.
TEST(ComponentContainers, FilePackageWritesEachContainer) {
    if (!haveFfmpegTools()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    ASSERT_TRUE(makeStandardInputs());
    ASSERT_TRUE(makeInput("fw_in_s16.pcm", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -f s16le"));
    auto video = splitAnnexB(readFile("fw_in.h264"), false);
    auto aac = splitAdts(readFile("fw_in.aac"));
    auto pcm = readFile("fw_in_s16.pcm");
    ASSERT_EQ(video.size(), 60u);
    for (const char* name : {"asf", "avi", "flv", "mkv", "wav"}) {
        SCOPED_TRACE(name);
        bool wav = std::string(name) == "wav";
        CFilePackage p(name);
        std::string out = std::string("fw_component_out.") + name;
        ASSERT_TRUE(p.open(out.c_str()));
        size_t a = 0;
        if (!wav) {
            for (const EsFrame& v : video) {
                auto m = mapOf({{"frametype", 'V'}, {"framesubtype", v.sub == 0 ? 1 : 2}, {"encodetype", 2},
                                {"width", 320}, {"height", 240}, {"rate", 25}});
                ASSERT_TRUE(p.inputFrame(v.bytes.data(), static_cast<unsigned>(v.bytes.size()), m));
                // The index a carries on from one picture to the next, two sound frames behind
                // each picture. 60 pictures thus take 120 AAC frames, the count checked below, so
                // the input has to hold at least that many.
                for (int k = 0; k < 2 && a < aac.size(); ++k, ++a) {
                    auto am = mapOf({{"frametype", 'A'}, {"encodetype", 33}, {"samplespersec", 44100},
                                     {"channels", 1}, {"bitspersample", 16}});
                    ASSERT_TRUE(p.inputFrame(aac[a].data(), static_cast<unsigned>(aac[a].size()), am));
                }
            }
        } else {
            // 320 bytes are 160 mono samples of 16 bits, or 20 ms at 8000 Hz. One second is 16000
            // bytes, so 50 pieces; the min guards a shorter last one.
            for (size_t i = 0; i < pcm.size(); i += 320) {
                auto am = mapOf({{"frametype", 'A'}, {"encodetype", 30}, {"samplespersec", 8000},
                                 {"channels", 1}, {"bitspersample", 16}});
                ASSERT_TRUE(p.inputFrame(pcm.data() + i, static_cast<unsigned>(std::min<size_t>(320, pcm.size() - i)), am));
            }
        }
        // The file is closed before the tools read it, since a writer may still have its index or
        // sizes to put in.
        ASSERT_TRUE(p.close());
        EXPECT_EQ(decodeErrors(out), "");
        if (wav) {
            // Raw PCM has no header, so the reference needs its format, rate and channel count
            // spelled out.
            EXPECT_EQ(decodedMd5(out), decodedMd5("fw_in_s16.pcm", "-f s16le -ar 8000 -ac 1"));
            continue;
        }
        EXPECT_EQ(decodedMd5s(out), decodedMd5s("fw_in.h264", "-f h264"));
        std::string info = ffprobe(out, "-select_streams a -show_entries stream=codec_name -count_packets -show_entries stream=nb_read_packets");
        EXPECT_NE(info.find("codec_name=aac"), std::string::npos) << info;
        EXPECT_NE(info.find("nb_read_packets=120"), std::string::npos) << info;
    }
}
}  // namespace ComponentContainerTest_cpp
