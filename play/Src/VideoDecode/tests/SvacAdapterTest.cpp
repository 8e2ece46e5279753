// The SVAC adapters: on the real SVAC 1.0 decoder with streams from its test writers
// (formats, 1088 rows, layers, give-backs), and on scripted entry-point tables (failure codes,
// missing entries, extension data, the 1088 rule of SVAC 2.0).
#include "Common/FrameTypes.h"
#include "InterTestUtil.h"
#include "VideoDecode/KLSvac2Decode.h"
#include "VideoDecode/KLSvacDecode.h"
#include "VideoDecode/SvacNalSplitter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace SvacAdapterTest_cpp {
namespace {

using svac_test::Config;

// The state starts at 2, so a later 0 shows that a Decode call wrote it. The ref points into this
// same object: a copied record would still point at the first one's state, so tests pass it by
// address.
struct BufferRecord {
    int32_t state = 2;
    SF_REF_FRAME ref{};
    BufferRecord()
    {
        ref.pState = &state;
        ref.nIndex = 7;
    }
};

// The input borrows the bytes and the ref without copying, so both must outlive the Decode call.
// That is why callers keep each access unit in a named vector.
VIDEO_DECODE_INPUT inputFor(const std::vector<uint8_t>& bytes, SF_REF_FRAME* ref)
{
    return VIDEO_DECODE_INPUT{ref, bytes.data(), int32_t(bytes.size()), 1, 1, 0, 0};
}

const VIDEO_DECODE_OPEN_PARAM kOpen{64, 48, 11, 25, 8};

// The depth counts bits above 8, so 2 means 10-bit pictures. The format follows chroma_format_idc:
// 0 is monochrome, 1 is 4:2:0, 2 is 4:2:2.
struct FormatCase {
    int depth;
    int cf;
};

TEST(SvacAdapter, PicturesKeepTheirFormat)
{
    const FormatCase cases[] = {{0, 1}, {2, 1}, {0, 2}, {2, 2}, {0, 0}, {2, 0}};
    for (const FormatCase& c : cases) {
        SCOPED_TRACE("depth+" + std::to_string(c.depth) + " format " + std::to_string(c.cf));
        const Config cfg{false, c.depth, c.cf};
        const svac_test::SpsValues sps = svac_test::make_sps(cfg);
        const svac_test::PpsValues pps = svac_test::make_pps(cfg);
        std::vector<uint8_t> au = svac_test::headers(sps, pps);
        svac_test::append(au, svac_test::i_picture(sps, pps, 0, 11));
        // Two pictures so that the first one is put out.
        std::vector<uint8_t> second = svac_test::i_picture(sps, pps, 2, 12, false);

        CKLSvacDecode d;
        ASSERT_EQ(d.Open(&kOpen), 1);
        BufferRecord buf;
        SF_YUV_FRAME out{};
        std::vector<SF_YUV_FRAME> shown;
        // A picture may come out of either Decode call or of the drain below, so the test gathers
        // from all three places and judges the first one it got.
        VIDEO_DECODE_INPUT in = inputFor(au, &buf.ref);
        ASSERT_GE(d.Decode(nullptr, &in, &out), 0);
        if (out.nFrameType == kPictureMemory) {
            shown.push_back(out);
        }
        in = inputFor(second, &buf.ref);
        ASSERT_GE(d.Decode(nullptr, &in, &out), 0);
        if (out.nFrameType == kPictureMemory) {
            shown.push_back(out);
        }
        // The drain answers 0 for each picture it hands out and something else once none is left,
        // which ends the loop.
        while (d.DecodeGetFrame(&out, 0) == 0) {
            shown.push_back(out);
        }
        ASSERT_FALSE(shown.empty());
        const SF_YUV_FRAME& p = shown.front();
        EXPECT_EQ(p.nWidth[0], 64);
        EXPECT_EQ(p.nHeight[0], 48);
        EXPECT_EQ(p.nBitDepth, c.depth > 0 ? 10 : 8);
        EXPECT_EQ(p.nWidth[1], 32);
        // 4:2:2 keeps the full 48 chroma rows, while 4:2:0 halves them to 24. Monochrome is
        // expected in the 4:2:0 layout as well, with real chroma planes.
        EXPECT_EQ(p.nHeight[1], c.cf == 2 ? 48 : 24);
        ASSERT_NE(p.pPlane[1], nullptr);
        ASSERT_NE(p.pPlane[2], nullptr);
        // Strides count bytes, not samples: a 10-bit chroma row of 32 samples needs at least 64.
        EXPECT_GE(p.nStride[1], p.nWidth[1] * (c.depth > 0 ? 2 : 1));
        if (c.cf == 0) {
            uint16_t sample = 0;
            // Reads the last chroma sample of the last row: row 23 of 24, sample 31, which lies at
            // byte 31 for 8 bits and byte 62 for 10. It must be mid-grey, half the range: 128 of
            // 256 or 512 of 1024. The zeroed variable lets a one-byte copy give the value on a
            // little-endian machine.
            std::memcpy(&sample, p.pPlane[1] + size_t(p.nStride[1]) * 23 + (c.depth > 0 ? 62 : 31),
                        c.depth > 0 ? 2 : 1);
            EXPECT_EQ(sample, c.depth > 0 ? 512 : 128);
        }
        EXPECT_EQ(buf.state, 0);
        // The loop goes by reference so that the second release gets the very record the first one
        // was given.
        for (SF_YUV_FRAME& s : shown) {
            EXPECT_NE(PictureSurfaceID(s), 0);
            EXPECT_EQ(d.ReleaseBuffer(&s), 1);
            EXPECT_EQ(d.ReleaseBuffer(&s), 0); // already given back
        }
        EXPECT_EQ(d.Close(), 1);
    }
}

// The SVAC 1.0 decoder reports 1088-row pictures as 1080 itself: the adapter shows them
// so, with chroma to match.
TEST(SvacAdapter, RowsOf1088AreShownAs1080)
{
    const Config cfg{false, 0, 1};
    // The size is given in units of 16 samples: 120 x 16 = 1920 and 68 x 16 = 1088.
    const svac_test::SpsValues sps = svac_test::make_sps(cfg, 120, 68);
    const svac_test::PpsValues pps = svac_test::make_pps(cfg);
    std::vector<uint8_t> au = svac_test::headers(sps, pps);
    svac_test::append(au, svac_test::i_picture(sps, pps, 0, 11));
    const std::vector<uint8_t> second = svac_test::i_picture(sps, pps, 2, 12, false);
    CKLSvacDecode d;
    const VIDEO_DECODE_OPEN_PARAM open{1920, 1080, 11, 25, 8};
    ASSERT_EQ(d.Open(&open), 1);
    BufferRecord buf;
    std::vector<SF_YUV_FRAME> shown;
    // The braced list needs one element type. Without as_const the first pointer would be to a
    // non-const vector and the second to a const one, and the loop would not compile.
    for (const std::vector<uint8_t>* bytes : {&std::as_const(au), &second}) {
        SF_YUV_FRAME out{};
        VIDEO_DECODE_INPUT in = inputFor(*bytes, &buf.ref);
        ASSERT_GE(d.Decode(nullptr, &in, &out), 0);
        if (out.nFrameType == kPictureMemory) {
            shown.push_back(out);
        }
    }
    SF_YUV_FRAME out{};
    while (d.DecodeGetFrame(&out, 0) == 0) {
        shown.push_back(out);
    }
    ASSERT_FALSE(shown.empty());
    for (SF_YUV_FRAME& p : shown) {
        EXPECT_EQ(p.nWidth[0], 1920);
        EXPECT_EQ(p.nHeight[0], 1080);
        EXPECT_EQ(p.nHeight[1], 540);
        EXPECT_EQ(p.nHeight[2], 540);
        EXPECT_EQ(d.ReleaseBuffer(&p), 1);
    }
}

// Each access unit carries a base and an enhancement picture: the choice decides which
// one is shown, the other goes back at once. Pictures that were not given back would
// fill the decoder's queue and stop it.
TEST(SvacAdapter, LayerChoiceShowsOneLayerAndGivesTheOtherBack)
{
    // Choice 0 expects the 64-wide base pictures, choice 1 the 128-wide enhancement ones. The
    // choice is set before Open.
    for (int choice = 0; choice <= 1; ++choice) {
        SCOPED_TRACE("layer " + std::to_string(choice));
        const Config cfg{false, 0, 1};
        svac_test::SpsValues sps = svac_test::make_sps(cfg);
        sps.svc = true;
        const svac_test::PpsValues pps = svac_test::make_pps(cfg);
        CKLSvacDecode d;
        ASSERT_EQ(d.SetInt32(kKeySvcLayer, choice), 1);
        ASSERT_EQ(d.Open(&kOpen), 1);
        BufferRecord buf;
        std::vector<int> widths;
        for (int i = 0; i < 40; ++i) {
            // The parameter sets travel in the first unit alone; later units rely on the decoder
            // having kept them.
            std::vector<uint8_t> au = i == 0 ? svac_test::headers(sps, pps) : std::vector<uint8_t>();
            svac_test::append(au, svac_test::i_picture(sps, pps, 2 * i, 20 + i, i == 0, false));
            svac_test::append(au, svac_test::i_picture(sps, pps, 2 * i, 60 + i, i == 0, true));
            SF_YUV_FRAME out{};
            VIDEO_DECODE_INPUT in = inputFor(au, &buf.ref);
            ASSERT_GE(d.Decode(nullptr, &in, &out), 0) << "unit " << i;
            if (out.nFrameType == kPictureMemory) {
                widths.push_back(out.nWidth[0]);
                // Giving the shown picture back at once leaves the adapter's handling of the other
                // layer as the one thing that could fill the queue over 40 units.
                ASSERT_EQ(d.ReleaseBuffer(&out), 1);
            }
        }
        SF_YUV_FRAME out{};
        while (d.DecodeGetFrame(&out, 0) == 0) {
            d.ReleaseBuffer(&out);
        }
        // Some pictures may still be inside the decoder when the input ends. The drain gives them
        // back without counting them, so 30 widths out of 40 units are enough.
        ASSERT_GE(widths.size(), 30u);
        for (int w : widths) {
            EXPECT_EQ(w, choice == 1 ? 128 : 64);
        }
    }
}

// The counterpart of the layer test: here the shown pictures are deliberately kept. The loop ends
// at the first negative result, so the refusal has to come within 60 units, and it has to be -1.
TEST(SvacAdapter, PicturesNeverGivenBackStopTheDecoder)
{
    const Config cfg{false, 0, 1};
    const svac_test::SpsValues sps = svac_test::make_sps(cfg);
    const svac_test::PpsValues pps = svac_test::make_pps(cfg);
    CKLSvacDecode d;
    ASSERT_EQ(d.Open(&kOpen), 1);
    BufferRecord buf;
    int result = 0;
    for (int i = 0; i < 60 && result >= 0; ++i) {
        std::vector<uint8_t> au = i == 0 ? svac_test::headers(sps, pps) : std::vector<uint8_t>();
        svac_test::append(au, svac_test::i_picture(sps, pps, 2 * i, 5 + i, i == 0));
        SF_YUV_FRAME out{};
        VIDEO_DECODE_INPUT in = inputFor(au, &buf.ref);
        result = d.Decode(nullptr, &in, &out);
    }
    EXPECT_EQ(result, -1);
}

// A scripted SVAC 1.0 entry-point table.
struct SvacScript {
    // Return codes for the scripted Decode, one taken per call; an empty queue answers 0.
    std::deque<int> results;
    // Handed out in order, one per request. An empty queue answers -10, which the adapter does not
    // count as a failed Decode.
    std::deque<SVAC_OutputFrame> pictures;
    // Sequence numbers in the order the adapter gave the pictures back.
    std::vector<int> released;
    uint32_t extFlags = 0;
    int decodeCalls = 0;
};
// The table holds plain function pointers, so its lambdas cannot capture the fixture and reach the
// script through this global. It must be set before any adapter decodes.
SvacScript* g_svac = nullptr;

// The entries are matched by position, so their order must follow the members of SVAC_API_TABLE.
// Open answers a made-up non-null handle that none of these functions dereferences.
const SVAC_API_TABLE kScripted = {
    [] { return "test"; },
    [] { return SVAC_CpuFlags(0); },
    [](int32_t) { return int32_t(0); },
    [](void*) { return reinterpret_cast<SVAC_Context*>(0x10); },
    [](SVAC_Context*) {},
    [](SVAC_Context*, const SVAC_InputData*, SVAC_ExtInfo* ext) {
        ++g_svac->decodeCalls;
        ext->flags = g_svac->extFlags;
        int r = 0;
        if (!g_svac->results.empty()) {
            r = g_svac->results.front();
            g_svac->results.pop_front();
        }
        return int32_t(r);
    },
    [](SVAC_Context*, SVAC_OutputFrame* out) {
        if (g_svac->pictures.empty()) {
            return int32_t(-10);
        }
        *out = g_svac->pictures.front();
        g_svac->pictures.pop_front();
        return int32_t(0);
    },
    [](SVAC_Context*, const SVAC_OutputFrame* f) {
        g_svac->released.push_back(f->sequence);
        return int32_t(0);
    },
    [](SVAC_Context*, const uint8_t*, uint32_t) { return int32_t(0); },
};

// Keeps the first two 32-bit words of the latest record and counts the calls. The memcpy reads 8
// bytes, so a record must be at least that long.
class Receiver : public ISFDecInfoCallback {
public:
    int OnEncodeInfo(int, int) override { return 0; }
    int OnDecodeInfo(const void* record) override
    {
        std::memcpy(head, record, sizeof(head));
        ++calls;
        return 0;
    }
    int32_t head[2] = {0, 0};
    int calls = 0;
};

// Installs the scripted table around each test. An adapter declared in a test body is destroyed
// before TearDown runs, so its destructor still finds the table and the script in place.
class ScriptedSvac : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_svac = &script;
        SetSvacApiSource(&kScripted);
    }
    void TearDown() override
    {
        SetSvacApiSource(nullptr);
        g_svac = nullptr;
    }
    SvacScript script;
};

