// Masked recordings played with privacy recovery through the PLAY_ functions: every frame
// carries the hidden picture as a privacy stream, which the privacy-demix stand-in
// (libprivacydemix.so beside the test) splits off. A restored picture is the unmasked
// one: ffmpeg's decode of the clear stream.
#include "Common/CLoadDependLibrary.h"
#include "GraphTestSupport.h"
#include "LogCapture.h"
#include "PrivacyStream.h"
#include "PlayGraph/CPlayFrontFactory.h"
#include "VideoDecode/DemixSymbol.h"
#include "VideoDecode/PrivateRecoverDecode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace PrivacyRecoveryTest_cpp {
namespace {

std::string ClearStream()
{
    return MakeMedia("pv_clear.h264", kPrivacyClearArgs);
}

// The masked stream with its privacy streams of `regions`, in a transport stream named
// after `name`.
std::string MaskedRecording(const std::vector<PrivacyRegion>& regions = kPrivacyRegions,
                            const std::string& name = "pv_masked")
{
    const std::string masked = MakeMedia("pv_masked.h264", kPrivacyMaskedArgs);
    const std::string clear = ClearStream();
    if (masked.empty() || clear.empty()) {
        return std::string();
    }
    const std::string combined = WorkDir() + "/" + name + "_combined.h264";
    if (!WritePrivacyStream(ReadAll(masked), ReadAll(clear), regions, combined)) {
        return std::string();
    }
    return MakeMedia(name + ".ts", "-f h264 -framerate 25 -i '" + combined + "' -c copy");
}

// Plays the recording to its end with the privacy mode given (-1: never set) and returns
// the decoded pictures' hashes.
std::vector<std::string> Play(const std::string& path, int mode)
{
    DecodeCollector c;
    int port = -1;
    EXPECT_EQ(PLAY_GetFreePort(&port), 1);
    c.port = port;
    EXPECT_EQ(PLAY_SetDecCallBackEx(port, &DecodeCollector::OnDecoded, &c), 1);
    EXPECT_EQ(PLAY_SetFileEndCallBack(port, &DecodeCollector::OnFileEnd, &c), 1);
    EXPECT_EQ(PLAY_OpenFile(port, path.c_str()), 1);
    if (mode >= 0) {
        // Set once, then the mode asked for: recovery stays in the path once used.
        EXPECT_EQ(PLAY_SetPrivacyRecover(port, 1), 1);
        EXPECT_EQ(PLAY_SetPrivacyRecover(port, mode), 1);
    }
    EXPECT_EQ(PLAY_Play(port, 0), 1);
    EXPECT_TRUE(WaitUntil([&] { return c.FileEnds() > 0; })) << c.Count() << " pictures";
    EXPECT_EQ(PLAY_Stop(port), 1);
    EXPECT_EQ(PLAY_CloseFile(port), 1);
    return c.Hashes();
}

class PrivacyRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = MaskedRecording();
        ASSERT_FALSE(m_path.empty()) << "recording not made";
        m_clear = FfmpegFrameMd5(ClearStream());
        m_masked = FfmpegFrameMd5(m_path);
        ASSERT_EQ(m_clear.size(), 50u);
        ASSERT_EQ(m_masked.size(), 50u);
        ASSERT_NE(m_clear, m_masked);
        // The library is looked for beside the test, as beside the playback library.
        CDemixSymbol::Instance().SetSource(nullptr);
    }
    std::string m_path;
    std::vector<std::string> m_clear;
    std::vector<std::string> m_masked;
};

