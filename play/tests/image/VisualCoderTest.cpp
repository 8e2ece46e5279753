// MPEG-4 re-encoding through the companion library, checked with ffprobe.
#include "Common/CLoadDependLibrary.h"
#include "ImageTestUtil.h"
#include "VideoEncode/CVisualCoder.h"

#include <dlfcn.h>

using namespace klplay;
using namespace imgtest;

// Uses one coder throughout: first where no library can be found, then for ten frames that ffprobe
// counts, then with a changed record and finally with a refused one.
TEST(VisualCoder, EncodesWhatFfprobeReads)
{
    // The module address is process-wide, so it is put back at the end for the tests that follow.
    const void* oldModule = CLoadDependLibrary::GetModuleHandle();
    const int w = 352, h = 288, frames = 10;
    MPEG4_OPEN_PARAM param{{900000, w, h, w, w, h, 25, 25, 25, 20}};
    std::vector<uint8_t> pic = Frame(w, h);
    // The planes point into pic, so changing pic changes the next input without refilling this
    // record. U starts at 101376 and V at 126720.
    MPEG4_INPUT_PARAM in{pic.data(), pic.data() + w * h, pic.data() + w * h * 5 / 4};

    // No library beside the module (the scripted TIFF companion's folder): encodes fail.
    void* elsewhere = dlopen(KLPLAY_FAKE_DIR "good/libtagimage.so", RTLD_NOW);
    ASSERT_NE(nullptr, elsewhere) << dlerror();
    CLoadDependLibrary::SetModuleHandle(dlsym(elsewhere, "KLS_Packet_Open"));
    CVisualCoder coder;
    MPEG4_OUTPUT_PARAM out{nullptr, 0, 0};
    EXPECT_EQ(-1, coder.Encode(&param, &in, &out));
    // A failed load must not stick, because this same coder has to succeed once the module address
    // points beside the real library.
    EXPECT_EQ(-1, coder.Encode(&param, &in, &out)) << "the load is retried";
    void* probe = dlopen(KLPLAY_VISUALCODER_DIR "libvisualcoder.so", RTLD_NOW);
    ASSERT_NE(nullptr, probe) << dlerror();
    CLoadDependLibrary::SetModuleHandle(dlsym(probe, "Mpeg4_Enc_Init"));

    const std::string path = WorkDir() + "/coded.m4v";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    void* handle = nullptr;
    for (int i = 0; i < frames; ++i) {
        for (int k = 0; k < w * h; ++k)
            pic[k] = uint8_t(pic[k] + 3); // moving content
        // Cleared for each frame so that a positive length can only come from this call.
        out = MPEG4_OUTPUT_PARAM{nullptr, 0, 0};
        ASSERT_EQ(0, coder.Encode(&param, &in, &out)) << i;
        ASSERT_GT(out.length, 0);
        if (i == 0)
            handle = coder.GetHandle();
        EXPECT_EQ(handle, coder.GetHandle()) << "one encoder for one record";
        fwrite(out.data, 1, size_t(out.length), file);
    }
    fclose(file);
    std::string report;
    ASSERT_EQ(0, RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + path, &report));
    // The fields come as codec, width, height and frames counted by decoding, so the expected line
    // is "mpeg4,352,288,10".
    EXPECT_EQ("mpeg4,352,288," + std::to_string(frames) + "\n", report);

    MPEG4_OPEN_PARAM faster = param;
    // Three values now differ from the record the open encoder was made with. The check asks for a
    // handle, not for a different one.
    faster.value[6] = faster.value[7] = faster.value[8] = 30;
    ASSERT_EQ(0, coder.Encode(&faster, &in, &out));
    EXPECT_NE(nullptr, coder.GetHandle());
    MPEG4_OPEN_PARAM odd = param;
    // A refused record must still leave the coder in a state where Close answers 1.
    odd.value[1] = 351;
    EXPECT_EQ(-1, coder.Encode(&odd, &in, &out)) << "the library refuses";
    EXPECT_EQ(1, coder.Close());
    CLoadDependLibrary::SetModuleHandle(oldModule);
}