// Builds a 4 x 2 picture in 4:2:0. The plane is static because the frame outlives this call in the
// script's queue, and the sequence number is what tells pictures apart in the checks.
SVAC_OutputFrame picture(int layer, int sequence)
{
    static uint8_t plane[16];
    SVAC_OutputFrame f{};
    f.plane_y = f.plane_u = f.plane_v = plane;
    f.stride_y = 4;
    f.stride_u = f.stride_v = 2;
    f.width = 4;
    f.height = 2;
    f.layer = layer;
    f.chroma_format = 1;
    f.bit_depth = 8;
    f.sequence = sequence;
    return f;
}

// Three units of six bytes, each opening with the start code 0, 0, 1, so one Decode of the adapter
// makes three calls into the table.
const std::vector<uint8_t> kThreeUnits = {0, 0, 1, 0x10, 1, 2, 0, 0, 1, 0x10, 3, 4, 0, 0, 1, 0x10, 5, 6};

struct LayerCase {
    int choice;
    std::vector<int> layers; // one picture per unit
    int shownSequence;
    std::vector<int> released;
};

TEST_F(ScriptedSvac, LayerRulesPerUnit)
{
    // In the last case unit 0 brings an enhancement picture, which is taken. The base of unit 1
    // replaces it and sends 0 back, then the base of unit 2 replaces that one and sends 1 back,
    // leaving 2 shown.
    const LayerCase cases[] = {
        {0, {0, 1, 2}, 0, {1, 2}},  // enhancement after base goes back; layer 2 always
        {1, {0, 1, 2}, 1, {0, 2}},  // choice 1: the base picture taken before goes back
        {0, {1, 0, 0}, 2, {0, 1}},  // enhancement with no base yet is taken, then replaced
    };
    for (const LayerCase& c : cases) {
        // One fixture serves all the cases, so the lists must be emptied here. Assigning to the
        // same object keeps the global pointer valid.
        script = SvacScript{};
        for (size_t i = 0; i < c.layers.size(); ++i) {
            script.pictures.push_back(picture(c.layers[i], int(i)));
        }
        CKLSvacDecode d;
        d.SetInt32(kKeySvcLayer, c.choice);
        ASSERT_EQ(d.Open(&kOpen), 1);
        BufferRecord buf;
        SF_YUV_FRAME out{};
        VIDEO_DECODE_INPUT in = inputFor(kThreeUnits, &buf.ref);
        EXPECT_EQ(d.Decode(nullptr, &in, &out), 0);
        EXPECT_EQ(out.nFrameType, 1);
        // The surface ID is the sequence plus one, so even sequence 0 gets a non-zero ID.
        EXPECT_EQ(PictureSurfaceID(out), c.shownSequence + 1);
        EXPECT_EQ(out.nBufIndex, 7);
        // Compared while the shown picture is still held, so its own number must not appear in the
        // list.
        EXPECT_EQ(script.released, c.released) << "choice " << c.choice;
    }
}

