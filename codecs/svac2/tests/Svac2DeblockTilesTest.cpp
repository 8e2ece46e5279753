// Deblocking of pictures cut into tiles: busy intra pictures (every block decision drawn from
// seeded random bool-coded data) in explicit tiles on and off the superblock grid, each tile in
// its own unit and the tiles taken in the stream's order or backwards. The driver keeps a
// superblock's horizontal edges for the call of the superblock on its right inside a tile and
// must leave the tile borders as they were: the samples are recorded as a hash of every sample
// with the seed of the first data the decoder took, decoded inline and on the worker thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Svac2StreamWriter.h"
#include "svac2dec_context.h"
#include "Svac2TestSupport.h"

// This file's own names, apart from the other test sources built with it.
namespace Svac2DeblockTilesTest_cpp {
using namespace svac2test;
namespace {

struct TiledCase {
    int width, height, sb128;
    std::vector<int> col_spans, row_spans;  // in mi; the last of each is the remainder
    bool backwards;
};

// Tile unit t: its index, then random bits at random probabilities.
std::vector<uint8_t> tileUnit(int t, std::mt19937& rng) {
    BoolEncoder e;
    e.putBit(0);  // marker
    if (t == 0) {
        e.put(1, 128);
    } else {
        int k = 1;
        while ((1 << (k + 1)) - 1 <= t) ++k;
        for (int z = 0; z < k; ++z) e.putBit(0);
        e.putBit(1);
        e.putLiteral(static_cast<uint32_t>(t - ((1 << k) - 1)), k);
    }
    for (int i = 0; i < 60000; ++i) {
        // Drawn in separate statements: the order of a call's arguments is up to the compiler.
        const int bit = static_cast<int>(rng() & 1);
        const int prob = 1 + static_cast<int>(rng() % 255);
        e.put(bit, prob);
    }
    auto b = e.finish();
    b.push_back(0x80);
    return b;
}

// The sequence set, the picture header and one tile payload per tile of a picture of case c;
// the tiles' data drawn from one generator in the order they are to be sent.
struct TiledUnits {
    std::vector<uint8_t> sps, header;
    std::vector<std::vector<uint8_t>> tiles;  // payloads
};

TiledUnits tiledUnits(const TiledCase& c, uint32_t seed, const std::vector<int>& order) {
    SpsFields sps;
    sps.width = c.width;
    sps.height = c.height;
    sps.sb_128 = c.sb128;
    sps.tile_enabled = 1;
    HeaderFields h;
    h.filter_level = 36;
    h.tx_mode = 4;
    BitWriter w;
    w.put(0, 1);
    w.putSe(static_cast<int>(c.col_spans.size()) - 1);
    w.putSe(static_cast<int>(c.row_spans.size()) - 1);
    for (size_t i = 0; i + 1 < c.col_spans.size(); ++i) w.putSe(c.col_spans[i] - 1);
    for (size_t i = 0; i + 1 < c.row_spans.size(); ++i) w.putSe(c.row_spans[i] - 1);
    const auto b = w.bytes();
    for (size_t i = 0; i < w.bits(); ++i) h.tile_bits.push_back({(b[i / 8] >> (7 - i % 8)) & 1u, 1});
    TiledUnits u;
    u.sps = nalUnit(7, spsPayload(sps));
    u.header = nalUnit(8, headerPayload(h, sps));
    u.tiles.resize(order.size());
    std::mt19937 rng(seed);
    for (const int t : order) u.tiles[static_cast<size_t>(t)] = tileUnit(t, rng);
    return u;
}

// Decodes the picture of `u` with its tiles sent in `order` into a new decoder whose picture
// buffers start filled with `fill`; the hash of the output, 0 when a tile is refused or no
// picture comes out.
uint64_t decodeOrder(const TiledUnits& u, const std::vector<int>& order, int worker, int fill = -1) {
    svac2dec_pool_set_test_fill(fill);
    ContextPtr ctx = openDecoder(worker);
    SVAC2_ExtInfo ext{};
    auto picture = [&](const TiledUnits& p, const std::vector<int>& o) -> uint64_t {
        if (decode(ctx.get(), p.sps, &ext) < 0 || decode(ctx.get(), p.header, &ext) < 0) return 0;
        for (size_t k = 0; k < o.size(); ++k) {
            if (decode(ctx.get(), nalUnit(k == 0 ? 2 : 1, p.tiles[static_cast<size_t>(o[k])]), &ext) < 0) return 0;
        }
        SVAC2_OutputFrame out;
        if (SVAC2_Get_OutputFrame(ctx.get(), &out) != 0) return 0;
        const uint64_t hash = hashPicture(out);
        SVAC2_Release_OutputFrame(ctx.get(), &out);
        return hash;
    };
    const uint64_t hash = picture(u, order);
    svac2dec_pool_set_test_fill(-1);
    return hash;
}

// The first seed whose tiles the decoder all takes in `order`.
uint32_t takenSeed(const TiledCase& c, const std::vector<int>& order) {
    for (uint32_t seed = 1; seed < 200; ++seed)
        if (decodeOrder(tiledUnits(c, seed, order), order, 0) != 0) return seed;
    return 0;
}

// Decodes the case's picture, its tiles in the stream's order or backwards, from the first seed
// whose data every tile takes (inline); 0 when none.
uint64_t decodeTiled(const TiledCase& c, int worker, uint32_t* seed_used) {
    const int n = static_cast<int>(c.col_spans.size() * c.row_spans.size());
    std::vector<int> order(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) order[static_cast<size_t>(k)] = c.backwards ? n - 1 - k : k;
    const uint32_t seed = takenSeed(c, order);
    if (seed == 0) return 0;
    *seed_used = seed;
    return decodeOrder(tiledUnits(c, seed, order), order, worker);
}

}  // namespace

TEST(Svac2DeblockTiles, TileBordersAndHeldEdges) {
    struct Case {
        TiledCase c;
        int workers;  // 2: inline and on the worker thread
        uint32_t seed;
        uint64_t hash;
    };
    // Tiles off the superblock grid make superblocks that reach into the next tile: with the worker
    // thread on, the deblocking of one ran beside the decoding of the other and the pictures changed
    // from run to run. Every layout gives the inline picture on the worker too. Tiles sent backwards
    // are deblocked once the last one is in (before, they read samples of tiles not yet decoded).
    // Blocks on the first rows of superblocks off the picture's superblock grid predict from the
    // unfiltered line saved for them (before, the line of the grid's superblock row, which held
    // another row or samples not yet decoded).
    const Case cases[] = {
        {{320, 200, 0, {13, 16, 11}, {10, 15}, false}, 2, 1, 7110399738085056667ull},
        {{320, 200, 0, {13, 16, 11}, {10, 15}, true}, 2, 1, 16832420916439457117ull},
        {{384, 264, 1, {16, 32}, {33}, false}, 2, 1, 14660445494969359662ull},
        {{264, 136, 0, {8, 9, 16}, {17}, true}, 2, 1, 4606153027314422869ull},
        {{320, 200, 0, {16, 24}, {8, 17}, true}, 2, 1, 12642421025933928341ull},
    };
    Messages quiet;
    for (const Case& k : cases) {
        for (int worker = 0; worker < k.workers; ++worker) {
            uint32_t seed = 0;
            const uint64_t hash = decodeTiled(k.c, worker, &seed);
            ASSERT_NE(hash, 0u);
            EXPECT_EQ(seed, k.seed) << k.c.width << "x" << k.c.height << " worker " << worker;
            EXPECT_EQ(hash, k.hash) << k.c.width << "x" << k.c.height << " worker " << worker;
        }
    }
}

// Deblocking reads samples of the tiles on the left and above (and, off the superblock grid,
// sees blocks of the tiles after): a tile that comes before them is filtered once the picture's
// last tile is in. The tiles' order changes the picture (contexts run on from tile to tile),
// but no order may read samples that were not decoded: the picture is the same whatever the
// buffers held before.
TEST(Svac2DeblockTiles, TilesInAnyOrderReadOnlyDecodedSamples) {
    Messages quiet;
    const TiledCase cases[] = {
        {320, 200, 0, {13, 16, 11}, {10, 15}, false},
        {264, 136, 0, {8, 9, 16}, {17}, false},
        {320, 200, 0, {16, 24}, {8, 17}, false},
        {384, 264, 1, {16, 32}, {33}, false},
    };
    for (const TiledCase& c : cases) {
        const int n = static_cast<int>(c.col_spans.size() * c.row_spans.size());
        std::vector<int> forward(static_cast<size_t>(n)), backward(static_cast<size_t>(n)), middle_first(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            forward[static_cast<size_t>(k)] = k;
            backward[static_cast<size_t>(k)] = n - 1 - k;
            middle_first[static_cast<size_t>(k)] = (k + n / 2) % n;
        }
        for (const auto* order : {&forward, &backward, &middle_first}) {
            const uint32_t seed = takenSeed(c, *order);
            ASSERT_NE(seed, 0u) << c.width << "x" << c.height;
            const TiledUnits u = tiledUnits(c, seed, *order);
            for (int worker = 0; worker < 2; ++worker) {
                const uint64_t zeros = decodeOrder(u, *order, worker, 0);
                ASSERT_NE(zeros, 0u);
                for (const int fill : {128, 96, 160})
                    EXPECT_EQ(decodeOrder(u, *order, worker, fill), zeros) << c.width << "x" << c.height << " worker "
                                                                           << worker << " order from tile " << (*order)[0]
                                                                           << " fill " << fill;
            }
        }
    }
}
}  // namespace Svac2DeblockTilesTest_cpp
