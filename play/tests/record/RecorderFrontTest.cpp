/*
 * Drives CRecorder from Open through Write to Close and checks the files it leaves behind. The
 * suite cuts one generated source into frames and hashes its pictures once; tests replay those
 * frames into a recorder and compare probe output, picture counts and hashes with the source.
 * Further tests cover rejected types, segment splitting and its size limit, changing the type of
 * an open recording, and creation through the factory.
 */
#include "Common/FrameTypes.h"
#include "Common/PlayErrors.h"
#include "Common/PropertyKeys.h"
#include "MediaTool/CRecorder.h"
#include "MediaTool/RecordType.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "RecordMedia.h"
#include "RecordTestSupport.h"
#include "SF_Platform/SFLastError.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace RecorderFrontTest_cpp {
namespace {

// A missing file counts as size 0.
uint64_t FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// The source, frames and hashes are shared by the whole suite, so tests must leave the frame
// records as they found them.
class RecorderFrontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_source = new std::string(SourceTsAac());
        // Must come before the hash list is trimmed, because VideoCount walks s_frames.
        s_frames = new FrameList(CutFrames(*s_source));
        // The parser keeps back the source's last picture: the reference is what it gave.
        s_md5 = new std::vector<std::string>(VideoFrameMd5(*s_source));
        s_md5->resize(size_t(VideoCount()));
    }
    static void TearDownTestSuite()
    {
        delete s_source;
        delete s_frames;
        delete s_md5;
    }
    static int VideoCount()
    {
        int n = 0;
        for (auto& f : *s_frames) {
            n += f->info.nFrameType == kFrameVideo;
        }
        return n;
    }
    // Writes every frame (audio too when asked) and closes.
    static void Record(CRecorder& rec, bool audio)
    {
        for (auto& f : *s_frames) {
            if (f->info.nFrameType == kFrameVideo || (audio && f->info.nFrameType == kFrameAudio)) {
                rec.Write(&f->info, nullptr, nullptr);
            }
        }
        rec.Close();
    }

    static std::string* s_source;
    static FrameList* s_frames;
    static std::vector<std::string>* s_md5;
};

std::string* RecorderFrontTest::s_source = nullptr;
FrameList* RecorderFrontTest::s_frames = nullptr;
std::vector<std::string>* RecorderFrontTest::s_md5 = nullptr;

TEST_F(RecorderFrontTest, SourceIsCutCompletely)
{
    ASSERT_FALSE(s_source->empty());
    // 10 s at 25 fps make 250 pictures, less the one the parser may keep back.
    EXPECT_GE(VideoCount(), 249);
}

TEST_F(RecorderFrontTest, PassThroughContainersKeepEveryPicture)
{
    // The format column holds ffprobe's demuxer names, which is why both MP4 types expect the
    // whole "mov,mp4,..." list. An empty rate skips the frame rate check.
    const struct {
        int type;
        const char* name;
        const char* format;
        const char* rate;  // the MP4 muxer times the last sample apart
    } cases[] = {
        {5, "a.mp4", "mov,mp4,m4a,3gp,3g2,mj2", ""},
        {7, "b.mp4", "mov,mp4,m4a,3gp,3g2,mj2", ""},
        {9, "c.ts", "mpegts", "25/1"},
        {10, "d.mpg", "mpeg", "25/1"},
    };
    const std::string dir = FreshDir("passthrough");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        CRecorder rec;
        ASSERT_EQ(rec.Open(c.type, path.c_str(), nullptr), 1);
        EXPECT_EQ(rec.GetRecordType(), c.type);
        Record(rec, true);
        // Record closes the recorder, and a closed recorder reports no type.
        EXPECT_EQ(rec.GetRecordType(), -1);
        EXPECT_EQ(Probe(path, "format=format_name"), std::string(c.format) + "\n");
        EXPECT_EQ(Probe(path, "stream=codec_name,width,height", "-select_streams v"), "h264,640,360\n");
        if (*c.rate) {
            EXPECT_EQ(Probe(path, "stream=r_frame_rate", "-select_streams v"), std::string(c.rate) + "\n");
        }
        EXPECT_EQ(Probe(path, "stream=codec_name,sample_rate", "-select_streams a"), "aac,8000\n");
        EXPECT_EQ(DecodeErrors(path), "");
        EXPECT_EQ(CountVideoFrames(path), VideoCount());
        // Equal hashes of the decoded pictures show that none was lost, reordered or changed by a
        // re-encode.
        EXPECT_EQ(VideoFrameMd5(path), *s_md5);
    }
}