TEST_F(ScriptedSvac, FailureCodesAndExtensionData)
{
    CKLSvacDecode d;
    Receiver receiver;
    d.SetCallBack(kKeyExtReceiver, &receiver, nullptr);
    ASSERT_EQ(d.Open(&kOpen), 1);
    BufferRecord buf;
    SF_YUV_FRAME out{};
    VIDEO_DECODE_INPUT in = inputFor(kThreeUnits, &buf.ref);
    // The codes are added up over the units, and -11 in the middle does not stop the third unit:
    // the receiver is still called three times.
    script.results = {5, -11, 7};
    script.extFlags = SVAC_EXT_CAR_PLATE;
    EXPECT_EQ(d.Decode(nullptr, &in, &out), 1); // 5 - 11 + 7
    EXPECT_EQ(receiver.calls, 3);
    EXPECT_EQ(receiver.head[0], 11);
    EXPECT_EQ(receiver.head[1], 11352);
    // Unlike -11, these codes fail the whole call. Any later unit would answer 0 from the empty
    // queue, so a plain sum would be -1000 or -3, not -1.
    script.results = {-1000};
    EXPECT_EQ(d.Decode(nullptr, &in, &out), -1);
    script.results = {-3};
    EXPECT_EQ(d.Decode(nullptr, &in, &out), -1);
    // No start code: nothing decoded.
    const std::vector<uint8_t> none = {1, 2, 3, 4, 5, 6, 7, 8};
    in = inputFor(none, &buf.ref);
    script.decodeCalls = 0;
    EXPECT_EQ(d.Decode(nullptr, &in, &out), 0);
    EXPECT_EQ(script.decodeCalls, 0);
}

