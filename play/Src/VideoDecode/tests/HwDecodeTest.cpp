// The hardware decoders over scripted companion tables and over stand-in libraries
// loaded by name: create records, failure codes through the front, surfaces shown and
// given back, missing libraries and entry points.
#include "Common/CLoadDependLibrary.h"
#include "Common/FrameTypes.h"
#include "VideoDecode/CVideoDecode.h"
#include "VideoDecode/DxvaDecode.h"
#include "VideoDecode/H264IntelDecode.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <deque>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace HwDecodeTest_cpp {
namespace {

// Drives the hardware decoders without a GPU by putting function tables made of captureless
// lambdas in the place of the real libraries. Such lambdas hold no state, so they read their
// scripted results from globals and record there what they were called with. The fixture points
// g_dxva at its own script for the length of one test, feeds single frames through the front, then
// checks return codes, the create record and the picture. The vendor decoder is driven directly
// through its own table. The last test clears both tables, so that libraries are really loaded
// from a folder.
struct DxvaScript {
    int initResult = 0;
    int createResult = 0;
    std::deque<int> decodeResults;
    HWDXVA_CREATE lastCreate{};
    int released = 0;
    int value = 0;
    uint8_t plane[64] = {};
};
DxvaScript* g_dxva = nullptr;

// Each call takes the next scripted result, and an empty queue means success. The picture is
// filled in only on success with data present, and all three planes share one small array, so
// tests may look at its fields but not at its size.
HWDXVA_DECODE_IF g_decodeIf = {[](HWDXVA_DECODE_IF*, const HWDXVA_DECODE* record, SF_YUV_FRAME* out) {
    int r = 0;
    if (!g_dxva->decodeResults.empty()) {
        r = g_dxva->decodeResults.front();
        g_dxva->decodeResults.pop_front();
    }
    if (r == 0 && record->pData != nullptr) {
        out->pPlane[0] = out->pPlane[1] = out->pPlane[2] = g_dxva->plane;
        out->nFrameType = kPictureMemory;
        out->nBufIndex = record->nBufIndex;
    }
    return r;
}};

HWDXVA_DECODER g_decoder = {
    [](HWDXVA_DECODER*, int type, void** out) {
        // Other interface types also return 0 but leave the pointer untouched, so the result alone
        // does not tell whether the interface exists.
        if (type == 1) {
            *out = &g_decodeIf;
        }
        return 0;
    },
    [](HWDXVA_DECODER*, int* out) {
        *out = g_dxva->value;
        return 0;
    },
};

const DXVA_API_TABLE kDxva = {
    [] { return g_dxva->initResult; },
    [](const HWDXVA_CREATE* record, HWDXVA_DECODER** out) {
        // Copied before the scripted failure is looked at, so a refused create leaves its record
        // too.
        g_dxva->lastCreate = *record;
        if (g_dxva->createResult != 0) {
            return g_dxva->createResult;
        }
        *out = &g_decoder;
        return 0;
    },
    [](HWDXVA_DECODER*) { ++g_dxva->released; },
};

class HwFront : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the table is installed, because its entries use g_dxva without a null check.
        g_dxva = &script;
        SetDxvaApiSource(&kDxva);
        front.SetRefFrameGetter(&supply);
    }
    void TearDown() override
    {
        // Closing can call the table's release entry, which counts through g_dxva, so it must come
        // before the pointer is cleared. The members themselves are destroyed only after TearDown.
        front.Close();
        SetDxvaApiSource(nullptr);
        g_dxva = nullptr;
    }
    // Returns DecodeBegin's result if that is not 1, otherwise Decode's; a decoded frame gives 4,
    // the body length. When DecodeBegin stops the frame, `last` still holds the picture of the
    // feed before.
    int feed(int subType, int encodeType = VIDEO_H264_2)
    {
        SF_FRAME_INFO f;
        std::memset(&f, 0, sizeof(f));
        f.nSize = sizeof(f);
        f.nFrameType = kFrameVideo;
        f.nFrameSubType = uint8_t(subType);
        f.nEncodeType = uint8_t(encodeType);
        f.nWidth = 320;
        f.nHeight = 240;
        f.nDeinterlace = 2;
        f.nExtByte449 = 8;
        // A start code and an H.264 access unit delimiter (NAL type 9) without any slice, so there
        // is no picture in it for a real decoder.
        static const uint8_t body[4] = {0, 0, 1, 9};
        VIDEO_DECODE_INPUT in{&buffer, body, 4, 1, 1, 0, 0};
        SF_YUV_FRAME out{};
        const int begin = front.DecodeBegin(&f, &in, &out);
        if (begin != 1) {
            return begin;
        }
        last = out;
        const int r = front.Decode(&f, &in, &out);
        last = out;
        return r;
    }
    class NoSupply : public IGetRefFrame {
    public:
        int SetFrameSize(int, int) override { return 1; }
        SF_REF_FRAME* GetRefFrame(const uint8_t*, int) override { return nullptr; }
        void ResetRefStates() override {}
    } supply;
    DxvaScript script;
    CVideoDecode front{0};
    int32_t state = 2;
    // The planes are null because the scripted decoder supplies its own memory. The closing 6 is
    // the buffer index expected back in the picture.
    SF_REF_FRAME buffer{nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, &state, 6};
    SF_YUV_FRAME last{};
};