TEST_F(RecorderFrontTest, RawTypesKeepTheStream)
{
    const std::string dir = FreshDir("raw");
    // Type 0: every frame's whole data as it arrives.
    CRecorder rec;
    ASSERT_EQ(rec.Open(0, (dir + "/r.ts").c_str(), nullptr), 1);
    EXPECT_EQ(rec.GetRecordType(), 0);
    Record(rec, true);
    EXPECT_EQ(Probe(dir + "/r.ts", "format=format_name"), "mpegts\n");
    EXPECT_EQ(DecodeErrors(dir + "/r.ts"), "");
    // The frames' own TS packets may also carry the start of the picture the parser kept back.
    auto prefix = [](std::vector<std::string> v, size_t n) {
        // Only ever shortens: a recording with too few pictures keeps its shorter list and fails
        // the comparison instead of being padded.
        v.resize(std::min(v.size(), n));
        return v;
    };
    EXPECT_EQ(prefix(VideoFrameMd5(dir + "/r.ts"), s_md5->size()), *s_md5);
    // Type 3: bytes handed over in pieces, as records or as plain bytes, re-split into
    // frames, in file 1 of its segments.
    ASSERT_EQ(rec.Open(3, (dir + "/w.ts").c_str(), nullptr), 1);
    const auto bytes = ReadFile(*s_source);
    // 10000 is no multiple of the 188-byte TS packet: 53 packets take 9964 bytes, so the first
    // piece ends 36 bytes into the next one. The recorder has to join packets across calls.
    for (size_t pos = 0; pos < bytes.size(); pos += 10000) {
        const uint32_t length = uint32_t(std::min<size_t>(10000, bytes.size() - pos));
        // The first half goes in as records with nothing but a data pointer and length set, the
        // second as plain bytes. Write answers 0 on success, while WriteData answers the number of
        // bytes taken.
        if (pos < bytes.size() / 2) {
            SF_FRAME_INFO record{};
            record.pFrameData = const_cast<uint8_t*>(bytes.data()) + pos;
            record.nFrameLen = length;
            EXPECT_EQ(rec.Write(&record, nullptr, nullptr), 0);
        } else {
            EXPECT_EQ(rec.WriteData(bytes.data() + pos, int(length)), int(length));
        }
    }
    rec.Close();
    EXPECT_EQ(DecodeErrors(dir + "/w_1.ts"), "");
    EXPECT_EQ(prefix(VideoFrameMd5(dir + "/w_1.ts"), s_md5->size()), *s_md5);
}

TEST_F(RecorderFrontTest, KlavKeepsFrameBodies)
{
    const std::string path = FreshDir("klav") + "/r.kav";
    CRecorder rec;
    ASSERT_EQ(rec.Open(12, path.c_str(), nullptr), 1);
    Record(rec, false);
    // Must outlive the raw pointers collected in video below.
    FrameList back = CutFrames(path);
    std::vector<const CutFrame*> video;
    for (auto& f : back) {
        if (f->info.nFrameType == kFrameVideo) {
            video.push_back(f.get());
        }
    }
    // Has to be an ASSERT, since the loop below indexes video by the source's picture count.
    ASSERT_EQ(int(video.size()), VideoCount());
    size_t i = 0;
    for (auto& f : *s_frames) {
        if (f->info.nFrameType != kFrameVideo) {
            continue;
        }
        EXPECT_EQ(video[i]->body, f->body) << "frame " << i;
        EXPECT_EQ(video[i]->info.nWidth, 640);
        ++i;
    }
}

