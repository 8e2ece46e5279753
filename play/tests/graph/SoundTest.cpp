// Exclusive and shared sound, volume and channels through the PLAY_ functions, on the
// null audio front; the capture settings.
#include "Common/PlayErrors.h"
#include "GraphTestSupport.h"
#include "portmanager/CPortMgr.h"

#include <gtest/gtest.h>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace SoundTest_cpp {
namespace {

// Puts the state back to 0 while holding that port's mutex, for ports a test used by number and
// did not open.
void FreePort(int port)
{
    CSFAutoMutexLock guard(g_PortMgr.GetPortMutex(port));
    g_PortMgr.SetPortState(port, 0);
}

TEST(Sound, ExclusiveAndSharedModesRefuseEachOther)
{
    // The whole table runs on one thread, so each call and the PLAY_GetLastErrorEx that reads its
    // error come from the same thread.
    std::thread([] {
        struct Step {
            const char* what;
            // The lambdas capture nothing, which lets them convert to this plain function pointer.
            int (*call)();
            int result;
            uint32_t error; // kErrorNone: not checked
        };
        // The order matters, as each step starts from the state the one before it left. Ports 61
        // and 62 must both leave the shared set before exclusive 63 is accepted, and the exclusive
        // port must be stopped before the last two refusals. Sharing 61 twice answers 1 and yet
        // sets an error, so result and error are separate columns.
        const Step steps[] = {
            {"stop with no sound port", [] { return PLAY_StopSound(); }, 0, kErrorPortRange},
            {"share 61", [] { return PLAY_PlaySoundShare(61); }, 1, kErrorNone},
            {"share 62", [] { return PLAY_PlaySoundShare(62); }, 1, kErrorNone},
            {"share 61 again", [] { return PLAY_PlaySoundShare(61); }, 1, kErrorSoundShared},
            {"exclusive 63 while shared", [] { return PLAY_PlaySound(63); }, 0, kErrorSoundMode},
            {"stop exclusive while shared", [] { return PLAY_StopSound(); }, 0, kErrorSoundMode},
            {"unshare 64, not in the set", [] { return PLAY_StopSoundShare(64); }, 0, kErrorSoundNotShared},
            {"unshare 61", [] { return PLAY_StopSoundShare(61); }, 1, kErrorNone},
            {"unshare 62", [] { return PLAY_StopSoundShare(62); }, 1, kErrorNone},
            {"exclusive 63", [] { return PLAY_PlaySound(63); }, 1, kErrorNone},
            {"share 61 while exclusive", [] { return PLAY_PlaySoundShare(61); }, 0, kErrorSoundMode},
            {"unshare while exclusive", [] { return PLAY_StopSoundShare(61); }, 0, kErrorSoundMode},
            {"exclusive 64 takes over", [] { return PLAY_PlaySound(64); }, 1, kErrorNone},
            {"stop exclusive", [] { return PLAY_StopSound(); }, 1, kErrorNone},
            {"stop again", [] { return PLAY_StopSound(); }, 0, kErrorPortRange},
            {"exclusive on port 512", [] { return PLAY_PlaySound(512); }, 0, kErrorPortRange},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(s.call(), s.result) << s.what;
            // The error is read straight after the call, before another step can replace it. Steps
            // marked kErrorNone skip it, so an error left by an earlier step is not compared.
            if (s.error != kErrorNone) {
                EXPECT_EQ(PLAY_GetLastErrorEx(), s.error) << s.what;
            }
        }
        // Both modes must be left: no exclusive port, and shared mode off.
        EXPECT_EQ(g_PortMgr.GetSoundPort(), -1);
        EXPECT_EQ(g_PortMgr.IsShareSoundMode(), 0);
        // These ports were never opened, so there is no file or stream to close and their state is
        // reset directly.
        for (int port = 61; port <= 64; ++port) {
            FreePort(port);
        }
    }).join();
}

TEST(Sound, VolumeChannelsAndGain)
{
    // A port apart from 61 to 64, which the test above uses.
    const int port = 65;
    ASSERT_EQ(PLAY_PlaySoundShare(port), 1);
    // 0x12345 & 0xFFFF is 0x2345, the value read back below.
    EXPECT_EQ(PLAY_SetVolume(port, 0x12345), 1); // the low 16 bits
    EXPECT_EQ(PLAY_GetVolume(port), 0x2345);
    EXPECT_EQ(PLAY_AdjustWaveAudio(port, 101), 0);
    // The pairs from here pin an upper limit from both sides: channel 2 is refused and 1 taken,
    // then 10 refused and 9 taken.
    EXPECT_EQ(PLAY_EnableAudioChannel(port, 2, 1), 0);
    EXPECT_EQ(PLAY_EnableAudioChannel(port, 1, 1), 1);
    EXPECT_EQ(PLAY_ChooseAudio(port, 10, 1), 0);
    EXPECT_EQ(PLAY_ChooseAudio(port, 9, 1), 1);
    // Starts at -1, so the 0 expected below shows that the call wrote it.
    int channels = -1;
    EXPECT_EQ(PLAY_GetAudioChannels(port, &channels), 1);
    EXPECT_EQ(channels, 0); // no audio decoded yet
    EXPECT_EQ(PLAY_SetSEnhanceMode(port, 5), 0);
    EXPECT_EQ(PLAY_SetSEnhanceMode(port, 2), 1);
    // Closing the port leaves shared sound.
    ASSERT_EQ(PLAY_OpenStream(port, nullptr, 0, 4096), 1);
    EXPECT_EQ(PLAY_CloseStream(port), 1);
    // PLAY_StopSoundShare was not called for this port, so closing the stream must have taken it
    // out of the set.
    EXPECT_EQ(g_PortMgr.IsShareSoundPort(port), 0);
}

TEST(Sound, CaptureSettings)
{
    // Starts at 0, so reading 1.5 back shows that the value was stored by the setter and written
    // by the getter.
    float ratio = 0;
    EXPECT_EQ(PLAY_SetAudioRecScaling(0.0f), 0);
    EXPECT_EQ(PLAY_SetAudioRecScaling(1.5f), 1);
    EXPECT_EQ(PLAY_GetAudioRecScaling(&ratio), 1);
    EXPECT_FLOAT_EQ(ratio, 1.5f);
    // The scaling takes no port, so it is put back to 1.0 to keep it from reaching later tests.
    EXPECT_EQ(PLAY_SetAudioRecScaling(1.0f), 1);
    // Capture itself runs on a real device (AlsaSoundTest).
    EXPECT_EQ(PLAY_CloseAudioRecord(), 1);
}

} // namespace
}  // namespace SoundTest_cpp
} // namespace klplay::test
