/*
 * Runs the container recorder through CRecorder and judges the files with ffprobe and ffmpeg
 * rather than by their bytes. Each test cuts a source stream into frames, pairs audio frames with
 * decoded PCM or frames with decoded pictures by index, writes them in order, closes the recorder
 * and only then probes the file. The AAC function table and the encoder library handle are
 * process-wide, so a scoped object or the fixture sets them and puts them back. The re-encoding
 * tests are skipped when the encoder library cannot be loaded.
 */
#include "AacEncoderDouble.h"
#include "Common/CLoadDependLibrary.h"
#include "Common/FrameTypes.h"
#include "Common/PropertyKeys.h"
#include "MediaTool/CAACEncoderSymbol.h"
#include "MediaTool/CPackageRecorder.h"
#include "MediaTool/CRecorder.h"
#include "MediaTool/RecordType.h"
#include "RecordMedia.h"
#include "RecordTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PackageRecorderTest_cpp {
namespace {

// A-law to linear PCM. For 0xC5 the inversion gives 0x90: segment 1, step 0, positive, so the
// result is (0 + 264) << 0 = 264.
int16_t Alaw(uint8_t a)
{
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    // The shift is evaluated only for segments from 1 up, so its count never becomes negative.
    t = seg == 0 ? t + 8 : (t + 0x108) << (seg - 1);
    return int16_t((a & 0x80) ? t : -t);
}

// Decoded PCM beside each audio frame, as the play graph passes it.
struct PcmBlock {
    // Owns the bytes that pcm.pData points to. Moving a block keeps that pointer good, but a
    // copied block would still point into the block it was copied from.
    std::vector<int16_t> samples;
    SF_AUDIO_PCM pcm{};
};

// Returns one block per frame, so blocks[i] belongs to frames[i]; entries for other frame types
// stay empty. Every audio body is read as A-law at 8000 Hz, whatever codec the frame names, so
// callers pass frames that went through WithAlawAudio.
std::vector<PcmBlock> DecodeAudio(const FrameList& frames, int channels)
{
    std::vector<PcmBlock> blocks(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const SF_FRAME_INFO& f = frames[i]->info;
        if (f.nFrameType != kFrameAudio) {
            continue;
        }
        PcmBlock& b = blocks[i];
        for (uint32_t k = 0; k < f.nFrameBodyLen; ++k) {
            // Each sample is repeated once per channel, which gives interleaved PCM. A 320-byte
            // body makes 640 samples, or 1280 bytes, for stereo.
            for (int c = 0; c < channels; ++c) {
                b.samples.push_back(Alaw(f.pFrameBodyData[k]));
            }
        }
        // Taken only after the last push_back, because a growing vector moves its storage.
        b.pcm.pData = reinterpret_cast<uint8_t*>(b.samples.data());
        b.pcm.nDataLen = uint32_t(b.samples.size() * 2);
        b.pcm.nSamplesPerSec = 8000;
        b.pcm.nBitsPerSample = 16;
        b.pcm.nChannels = channels;
    }
    return blocks;
}

// Lets ffprobe read through the whole stream and count. It gives -1 when there is no such stream,
// which keeps that case apart from a count of 0.
int CountPackets(const std::string& path, const char* stream)
{
    const std::string out = Probe(path, "stream=nb_read_packets", std::string("-count_packets -select_streams ") + stream);
    return out.empty() ? -1 : std::atoi(out.c_str());
}

// Puts an AAC function table in place for one scope, also when an ASSERT leaves the test early.
// The destructor sets null rather than the former table, so these objects must not be nested.
class ScopedAac {
public:
    explicit ScopedAac(const AAC_ENC_FUNCTIONS* f) { CAACEncoderSymbol::SetFunctions(f); }
    ~ScopedAac() { CAACEncoderSymbol::SetFunctions(nullptr); }
};

TEST(AdtsScanTest, FindsWholeFramesOnly)
{
    // Header with sync 0xFFF1 or 0xFFF9 and the 13-bit length in bytes 3..5.
    auto header = [](std::vector<uint8_t>& b, uint8_t sync, size_t length) {
        // The 13-bit length is spread over three bytes: two bits, eight bits, three bits. Length
        // 10 gives 0x80, 0x01 and 0x5F. It counts the 7 header bytes too.
        const uint8_t h[7] = {0xFF, sync, 0x50, uint8_t(0x80 | ((length >> 11) & 3)), uint8_t(length >> 3),
                              uint8_t(((length & 7) << 5) | 0x1F), 0xFC};
        b.insert(b.end(), h, h + 7);
    };
    // Leading junk with a 0xFF that is not followed by a sync byte, so the scan has to step over a
    // half match.
    std::vector<uint8_t> b = {0x00, 0xFF, 0x12};
    header(b, 0xF1, 10);
    // Completes the 10-byte frame, which then covers bytes 3 to 12.
    b.insert(b.end(), 3, 0xAA);
    header(b, 0xF9, 7);  // an empty frame
    header(b, 0xF1, 0);  // a length below 7 is no header
    header(b, 0xF1, 20); // runs past the end
    b.insert(b.end(), 2, 0xBB);
    size_t pos = 0, length = 0;
    ASSERT_EQ(CPackageRecorder::NextAdtsFrame(b.data(), b.size(), &pos, &length), 1);
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(length, 10u);
    // The scan reports where a frame lies but does not step past it; the caller moves on by the
    // length.
    pos += length;
    ASSERT_EQ(CPackageRecorder::NextAdtsFrame(b.data(), b.size(), &pos, &length), 1);
    EXPECT_EQ(pos, 13u);
    EXPECT_EQ(length, 7u);
    pos += length;
    // The header at 20 is passed over for its length of 0. The one at 27 claims 20 bytes while the
    // buffer ends at 36, hence -1 for a frame that is cut off, with pos left at its start.
    EXPECT_EQ(CPackageRecorder::NextAdtsFrame(b.data(), b.size(), &pos, &length), -1);
    EXPECT_EQ(pos, 27u);
    size_t none = 0;
    const uint8_t zeros[32] = {};
    EXPECT_EQ(CPackageRecorder::NextAdtsFrame(zeros, sizeof zeros, &none, &length), 0);
    const uint8_t shortBuffer[3] = {0xFF, 0xF1, 0x50};
    // Three bytes hold a sync but not a whole header, and this counts as nothing found (0), not as
    // a cut-off frame.
    EXPECT_EQ(CPackageRecorder::NextAdtsFrame(shortBuffer, 3, &none, &length), 0);
}

class PackageRecorderTest : public ::testing::Test {
protected:
    // Cuts the source afresh on each call, so a test may alter the frames it gets. The rate is
    // fixed here because the expected output is judged at the source's own rate.
    static FrameList Source()
    {
        FrameList frames = WithAlawAudio(CutFrames(SourceTsAac()));
        for (auto& f : frames) {
            if (f->info.nFrameType == kFrameVideo) {
                f->info.nFrameRate = 25;  // the parser guesses 26 at one key frame
            }
        }
        return frames;
    }
    // The yardstick for the recordings: what the parser passed on, which may be fewer pictures
    // than the source file holds.
    static int VideoCount(const FrameList& frames)
    {
        int n = 0;
        for (auto& f : frames) {
            n += f->info.nFrameType == kFrameVideo;
        }
        return n;
    }
};

// Through the double (which notes the block aligns it is given) and through the encoder
// library itself, which takes the room at its output in the length it is given.
TEST_F(PackageRecorderTest, PcmIsEncodedToAac)
{
    // The same table type filled with the linked encoder's own entry points, so both runs take the
    // same path through the recorder.
    const AAC_ENC_FUNCTIONS library{&AACEncGetVersion, &AACEncOpen, &AACEncSetConfig, &AACEncEncode, &AACEncClose};
    for (const AAC_ENC_FUNCTIONS* functions : {&AacEncoderDouble(), &library}) {
        const bool isDouble = functions != &library;
        SCOPED_TRACE(isDouble ? "double" : "library");
        ScopedAac aac(functions);
        const FrameList frames = Source();
        const auto blocks = DecodeAudio(frames, 1);
        const std::string path = FreshDir(isDouble ? "aac" : "aaclib") + "/a.mp4";
        // The list is shared by all users of the double, so it is emptied before each run;
        // otherwise front() could show another test's value.
        AacBlockAligns().clear();
        CRecorder rec;
        ASSERT_EQ(rec.Open(5, path.c_str(), nullptr), 1);
        size_t samples = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const bool audio = frames[i]->info.nFrameType == kFrameAudio;
            samples += audio ? blocks[i].samples.size() : 0;
            // A write is expected to answer with the length of the coded frame, for audio too,
            // although what gets stored there is AAC made from the PCM.
            EXPECT_EQ(rec.Write(&frames[i]->info, nullptr, audio ? &blocks[i].pcm : nullptr),
                      int(frames[i]->info.nFrameLen));
        }
        rec.Close();
        EXPECT_EQ(Probe(path, "stream=codec_name,sample_rate,channels", "-select_streams a"), "aac,8000,1\n");
        EXPECT_EQ(DecodeErrors(path), "");
        // Whole 1024-sample frames, less the one the encoder still holds.
        const int frames1024 = int(samples / 1024);
        const int packets = CountPackets(path, "a");
        // For example, 80000 samples hold 78 whole frames of 1024, so 77 or 78 packets pass. The
        // rest of 128 samples is too short for a frame.
        EXPECT_GE(packets, frames1024 - 1);
        EXPECT_LE(packets, frames1024);
        if (isDouble) {
            ASSERT_FALSE(AacBlockAligns().empty());
            // One channel of 16-bit samples makes 2 bytes per sample group. Only the double keeps
            // this list, so the library run cannot check it.
            EXPECT_EQ(AacBlockAligns().front(), 2);
        }
        EXPECT_EQ(CountVideoFrames(path), VideoCount(frames));
    }
}