TEST_F(RecorderFrontTest, TypesOutsideTheTableFailWithError34)
{
    const std::string dir = FreshDir("badtype");
    // 13 is the first number past 12, the highest plain type opened in these tests. After the
    // failed Open each further call must answer -1 rather than touch a recording that doesn't
    // exist.
    for (int type : {13, 255, 0x53415640, -1}) {
        CRecorder rec;
        EXPECT_EQ(rec.Open(type, (dir + "/x.bin").c_str(), nullptr), 0);
        EXPECT_EQ(SFGetLastError(), kErrorCreateRecorder);
        EXPECT_EQ(rec.GetRecordType(), -1);
        EXPECT_EQ(rec.Write(&s_frames->front()->info, nullptr, nullptr), -1);
        EXPECT_EQ(rec.WriteData(s_frames->front()->data.data(), 4), -1);
        EXPECT_EQ(rec.SetInt32(kOwnerRecorder | 1, 1), -1);
    }
    CRecorder rec;
    // Type 5 is valid, but the folder "missing" is never created, so this failure comes from
    // opening the file and carries a different error code from an unknown type.
    EXPECT_EQ(rec.Open(5, (dir + "/missing/x.mp4").c_str(), nullptr), 0);
    EXPECT_EQ(SFGetLastError(), kErrorRecorderOpen);
    EXPECT_EQ(rec.Write(&s_frames->front()->info, nullptr, nullptr), -1);
}