TEST_F(HwFront, CreateRecordAndMemoryPictures)
{
    ASSERT_EQ(front.SetInt32(kKeyDecodeEngine, 2), 1);
    EXPECT_EQ(feed(kSubTypeI, VIDEO_H265), 4);
    // The characters are packed with the first in the lowest byte, giving 0x35363248.
    EXPECT_EQ(script.lastCreate.nCodec, int32_t('H' | '2' << 8 | '6' << 16 | '5' << 24));
    EXPECT_EQ(script.lastCreate.nSurfaces, 5);
    EXPECT_EQ(script.lastCreate.nLockClose, 1); // real-time stream
    EXPECT_EQ(last.nFrameType, 1);
    EXPECT_EQ(last.nBufIndex, 6);
    EXPECT_EQ(front.GetDecodeEngine(), 2);
    // No shared device: nothing to present or give back.
    SF_YUV_FRAME pic{};
    pic.nFrameType = kPictureSurface;
    PictureSurfaceID(pic) = 9;
    EXPECT_EQ(front.PresentMain(&pic, nullptr), -1);
    EXPECT_EQ(front.ReleaseBuffer(&pic, 0), -1);
    EXPECT_EQ(front.CanThrowFrame(), 1);
    script.value = 64;
    EXPECT_EQ(front.CanThrowFrame(), 0);

    // A reverse-playing file port asks for 80 surfaces, H.264 for codec 2.
    front.SetStreamMode(1);
    ASSERT_EQ(front.SetInt32(kKeyPlayDirection, 1), 1);
    EXPECT_EQ(feed(kSubTypeI, VIDEO_H264_2), 4);
    EXPECT_EQ(script.lastCreate.nCodec, 2);
    EXPECT_EQ(script.lastCreate.nSurfaces, 80);
    EXPECT_EQ(script.lastCreate.nReverse, 1);
    EXPECT_EQ(script.lastCreate.nLockClose, 0);
}

TEST_F(HwFront, FailureCodes)
{
    ASSERT_EQ(front.SetInt32(kKeyDecodeEngine, 2), 1);
    script.createResult = -7; // no fallback
    EXPECT_EQ(feed(kSubTypeI), -1);
    EXPECT_EQ(front.GetDecodeEngine(), 2);
    script.createResult = 0;
    // Only one failure is queued; a further decode would succeed again.
    script.decodeResults = {-11};
    EXPECT_EQ(feed(kSubTypeI), -1); // too few surfaces: closed, stays on hardware
    EXPECT_FALSE(front.HasDecoder());
    EXPECT_EQ(front.GetDecodeEngine(), 2);
    EXPECT_GE(script.released, 1);
    // Any other create failure falls back to software.
    script.createResult = -3;
    EXPECT_LT(feed(kSubTypeI), 0); // the software decoder refuses this body
    EXPECT_EQ(front.GetDecodeEngine(), 1);
    // The fallback changes the requested engine as well, not just the one in use.
    EXPECT_EQ(front.GetRequestedEngine(), 1);
    // An initialisation that fails refuses engine 2.
    script.initResult = -1;
    EXPECT_EQ(front.SetInt32(kKeyDecodeEngine, 2), 0);
}

int g_opens = 0;
int g_given = 0;
int g_shown = 0;
bool g_failOpen = false;