TEST_F(ScriptedSvac, MissingEntryFailsOpen)
{
    // Declared before the adapter so that it outlives it. An entry needed much later, for giving
    // pictures back, must already make Open fail, and Close then answers -1 instead of 1.
    SVAC_API_TABLE broken = kScripted;
    broken.ReleaseOutputFrame = nullptr;
    SetSvacApiSource(&broken);
    CKLSvacDecode d;
    EXPECT_EQ(d.Open(&kOpen), -1);
    EXPECT_EQ(d.Close(), -1);
    // Starts from the full table again so that Open is the one entry missing, and retries on the
    // same adapter after its failed Open.
    SVAC_API_TABLE noOpen = kScripted;
    noOpen.Open = nullptr;
    SetSvacApiSource(&noOpen);
    EXPECT_EQ(d.Open(&kOpen), -1);
}

// A scripted SVAC 2.0 table.
std::deque<SVAC2_OutputFrame>* g_svac2Pictures = nullptr;
// Codes for the scripted SVAC 2.0 Decode, used like those of the 1.0 script: one per call, then 0.
std::deque<int>* g_svac2Results = nullptr;

// Open hands out a handle just when worker_thread is 0, so a successful Open also proves what the
// adapter asked for. Here an empty picture queue answers 1, where the 1.0 table answers -10.
const SVAC2_API_TABLE kScripted2 = {
    [] { return "test"; },
    [] { return 0; },
    [](const SVAC2_OpenParam* p) { return p->worker_thread == 0 ? reinterpret_cast<void*>(0x20) : nullptr; },
    [](void*) { return 0; },
    [](void*, const SVAC2_InputData*, SVAC2_ExtInfo* ext) {
        ext->flags = 0;
        int r = 0;
        if (!g_svac2Results->empty()) {
            r = g_svac2Results->front();
            g_svac2Results->pop_front();
        }
        return r;
    },
    [](void*, SVAC2_OutputFrame* out) {
        if (g_svac2Pictures->empty()) {
            return 1;
        }
        *out = g_svac2Pictures->front();
        g_svac2Pictures->pop_front();
        return 0;
    },
    [](void*, const SVAC2_OutputFrame*) { return 0; },
};

