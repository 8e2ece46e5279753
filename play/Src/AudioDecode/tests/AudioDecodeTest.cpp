// The decode front: slot choice, re-creation on type change, failures and faults, with
// scripted codecs in the table's empty slots.
#include "AudioDecode/AudioDecoderTable.h"
#include "AudioDecode/CAudioDecode.h"
#include "Common/FrameTypes.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "LogCapture.h"
#include "vuzaz3/LogFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace klplay {
// This file's own names, apart from the other test sources built with it.
namespace AudioDecodeTest_cpp {
namespace {

namespace V = Tarvo::Vuzaz;

using test::LogCapture;

// What the scripted codec does; counts are process-wide per test.
struct Script {
    int created = 0;
    int opened = 0;
    int closed = 0;
    int destroyed = 0;
    int openResult = 1;
    int decodeResult = 1;
    bool throwOnDecode = false;
    bool throwOnClose = false;
};
Script g_script;

// Writes its object number and its own frame count as two 16-bit words.
class ScriptedCodec : public ISFAudioDecode {
public:
    ScriptedCodec() : m_id(++g_script.created) {}
    ~ScriptedCodec() override { ++g_script.destroyed; }
    int Open() override
    {
        ++g_script.opened;
        return g_script.openResult;
    }
    int Decode(const SF_FRAME_INFO*, SF_AUDIO_PCM* pcm) override
    {
        if (g_script.throwOnDecode) throw std::runtime_error("codec fault");
        const uint16_t words[2] = {uint16_t(m_id), uint16_t(++m_frames)};
        std::memcpy(pcm->pData, words, 4);
        pcm->nDataLen = 4;
        return g_script.decodeResult;
    }
    int Close() override
    {
        ++g_script.closed;
        if (g_script.throwOnClose) throw std::runtime_error("close fault");
        return 1;
    }

private:
    int m_id;
    int m_frames = 0;
};

ISFAudioDecode* MakeScripted()
{
    return new ScriptedCodec;
}

// The scripted codec in the G.729 slot (8) and the G.723.1 slot (25), which start empty.
class FrontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_script = Script();
        m_old8 = SetAudioDecoderCreator(8, MakeScripted);
        m_old25 = SetAudioDecoderCreator(25, MakeScripted);
    }
    void TearDown() override
    {
        SetAudioDecoderCreator(8, m_old8);
        SetAudioDecoderCreator(25, m_old25);
    }

    static SF_FRAME_INFO Frame(int type, int channelId = 0, int channelCount = 1)
    {
        static uint8_t payload[16] = {1, 2, 3, 4};
        SF_FRAME_INFO f;
        std::memset(&f, 0, sizeof f);
        f.nFrameType = kFrameAudio;
        f.nEncodeType = uint8_t(type);
        f.pFrameBodyData = payload;
        f.nFrameBodyLen = 4;
        f.nSamplesPerSec = 8000;
        f.nBitsPerSample = 16;
        f.nChannels = 1;
        f.nAudioCurChannel = uint8_t(channelId);
        f.nAudioTotalChannels = uint8_t(channelCount);
        return f;
    }
    // The object number and frame count the scripted codec wrote.
    static std::pair<int, int> Words(const SF_AUDIO_PCM& pcm)
    {
        uint16_t w[2];
        std::memcpy(w, pcm.pData, 4);
        return {w[0], w[1]};
    }

    AudioDecoderCreator m_old8 = nullptr;
    AudioDecoderCreator m_old25 = nullptr;
};

TEST_F(FrontTest, FillsTheRecordAndKeepsTheCodecAcrossFrames)
{
    CAudioDecode front;
    SF_FRAME_INFO f = Frame(AUDIO_G729);
    f.nSamplesPerSec = 16000;
    f.nChannels = 2;
    f.nBitsPerSample = 8;
    for (int i = 1; i <= 3; ++i) {
        SF_AUDIO_PCM pcm{};
        ASSERT_EQ(front.Decode(&f, &pcm), 0);
        EXPECT_EQ(pcm.nBufSize, 524288);
        EXPECT_EQ(pcm.nSamplesPerSec, 16000);
        EXPECT_EQ(pcm.nChannels, 2);
        EXPECT_EQ(pcm.nBitsPerSample, 8);
        EXPECT_EQ(pcm.nDataLen, 4u);
        EXPECT_EQ(Words(pcm), std::make_pair(1, i));
    }
    EXPECT_EQ(g_script.created, 1);
}

TEST_F(FrontTest, NullArgumentsAndUnknownTypes)
{
    LogCapture log;
    CAudioDecode front;
    SF_FRAME_INFO f = Frame(0);
    SF_AUDIO_PCM pcm{};
    EXPECT_EQ(front.Decode(nullptr, &pcm), -1);
    EXPECT_EQ(front.Decode(&f, nullptr), -1);
    EXPECT_EQ(log.Count("Create AudioDecode Failed"), 0);
    // Unknown types: each frame retries and logs once.
    for (int type : {0, 1, 200, 255}) {
        f = Frame(type);
        EXPECT_EQ(front.Decode(&f, &pcm), -1) << type;
        EXPECT_EQ(front.Decode(&f, &pcm), -1) << type;
        EXPECT_EQ(log.Count("Create AudioDecode Failed. nEncodeType:" + std::to_string(type) + "\n"), 2) << type;
    }
    EXPECT_EQ(log.Count("Create Audio Decode. nType:0\n"), 2);
}