TEST_F(PackageRecorderTest, StereoPcmPassesItsBlockAlign)
{
    ScopedAac aac(&AacEncoderDouble());
    FrameList frames = Source();
    for (auto& f : frames) {
        if (f->info.nFrameType == kFrameAudio) {
            // The frame's channel count is set to match the two-channel PCM that DecodeAudio makes
            // below.
            f->info.nChannels = 2;
        }
    }
    const auto blocks = DecodeAudio(frames, 2);
    const std::string path = FreshDir("aac2") + "/a.ts";
    AacBlockAligns().clear();
    CRecorder rec;
    ASSERT_EQ(rec.Open(9, path.c_str(), nullptr), 1);
    for (size_t i = 0; i < frames.size(); ++i) {
        rec.Write(&frames[i]->info, nullptr, frames[i]->info.nFrameType == kFrameAudio ? &blocks[i].pcm : nullptr);
    }
    rec.Close();
    ASSERT_FALSE(AacBlockAligns().empty());
    // Two channels of two bytes each.
    EXPECT_EQ(AacBlockAligns().front(), 4);
    EXPECT_EQ(Probe(path, "stream=codec_name,channels", "-select_streams a"), "aac,2\n");
    EXPECT_EQ(DecodeErrors(path), "");
}

TEST_F(PackageRecorderTest, MissingEncoderDropsOnlyTheAudio)
{
    AAC_ENC_FUNCTIONS partial = AacEncoderDouble();
    // One empty entry is enough for the whole table to count as unusable, which the IsOK check
    // confirms before anything is recorded.
    partial.encode = nullptr;
    ScopedAac aac(&partial);
    EXPECT_EQ(CAACEncoderSymbol::Instance()->IsOK(), 0);
    const FrameList frames = Source();
    const auto blocks = DecodeAudio(frames, 1);
    const std::string path = FreshDir("noaac") + "/a.mp4";
    CRecorder rec;
    ASSERT_EQ(rec.Open(5, path.c_str(), nullptr), 1);
    for (size_t i = 0; i < frames.size(); ++i) {
        rec.Write(&frames[i]->info, nullptr, frames[i]->info.nFrameType == kFrameAudio ? &blocks[i].pcm : nullptr);
    }
    rec.Close();
    // An empty answer means the file has no audio stream at all, not just an empty one.
    EXPECT_EQ(Probe(path, "stream=codec_name", "-select_streams a"), "");
    EXPECT_EQ(CountVideoFrames(path), VideoCount(frames));
}

