// FS_ParseIVS throughput: decoded records per second for each metadata layout, on
// messages of the sizes recorders send (tens of tracked objects, groups of vehicles with
// their attributes, traffic plans).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "framesift/FSParseIVS.h"

using namespace Tarvo::FrameSift;

namespace {

// Builds a message byte by byte with the low byte first, so u32(0x01020304) stores 04 03 02 01.
// The appenders return the object itself, which lets a whole record be written as one chain in
// field order.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(unsigned v)
    {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& fill(size_t n, uint8_t v = 0)
    {
        b.insert(b.end(), n, v);
        return *this;
    }
    Bytes& add(const Bytes& o)
    {
        b.insert(b.end(), o.b.begin(), o.b.end());
        return *this;
    }
    // Overwrites bytes already appended, for lengths known only once the content is in. There is
    // no bounds check: at + 1 must lie inside b, and at + 3 for put32.
    void put16(size_t at, unsigned v)
    {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void put32(size_t at, uint32_t v)
    {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    }
};

// Adds to the int64_t behind user. size is in bytes, so dividing by the record's size gives the
// number of records in this call.
int FS_CALLBACK Count(int type, void* records, int size, void* user)
{
    auto* n = static_cast<int64_t*>(user);
    if (!records) return 0;
    switch (type) {
    case 0: *n += size / static_cast<int>(sizeof(FS_IVS_TRACK)); break;
    case 1: *n += size / static_cast<int>(sizeof(FS_IVS_TRACK_EX)); break;
    case 3: *n += size / static_cast<int>(sizeof(FS_IVS_TRACK_EX3)); break;
    case 64: *n += size / static_cast<int>(sizeof(FS_IVS_OBJECT)); break;
    case 177: {
        const auto* t = static_cast<const FS_IVS_TRAFFIC*>(records);
        // A traffic record counts as itself plus its plans: one with planCount 8 adds 9.
        for (size_t i = 0; i < size / sizeof *t; ++i) *n += 1 + t[i].planCount;
        break;
    }
    default: *n += 1; break;
    }
    return 0;
}

Bytes TrackMessage(unsigned version, int objects, int boxes)
{
    Bytes m;
    m.u16(version).u8(objects).u8(0);
    for (int i = 0; i < objects; ++i) {
        // 16 bytes per object, then 8 per box: 48 bytes with 4 boxes. Both counts go into single
        // bytes, so neither may exceed 255.
        m.u32(i).u8(1).u8(boxes).u8(0).u8(1).fill(4).fill(4);
        for (int k = 0; k < boxes * 4; ++k) m.u16(k);
    }
    if (version == 2)
        for (int i = 0; i < objects; i += 2) {
            // Every second object gets a trailing record that starts with its own length: 2 + 4 +
            // 22 = 28.
            m.u16(28).u32(i).fill(22, 1);
        }
    return m;
}

Bytes Attr(uint8_t type, const Bytes& data)
{
    Bytes a;
    a.u8(type).u8(0).add(data);
    while (a.b.size() % 4) a.u8(0);
    // The length covers the two header bytes and the padding: 9 data bytes make 11, padded to 12.
    // It must fit in one byte.
    a.b[1] = static_cast<uint8_t>(a.b.size());
    return a;
}

Bytes ObjectMessage(int groups, int perGroup)
{
    Bytes attrs;
    attrs.add(Attr(0x80, Bytes().fill(6, 1).u16(700).u16(800).u16(2019).u8(90).u8(0).fill(8, 2)));
    attrs.add(Attr(0x82, Bytes().u8(1).u8(7).fill(7, 'A')));
    attrs.add(Attr(0x83, Bytes().u8(1).u32(0xFF).fill(4, 'T').u16(17).u8(0).u16(440)));
    Bytes track;
    track.u8(2).u8(8).u8(1).fill(3).u32(1).u32(2).fill(64, 3);
    attrs.add(Attr(0x84, track));
    attrs.add(Attr(0x86, Bytes().u8(0).u8(2).u16(120).u16(3).u16(4).u16(0)));
    Bytes s;
    s.u8(0x40).u8(0).u16(0).u8(groups).fill(7).fill(20, 5);
    for (int g = 0; g < groups; ++g) {
        s.u32(g).u8(perGroup).fill(3);
        for (int o = 0; o < perGroup; ++o) {
            Bytes v;
            v.u8(2).u8(0).u16(0).u32(o).u16(1).u16(2).u16(3).u16(4).u8(1).u8(7).fill(2).add(attrs);
            // The object's size is patched in once its attributes are added: 20 + 144 = 164 bytes.
            v.put16(2, static_cast<unsigned>(v.b.size()));
            s.add(v);
        }
    }
    // The total must stay below 65536; 4 groups of 8 objects give 32 + 4 * (8 + 8 * 164) = 5312.
    s.put16(2, static_cast<unsigned>(s.b.size()));
    return s;
}

Bytes Ex3Message(int objects)
{
    Bytes m;
    for (int i = 0; i < objects; ++i) m.u32(i).fill(72, 1).u8(8).fill(3).fill(64, 2);
    return m;
}

Bytes TrafficMessage(int segments, int plans, int regions)
{
    Bytes m;
    for (int s = 0; s < segments; ++s) {
        const size_t start = m.b.size();
        m.u16(13).fill(2).u32(0);
        for (int p = 0; p < plans; ++p) {
            // A plan's length includes its own 8-byte header: 72 with 8 regions.
            m.u8(p).u8(0).u16(p).fill(2).u16(8 + 8 * regions);
            for (int r = 0; r < regions; ++r) m.u8(r).u8(r).fill(2).u32(r);
        }
        // The segment length counts from start, header included: 8 + 8 * 72 = 584.
        m.put32(start + 4, static_cast<uint32_t>(m.b.size() - start));
    }
    return m;
}

void Run(benchmark::State& state, const Bytes& message, int parseType)
{
    int64_t records = 0;
    // An untimed trial parse, so a message that fails or yields no records is reported instead of
    // timed.
    if (FS_ParseIVS(message.b.data(), static_cast<int>(message.b.size()), parseType, &Count, &records) != 0 ||
        records == 0) {
        state.SkipWithError("the message does not parse");
        return;
    }
    // Drops the trial's count, leaving only records from the timed loop.
    records = 0;
    for (auto _ : state) {
        const int rc =
            FS_ParseIVS(message.b.data(), static_cast<int>(message.b.size()), parseType, &Count, &records);
        benchmark::DoNotOptimize(rc);
    }
    // records already sums over all iterations, while the byte count has to be multiplied by them.
    state.SetItemsProcessed(records);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(message.b.size()));
}

void BM_Track(benchmark::State& s) { Run(s, TrackMessage(1, 50, 4), 0); }
void BM_TrackEx(benchmark::State& s) { Run(s, TrackMessage(2, 50, 4), 1); }
void BM_Objects(benchmark::State& s) { Run(s, ObjectMessage(4, 8), 2); }
void BM_Points(benchmark::State& s) { Run(s, Ex3Message(100), 3); }
void BM_Traffic(benchmark::State& s) { Run(s, TrafficMessage(4, 8, 8), 21); }

} // namespace

BENCHMARK(BM_Track);
BENCHMARK(BM_TrackEx);
BENCHMARK(BM_Objects);
BENCHMARK(BM_Points);
BENCHMARK(BM_Traffic);
BENCHMARK_MAIN();