TEST_F(FrontTest, TypeChangesRecreateEvenBetweenTwinCodes)
{
    CAudioDecode front;
    SF_AUDIO_PCM pcm{};
    for (int type : {8, 25, 8, 8, 25}) {
        SF_FRAME_INFO f = Frame(type);
        ASSERT_EQ(front.Decode(&f, &pcm), 0);
    }
    EXPECT_EQ(g_script.created, 4);
    EXPECT_EQ(g_script.destroyed, 3);
    // 10 and 22 decode the same way yet are two types: every change makes a new codec.
    for (int type : {10, 22, 10}) {
        SF_FRAME_INFO f = Frame(type);
        ASSERT_EQ(front.Decode(&f, &pcm), 0);
        EXPECT_EQ(pcm.nDataLen, 8u);
    }
}

TEST_F(FrontTest, SecondAudioChannelHasItsOwnCodecOnlyInTwoChannelStreams)
{
    CAudioDecode front;
    SF_AUDIO_PCM pcm{};
    SF_FRAME_INFO a = Frame(AUDIO_G729, 0, 2), b = Frame(AUDIO_G729, 1, 2);
    ASSERT_EQ(front.Decode(&a, &pcm), 0);
    EXPECT_EQ(Words(pcm), std::make_pair(1, 1));
    ASSERT_EQ(front.Decode(&b, &pcm), 0);
    EXPECT_EQ(Words(pcm), std::make_pair(2, 1));
    ASSERT_EQ(front.Decode(&a, &pcm), 0);
    EXPECT_EQ(Words(pcm), std::make_pair(1, 2));
    // With three channels, channel 1 shares the main codec.
    SF_FRAME_INFO c = Frame(AUDIO_G729, 1, 3);
    ASSERT_EQ(front.Decode(&c, &pcm), 0);
    EXPECT_EQ(Words(pcm), std::make_pair(1, 3));
    // A type change on the second channel leaves the main codec alone.
    SF_FRAME_INFO d = Frame(AUDIO_G723_1, 1, 2);
    ASSERT_EQ(front.Decode(&d, &pcm), 0);
    EXPECT_EQ(Words(pcm), std::make_pair(3, 1));
    ASSERT_EQ(front.Decode(&a, &pcm), 0);
    EXPECT_EQ(Words(pcm), std::make_pair(1, 4));
    EXPECT_EQ(front.Close(), 0);
    EXPECT_EQ(g_script.closed, 2);
    EXPECT_EQ(g_script.destroyed, 3);
}

TEST_F(FrontTest, FailuresFaultsAndCloseOrder)
{
    LogCapture log;
    CAudioDecode front;
    SF_AUDIO_PCM pcm{};
    SF_FRAME_INFO f = Frame(AUDIO_G729);
    g_script.openResult = -1;
    EXPECT_EQ(front.Decode(&f, &pcm), -1);
    EXPECT_EQ(log.Count("m_pDecode->Open() fail\n"), 1);
    EXPECT_EQ(g_script.destroyed, 1);
    g_script.openResult = 0; // zero is success
    ASSERT_EQ(front.Decode(&f, &pcm), 0);
    // A codec reporting failure gives -2 and stays.
    g_script.decodeResult = 0;
    EXPECT_EQ(front.Decode(&f, &pcm), -2);
    g_script.decodeResult = -5;
    EXPECT_EQ(front.Decode(&f, &pcm), -2);
    g_script.decodeResult = 1;
    ASSERT_EQ(front.Decode(&f, &pcm), 0);
    EXPECT_EQ(Words(pcm), std::make_pair(2, 4));
    // A fault is caught and logged; the codec is kept.
    g_script.throwOnDecode = true;
    EXPECT_EQ(front.Decode(&f, &pcm), -1);
    EXPECT_EQ(log.Count("Audio decode occur exception. nEncodeType:8\n"), 1);
    g_script.throwOnDecode = false;
    ASSERT_EQ(front.Decode(&f, &pcm), 0);
    EXPECT_EQ(Words(pcm), std::make_pair(2, 5));
    // A fault in Close is logged and the teardown goes on; the next frame re-creates.
    g_script.throwOnClose = true;
    EXPECT_EQ(front.Close(), 0);
    EXPECT_EQ(log.Count("CAudioDecode Close occur Exception.\n"), 1);
    g_script.throwOnClose = false;
    ASSERT_EQ(front.Decode(&f, &pcm), 0);
    EXPECT_EQ(Words(pcm), std::make_pair(3, 1));
}

TEST(AudioDecodeRegistrar, FactoryMakesTheFront)
{
    IAudioDecodeFront* front = CPlayFrontFactory::CreateAudioDecode(1);
    ASSERT_NE(dynamic_cast<CAudioDecode*>(front), nullptr);
    delete front;
}

} // namespace
}  // namespace AudioDecodeTest_cpp
} // namespace klplay