TEST_F(PackageRecorderTest, AviKeepsVideoAndStoresPcm)
{
    const FrameList frames = Source();
    const auto blocks = DecodeAudio(frames, 1);
    const std::string path = FreshDir("avi") + "/a.avi";
    CRecorder rec;
    ASSERT_EQ(rec.Open(1, path.c_str(), nullptr), 1);
    // The call must be accepted while a file is open, yet the file is still expected to come out
    // as AVI, as the checks below show.
    EXPECT_EQ(rec.SetInt32(kOwnerRecorder | 1, 5), 1);
    size_t bytes = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const bool audio = frames[i]->info.nFrameType == kFrameAudio;
        bytes += audio ? blocks[i].pcm.nDataLen : 0;
        rec.Write(&frames[i]->info, nullptr, audio ? &blocks[i].pcm : nullptr);
    }
    rec.Close();
    EXPECT_EQ(Probe(path, "format=format_name"), "avi\n");
    EXPECT_EQ(Probe(path, "stream=codec_name,width,height", "-select_streams v"), "h264,640,360\n");
    EXPECT_EQ(Probe(path, "stream=codec_name,sample_rate,channels", "-select_streams a"), "pcm_s16le,8000,1\n");
    EXPECT_EQ(DecodeErrors(path), "");
    EXPECT_EQ(CountVideoFrames(path), VideoCount(frames));
    std::vector<std::string> expected = VideoFrameMd5(SourceTsAac());
    // The hashes cover every picture of the source, while the recording has only those the parser
    // passed on.
    expected.resize(size_t(VideoCount(frames)));
    EXPECT_EQ(VideoFrameMd5(path), expected);
    // Every PCM byte is stored.
    const std::string stored = RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -f s16le - | wc -c");
    // Compares the raw sample bytes ffmpeg reads back with the sum of the block lengths handed in.
    // Failed output would parse as 0 and so not match.
    EXPECT_EQ(std::strtoull(stored.c_str(), nullptr, 10), bytes);
}