TEST_F(PrivacyRecovery, MaskedPicturesComeBackRestoredWhileTheModeIsOn)
{
    const struct {
        int mode;
        bool restored;
    } cases[] = {{1, true}, {0, false}, {-1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        EXPECT_EQ(Play(m_path, c.mode), c.restored ? m_clear : m_masked);
    }
}

TEST_F(PrivacyRecovery, WithoutTheLibraryTheMaskedPicturesPlayAndTheLoadFailureIsLogged)
{
    // A library folder without the demix library: the C library's (by a function no
    // sanitizer runtime intercepts: an intercepted one lives in the test program).
    const void* previous = CLoadDependLibrary::GetModuleHandle();
    CLoadDependLibrary::SetModuleHandle(dlsym(RTLD_DEFAULT, "gnu_get_libc_version"));
    CDemixSymbol::Instance().SetSource(nullptr);
    LogCapture log(2);
    const std::vector<std::string> played = Play(m_path, 1);
    CLoadDependLibrary::SetModuleHandle(previous);
    CDemixSymbol::Instance().SetSource(nullptr);
    EXPECT_EQ(played, m_masked);
    EXPECT_TRUE(log.Has("load libprivacydemix.so failed")) << log.Text();
}

// Frames whose privacy regions are all too small to restore (under 16 pixels wide or high)
// are shown as their main pictures, not dropped as failed decodes.
TEST_F(PrivacyRecovery, FramesWithOnlyTinyRegionsShowTheMainPicture)
{
    const std::string tiny = MaskedRecording({{64, 48, 15, 32}, {64, 48, 32, 8}}, "pv_tiny");
    ASSERT_FALSE(tiny.empty());
    LogCapture log(2);
    EXPECT_EQ(Play(tiny, 1), m_masked);
    EXPECT_FALSE(log.Has("video decode failed")) << log.Text();
}

// The graph's buffer supply with no buffer left for the restored copy (the decoder's own
// requests still get theirs).
struct NoCopySupply : IGetRefFrame {
    IGetRefFrame* real = nullptr;
    std::atomic<int> refused{0};
    int SetFrameSize(int width, int height) override { return real->SetFrameSize(width, height); }
    SF_REF_FRAME* GetRefFrame(const uint8_t* inUse, int allocate) override
    {
        if (inUse != nullptr) {
            ++refused;
            return nullptr;
        }
        return real->GetRefFrame(inUse, allocate);
    }
    void ResetRefStates() override { real->ResetRefStates(); }
};

// Without a free buffer for the restored copy, each frame is shown unrestored.
TEST_F(PrivacyRecovery, WithoutAFreeBufferTheMainPictureIsShown)
{
    static NoCopySupply supply;
    const auto previous = CPlayFrontFactory::SetPrivateRecoverCreator([](int, IGetRefFrame* real) -> IPrivateRecoverFront* {
        supply.real = real;
        return new CPrivateRecover(&supply);
    });
    LogCapture log(2);
    const std::vector<std::string> played = Play(m_path, 1);
    CPlayFrontFactory::SetPrivateRecoverCreator(previous);
    EXPECT_EQ(played, m_masked);
    EXPECT_GE(supply.refused.load(), 50);
    EXPECT_FALSE(log.Has("video decode failed")) << log.Text();
}

// The recovery decoder is made by the first frame decoded with recovery on, and closed
// when the source's thread ends.
struct CountingRecover : IPrivateRecoverFront {
    static std::atomic<int> made, decodes, closes;
    CountingRecover() { ++made; }
    int Decode(int, SF_INDEX_INFO*, VIDEO_DECODE_INPUT*, SF_INDEX_INFO*, SF_YUV_FRAME*, int* handled, int*) override
    {
        ++decodes;
        *handled = 0;
        return 1;
    }
    int DemixProcess(SF_FRAME_INFO*) override { return -1; }
    int GetPrivacyFrame(SF_FRAME_INFO*, SF_FRAME_INFO*) override { return -1; }
    int Close() override
    {
        ++closes;
        return 1;
    }
};
std::atomic<int> CountingRecover::made{0};
std::atomic<int> CountingRecover::decodes{0};
std::atomic<int> CountingRecover::closes{0};

TEST_F(PrivacyRecovery, TheDecoderIsMadeOnFirstUseAndClosedWhenTheSourceEnds)
{
    const auto previous = CPlayFrontFactory::SetPrivateRecoverCreator(
        [](int, IGetRefFrame*) -> IPrivateRecoverFront* { return new CountingRecover; });
    EXPECT_EQ(Play(m_path, -1), m_masked);
    EXPECT_EQ(CountingRecover::made.load(), 0);
    EXPECT_EQ(Play(m_path, 1), m_masked);
    CPlayFrontFactory::SetPrivateRecoverCreator(previous);
    EXPECT_EQ(CountingRecover::made.load(), 1);
    EXPECT_EQ(CountingRecover::decodes.load(), 50);
    EXPECT_GE(CountingRecover::closes.load(), 1);
}

} // namespace
}  // namespace PrivacyRecoveryTest_cpp
} // namespace klplay::test