const MSDK_API_TABLE kMsdk = {
    [](const MEDIA_OPEN* record) -> void* {
        ++g_opens;
        // The condition groups as (fail or wrong alignment), so an alignment other than 16 fails
        // the open too. The handle is a mere token that no entry dereferences.
        return g_failOpen || record->nAlign != 16 ? nullptr : reinterpret_cast<void*>(0x50);
    },
    [](void*, const MEDIA_INPUT* in, MEDIA_OUTPUT* out) {
        // Four bytes of input yield surface 7; any other length yields 0, meaning no picture,
        // still with a successful return.
        out->nSurface = in->nDataLen == 4 ? 7 : 0;
        return 0;
    },
    [](void*) {},
    [](void*, int32_t surface) {
        g_shown = surface;
        return 0;
    },
    [](void*, int32_t surface) {
        g_given = surface;
        return 0;
    },
};

TEST(HwVendor, SurfacesAreShownAndGivenBack)
{
    SetMsdkApiSource(&kMsdk);
    H264IntelDecoder d(nullptr);
    const VIDEO_DECODE_OPEN_PARAM p{320, 240, 2, 25, 8};
    ASSERT_EQ(d.Open(&p), 0);
    SF_FRAME_INFO f;
    std::memset(&f, 0, sizeof(f));
    f.nWidth = 320;
    f.nHeight = 240;
    const uint8_t body[4] = {1, 2, 3, 4};
    VIDEO_DECODE_INPUT in{nullptr, body, 4, 1, 1, 0, 0};
    SF_YUV_FRAME out{};
    // Set after Open has succeeded: the library session is opened in Decode, and a failed attempt
    // is tried again on the next frame.
    g_failOpen = true;
    EXPECT_EQ(d.Decode(&f, &in, &out), 0);
    g_failOpen = false;
    EXPECT_EQ(d.Decode(&f, &in, &out), 1);
    EXPECT_EQ(out.nFrameType, 3);
    EXPECT_EQ(PictureSurfaceID(out), 7);
    EXPECT_EQ(out.nWidth[1], 160);
    EXPECT_EQ(d.PresentMain(&out, nullptr), 1);
    EXPECT_EQ(g_shown, 7);
    EXPECT_EQ(d.ReleaseBuffer(&out), 1);
    EXPECT_EQ(g_given, 7);
    EXPECT_EQ(d.DecodeGetFrame(&out, 0), -1);
    // Decode still returns 1 without a picture, so callers must look at nFrameType.
    in.nDataLen = 3;
    EXPECT_EQ(d.Decode(&f, &in, &out), 1);
    EXPECT_EQ(out.nFrameType, 0);
    EXPECT_EQ(d.Close(), 1);
    SetMsdkApiSource(nullptr);
}

// The stand-ins are loaded by name from the folder of the library that asks for them.
TEST(HwLibraries, MissingLibraryOrEntryPoint)
{
    SetMsdkApiSource(nullptr);
    SetDxvaApiSource(nullptr);
    // The module handle is shared by the whole process, so this check only holds if nothing has
    // set it earlier.
    if (CLoadDependLibrary::GetModuleHandle() == nullptr) {
        EXPECT_EQ(LoadMSDKLibrary(), nullptr); // no library folder known yet
    }
    const std::string folder = VDEC_HW_DOUBLES;
    void* vendor = dlopen((folder + "/libhwdecode_vendor.so").c_str(), RTLD_NOW);
    ASSERT_NE(vendor, nullptr) << dlerror();
    ASSERT_EQ(CLoadDependLibrary::SetModuleHandle(dlsym(vendor, "MEDIA_Open")), 1);
    const MSDK_API_TABLE* api = LoadMSDKLibrary();
    ASSERT_NE(api, nullptr);
    const MEDIA_OPEN open{1, nullptr, nullptr, 0, 16};
    void* handle = api->open(&open);
    ASSERT_NE(handle, nullptr);
    api->throwFrame(handle, 12);
    // The surface number is kept inside the library. Loading the same file twice gives one image,
    // so this reads what throwFrame has just written.
    auto given = reinterpret_cast<int (*)()>(dlsym(vendor, "double_given"));
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given(), 12);
    // The platform-video stand-in lacks its release entry: engine 2 stays refused.
    EXPECT_EQ(LoadDXVA2Library(), -1);
    CVideoDecode front(0);
    EXPECT_EQ(front.SetInt32(kKeyDecodeEngine, 2), 0);
    EXPECT_EQ(front.SetInt32(kKeyDecodeEngine, 3), 0);
    CLoadDependLibrary::SetModuleHandle(nullptr);
    SetMsdkApiSource(nullptr);
}

} // namespace
}  // namespace HwDecodeTest_cpp
} // namespace klplay::test