TEST(ScriptedSvac2, HeightRuleCodesAndKey)
{
    std::deque<SVAC2_OutputFrame> pictures;
    std::deque<int> results;
    g_svac2Pictures = &pictures;
    g_svac2Results = &results;
    SetSvac2ApiSource(&kScripted2);
    static uint8_t plane[16];
    SVAC2_OutputFrame f{};
    // The frame claims 1920 x 1088 but its planes are 16 bytes, so nothing in this test may read
    // pixels through it.
    f.plane[0] = f.plane[1] = f.plane[2] = plane;
    f.stride[0] = 1920;
    f.stride[1] = f.stride[2] = 960;
    f.width = 1920;
    f.height = 1088;
    f.chroma_format_idc = 1;
    f.bit_depth = 8;
    f.picture_id = 4;

    CKLSvac2Decode d;
    const VIDEO_DECODE_OPEN_PARAM open{1920, 1080, 13, 25, 8};
    ASSERT_EQ(d.Open(&open), 1);
    const uint8_t key[] = {1, 2};
    EXPECT_EQ(d.SetBuffer(kKeyDecodeKey, key, 2), 1);
    BufferRecord buf;
    SF_YUV_FRAME out{};
    VIDEO_DECODE_INPUT in = inputFor(kThreeUnits, &buf.ref);
    pictures.push_back(f);
    // The first unit's -10002 is not treated as a failure: the call still answers 1 and delivers
    // the picture. The -4 further down turns into -1.
    results = {-10002, 0, 0};
    EXPECT_EQ(d.Decode(nullptr, &in, &out), 1);
    EXPECT_EQ(out.nHeight[0], 1080);
    EXPECT_EQ(out.nHeight[1], 540);
    // Again the ID is one above the library's number: picture_id 4 gives 5.
    EXPECT_EQ(PictureSurfaceID(out), 5);
    EXPECT_EQ(buf.state, 0);
    // The same frame goes through the drain this time, to show that the cut to 1080 belongs to
    // Decode alone.
    pictures.push_back(f);
    EXPECT_EQ(d.DecodeGetFrame(&out, 0), 0);
    EXPECT_EQ(out.nHeight[0], 1088); // drained pictures keep their coded height
    EXPECT_NE(d.DecodeGetFrame(&out, 0), 0);
    results = {-4};
    EXPECT_EQ(d.Decode(nullptr, &in, &out), -1);
    const std::vector<uint8_t> none = {9, 9, 9, 9, 9, 9};
    in = inputFor(none, &buf.ref);
    // Input without a start code answers 1 here, while the SVAC 1.0 adapter answers 0.
    EXPECT_EQ(d.Decode(nullptr, &in, &out), 1);
    EXPECT_EQ(d.Close(), 1);
    SetSvac2ApiSource(nullptr);
}