TEST_F(PackageRecorderTest, TwoAudioChannelsKeepTheFirstFramesChannel)
{
    // Every A-law block comes twice: channel 1 (silence) first, then channel 0. The first
    // two-channel frame decides: channel 1 is kept.
    const FrameList source = Source();
    FrameList frames;
    std::vector<std::shared_ptr<CutFrame>> copies;
    for (auto& f : source) {
        if (f->info.nFrameType != kFrameAudio) {
            frames.push_back(f);
            continue;
        }
        // A copied CutFrame has its own buffers, but the pointers in its info still lead to the
        // source's. They must be set anew, or the silence written below would never be seen.
        auto other = std::make_shared<CutFrame>(*f);
        std::fill(other->data.begin(), other->data.end(), 0xD5);  // A-law silence
        other->body = other->data;
        other->info.pFrameData = other->data.data();
        other->info.pFrameBodyData = other->body.data();
        other->info.nAudioTotalChannels = 2;
        other->info.nAudioCurChannel = 1;
        auto first = std::make_shared<CutFrame>(*f);
        first->info.pFrameData = first->data.data();
        first->info.pFrameBodyData = first->body.data();
        first->info.nAudioTotalChannels = 2;
        first->info.nAudioCurChannel = 0;
        // The order is the point of the test: channel 1 comes first and so becomes the one that is
        // kept.
        frames.push_back(other);
        frames.push_back(first);
    }
    const auto blocks = DecodeAudio(frames, 1);
    // Bytes of channel 1 only, the amount the file should hold.
    size_t kept = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i]->info.nFrameType == kFrameAudio && frames[i]->info.nAudioCurChannel == 1) {
            kept += blocks[i].pcm.nDataLen;
        }
    }
    const std::string path = FreshDir("twochannels") + "/a.avi";
    CRecorder rec;
    ASSERT_EQ(rec.Open(1, path.c_str(), nullptr), 1);
    int refused = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const bool audio = frames[i]->info.nFrameType == kFrameAudio;
        // Adds one for each frame answered with -1, which is how blocks of the other channel are
        // turned away.
        refused += rec.Write(&frames[i]->info, nullptr, audio ? &blocks[i].pcm : nullptr) == -1;
    }
    rec.Close();
    EXPECT_GT(refused, 0);
    // Dumps the samples as hex and deletes spaces, line ends and the digits f, e and 0. Silence is
    // made of the bytes 08 00 or f8 ff, so only the digit 8 may remain.
    const std::string pcm = RunCommand("ffmpeg -nostdin -v error -i '" + path +
                                       "' -map 0:a -f s16le - | od -An -v -tx1 | tr -d ' \n' | tr -d 'fe0'");
    // Only silence was stored (A-law 0xD5 decodes to 8 or -8: bytes 08 00 / f8 ff).
    const std::string stored = RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -f s16le - | wc -c");
    EXPECT_EQ(std::strtoull(stored.c_str(), nullptr, 10), kept);
    // An empty string would pass as well, so the byte count above is what shows that sound was
    // stored.
    EXPECT_EQ(pcm.find_first_not_of('8'), std::string::npos);
}

