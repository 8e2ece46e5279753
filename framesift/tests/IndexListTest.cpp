// The frame index against a plain model of it: records of every field (random bytes, with
// the damage codes the index takes), a few recurring stream shapes and clocks beside records
// that share nothing, extension records of the maker's key frames; every entry, count and
// filtered list reads back byte for byte as it was added.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "FileAnalzyer/IndexList.h"
#include "Tools/FSError.h"

// This file's own names, apart from the other test sources built with it.
namespace IndexListTest_cpp {
using namespace Tarvo::FrameSift;
namespace {

// The two vectors run in parallel, with the position as the entry number. The map holds only
// entries that need an extension record, and its key order is what lets ModelExt find the nearest
// earlier one.
struct Model {
    std::vector<FS_INDEX_INFO> indexes;
    std::vector<FS_FRAME_RECORD> infos;
    std::map<int64_t, FS_FRAME_EXT> exts;
};

// Fills padding along with the fields, one generator draw per byte, so the whole-record memcmp
// checks compare defined bytes.
void RandomBytes(std::mt19937& rng, void* p, size_t n)
{
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(rng());
}

// Bits 1, 2 and 4 pick subtypes 0, 1 and 2 of frame type 1, bit 8 picks type 2 and bit 16 type 3.
// Filter 9 thus takes type 1 with subtype 0 plus all of type 2. Filter 31 still leaves out type 1
// with subtype 19, which only -1 returns.
bool Matches(const FS_FRAME_RECORD& r, int filter)
{
    if (filter == -1) return true;
    if (r.frametype == 1)
        return ((filter & 1) && r.framesubtype == 0) || ((filter & 2) && r.framesubtype == 1) ||
               ((filter & 4) && r.framesubtype == 2);
    if (r.frametype == 2) return (filter & 8) != 0;
    if (r.frametype == 3) return (filter & 16) != 0;
    return false;
}

// `count` records: most made from a few shapes with their own per-frame values, some wholly
// random; the clock moves a second every 50 frames.
void Fill(CIndexList& list, Model& model, int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    FS_FRAME_RECORD shapes[6];
    FS_INDEX_INFO shapeIndex[6];
    // Columns are frametype, framesubtype and streamtype. By ModelExt's rules, rows 0 and 3 look
    // up an extension record of their own, rows 1 and 5 borrow an earlier one, and the type 2 and
    // 3 rows get none.
    const int types[6][3] = {{1, 0, 8}, {1, 1, 8}, {2, 0, 8}, {1, 19, 13}, {3, 25, 8}, {1, 8, 13}};
    for (int s = 0; s < 6; ++s) {
        RandomBytes(rng, &shapes[s], sizeof shapes[s]);
        RandomBytes(rng, &shapeIndex[s], sizeof shapeIndex[s]);
        shapes[s].frametype = types[s][0];
        shapes[s].framesubtype = types[s][1];
        shapes[s].streamtype = types[s][2];
        shapes[s].valid = s == 4 ? 4 : 0;
    }
    const int valids[3] = {0, 4, 8};
    for (int i = 0; i < count; ++i) {
        FS_FRAME_RECORD r;
        FS_INDEX_INFO x;
        const bool odd = rng() % 10 == 0;
        if (odd) {
            RandomBytes(rng, &r, sizeof r);
            RandomBytes(rng, &x, sizeof x);
            // The random value must give way to a code that Add accepts, or the FS_OK assertion
            // below would fail.
            r.valid = valids[rng() % 3];
            // Half of the random records get a type from 1 to 3, so that they can also turn up in
            // the filtered lists; an arbitrary 32-bit type would hardly ever match.
            if (rng() % 2) r.frametype = 1 + static_cast<int>(rng() % 3);
            if (rng() % 2) r.framesubtype = static_cast<int>(rng() % 3);
        } else {
            const int s = static_cast<int>(rng() % 6);
            r = shapes[s];
            x = shapeIndex[s];
            r.year = 2025;
            r.month = 12;
            r.day = 31;
            r.hour = 23;
            // The clock also jumps backwards: entry 2999 has 59:59 and entry 3000 has 58:00, so
            // the index can't count on rising times.
            r.minute = 59 - (i / 3000) % 60;
            r.second = (i / 50) % 60;
            r.millisecond = static_cast<int32_t>(rng() % 1000);
            r.timestamp = 40 * i;
            r.frameseq = i;
            r.dts = 40 * i - 80;
            r.framebodylen = static_cast<int32_t>(rng() % 200000);
            r.framedatalen = r.framebodylen + 40;
            if (s == 0) r.encryptlen = r.framebodylen;
            // Starting at 2^33 puts each of these offsets beyond 32 bits, so a truncated one would
            // fail the comparison. The cast comes before the multiplication because an int product
            // would overflow from entry 21475 on.
            x.frameoffset = static_cast<int64_t>(i) * 100000 + (int64_t{1} << 33);
            x.payloadoffset = x.frameoffset + 24 + static_cast<int64_t>(rng() % 40);
        }
        // Non-null pointers go into Add, while the model keeps null ones: entries must read back
        // without the caller's addresses, which here belong to locals that end with the iteration.
        r.framebody = reinterpret_cast<uint8_t*>(&r);
        r.framedata = reinterpret_cast<uint8_t*>(&x);
        FS_FRAME_EXT e;
        RandomBytes(rng, &e, sizeof e);
        e.videoframesubtype = rng() % 4 == 0 ? 19 : 0;
        e.digtalsignatureencdecptr = reinterpret_cast<uint8_t*>(&e);
        e.itemB0data = e.itemB1data = reinterpret_cast<uint8_t*>(&e);
        const bool withExt = rng() % 8 != 0;
        ASSERT_EQ(list.Add(&x, &r, withExt ? &e : nullptr), FS_OK);
        // Add writes the entry number into the caller's record, replacing the random or shape
        // value; the model copies the record after that.
        ASSERT_EQ(x.index, i);
        r.framebody = r.framedata = nullptr;
        model.indexes.push_back(x);
        model.infos.push_back(r);
        if (CIndexList::NeedsExt(r)) {
            // An entry that needs an extension record but was added without one is expected to
            // read back as all zeros, not as absent.
            FS_FRAME_EXT kept{};
            if (withExt) kept = e;
            kept.digtalsignatureencdecptr = kept.itemB0data = kept.itemB1data = nullptr;
            model.exts[i] = kept;
        }
    }
}

// The extension record the model gives for entry `i`: its own, or for a P frame of the
// maker's streams the nearest earlier one (without its reference distance after subtype 19).
bool ModelExt(const Model& m, int64_t i, FS_FRAME_EXT& out)
{
    const FS_FRAME_RECORD& r = m.infos[static_cast<size_t>(i)];
    if (m.exts.empty() || r.frametype != 1 || (r.streamtype != 8 && r.streamtype != 13)) return false;
    const int s = r.framesubtype;
    if (s == 0 || s == 18 || s == 19 || s == 20) {
        auto it = m.exts.find(i);
        if (it == m.exts.end()) return false;
        out = it->second;
        return true;
    }
    // lower_bound gives the first key not below i, so one step back is the largest key before it.
    // With keys 3 and 9, entry 7 gets 3, and entry 2 finds nothing.
    auto it = m.exts.lower_bound(i);
    if (it == m.exts.begin()) return false;
    --it;
    out = it->second;
    // Only the returned copy changes; the key frame's own entry still reads back with its
    // distance.
    if (out.videoframesubtype == 19) out.refdistance = 0;
    return true;
}

} // namespace

TEST(IndexList, EveryEntryReadsBackAsAdded)
{
    for (uint32_t seed : {1u, 7u, 42u}) {
        SCOPED_TRACE(seed);
        CIndexList list;
        Model model;
        Fill(list, model, 20000, seed);
        ASSERT_EQ(list.Size(), 20000);
        for (int64_t i = 0; i < 20000; ++i) {
            FS_INDEX_INFO x;
            FS_FRAME_RECORD r;
            FS_FRAME_EXT e, want;
            // Both buffers start with the same pattern. Where ModelExt returns false, `want` keeps
            // it, so the comparison then demands that GetEntry left the extension buffer
            // untouched.
            std::memset(&e, 0xA5, sizeof e);
            std::memset(&want, 0xA5, sizeof want);
            ASSERT_EQ(list.GetEntry(i, &x, &r, &e), FS_OK);
            FS_INDEX_INFO wantIndex = model.indexes[static_cast<size_t>(i)];
            wantIndex.index = i;
            ASSERT_EQ(std::memcmp(&x, &wantIndex, sizeof x), 0) << i;
            ASSERT_EQ(std::memcmp(&r, &model.infos[static_cast<size_t>(i)], sizeof r), 0) << i;
            ModelExt(model, i, want);
            ASSERT_EQ(std::memcmp(&e, &want, sizeof e), 0) << i;
        }
    }
}

TEST(IndexList, CountsAndFilteredListsFollowTheRecords)
{
    CIndexList list;
    Model model;
    Fill(list, model, 5000, 3);
    for (int filter : {-1, 0, 1, 2, 3, 4, 8, 9, 16, 31}) {
        SCOPED_TRACE(filter);
        std::vector<size_t> want;
        for (size_t i = 0; i < model.infos.size(); ++i)
            if (Matches(model.infos[i], filter)) want.push_back(i);
        int n = -1;
        ASSERT_EQ(list.GetCount(filter, &n), FS_OK);
        ASSERT_EQ(n, static_cast<int>(want.size()));
        // All of them, and a capacity below the matches.
        for (int cap : {n, n / 2}) {
            // The extra element keeps data() non-null when the capacity is 0, as with filter 0,
            // which matches nothing.
            std::vector<FS_INDEX_INFO> xs(static_cast<size_t>(cap) + 1);
            std::vector<FS_FRAME_RECORD> rs(static_cast<size_t>(cap) + 1);
            int got = -1;
            ASSERT_EQ(list.GetAll(filter, xs.data(), rs.data(), cap, &got), FS_OK);
            // The count reported is the number of records written, not of matches: with 7 matches
            // and room for 3, it is 3, and those are the first three in entry order.
            ASSERT_EQ(got, cap);
            for (int k = 0; k < cap; ++k) {
                FS_INDEX_INFO wantIndex = model.indexes[want[static_cast<size_t>(k)]];
                wantIndex.index = static_cast<int64_t>(want[static_cast<size_t>(k)]);
                ASSERT_EQ(std::memcmp(&xs[static_cast<size_t>(k)], &wantIndex, sizeof wantIndex), 0) << k;
                ASSERT_EQ(std::memcmp(&rs[static_cast<size_t>(k)], &model.infos[want[static_cast<size_t>(k)]],
                                      sizeof(FS_FRAME_RECORD)),
                          0)
                    << k;
            }
        }
    }
}

TEST(IndexList, RefusesWhatItDoesNotIndex)
{
    CIndexList list;
    FS_INDEX_INFO x{};
    FS_FRAME_RECORD r{};
    // Has to run before the first successful Add, since an empty list answers with its own error,
    // not the one for a bad entry number.
    EXPECT_EQ(list.GetEntry(0, &x, &r, nullptr), FS_ERR_LIST_EMPTY);
    for (int valid : {2, 3, 5, 13, -1}) {
        r.valid = valid;
        EXPECT_EQ(list.Add(&x, &r, nullptr), FS_ERR_PARAM) << valid;
    }
    EXPECT_EQ(list.Add(nullptr, &r, nullptr), FS_ERR_PARAM);
    r.valid = 0;
    ASSERT_EQ(list.Add(&x, &r, nullptr), FS_OK);
    EXPECT_EQ(list.GetEntry(-1, &x, &r, nullptr), FS_ERR_INDEX_NUMBER);
    EXPECT_EQ(list.GetEntry(1, &x, &r, nullptr), FS_ERR_INDEX_NUMBER);
    EXPECT_EQ(list.GetEntry(0, nullptr, &r, nullptr), FS_ERR_PARAM);
    // Only the one accepted record counts; the refused calls left no entry behind.
    EXPECT_EQ(list.Size(), 1);
}
}  // namespace IndexListTest_cpp