TEST_F(RecorderFrontTest, ReportedTypes)
{
    // The RECORD_S... values report the plain number of their container, so RECORD_STS and type 9
    // both give 9; an unknown type gives -1.
    const struct {
        uint32_t type;
        int reported;
    } cases[] = {{0, 0}, {3, 3}, {6, 6}, {11, 11}, {12, 12}, {RECORD_SAVI, 1}, {RECORD_SASF, 2},
                 {RECORD_SMP4, 5}, {RECORD_STS, 9}, {RECORD_SPS, 10}, {13, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(CRecorder::ReportedType(c.type), c.reported) << c.type;
    }
}

TEST_F(RecorderFrontTest, SegmentsAtIFramesWithSizesOfTheFiles)
{
    const std::string dir = FreshDir("frontseg");
    RecordingListener listener;
    CRecorder rec;
    // SetSegmentSize takes mebibytes and answers 1 when accepted, 0 when refused; GetSegmentSize
    // answers in bytes, so 1 reads back as 1048576.
    EXPECT_EQ(rec.SetSegmentSize(-1), 0);
    ASSERT_EQ(rec.SetSegmentSize(1), 1);
    EXPECT_EQ(rec.GetSegmentSize(), 1048576u);
    ASSERT_EQ(rec.Open(9, (dir + "/x.ts").c_str(), &listener), 1);
    // Not while recording.
    EXPECT_EQ(rec.SetSegmentSize(4096), 0);
    EXPECT_EQ(rec.GetSegmentSize(), 1048576u);
    Record(rec, false);
    // With fewer than two segments the recording would never have been split and the checks below
    // would prove little.
    ASSERT_GE(listener.events.size(), 2u);
    int total = 0;
    for (size_t i = 0; i < listener.events.size(); ++i) {
        const auto& e = listener.events[i];
        SCOPED_TRACE(e.path);
        EXPECT_EQ(e.kind, 's');
        EXPECT_EQ(e.path, dir + "/x_" + std::to_string(i + 1) + ".ts");
        EXPECT_EQ(e.value, FileSize(e.path));
        // The interval stops ffprobe after one packet, so the leading 1 says that the segment
        // opens with a key frame and can be decoded by itself.
        EXPECT_EQ(Probe(e.path, "frame=key_frame", "-select_streams v -read_intervals %+#1").substr(0, 1), "1");
        EXPECT_EQ(DecodeErrors(e.path), "");
        total += CountVideoFrames(e.path);
    }
    // The sum catches pictures dropped or written twice where one segment ends and the next
    // begins.
    EXPECT_EQ(total, VideoCount());
    // A second recording on the port continues with the number the first ended on.
    ASSERT_EQ(rec.Open(9, (dir + "/y.ts").c_str(), &listener), 1);
    // The number is carried over, not advanced: if the first recording ended on x_3.ts, the second
    // starts with y_3.ts.
    EXPECT_EQ(rec.GetSegmentPath(), dir + "/y_" + std::to_string(listener.events.size()) + ".ts");
    rec.Close();
}

TEST_F(RecorderFrontTest, LargeSegmentSizesDoNotWrap)
{
    CRecorder rec;
    ASSERT_EQ(rec.SetSegmentSize(4096), 1);
    // 4096 MiB is exactly 2^32 bytes, which would become 0 in 32 bits; 5000 MiB would shrink to
    // 947912704.
    EXPECT_EQ(rec.GetSegmentSize(), 4096ull * 1048576ull);
    ASSERT_EQ(rec.SetSegmentSize(5000), 1);
    EXPECT_EQ(rec.GetSegmentSize(), 5000ull * 1048576ull);
    // Record type 3 forces its own limit, which stays for later recordings of the port.
    const std::string dir = FreshDir("wdata");
    ASSERT_EQ(rec.Open(3, (dir + "/w.bin").c_str(), nullptr), 1);
    EXPECT_EQ(rec.GetRecordType(), 3);
    rec.Close();
    // 0x73400000 bytes are 1844 MiB, replacing the 5000 MiB set above.
    EXPECT_EQ(rec.GetSegmentSize(), 0x73400000u);
    ASSERT_EQ(rec.Open(1, (dir + "/a.avi").c_str(), nullptr), 1);
    // No size was set for this AVI recording; the _1 in its name comes from the limit type 3 left
    // behind.
    EXPECT_EQ(rec.GetSegmentPath(), dir + "/a_1.avi");
    rec.Close();
}

TEST_F(RecorderFrontTest, ReOpenSwitchesToTheEncodingVariant)
{
    const std::string dir = FreshDir("reopen");
    RecordingListener listener;
    CRecorder rec;
    ASSERT_EQ(rec.Open(9, (dir + "/r.ts").c_str(), &listener), 1);
    EXPECT_EQ(rec.GetRecordType(), 9);
    // Moving to RECORD_STS can't be seen in the reported type, which stays 9; the later move to
    // RECORD_SAVI shows as 1.
    ASSERT_EQ(rec.ReOpen(RECORD_STS), 1);
    EXPECT_EQ(rec.GetRecordType(), 9);
    ASSERT_EQ(rec.ReOpen(RECORD_SAVI), 1);
    EXPECT_EQ(rec.GetRecordType(), 1);
    Record(rec, false);
    // ReOpen keeps the path, so the file still named r.ts now holds an AVI.
    EXPECT_EQ(Probe(dir + "/r.ts", "format=format_name"), "avi\n");
    // The variant re-encodes decoded pictures, and none were given.
    EXPECT_EQ(CountVideoFrames(dir + "/r.ts"), -1);
}

TEST_F(RecorderFrontTest, RegistersWithTheFrontFactory)
{
    std::unique_ptr<IRecorderFront> front(CPlayFrontFactory::CreateRecorder(3));
    ASSERT_NE(front, nullptr);
    // The factory returns the interface type, so the cast is what proves that a CRecorder was
    // created.
    EXPECT_NE(dynamic_cast<CRecorder*>(front.get()), nullptr);
}

} // namespace
}  // namespace RecorderFrontTest_cpp
} // namespace klplay::test
