// TIFF snapshots through scripted companion libraries.
#include "CImageConvert.h"
#include "FakeCompanion.h"
#include "Common/CLoadDependLibrary.h"
#include "ImageTestUtil.h"
#include "VideoEncode/EncodeTiff.h"

#include <cstring>
#include <dlfcn.h>

using namespace klplay;
using namespace imgtest;

TEST(TiffCompanion, MissingLibraryOrEntryThenScriptedAnswers)
{
    const void* oldModule = CLoadDependLibrary::GetModuleHandle();
    std::vector<uint8_t> pic(16 * 8 * 3 / 2);
    for (size_t i = 0; i < pic.size(); ++i)
        pic[i] = uint8_t(i * 3);
    CImageConvert conv;

    // A folder without a TIFF library.
    UseEmptyFolder();
    EXPECT_EQ(-1, LoadTiffLibrary());
    EXPECT_EQ(0, conv.Convert(pic.data(), 0, 16, 8, 3, PICTURE_FORMAT_TIFF, 0));

    // A library without its close entry is not bound.
    void* noClose = dlopen(KLPLAY_FAKE_DIR "noclose/libtagimage.so", RTLD_NOW);
    ASSERT_NE(nullptr, noClose) << dlerror();
    CLoadDependLibrary::SetModuleHandle(dlsym(noClose, "KLS_Packet_Open"));
    EXPECT_EQ(-1, LoadTiffLibrary());
    EXPECT_EQ(0, conv.Convert(pic.data(), 0, 16, 8, 3, PICTURE_FORMAT_TIFF, 0));

    void* good = dlopen(KLPLAY_FAKE_DIR "good/libtagimage.so", RTLD_NOW);
    ASSERT_NE(nullptr, good) << dlerror();
    auto setMode = reinterpret_cast<void (*)(int)>(dlsym(good, "FakeTag_SetMode"));
    auto opens = reinterpret_cast<int (*)()>(dlsym(good, "FakeTag_Opens"));
    auto closes = reinterpret_cast<int (*)()>(dlsym(good, "FakeTag_Closes"));
    auto record = reinterpret_cast<const int32_t* (*)()>(dlsym(good, "FakeTag_OpenRecord"));
    ASSERT_TRUE(setMode && opens && closes && record);
    CLoadDependLibrary::SetModuleHandle(dlsym(good, "KLS_Packet_Open"));

    // Width 0 is refused before the library is loaded.
    EXPECT_EQ(0, conv.Convert(pic.data(), 0, 0, 8, 3, PICTURE_FORMAT_TIFF, 0));
    EXPECT_EQ(0, opens());

    setMode(0);
    ASSERT_EQ(1, conv.Convert(pic.data(), 0, 16, 8, 3, PICTURE_FORMAT_TIFF, 0));
    EXPECT_EQ(19, conv.GetLength());
    EXPECT_EQ(0, memcmp(conv.GetBuffer(), "FAKETIFF", 8));
    const int32_t want[8] = {3, 16, 8, 3, 1, 2, 0, 0};
    EXPECT_EQ(0, memcmp(want, record(), sizeof(want)));
    EXPECT_EQ(pic[0], conv.GetBuffer()[16]);
    EXPECT_EQ(pic[16 * 8], conv.GetBuffer()[17]) << "U at width x height";
    EXPECT_EQ(pic[16 * 8 * 5 / 4], conv.GetBuffer()[18]) << "V a quarter after";
    EXPECT_EQ(1, opens());
    EXPECT_EQ(1, closes());

    // A failing start, a length past the buffer and a refused open fail the snapshot,
    // leave the length alone and still close what was opened.
    struct Case {
        int mode, closes;
    } cases[] = {{1, 2}, {2, 3}, {3, 3}};
    for (const Case& c : cases) {
        setMode(c.mode);
        EXPECT_EQ(0, conv.Convert(pic.data(), 0, 16, 8, 3, PICTURE_FORMAT_TIFF, 0)) << c.mode;
        EXPECT_EQ(19, conv.GetLength());
        EXPECT_EQ(c.closes, closes()) << c.mode;
    }
    // A TIFF file larger than the picture's BMP still fits: tiny snapshots need that room.
    setMode(4);
    EXPECT_EQ(1, conv.Convert(pic.data(), 0, 4, 2, 3, PICTURE_FORMAT_TIFF, 0));
    EXPECT_EQ(400, conv.GetLength());
    setMode(0);
    CLoadDependLibrary::SetModuleHandle(oldModule);
}