// A stream whose picture size changes: the frames of a 640x360 source, then those of a
// 320x180 one, numbered on.
FrameList SizeChangingStream()
{
    // Holds shared pointers, so the frames outlive the list they were cut into.
    FrameList frames;
    uint32_t video = 0;
    for (const char* which : {"big", "small"}) {
        FrameList part = CutFrames(std::string(which) == "big" ? SourceTsAac() : SourceTsGop(50));
        for (auto& f : part) {
            if (f->info.nFrameType != kFrameVideo) {
                continue;
            }
            // Numbers run on across both sources. Otherwise the second part would start again at
            // its own first number and look like a jump back, not like a change of size.
            f->info.nFrameID = ++video;
            f->info.nFrameRate = 25;
            frames.push_back(f);
        }
    }
    return frames;
}

TEST_F(PackageRecorderTest, SizeChangeIsReportedOnceAndMovesTheFile)
{
    const FrameList frames = SizeChangingStream();
    const std::string dir = FreshDir("change");
    // The listener's three ways to respond: go on in the same file, go on in a new one, or refuse.
    // The answer is 1 for the first two, which differ only in whether a path for reopening is set.
    const struct {
        const char* name;
        int answer;
        bool reopen;
    } cases[] = {{"keep", 1, false}, {"move", 1, true}, {"stop", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingListener listener;
        listener.answer = c.answer;
        const std::string first = dir + "/" + c.name + ".mp4";
        const std::string second = dir + "/" + c.name + "_moved.mp4";
        if (c.reopen) {
            listener.reopenPath = second;
        }
        CRecorder rec;
        ASSERT_EQ(rec.Open(5, first.c_str(), &listener), 1);
        int stopped = 0;
        for (auto& f : frames) {
            stopped += rec.Write(&f->info, nullptr, nullptr) == -1;
        }
        rec.Close();
        // All frames of the second source have the new size, yet only the first of them may raise
        // the event.
        ASSERT_EQ(listener.events.size(), 1u);
        EXPECT_EQ(listener.events[0].kind, 'r');
        EXPECT_EQ(listener.events[0].width, 320);
        EXPECT_EQ(listener.events[0].height, 180);
        EXPECT_EQ(DecodeErrors(first), "");
        if (c.reopen) {
            EXPECT_EQ(Probe(first, "stream=width,height", "-select_streams v"), "640,360\n");
            EXPECT_EQ(Probe(second, "stream=width,height", "-select_streams v"), "320,180\n");
            // The two files together hold every frame, so none is lost or doubled at the switch.
            EXPECT_EQ(CountVideoFrames(first) + CountVideoFrames(second), int(frames.size()));
            EXPECT_EQ(DecodeErrors(second), "");
        }
        if (c.answer == 0) {
            EXPECT_GT(stopped, 0);
            // Recording ends at the change, so the file holds fewer pictures than were offered,
            // but it must still decode without errors.
            EXPECT_LT(CountVideoFrames(first), int(frames.size()));
        } else {
            EXPECT_EQ(stopped, 0);
        }
    }
}

// Pictures decoded by ffmpeg from a source, as the play graph hands them to the recorder.
class DecodedPictures {
public:
    // The raw pictures are kept beside the source and used again when that file is not empty, so
    // ffmpeg decodes each source once. Width and height must be those of the source, since the
    // file carries no sizes and would be cut at the wrong places.
    DecodedPictures(const std::string& source, int width, int height) : m_width(width), m_height(height)
    {
        const std::string raw = source + ".yuv";
        RunCommand("test -s '" + raw + "' || ffmpeg -nostdin -v error -y -i '" + source +
                   "' -f rawvideo -pix_fmt yuv420p '" + raw + "'");
        m_bytes = ReadFile(raw);
    }
    size_t Count() const { return m_bytes.size() / FrameSize(); }
    // The planes point into this object's buffer, so a picture is good only while the object
    // lives. The index is not checked; it must be below Count().
    SF_YUV_FRAME Picture(size_t i)
    {
        SF_YUV_FRAME p{};
        uint8_t* y = m_bytes.data() + i * FrameSize();
        p.pPlane[0] = y;
        // At 320x180 the luma takes 57600 bytes and each chroma plane 14400, so the planes start
        // at 0, 57600 and 72000 of an 86400-byte picture.
        p.pPlane[1] = y + m_width * m_height;
        p.pPlane[2] = p.pPlane[1] + m_width * m_height / 4;
        p.nStride[0] = p.nWidth[0] = m_width;
        p.nStride[1] = p.nStride[2] = p.nWidth[1] = p.nWidth[2] = m_width / 2;
        p.nHeight[0] = m_height;
        p.nHeight[1] = p.nHeight[2] = m_height / 2;
        p.nFrameType = kPictureMemory;
        return p;
    }

private:
    size_t FrameSize() const { return size_t(m_width) * size_t(m_height) * 3 / 2; }
    int m_width;
    int m_height;
    std::vector<uint8_t> m_bytes;
};

// Makes the MPEG-4 encoder library available to the recorder for each test and restores the former
// handle afterwards.
class ReEncodeTest : public PackageRecorderTest {
protected:
    void SetUp() override
    {
        // Saved before the skip below, because TearDown runs for a skipped test too and would
        // otherwise set null.
        m_old = CLoadDependLibrary::GetModuleHandle();
#ifdef KLPLAY_VISUALCODER_DIR
        // Without the build setting this line drops out, m_lib stays null and the tests are
        // skipped.
        m_lib = dlopen(KLPLAY_VISUALCODER_DIR "libvisualcoder.so", RTLD_NOW);
#endif
        if (m_lib == nullptr) {
            GTEST_SKIP() << "libvisualcoder.so is not built";
        }
        // What is handed over is the address of a function inside the library, not the handle
        // dlopen returned.
        CLoadDependLibrary::SetModuleHandle(dlsym(m_lib, "Mpeg4_Enc_Init"));
    }
    void TearDown() override { CLoadDependLibrary::SetModuleHandle(m_old); }
    const void* m_old = nullptr;
    void* m_lib = nullptr;
};

// Returns the average PSNR in dB. ffmpeg prints it in its log, so stderr is read and the log level
// is left alone. Equal pictures print inf, which atof turns into infinity; no match gives 0, which
// fails any lower limit.
double Psnr(const std::string& a, const std::string& b)
{
    const std::string out = RunCommand("ffmpeg -nostdin -i '" + a + "' -i '" + b +
                                       "' -lavfi psnr -f null - 2>&1 | grep -o 'average:[0-9.inf]*'");
    return out.size() > 8 ? std::atof(out.c_str() + 8) : 0.0;
}

TEST_F(ReEncodeTest, EncodingTypesGiveMpeg4FromThePictures)
{
    const std::string src = SourceTsGop(50);
    FrameList frames = CutFrames(src);
    DecodedPictures pictures(src, 320, 180);
    ASSERT_GE(pictures.Count(), size_t(VideoCount(frames)));
    // Type 5 is the counter-check: it gets the same pictures but must still store the H.264 frames
    // as they came. An empty codec name marks the KLAV file, which is read back with CutFrames
    // instead of ffprobe.
    const struct {
        uint32_t type;
        const char* name;
        const char* codec;
    } cases[] = {{6, "six.mp4", "mpeg4"},     {8, "eight.mp4", "mpeg4"},   {RECORD_SMP4, "smp4.mp4", "mpeg4"},
                 {4, "resize.avi", "mpeg4"},  {RECORD_SAVI, "s.avi", "mpeg4"}, {RECORD_STS, "s.ts", "mpeg4"},
                 {RECORD_SPS, "s.mpg", "mpeg4"}, {RECORD_SASF, "s.asf", "mpeg4"}, {5, "five.mp4", "h264"},
                 {11, "eleven.kav", ""}};
    const std::string dir = FreshDir("reencode");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        CRecorder rec;
        ASSERT_EQ(rec.Open(int(c.type), path.c_str(), nullptr), 1);
        size_t index = 0;
        for (auto& f : frames) {
            f->info.nFrameRate = 25;
            // Pairs pictures with frames by position. This needs a source with nothing but video,
            // with pictures decoded in the order of their frames.
            SF_YUV_FRAME p = pictures.Picture(index);
            rec.Write(&f->info, &p, nullptr);
            ++index;
        }
        rec.Close();
        if (*c.codec == 0) {
            // KLAV: the parser reads back one MPEG-4 picture per frame.
            int mpeg4 = 0;
            for (auto& back : CutFrames(path)) {
                mpeg4 += back->info.nFrameType == kFrameVideo && back->info.nEncodeType == VIDEO_MPEG4 && back->info.nWidth == 320;
            }
            EXPECT_EQ(mpeg4, VideoCount(frames));
            continue;
        }
        EXPECT_EQ(Probe(path, "stream=codec_name,width,height", "-select_streams v"),
                  std::string(c.codec) + ",320,180\n");
        EXPECT_EQ(DecodeErrors(path), "");
        EXPECT_EQ(CountVideoFrames(path), VideoCount(frames));
        // Re-encoding is lossy, so hashes cannot be compared as in the copying tests; a limit on
        // the likeness takes their place.
        EXPECT_GE(Psnr(path, src), 30.0);
    }
}