TEST(ScriptedSvac2, MissingEntryFailsOpen)
{
    // Each entry the adapter calls, taken away in turn.
    for (int entry = 0; entry < 7; ++entry) {
        SCOPED_TRACE("entry " + std::to_string(entry));
        // A new copy for each round, so exactly one entry is missing at a time.
        SVAC2_API_TABLE broken = kScripted2;
        switch (entry) {
        case 0: broken.GetVersion = nullptr; break;
        case 1: broken.Init = nullptr; break;
        case 2: broken.Open = nullptr; break;
        case 3: broken.Close = nullptr; break;
        case 4: broken.Decode = nullptr; break;
        case 5: broken.GetOutputFrame = nullptr; break;
        default: broken.ReleaseOutputFrame = nullptr; break;
        }
        SetSvac2ApiSource(&broken);
        CKLSvac2Decode d;
        const VIDEO_DECODE_OPEN_PARAM open{64, 48, 13, 25, 8};
        EXPECT_EQ(d.Open(&open), -1);
        SF_YUV_FRAME out{};
        // An adapter that failed to open must still answer the other calls: -1 for the drain and 0
        // for a release.
        EXPECT_EQ(d.DecodeGetFrame(&out, 0), -1);
        EXPECT_EQ(d.ReleaseBuffer(&out), 0);
    }
    // The last broken table ended with the loop, so the source must not keep pointing at it.
    SetSvac2ApiSource(nullptr);
}

