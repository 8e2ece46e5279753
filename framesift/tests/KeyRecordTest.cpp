// Typed key records through FS_SetParam flags 2 to 8: taken only by the playback build,
// checked, held until the analyzer exists and then handed over.
#include <gtest/gtest.h>

#include <vector>

#include "KlavFixture.h"
#include "StreamAnalzyer/StreamAnalyzer.h"
#include "Tools/FSBuildMode.h"
#include "framesift/FrameSiftAPI.h"
#include "framesift/FSDecryptParam.h"

// This file's own names, apart from the other test sources built with it.
namespace KeyRecordTest_cpp {
using namespace Tarvo::FrameSift;
using namespace fstest;
namespace {

struct Record {
    std::vector<uint8_t> key = std::vector<uint8_t>(16, 0x11);
    std::vector<uint8_t> id = std::vector<uint8_t>(20, 0x22);
    std::vector<uint8_t> block = std::vector<uint8_t>(64, 0x33);
    DECRYPT_PARAM p{};
    DECRYPT_PARAM* Get()
    {
        p.pKey = key.empty() ? nullptr : key.data();
        p.nKeyLen = static_cast<uint32_t>(key.size());
        p.pKey2 = id.empty() ? nullptr : id.data();
        p.nKey2Len = static_cast<uint32_t>(id.size());
        p.nFlag = 1;
        p.pBlock64 = block.data();
        return &p;
    }
};

} // namespace

TEST(KeyRecord, FlatApiChecksTheRecord)
{
    const int h = FS_CreateFrameSift(0);
    ASSERT_NE(h, 0);
    Record good;
    {
        // The parsing library ignores these flags, whatever the record.
        CPlaybackBuildScope off(false);
        EXPECT_EQ(FS_SetParam(h, 8, good.Get(), 3), 0);
        EXPECT_EQ(FS_SetParam(h, 4, good.Get(), 44), 0);
    }
    CPlaybackBuildScope on(true);
    Record longKey, longId, noId, noKey;
    longKey.key.resize(17);
    longId.id.resize(21);
    noId.id.clear();
    noKey.key.clear();
    const struct {
        int flag;
        DECRYPT_PARAM* record;
        unsigned size;
        int result;
    } cases[] = {
        {8, good.Get(), 44, 0},     {5, good.Get(), 44, 0},     {4, noId.Get(), 44, 0},
        {8, good.Get(), 43, 6},     {8, good.Get(), 48, 6},     {8, nullptr, 44, 6},
        {8, longKey.Get(), 44, 6},  {6, longId.Get(), 44, 6},   {7, noId.Get(), 44, 6},
        {4, noKey.Get(), 44, 6},    {2, good.Get(), 44, 6},     {3, good.Get(), 44, 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FS_SetParam(h, c.flag, c.record, c.size), c.result) << c.flag << " " << c.size;
    // Flag 0 keeps its RTP block meaning.
    uint8_t rtp[48] = {48};
    EXPECT_EQ(FS_SetParam(h, 0, rtp, sizeof rtp), 0);
    FS_Destroy(h);
}

TEST(KeyRecord, HeldUntilTheAnalyzerExists)
{
    CPlaybackBuildScope on(true);
    CStreamAnalyzer engine;
    ASSERT_EQ(engine.Init(), 0);
    Record r;
    for (size_t k = 0; k < CStreamAnalyzer::kMaxHeldKeyRecords; ++k) {
        r.key[0] = static_cast<uint8_t>(k);
        ASSERT_EQ(engine.SetKeyRecord(8, r.Get()), 0);
    }
    // The copies are the engine's own: the caller's buffers may go.
    r.key.assign(16, 0xEE);
    EXPECT_EQ(engine.SetKeyRecord(8, r.Get()), 6);  // an eleventh is refused
    EXPECT_EQ(engine.HeldKeyRecords(), CStreamAnalyzer::kMaxHeldKeyRecords);
    // A KLAV stream makes the analyzer, which takes the held records.
    KlavFrame f;
    f.code = 0xFD;
    f.payload.assign(64, 0);
    f.items = {Item81(8, 25)};
    Bytes stream;
    for (int k = 0; k < 3; ++k) {
        const Bytes b = WriteKlav(f);
        stream.insert(stream.end(), b.begin(), b.end());
    }
    ASSERT_EQ(engine.ParseData(stream.data(), static_cast<int>(stream.size())), 0);
    EXPECT_EQ(engine.GetStreamType(), 8);
    EXPECT_EQ(engine.HeldKeyRecords(), 0u);
    // From now on the analyzer answers at once: the KLAV analyzer has no typed keys yet.
    EXPECT_EQ(engine.SetKeyRecord(4, r.Get()), 6);
    EXPECT_EQ(engine.HeldKeyRecords(), 0u);
}
}  // namespace KeyRecordTest_cpp