TEST_F(ReEncodeTest, PicturesWithPaddedRowsAreCopied)
{
    const std::string src = SourceTsGop(50);
    FrameList frames = CutFrames(src);
    DecodedPictures pictures(src, 320, 180);
    const std::string path = FreshDir("padded") + "/p.mp4";
    CRecorder rec;
    ASSERT_EQ(rec.Open(6, path.c_str(), nullptr), 1);
    // 126720 bytes, more than the 63360 + 2 * 18000 = 99360 that the padded planes take. The one
    // buffer is filled again for each frame, so the recorder must be done with a picture when
    // Write returns.
    std::vector<uint8_t> padded(size_t(352) * 180 * 2);
    size_t index = 0;
    for (auto& f : frames) {
        SF_YUV_FRAME p = pictures.Picture(index++);
        // Rows of 352 luma and 200 chroma bytes: the chroma stride is not half the luma's.
        uint8_t* y = padded.data();
        uint8_t* u = y + 352 * 180;
        uint8_t* v = u + 200 * 90;
        for (int r = 0; r < 180; ++r) {
            // Copies only the 320 visible bytes of each row; the other 32 are padding that must
            // not reach the encoder.
            std::memcpy(y + r * 352, p.pPlane[0] + r * 320, 320);
        }
        for (int r = 0; r < 90; ++r) {
            std::memcpy(u + r * 200, p.pPlane[1] + r * 160, 160);
            std::memcpy(v + r * 200, p.pPlane[2] + r * 160, 160);
        }
        // Keeps the widths, heights and type of the tight picture; only the plane pointers and
        // strides change.
        SF_YUV_FRAME q = p;
        q.pPlane[0] = y;
        q.pPlane[1] = u;
        q.pPlane[2] = v;
        q.nStride[0] = 352;
        q.nStride[1] = q.nStride[2] = 200;
        f->info.nFrameRate = 25;
        rec.Write(&f->info, &q, nullptr);
    }
    rec.Close();
    EXPECT_EQ(CountVideoFrames(path), VideoCount(frames));
    // An encoder input built with the wrong stride would shear the picture or mix in padding and
    // fall below this limit, even though the frame count still matched.
    EXPECT_GE(Psnr(path, src), 30.0);
}

} // namespace
}  // namespace PackageRecorderTest_cpp
} // namespace klplay::test