// Offsets count from the start of the data, and lengths include the start code.
struct SplitCase {
    std::vector<uint8_t> data;
    std::vector<std::pair<int, int>> units; // offset, length
};

TEST(SvacNalSplitter, UnitsRunFromStartCodeToStartCode)
{
    // In the last case start codes lie at offsets 2 and 5. The first would give a unit of just its
    // own three bytes and is passed over, so the unit at 5 runs to the end: 14 - 5 = 9 bytes. The
    // empty case may pass a null pointer with length 0.
    const SplitCase cases[] = {
        {{}, {}},
        {{0, 0, 1, 5}, {}},                            // shorter than 5 bytes
        {{0, 0, 1, 5, 6}, {{0, 5}}},
        {{9, 0, 0, 1, 5, 6, 7}, {{1, 6}}},
        {{0, 0, 1, 5, 6, 0, 0, 0, 1, 7, 8, 9}, {{0, 6}, {6, 6}}}, // the extra zero stays with the first
        {{0, 0, 1, 5, 6, 7, 0, 0, 1, 8}, {{0, 10}}},   // a start code within the last 4 bytes is data
        {{1, 2, 3, 4, 5, 6}, {}},
        // A bare start code before the next one is skipped (found by fuzzing).
        {{0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 7, 0, 0}, {{5, 9}}},
    };
    for (const SplitCase& c : cases) {
        SvacNalSplitter s(c.data.data(), int(c.data.size()));
        std::vector<std::pair<int, int>> got;
        const uint8_t* unit = nullptr;
        int length = 0;
        while (s.Next(&unit, &length)) {
            // The splitter hands out pointers into the input itself, so the difference is the
            // unit's offset.
            got.emplace_back(int(unit - c.data.data()), length);
        }
        EXPECT_EQ(got, c.units) << "case of " << c.data.size() << " bytes";
    }
}

} // namespace
}  // namespace SvacAdapterTest_cpp
} // namespace klplay::test
