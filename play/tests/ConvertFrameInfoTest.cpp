// The frame record filled from the parser's.
#include "Common/ConvertFrameInfo.h"
#include "Common/Frame.h"
#include "Common/FrameTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace ConvertFrameInfoTest_cpp {
namespace {

using Tarvo::FrameSift::FS_FRAME_INFO;

// The frame record is packed: its fields are copied before a check takes them by reference.
template <class T>
T Field(T value)
{
    return value;
}

// Pairs a parser record with the frame record made from it. Both start as zero bytes, so a test
// sets only the fields its rule depends on, while other numbers read as 0 and pointers as null.
// Run may be called once the inputs are set; it can also write to the input record, so a test that
// reuses one must not expect it unchanged.
struct Converted {
    FS_FRAME_INFO in;
    SF_FRAME_INFO out;
    Converted()
    {
        std::memset(&in, 0, sizeof(in));
        std::memset(&out, 0, sizeof(out));
    }
    void Run() { ConvertFrameInfo(&in, &out); }
};

TEST(ConvertFrameInfoTest, AudioWithoutChannelsCountsOne)
{
    Converted audio;
    audio.in.frametype = kFrameAudio;
    audio.Run();
    EXPECT_EQ(Field(audio.out.nChannels), 1);
    EXPECT_EQ(Field(audio.out.nAudioTotalChannels), 1);
    EXPECT_EQ(audio.in.channels, 1);   // written back into the parser's record
    Converted video;
    video.in.frametype = kFrameVideo;
    video.Run();
    // The count of one is for audio only; a video record keeps its 0.
    EXPECT_EQ(Field(video.out.nChannels), 0);
    // The size is 512 although no input field was set for it, so the conversion itself supplies
    // it.
    EXPECT_EQ(Field(video.out.nSize), 512u);
}

TEST(ConvertFrameInfoTest, EncryptedFramesLoseTheParsersValidityFour)
{
    // Validity 4 becomes 0 only together with encryption type 3; without encryption it stays 4,
    // and validity 5 passes through even when encrypted.
    const struct {
        int encrypt;
        int valid;
        uint32_t expected;
    } cases[] = {{3, 4, 0}, {0, 4, 4}, {3, 5, 5}};
    for (const auto& c : cases) {
        Converted f;
        f.in.encrypttype = c.encrypt;
        f.in.valid = c.valid;
        f.Run();
        EXPECT_EQ(Field(f.out.nFrameValid), c.expected) << c.encrypt << "/" << c.valid;
    }
}

TEST(ConvertFrameInfoTest, RateAndRatioRules)
{
    Converted f;
    f.in.ratevalue = 30000;
    f.in.ratedenominator = 1001;
    f.in.width = 1280;
    f.in.height = 720;
    f.in.ratiowidth = 16;
    // One zero half makes the whole ratio unusable, so both halves are replaced by the picture
    // size, 1280 and 720, and the 16 is dropped.
    f.in.ratioheigth = 0;
    f.Run();
    EXPECT_NEAR(f.out.fFrameRate, 29.97, 0.001);
    EXPECT_EQ(Field(f.out.nRatioWidth), 1280u);
    EXPECT_EQ(Field(f.out.nRatioHeight), 720u);
    Converted g;
    // The denominator stays 0, and the rate must then be 0 instead of a division by zero.
    g.in.ratevalue = 25;
    g.in.ratiowidth = 16;
    g.in.ratioheigth = 9;
    g.Run();
    EXPECT_EQ(Field(g.out.fFrameRate), 0.0f);
    EXPECT_EQ(Field(g.out.nRatioWidth), 16u);
    EXPECT_EQ(Field(g.out.nRatioHeight), 9u);
}

TEST(ConvertFrameInfoTest, SignatureAndCustomDataAreBounded)
{
    // 300 bytes keep the over-long lengths below, 257 and 33, inside readable memory.
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(i);
    }
    Converted whole;
    whole.in.digtalsignatureencdecptr = bytes.data();
    // 256 and 32 are the largest lengths accepted, and both must be copied whole.
    whole.in.digtalsignatureencdeclen = 256;
    whole.in.digtalsignaturesamplelen = 77;
    whole.in.itemB0data = bytes.data();
    whole.in.itemB0len = 32;
    whole.in.itemB0value = 9;
    whole.Run();
    EXPECT_EQ(Field(whole.out.nSignatureLen), 256u);
    EXPECT_EQ(Field(whole.out.nSignatureSampleLen), 77u);
    EXPECT_EQ(std::memcmp(whole.out.szSignature, bytes.data(), 256), 0);
    EXPECT_EQ(Field(whole.out.nCustomDataLen), 32);
    EXPECT_EQ(Field(whole.out.nCustomDataValue), 9);

    Converted tooLong;
    // The marker shows that a signature one byte too long is dropped entirely, not cut to 256
    // bytes.
    std::memset(tooLong.out.szSignature, 0xCD, sizeof(tooLong.out.szSignature));
    tooLong.in.digtalsignatureencdecptr = bytes.data();
    tooLong.in.digtalsignatureencdeclen = 257;
    tooLong.in.itemB0data = bytes.data();
    tooLong.in.itemB0len = 33;
    tooLong.Run();
    EXPECT_EQ(Field(tooLong.out.nSignatureLen), 0u);
    EXPECT_EQ(tooLong.out.szSignature[0], 0xCD);   // untouched
    EXPECT_EQ(Field(tooLong.out.nCustomDataLen), 0);
}

TEST(ConvertFrameInfoTest, StatedBitDepthMarksDoubleSizePictures)
{
    // A depth that does not fit one byte is stored as 0. Cutting 0x10A to its low byte would give
    // 10 and wrongly mark the picture as double size.
    const struct {
        int32_t depth;
        uint8_t stored;
        bool doubled;
    } cases[] = {{0, 0, false}, {8, 8, false}, {10, 10, true}, {-1, 0, false}, {0x10A, 0, false}};
    for (const auto& c : cases) {
        Converted f;
        f.in.frametype = kFrameVideo;
        f.in.bitdepth = c.depth;
        f.Run();
        EXPECT_EQ(FrameBitDepth(f.out), c.stored) << c.depth;
        EXPECT_EQ(IsDoubleSizeFrame(&f.out), c.doubled) << c.depth;
    }
}

TEST(ConvertFrameInfoTest, ReservedBytesStayZero)
{
    Converted f;
    // Filling the input with 0x7F makes a stray copy into a reserved byte visible. The pointers
    // are then set to null, since the fill would leave addresses that must not be followed.
    std::memset(&f.in, 0x7F, sizeof(f.in));
    f.in.digtalsignatureencdecptr = nullptr;
    f.in.itemB0data = nullptr;
    f.in.itemB1data = nullptr;
    f.in.framebody = nullptr;
    f.in.framedata = nullptr;
    f.Run();
    EXPECT_EQ(Field(f.out.reserved68), 0);
    EXPECT_EQ(Field(f.out.reserved79), 0);
    for (uint8_t b : f.out.reserved) {
        ASSERT_EQ(b, 0);
    }
}

} // namespace
}  // namespace ConvertFrameInfoTest_cpp
} // namespace klplay
