// FS_ParseIVS on hand-built metadata: every layout, its records field by field, its
// errors, and damaged input that must never be read past its end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framesift/FSParseIVS.h"

// This file's own names, apart from the other test sources built with it.
namespace IVSParserTest_cpp {
using namespace Tarvo::FrameSift;
namespace {

// ---- a little-endian byte builder --------------------------------------------------------

struct Bytes {
    // Holds the message under construction; tests also resize it or overwrite single bytes to
    // damage a layout without rebuilding it.
    std::vector<uint8_t> b;
    // Keeps the low eight bits of v, so wider values are cut. Like the other appenders it returns
    // *this, which lets a whole layout be written as one chain in input order.
    Bytes& u8(unsigned v)
    {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Low byte first: u16(0x1234) appends 0x34, then 0x12.
    Bytes& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& fill(size_t n, uint8_t v = 0)
    {
        b.insert(b.end(), n, v);
        return *this;
    }
    // Appends a copy of the bytes of o. Since vector::insert may not take a range from the vector
    // it grows, o has to be a different object.
    Bytes& add(const Bytes& o)
    {
        b.insert(b.end(), o.b.begin(), o.b.end());
        return *this;
    }
    // Overwrites two bytes that already exist and leaves the size alone. Index at + 1 must lie
    // below size(), as operator[] makes no check. The builders use it to fill in length fields
    // once the content after them is known.
    Bytes& put16(size_t at, unsigned v)
    {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    Bytes& put32(size_t at, uint32_t v) { return put16(at, v & 0xFFFF).put16(at + 2, v >> 16); }
    size_t size() const { return b.size(); }
};

// ---- a callback that keeps deep copies of what it was given ------------------------------

struct TrafficCopy {
    // A plain struct copy, so its plans pointer is still the parser's. The tests compare that
    // pointer with null and read the plans themselves from the vector below.
    FS_IVS_TRAFFIC record{};
    // Copied plan by plan; the regions pointer in each is again the parser's and is only compared
    // with null.
    std::vector<FS_IVS_TRAFFIC_PLAN> plans;
    // Entry p belongs to plans[p]. A plan without regions still gets an empty entry, which keeps
    // the two indexes in step.
    std::vector<std::vector<FS_IVS_TRAFFIC_REGION>> regions;
};

// One invocation of the callback. The raw bytes are kept for any record type; the last three
// fields are filled just for the two types whose records point at further arrays.
struct Call {
    // -1 is none of the record types these tests expect, so an unset value cannot pass for a real
    // one.
    int type = -1;
    // Kept apart from size because a callback with null records is an expected result of its own,
    // for instance for a message without objects.
    bool null = false;
    int size = 0;
    // Stays empty when the records pointer is null or the size is not positive.
    std::vector<uint8_t> bytes;
    FS_IVS_A1_LIST list{};
    std::vector<FS_IVS_A1_OBJECT_EX> listObjects;
    std::vector<TrafficCopy> traffic;

    // Rebuilds typed records from the raw bytes by copying, which needs no alignment from the byte
    // buffer. T must be trivially copyable. Pointers inside a record are copied as values, so what
    // they point at must still exist if a test follows them.
    template <typename T>
    std::vector<T> As() const
    {
        // Integer division drops an incomplete last record: 184 bytes as 92-byte records give 2,
        // and fewer than 92 give none.
        std::vector<T> out(bytes.size() / sizeof(T));
        if (!out.empty()) std::memcpy(static_cast<void*>(out.data()), bytes.data(), out.size() * sizeof(T));
        return out;
    }
};

// Records the callbacks in the order they arrive. calls is not cleared between parses, so tests
// use a fresh Collector for each input they want to judge alone.
struct Collector {
    std::vector<Call> calls;

    // A static member has no this, so it matches a plain function pointer; the Collector travels
    // through the user argument. All copying happens before it returns, so the tests need not rely
    // on the parser's arrays afterwards.
    static int FS_CALLBACK OnRecords(int type, void* records, int size, void* user)
    {
        auto* self = static_cast<Collector*>(user);
        Call c;
        c.type = type;
        c.null = records == nullptr;
        c.size = size;
        if (records && size > 0) {
            const auto* p = static_cast<const uint8_t*>(records);
            c.bytes.assign(p, p + size);
        }
        // For this type the record is a header with a pointer to the objects, so copying its bytes
        // alone would not save them.
        if (type == FS_IVS_RECORD_A1_LIST && records) {
            std::memcpy(&c.list, records, sizeof c.list);
            // list.size counts bytes, not objects: 120 bytes of 60-byte objects give n = 2.
            const size_t n = static_cast<size_t>(c.list.size) / sizeof(FS_IVS_A1_OBJECT_EX);
            c.listObjects.assign(c.list.objects, c.list.objects + n);
        }
        if (type == FS_IVS_RECORD_TRAFFIC && records) {
            const auto* t = static_cast<const FS_IVS_TRAFFIC*>(records);
            // size covers the FS_IVS_TRAFFIC records alone; plans and regions lie behind pointers
            // and are not included in it.
            for (size_t i = 0; i < static_cast<size_t>(size) / sizeof(FS_IVS_TRAFFIC); ++i) {
                TrafficCopy copy;
                copy.record = t[i];
                // With a planCount of 0 the loop body does not run, so the null plans pointer of
                // such a record is not followed.
                for (int p = 0; p < t[i].planCount; ++p) {
                    copy.plans.push_back(t[i].plans[p]);
                    const FS_IVS_TRAFFIC_PLAN& plan = t[i].plans[p];
                    // Builds a vector from a pointer range. For a plan without regions this is
                    // null to null + 0, a valid empty range.
                    copy.regions.emplace_back(plan.regions, plan.regions + plan.regionCount);
                }
                c.traffic.push_back(copy);
            }
        }
        self->calls.push_back(std::move(c));
        // Every callback answers 0, so no test here covers how the parser treats another return
        // value.
        return 0;
    }

    // Passes this as the user pointer, which OnRecords casts back. The input is handed over
    // without a copy, so records that point into it are valid just as long as the caller keeps the
    // vector.
    int Parse(const std::vector<uint8_t>& in, int parseType)
    {
        return FS_ParseIVS(in.data(), static_cast<int>(in.size()), parseType, &Collector::OnRecords, this);
    }
    int Parse(const Bytes& in, int parseType) { return Parse(in.b, parseType); }
};

// ---- builders of each layout -------------------------------------------------------------

// Box b of object `id`: four distinct values.
int16_t BoxValue(uint32_t id, int b, int k) { return static_cast<int16_t>(id * 100 + b * 4 + k - 500); }

// One object of parse types 0 and 1.
Bytes TrackObject(uint32_t id, int state, int boxes, int extraWords = 0, uint8_t b6 = 0, uint8_t b10 = 0,
                  uint8_t b11 = 0)
{
    // The header takes 12 bytes: id at 0, state at 4, box count at 5, b6 at 6, extra word count at
    // 7, filler at 8 and 9, b10 at 10 and b11 at 11. The whole object is 12 + 4 * extraWords + 8 *
    // boxes bytes long.
    Bytes o;
    o.u32(id).u8(state).u8(boxes).u8(b6).u8(extraWords).u8(0xEE).u8(0xEE).u8(b10).u8(b11);
    // The extra words sit between header and boxes, so a reader that ignores their count takes
    // 0xDD bytes for box values.
    o.fill(static_cast<size_t>(extraWords) * 4, 0xDD);
    // BoxValue computes in uint32_t and cuts to 16 bits, so a large id simply wraps. Object 7
    // starts with 700 - 500 = 200. The expectations call the same function, so both sides wrap
    // alike.
    for (int b = 0; b < boxes; ++b)
        for (int k = 0; k < 4; ++k) o.u16(static_cast<uint16_t>(BoxValue(id, b, k)));
    return o;
}

Bytes TrackMessage(unsigned version, std::vector<Bytes> objects, uint8_t common = 0)
{
    // A 4-byte header of version, object count and a common byte, then the objects back to back.
    // The count is stored in one byte, and no total length is stored, so a reader must step from
    // object to object.
    Bytes m;
    m.u16(version).u8(objects.size()).u8(common);
    for (auto& o : objects) m.add(o);
    return m;
}

// A 28-byte (or longer) extension item of parse type 1, version 2.
Bytes ExtItem(uint32_t id, unsigned length = 28, uint16_t seed = 0x100)
{
    // Offsets of the fixed part: length 0, id 2, then 16-bit values at 6, 8 and 10, bytes at 12
    // and 13, five 16-bit values from 14, and a 32-bit value at 24, which ends it at 28. The seed
    // makes items tell-apart: seed 0x200 puts 0x208 at offset 8.
    Bytes e;
    e.u16(length).u32(id).u16(0xFFFE).u16(seed + 8).u16(seed + 10).u8(12).u8(13);
    for (int k = 0; k < 5; ++k) e.u16(seed + 14 + 2 * k);
    // The top bit is set, so the test also shows that this field is read as a signed value.
    e.u32(0x80000024u);
    if (length > 28) e.fill(length - 28, 0x77);
    e.b.resize(length);  // shorter items are cut to their length
    return e;
}

// Builds exactly 144 bytes: 76 of values, the point count with three more bytes, and 16 points of
// 4 bytes. All 16 points are written whatever count is announced, so a count can be lower or
// higher than what is there.
Bytes Ex3Object(uint32_t v0, int points)
{
    Bytes o;
    o.u32(v0).u16(0x0404).u16(0x0606);
    // Each byte holds its own offset, 8 to 71, and the next four continue with 72 to 75, so a
    // shifted copy shows at once.
    for (int i = 0; i < 64; ++i) o.u8(8 + i);
    o.u8(0x48).u8(0x49).u8(0x4A).u8(0x4B);
    o.u8(points).u8(0xAA).u8(0xBB).u8(0xCC);  // bytes 77..79 of the input are not kept
    for (int p = 0; p < 16; ++p) o.u16(1000 + p).u16(2000 + p);
    return o;
}

// Writes an 8-byte header and then the objects. lengthDelta changes the length field without
// adding or removing a byte, which makes header and content disagree.
Bytes A1Segment(unsigned count, unsigned objectSize, int lengthDelta = 0)
{
    Bytes s;
    // The length includes the header itself: 3 objects of 24 bytes give 3 * 24 + 8 = 80.
    s.u8(0xA1).u8(0x01).u16(count * objectSize + 8 + lengthDelta).u8(count).u8(objectSize).u8(0).u8(0);
    // The step of 61 makes neighbouring objects differ at equal offsets: object 0 begins with 0,
    // object 1 with 61.
    for (unsigned i = 0; i < count; ++i)
        for (unsigned k = 0; k < objectSize; ++k) s.u8((i * 61 + k) & 0xFF);
    return s;
}

// A region takes 8 bytes: two kept bytes, two filler bytes and a 32-bit value stored with its sign
// bits intact.
Bytes Region(uint8_t a, uint8_t b, int32_t v)
{
    Bytes r;
    r.u8(a).u8(b).u8(0xEE).u8(0xEE).u32(static_cast<uint32_t>(v));
    return r;
}

Bytes Plan(uint8_t type, uint16_t value, std::vector<Bytes> regions)
{
    // The header is 8 bytes, with the length at offset 6 left at 0 until the regions are in.
    Bytes p;
    p.u8(type).u8(0xEE).u16(value).u8(0xEE).u8(0xEE).u16(0);
    for (auto& r : regions) p.add(r);
    // The length counts header and regions, so a plan with two regions gets 8 + 16 = 24. No region
    // count is stored; a reader has to derive it from this length.
    p.put16(6, p.size());
    return p;
}

Bytes Ex15Segment(uint16_t type, std::vector<Bytes> plans)
{
    // The header is 8 bytes: type at 0 and a 32-bit length at 4. As with plans, no count of the
    // content is stored.
    Bytes s;
    s.u16(type).u8(0).u8(0).u32(0);
    for (auto& p : plans) s.add(p);
    // Must come after the plans are added, since the length spans the whole segment, header
    // included.
    s.put32(4, s.size());
    return s;
}

// A tag-length-value attribute, padded to a multiple of 4 (or `length` when given).
Bytes Attr(uint8_t type, const Bytes& data, int length = -1)
{
    // The two header bytes count towards both the padding and the length: 4 data bytes make 6,
    // padded to 8.
    Bytes a;
    a.u8(type).u8(0).add(data);
    while (a.size() % 4) a.u8(0);
    // The length is one byte and the size a multiple of 4, so an honest attribute ends at 252
    // bytes. A given length replaces the field alone; the bytes that follow stay as they were
    // built.
    a.b[1] = static_cast<uint8_t>(length >= 0 ? length : static_cast<int>(a.size()));
    return a;
}

Bytes Vehicle(uint8_t type, uint32_t id, const Bytes& attributes = {})
{
    // Twenty bytes before the attributes: type 0, length 2, id 4, four 16-bit position values from
    // 8, then valid at 16 and operator type at 17, with filler between and after.
    Bytes o;
    o.u8(type).u8(0xEE).u16(0).u32(id).u16(11).u16(22).u16(33).u16(44).u8(1).u8(7).u8(0xEE).u8(0xEE);
    o.add(attributes);
    // Covers header and attributes. The tests for damaged objects overwrite this same offset
    // afterwards.
    o.put16(2, o.size());
    return o;
}

Bytes Common(uint8_t type, uint32_t id, const Bytes& attributes = {}, uint8_t op = 9)
{
    // Same start as a vehicle, but the header is 12 bytes long: the operator byte follows the id
    // directly and no position is stored.
    Bytes o;
    o.u8(type).u8(0xEE).u16(0).u32(id).u8(op).u8(0xEE).u8(0xEE).u8(0xEE);
    o.add(attributes);
    o.put16(2, o.size());
    return o;
}

Bytes Group(uint32_t id, std::vector<Bytes> objects)
{
    // An 8-byte header with the object count at 4. A group has no length of its own, so its end is
    // found by walking its objects.
    Bytes g;
    g.u32(id).u8(objects.size()).u8(0).u8(0).u8(0);
    for (auto& o : objects) g.add(o);
    return g;
}

Bytes ObjectSegment(uint8_t type, std::vector<Bytes> groups, int groupCount = -1)
{
    // The header is 32 bytes: type 0, length 2, group count 4, filler to 11, and five 32-bit
    // values from 12. groupCount overrides the stored count so that a segment can announce more or
    // fewer groups than it holds.
    Bytes s;
    s.u8(type).u8(0xEE).u16(0).u8(groupCount >= 0 ? groupCount : static_cast<int>(groups.size()));
    s.fill(7, 0xEE);
    // Gives 0x01010101, 0x02020202 and so on, so each of the five values can be told from the
    // others.
    for (uint32_t k = 0; k < 5; ++k) s.u32(0x01010101u * (k + 1));
    for (auto& g : groups) s.add(g);
    // A 16-bit length over header and groups, so a segment built here has to stay below 65536
    // bytes.
    s.put16(2, s.size());
    return s;
}

// Returns a reference into o, so o must outlive its use; bind it to a named object or copy the
// part needed in the same expression.
const FS_IVS_ATTRIBUTES& Attrs(const FS_IVS_OBJECT& o) { return o.body.common.attributes; }

// ---- entry point -------------------------------------------------------------------------

TEST(IVSParse, ArgumentsAndParseTypes)
{
    Collector c;
    // Version 1 and no objects, which parse type 0 accepts, so each error below comes from the one
    // argument that was changed.
    const uint8_t one[4] = {1, 0, 0, 0};
    EXPECT_EQ(FS_ParseIVS(nullptr, 4, 0, &Collector::OnRecords, &c), FS_ERR_PARAM);
    EXPECT_EQ(FS_ParseIVS(one, 0, 0, &Collector::OnRecords, &c), FS_ERR_PARAM);
    EXPECT_EQ(FS_ParseIVS(one, -4, 0, &Collector::OnRecords, &c), FS_ERR_PARAM);
    EXPECT_EQ(FS_ParseIVS(one, 4, 0, nullptr, &c), FS_ERR_PARAM);
    // 4, 20 and 22 border on the accepted types 3 and 21, and -1 and 0x7FFFFFFF cover the outer
    // range.
    for (int type : {-1, 4, 5, 20, 22, 0x7FFFFFFF}) EXPECT_EQ(FS_ParseIVS(one, 4, type, &Collector::OnRecords, &c), FS_ERR_IVS_PARSE_TYPE) << type;
    EXPECT_TRUE(c.calls.empty());
}

TEST(IVSParse, UnknownParseTypeIsLogged)
{
    Collector c;
    const uint8_t one[4] = {1, 0, 0, 0};
    // The capture has to be open before the call and closed before the checks. Each CaptureStderr
    // needs its GetCapturedStderr, as gtest allows one capture at a time.
    testing::internal::CaptureStderr();
    const int rc = FS_ParseIVS(one, 4, 5, &Collector::OnRecords, &c);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, FS_ERR_IVS_PARSE_TYPE);
    // Matches the logged text letter by letter, spelling included, so a change of wording in the
    // parser breaks this test.
    EXPECT_NE(out.find("[FS_ParseIVS] ivs parsetype 5 is invailed"), std::string::npos) << out;
}

// ---- parse type 0 ------------------------------------------------------------------------

TEST(IVSTrack, NoObjectsCallsBackEmpty)
{
    Collector c;
    EXPECT_EQ(c.Parse(TrackMessage(1, {}), 0), FS_OK);
    // No objects still means exactly one callback, with null records and size 0, so a receiver can
    // tell an empty message from none.
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0].type, 0);
    EXPECT_TRUE(c.calls[0].null);
    EXPECT_EQ(c.calls[0].size, 0);
}

TEST(IVSTrack, RecordsFieldByField)
{
    Collector c;
    // An ended object with two boxes, then a live one with extra words before its box.
    ASSERT_EQ(c.Parse(TrackMessage(1, {TrackObject(7, 3, 2), TrackObject(8, 1, 1, 3)}), 0), FS_OK);
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0].type, 0);
    // One callback carries both objects as adjacent 92-byte records, 184 bytes in total.
    EXPECT_EQ(c.calls[0].size, 2 * 92);
    auto r = c.calls[0].As<FS_IVS_TRACK>();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].objectId, 7);
    // State 3 yields active 0, while state 1 below yields 1.
    EXPECT_EQ(r[0].active, 0);
    EXPECT_EQ(r[0].boxCount, 2);
    for (int b = 0; b < 2; ++b)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(r[0].boxes[b].v[k], BoxValue(7, b, k));
    // Boxes past the count must be zero, not leftovers.
    for (int b = 2; b < 10; ++b)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(r[0].boxes[b].v[k], 0);
    EXPECT_EQ(r[1].objectId, 8);
    EXPECT_EQ(r[1].active, 1);
    EXPECT_EQ(r[1].boxCount, 1);
    // Object 8 has three extra words, so its box begins 12 bytes after its header; a reader that
    // missed them would find 0xDDDD here.
    EXPECT_EQ(r[1].boxes[0].v[3], BoxValue(8, 0, 3));
}

TEST(IVSTrack, BoxesBeyondTenAreSteppedOver)
{
    // Twelve boxes: ten kept, and the next object is read after all twelve.
    for (int type : {0, 1}) {
        // Object 5 spans 12 + 12 * 8 = 108 bytes, so object 6 starts at 112. Advancing by the ten
        // stored boxes would land at 96, still inside the boxes of object 5.
        Collector c;
        ASSERT_EQ(c.Parse(TrackMessage(1, {TrackObject(5, 0, 12), TrackObject(6, 0, 1)}), type), FS_OK) << type;
        ASSERT_EQ(c.calls.size(), 1u);
        if (type == 0) {
            auto r = c.calls[0].As<FS_IVS_TRACK>();
            EXPECT_EQ(r[0].boxCount, 10);
            EXPECT_EQ(r[0].boxes[9].v[0], BoxValue(5, 9, 0));
            EXPECT_EQ(r[1].objectId, 6);
            EXPECT_EQ(r[1].boxes[0].v[0], BoxValue(6, 0, 0));
        } else {
            auto r = c.calls[0].As<FS_IVS_TRACK_EX>();
            // The same input under type 1 must be cut and stepped over in the same way, though the
            // record type differs.
            EXPECT_EQ(r[0].boxCount, 10);
            EXPECT_EQ(r[1].objectId, 6u);
            EXPECT_EQ(r[1].boxes[0].v[0], BoxValue(6, 0, 0));
        }
    }
}

TEST(IVSTrack, DamagedMessages)
{
    // 36 bytes: 4 of message header, 12 of object header, 4 of extra word and 16 of boxes. The
    // cuts below are counted from this layout.
    const Bytes good = TrackMessage(1, {TrackObject(1, 0, 2, 1)});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int type;
        int code;
    };
    // Returns the first n bytes; n may not exceed the 36 bytes of the message.
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.b.begin(), good.b.begin() + n); };
    // The cuts end one byte before a part is complete: 15 is short of the object header's end at
    // 16, 19 of the extra word's end at 20, and 35 of the last box. The row with too many
    // announced objects raises the count at offset 2 from 1 to 2.
    std::vector<Case> cases = {
        {"type 0 header only 3 bytes", cut(3), 0, FS_ERR_IVS_TOO_SHORT},
        {"type 0 object header cut", cut(4 + 11), 0, FS_ERR_IVS_TOO_SHORT},
        {"type 0 extra word cut", cut(4 + 12 + 3), 0, FS_ERR_IVS_TOO_SHORT},
        {"type 0 last box cut", cut(good.size() - 1), 0, FS_ERR_IVS_TOO_SHORT},
        {"type 0 version 2", TrackMessage(2, {}).b, 0, FS_ERR_IVS_VERSION},
        {"type 0 version 0", TrackMessage(0, {TrackObject(1, 0, 0)}).b, 0, FS_ERR_IVS_VERSION},
        {"type 1 header only 3 bytes", cut(3), 1, FS_ERR_IVS_TOO_SHORT},
        {"type 1 object header cut", cut(4 + 11), 1, FS_ERR_IVS_TOO_SHORT},
        {"type 1 last box cut", cut(good.size() - 1), 1, FS_ERR_IVS_TOO_SHORT},
        {"type 1 version 3", TrackMessage(3, {}).b, 1, FS_ERR_IVS_VERSION},
        {"type 1 more objects announced than sent", TrackMessage(1, {TrackObject(1, 0, 0)}).put16(2, 2).b, 1,
         FS_ERR_IVS_TOO_SHORT},
    };
    // 201 objects: refused before anything is read.
    Bytes many;
    // Just the 4-byte header with no objects behind it, so getting the count error and not the
    // length error shows which check comes first.
    many.u16(1).u8(201).u8(0);
    cases.push_back({"type 1 with 201 objects", many.b, 1, FS_ERR_IVS_OBJECT_COUNT});
    for (const auto& k : cases) {
        Collector c;
        // A heap copy of exactly the given size, so a read past it is caught by the sanitizers.
        std::vector<uint8_t> exact(k.bytes);
        EXPECT_EQ(c.Parse(exact, k.type), k.code) << k.what;
        // An error in a track message must leave the receiver without any callback, not with the
        // objects read so far.
        EXPECT_TRUE(c.calls.empty()) << k.what;
    }
}

// ---- parse type 1 ------------------------------------------------------------------------

TEST(IVSTrackEx, RecordsFieldByField)
{
    Collector c;
    // The id has its top bit set to show that type 1 keeps it unsigned, and each spare header byte
    // gets its own value so that swapped fields are noticed.
    ASSERT_EQ(c.Parse(TrackMessage(1, {TrackObject(0xA0B0C0D0u, 2, 1, 2, 0x66, 0x10, 0x11),
                                       TrackObject(2, 3, 0, 0, 1, 2, 3)},
                                   0x5C),
                      1),
              FS_OK);
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0].type, 1);
    EXPECT_EQ(c.calls[0].size, 2 * 232);
    auto r = c.calls[0].As<FS_IVS_TRACK_EX>();
    EXPECT_EQ(r[0].byte10, 0x10);
    EXPECT_EQ(r[0].objectId, 0xA0B0C0D0u);
    EXPECT_EQ(r[0].active, 1);
    EXPECT_EQ(r[0].boxCount, 1);
    EXPECT_EQ(r[0].boxes[0].v[1], BoxValue(0xA0B0C0D0u, 0, 1));
    EXPECT_EQ(r[0].state, 2);
    EXPECT_EQ(r[0].index, 0);
    // The common byte belongs to the message header and is repeated in each record, as r[1] shows
    // too.
    EXPECT_EQ(r[0].common, 0x5C);
    EXPECT_EQ(r[0].byte6, 0x66);
    EXPECT_EQ(r[0].byte11, 0x11);
    // Without an extension item the length stays 0 and ext6 is -1. The value 0 in ext6 would not
    // mark a missing item.
    EXPECT_EQ(r[0].extLength, 0);
    EXPECT_EQ(r[0].ext6, -1);
    EXPECT_EQ(r[1].active, 0);  // state 3
    EXPECT_EQ(r[1].index, 1);
    EXPECT_EQ(r[1].common, 0x5C);
    EXPECT_EQ(r[1].ext6, -1);
    const std::vector<uint8_t> zeros(100, 0);
    EXPECT_EQ(std::memcmp(r[1].reserved2, zeros.data(), 100), 0);
}

TEST(IVSTrackEx, ExtensionItemsOfVersion2)
{
    Collector c;
    // Id 10 appears at index 0 and 2 on purpose: an item is matched by id and must reach both
    // objects, not just the first.
    Bytes m = TrackMessage(2, {TrackObject(10, 0, 0), TrackObject(11, 0, 0), TrackObject(10, 1, 0)});
    m.add(ExtItem(99));             // matches nothing
    m.add(ExtItem(10, 20));         // shorter than its fixed part: refused, the walk goes on
    m.add(ExtItem(10, 32, 0x200));  // matches both objects 10, occupies 32 bytes
    m.add(ExtItem(11, 28, 0x300));
    m.u8(0x55);                     // one stray byte: not an item
    ASSERT_EQ(c.Parse(m, 1), FS_OK);
    ASSERT_EQ(c.calls.size(), 1u);
    auto r = c.calls[0].As<FS_IVS_TRACK_EX>();
    ASSERT_EQ(r.size(), 3u);
    for (int i : {0, 2}) {
        EXPECT_EQ(r[i].extLength, 32) << i;
        // The item stores 0xFFFE, which reads as -2 in a signed 16-bit field and so differs from
        // the -1 of an object without an item.
        EXPECT_EQ(r[i].ext6, -2);
        EXPECT_EQ(r[i].ext8, 0x208);
        EXPECT_EQ(r[i].ext10, 0x20A);
        EXPECT_EQ(r[i].ext12, 12);
        EXPECT_EQ(r[i].ext13, 13);
        // With seed 0x200 the first of the five values is 0x200 + 14 = 0x20E, and each next one is
        // 2 higher.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(r[i].ext14[k], 0x20E + 2 * k);
        EXPECT_EQ(r[i].ext24, static_cast<int32_t>(0x80000024u));
    }
    EXPECT_EQ(r[1].extLength, 28);
    EXPECT_EQ(r[1].ext8, 0x308);

    // Version 1 ignores what follows the objects; an item passing the end stops the walk.
    for (unsigned version : {1u, 2u}) {
        Collector d;
        Bytes v = TrackMessage(version, {TrackObject(10, 0, 0)});
        v.add(ExtItem(10, 28, 0x400));
        // The item begins 28 bytes before the end; announcing 29 makes it pass the data by one
        // byte. Version 1 does not look at it and version 2 stops there, so both end with the same
        // defaults.
        v.put16(v.size() - 28, 29);
        // An item that does not fit is no error: the objects before it are still delivered.
        ASSERT_EQ(d.Parse(v, 1), FS_OK);
        auto rr = d.calls.at(0).As<FS_IVS_TRACK_EX>();
        EXPECT_EQ(rr[0].extLength, 0);
        EXPECT_EQ(rr[0].ext6, -1);
    }
}

TEST(IVSTrackEx, NoObjectsAndTheObjectLimit)
{
    Collector c;
    EXPECT_EQ(c.Parse(TrackMessage(2, {}), 1), FS_OK);
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_TRUE(c.calls[0].null);
    EXPECT_EQ(c.calls[0].type, 1);

    // 200 is the largest accepted count; 201 is refused in the tests for damaged messages.
    std::vector<Bytes> objects(200, TrackObject(1, 0, 0));
    Collector d;
    EXPECT_EQ(d.Parse(TrackMessage(1, objects), 1), FS_OK);
    ASSERT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(d.calls[0].size, 200 * 232);
}

// ---- parse type 3 ------------------------------------------------------------------------

TEST(IVSTrackEx3, WholeObjectsOnly)
{
    struct Case {
        size_t bytes;
        int code;
        size_t records;
    };
    // 143 bytes hold no whole object and are refused, while 287 hold one and the 143 left over are
    // ignored. 512 objects are the limit, and one more refuses the entire input instead of cutting
    // it.
    for (const Case& k : std::vector<Case>{{7, 18, 0}, {8, 18, 0}, {143, 18, 0}, {144, 0, 1}, {287, 0, 1},
                                           {288, 0, 2}, {512 * 144, 0, 512}, {513 * 144, 18, 0}}) {
        Bytes in;
        while (in.size() < k.bytes) in.add(Ex3Object(static_cast<uint32_t>(in.size()), 3));
        // The loop above stops at the first multiple of 144 that is large enough; this trims it to
        // the exact size. For 287 it builds 288 bytes and drops one.
        in.b.resize(k.bytes);
        Collector c;
        EXPECT_EQ(c.Parse(in, 3), k.code) << k.bytes;
        if (k.records == 0) {
            EXPECT_TRUE(c.calls.empty()) << k.bytes;
            continue;
        }
        ASSERT_EQ(c.calls.size(), 1u);
        EXPECT_EQ(c.calls[0].type, 3);
        EXPECT_EQ(c.calls[0].size, static_cast<int>(k.records * 144)) << k.bytes;
    }
}

TEST(IVSTrackEx3, RecordMirrorsTheObject)
{
    Bytes in = Ex3Object(0x11223344u, 3);
    in.add(Ex3Object(5, 200));  // announces more points than the object has room for
    Collector c;
    ASSERT_EQ(c.Parse(in, 3), FS_OK);
    auto r = c.calls.at(0).As<FS_IVS_TRACK_EX3>();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].value0, 0x11223344u);
    EXPECT_EQ(r[0].value4, 0x0404);
    EXPECT_EQ(r[0].value6, 0x0606);
    EXPECT_EQ(r[0].bytes8[0], 8);
    EXPECT_EQ(r[0].bytes8[63], 71);
    EXPECT_EQ(r[0].bytes72[3], 0x4B);
    EXPECT_EQ(r[0].pointCount, 3);
    // The input has 0xAA, 0xBB and 0xCC here. OR-ing the three bytes gives 0 only if all of them
    // were cleared.
    EXPECT_EQ(r[0].reserved[0] | r[0].reserved[1] | r[0].reserved[2], 0);
    EXPECT_EQ(r[0].points[2].x, 1002);
    EXPECT_EQ(r[0].points[2].y, 2002);
    EXPECT_EQ(r[0].points[3].x, 0);  // only the announced points are copied
    // A count of 200 is cut to the 16 points the record has, without an error.
    EXPECT_EQ(r[1].pointCount, 16);
    EXPECT_EQ(r[1].points[15].y, 2015);
}

// ---- 0xA1 segments of parse type 2 -------------------------------------------------------

TEST(IVSTrackA1, ObjectsOf24And60Bytes)
{
    Collector c;
    ASSERT_EQ(c.Parse(A1Segment(3, 24), 2), FS_OK);
    ASSERT_EQ(c.calls.size(), 1u);
    // The object size picks the record type: 24 bytes give type 161, an array of objects, and 60
    // bytes give type 162, one list record that points at them.
    EXPECT_EQ(c.calls[0].type, 161);
    EXPECT_EQ(c.calls[0].size, 72);
    auto r = c.calls[0].As<FS_IVS_A1_OBJECT>();
    const Bytes seg = A1Segment(3, 24);
    for (int i = 0; i < 3; ++i) {
        // Skips the 8-byte segment header, then i whole objects.
        const uint8_t* in = seg.b.data() + 8 + i * 24;
        EXPECT_EQ(r[i].byte0, in[0]);
        EXPECT_EQ(r[i].byte1, in[1]);
        // Bytes 2 and 3 of the input are not zero, so this shows they are cleared and not copied.
        EXPECT_EQ(r[i].reserved[0] | r[i].reserved[1], 0);
        // Everything from byte 4 on is the input as it stands.
        EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&r[i]) + 4, in + 4, 20), 0) << i;
    }

    Collector d;
    const Bytes seg60 = A1Segment(2, 60);
    ASSERT_EQ(d.Parse(seg60, 2), FS_OK);
    ASSERT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(d.calls[0].type, 162);
    EXPECT_EQ(d.calls[0].size, static_cast<int>(sizeof(FS_IVS_A1_LIST)));
    EXPECT_EQ(d.calls[0].list.kind, 1);
    // Bytes of objects, 2 * 60, without the list record itself.
    EXPECT_EQ(d.calls[0].list.size, 120);
    ASSERT_EQ(d.calls[0].listObjects.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const uint8_t* in = seg60.b.data() + 8 + i * 60;
        const auto* out = reinterpret_cast<const uint8_t*>(&d.calls[0].listObjects[i]);
        for (int k = 0; k < 60; ++k) {
            // Bytes 2 and 3 are cleared as in the short object, and 58 and 59 at the end as well;
            // all others must equal the input.
            const bool zeroed = k == 2 || k == 3 || k == 58 || k == 59;
            EXPECT_EQ(out[k], zeroed ? 0 : in[k]) << i << " byte " << k;
        }
    }
}

TEST(IVSTrackA1, SizesAndCounts)
{
    struct Case {
        const char* what;
        Bytes seg;
        int code;
        int calls;
    };
    // Three objects of 24 bytes need a length of exactly 80, so 81 and 79 both fail. Size 10
    // agrees with its length and is accepted, but it produces no callback, unlike a count of 0,
    // which produces a null one.
    const std::vector<Case> cases = {
        {"length one too many", A1Segment(3, 24, 1), 18, 0},
        {"length one too few", A1Segment(3, 24, -1), 18, 0},
        {"object size 0", A1Segment(2, 0), 18, 0},
        {"no objects", A1Segment(0, 24), 0, 1},
        {"object size 10 is not decoded", A1Segment(2, 10), 0, 0},
    };
    for (const auto& k : cases) {
        Collector c;
        EXPECT_EQ(c.Parse(k.seg, 2), k.code) << k.what;
        EXPECT_EQ(static_cast<int>(c.calls.size()), k.calls) << k.what;
        if (k.calls) {
            EXPECT_TRUE(c.calls[0].null && c.calls[0].type == 161) << k.what;
        }
    }
    // A segment cut short by the end of the data is refused, not read past the end.
    Bytes cut = A1Segment(3, 24);
    // The length field still says 80 while 75 bytes remain.
    cut.b.resize(cut.size() - 5);
    Collector c;
    EXPECT_EQ(c.Parse(cut, 2), FS_ERR_IVS_TOO_SHORT);
    EXPECT_TRUE(c.calls.empty());
}

// ---- parse type 21 -----------------------------------------------------------------------

TEST(IVSTraffic, PlansAndRegions)
{
    Bytes in;
    // -3 shows that the region value is signed, and 60000 that it is wider than a signed 16-bit
    // number.
    in.add(Ex15Segment(13, {Plan(1, 0x1234, {Region(1, 2, -3), Region(4, 5, 60000)}), Plan(2, 7, {})}));
    in.add(Ex15Segment(9, {Plan(9, 9, {Region(9, 9, 9)})}));  // not a traffic segment
    in.add(Ex15Segment(13, {}));                                // traffic without plans
    Collector c;
    ASSERT_EQ(c.Parse(in, 21), FS_OK);
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0].type, 177);
    // Three segments, two of them of type 13, give one callback with two records.
    EXPECT_EQ(c.calls[0].size, static_cast<int>(2 * sizeof(FS_IVS_TRAFFIC)));
    ASSERT_EQ(c.calls[0].traffic.size(), 2u);
    const TrafficCopy& t = c.calls[0].traffic[0];
    EXPECT_EQ(t.record.segmentType, 13);
    ASSERT_EQ(t.record.planCount, 2);
    EXPECT_EQ(t.plans[0].planType, 1);
    EXPECT_EQ(t.plans[0].planValue, 0x1234);
    ASSERT_EQ(t.plans[0].regionCount, 2);
    EXPECT_EQ(t.regions[0][0].byte0, 1);
    EXPECT_EQ(t.regions[0][0].byte1, 2);
    EXPECT_EQ(t.regions[0][0].value, -3);
    EXPECT_EQ(t.regions[0][1].value, 60000);
    EXPECT_EQ(t.plans[1].planType, 2);
    EXPECT_EQ(t.plans[1].regionCount, 0);
    // No regions means a null pointer along with the zero count, not a pointer to an empty array.
    EXPECT_EQ(t.plans[1].regions, nullptr);
    EXPECT_EQ(c.calls[0].traffic[1].record.segmentType, 13);
    EXPECT_EQ(c.calls[0].traffic[1].record.planCount, 0);
    EXPECT_EQ(c.calls[0].traffic[1].record.plans, nullptr);
}

TEST(IVSTraffic, Limits)
{
    // Builds n traffic segments one after another, each with the same plans.
    auto segments = [](int n, std::vector<Bytes> plans) {
        Bytes in;
        for (int i = 0; i < n; ++i) in.add(Ex15Segment(13, plans));
        return in;
    };
    std::vector<Bytes> regions33(33, Region(1, 1, 1));
    std::vector<Bytes> regions32(32, Region(1, 1, 1));
    std::vector<Bytes> plans33(33, Plan(1, 1, {}));
    Bytes shortRegion = Plan(1, 1, {});
    // Adds 4 bytes to an 8-byte plan and sets its length to 12, so the length agrees with the
    // bytes and just the region inside is incomplete.
    shortRegion.u32(0).put16(6, 12);  // a plan of 12 bytes: a region of 4
    Bytes other;
    other.add(Ex15Segment(4, {}));
    Bytes zeroLength = Ex15Segment(13, {});
    // A length of 0 gives the walk nothing to step by. The valid segment added after it shows that
    // the walk ends there instead of searching on.
    zeroLength.put32(4, 0);
    zeroLength.add(Ex15Segment(13, {}));
    struct Case {
        const char* what;
        Bytes in;
        int code;
        int calls;
    };
    // Segments, regions and plans each have a limit of 32, and 33 refuses the input without a
    // callback. Input without a traffic segment succeeds silently, unlike a track message without
    // objects, which gets a null callback.
    const std::vector<Case> cases = {
        {"7 bytes", Bytes().fill(7), 18, 0},
        {"no traffic segment", other, 0, 0},
        {"32 traffic segments", segments(32, {}), 0, 1},
        {"33 traffic segments", segments(33, {}), 18, 0},
        {"32 regions", segments(1, {Plan(1, 1, regions32)}), 0, 1},
        {"33 regions", segments(1, {Plan(1, 1, regions33)}), 18, 0},
        {"33 plans", segments(1, plans33), 18, 0},
        {"region shorter than 8 bytes", segments(1, {shortRegion}), 6, 0},
        {"a zero length ends the walk", zeroLength, 0, 0},
    };
    for (const auto& k : cases) {
        Collector c;
        EXPECT_EQ(c.Parse(k.in, 21), k.code) << k.what;
        EXPECT_EQ(static_cast<int>(c.calls.size()), k.calls) << k.what;
    }
}

TEST(IVSTraffic, SegmentOrPlanPassingTheEndIsNotRead)
{
    // The second segment announces more bytes than there are: only the first is counted.
    Bytes in = Ex15Segment(13, {Plan(3, 3, {Region(1, 1, 1)})});
    Bytes second = Ex15Segment(13, {});
    // The segment is 8 bytes long and announces 400, far past the data.
    second.put32(4, 400);
    in.add(second);
    Collector c;
    ASSERT_EQ(c.Parse(in, 21), FS_OK);
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0].size, static_cast<int>(sizeof(FS_IVS_TRAFFIC)));

    // A plan whose length passes its segment ends the plan count: the one before it stays.
    Bytes bad = Plan(1, 1, {Region(1, 1, 1)});
    // The plan has 16 bytes and announces 200, which passes the end of its segment.
    bad.put16(6, 200);
    Collector d;
    // The parse still succeeds; the plan of type 5 before the bad one is what planCount 1 refers
    // to.
    ASSERT_EQ(d.Parse(Ex15Segment(13, {Plan(5, 5, {}), bad}), 21), FS_OK);
    ASSERT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(d.calls[0].traffic.at(0).record.planCount, 1);
}

// ---- parse type 2: objects, groups and attributes ----------------------------------------

TEST(IVSObjects, SegmentsAndGroups)
{
    struct Case {
        const char* what;
        Bytes in;
        int code;
        std::vector<int> sizes;  // callback sizes in order, -1 for a null callback
    };
    // Just the 32-byte header, although one group is announced: the receiver gets a null callback
    // and the call still returns an error.
    Bytes exactly32 = ObjectSegment(0x40, {}, 1);
    // Each group with objects gets its own callback, here 3 * 2036 = 6108 bytes; the empty second
    // group adds none.
    Bytes twoGroups = ObjectSegment(0x41, {Group(1, {Common(1, 1), Common(1, 2), Common(1, 3)}), Group(2, {})});
    // The group bytes are present but the count says 0, and the count decides.
    Bytes noGroups = ObjectSegment(0x40, {Group(1, {Common(1, 1)})}, 0);
    // The good segment comes first, so its group has already been delivered when the second one
    // fails. A receiver must therefore expect valid callbacks before an error code.
    Bytes lowType = ObjectSegment(0x40, {Group(1, {Common(1, 1)})});
    lowType.add(Bytes().u8(0x3F).u8(0).u16(8).u32(0));
    // One missing byte makes the segment longer than the data, and it is refused before any of its
    // groups is delivered.
    Bytes cutSegment = ObjectSegment(0x40, {Group(1, {Common(1, 1)})});
    cutSegment.b.pop_back();
    // Two groups are announced and one is there: the first is delivered, then the call fails.
    Bytes missingGroup = ObjectSegment(0x40, {Group(1, {Common(1, 1)})}, 2);
    const std::vector<Case> cases = {
        {"segment of exactly 32 bytes", exactly32, 6, {-1}},
        {"groups of 3 and 0 objects", twoGroups, 0, {3 * 2036}},
        {"no groups", noGroups, 0, {-1}},
        {"a segment type below 64 after a good one", lowType, 18, {2036}},
        {"segment cut by the end of the data", cutSegment, 18, {}},
        {"second group missing", missingGroup, 9, {2036}},
        {"A1 and an object segment in one message",
         Bytes().add(A1Segment(1, 24)).add(ObjectSegment(0x40, {Group(3, {Common(1, 1)})})), 0, {24, 2036}},
    };
    for (const auto& k : cases) {
        Collector c;
        EXPECT_EQ(c.Parse(k.in, 2), k.code) << k.what;
        std::vector<int> sizes;
        for (const auto& call : c.calls) sizes.push_back(call.null ? -1 : call.size);
        EXPECT_EQ(sizes, k.sizes) << k.what;
    }
}

TEST(IVSObjects, HeaderGroupAndVehicle)
{
    Collector c;
    ASSERT_EQ(c.Parse(ObjectSegment(0x45, {Group(0xCAFE, {Vehicle(2, 77), Vehicle(5, 78)})}), 2), FS_OK);
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0].type, 64);
    auto r = c.calls[0].As<FS_IVS_OBJECT>();
    ASSERT_EQ(r.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // Segment type 0x45 becomes 5 in the record, while the callback type is 64 (0x40).
        EXPECT_EQ(r[i].segmentType, 5);
        EXPECT_EQ(r[i].groupCount, 1);
        for (uint32_t k = 0; k < 5; ++k) {
            // EXPECT_EQ takes its arguments by reference, which a packed field that may be
            // unaligned cannot safely give, so the value is copied first.
            const uint32_t value = r[i].headerValues[k];  // unaligned in the packed record
            EXPECT_EQ(value, 0x01010101u * (k + 1));
        }
        EXPECT_EQ(r[i].groupId, 0xCAFEu);
        EXPECT_EQ(r[i].objectId, 77u + i);
        EXPECT_EQ(r[i].objectType, i == 0 ? 2 : 5);
        EXPECT_EQ(r[i].position[0], 11);
        EXPECT_EQ(r[i].position[3], 44);
        EXPECT_EQ(r[i].valid, 1);
        EXPECT_EQ(r[i].operatorType, 7);
        EXPECT_EQ(r[i].body.common.attributeFlags, 0u);
        // The comparison happens inside EXPECT_TRUE, which then sees a bool and needs no reference
        // to the packed pointer.
        EXPECT_TRUE(r[i].faceData == nullptr);
    }
}

TEST(IVSObjects, FaceAndSignalFlow)
{
    Bytes face;
    // Length 40 is the 12-byte face header plus the 28 bytes added next.
    face.u8(15).u8(0).u16(40).u32(501).u8(0x3C).u8(0).u8(0).u8(0);
    for (int i = 0; i < 28; ++i) face.u8(0x80 + i);
    Bytes flow;
    flow.u8(18).u8(0).u16(0).u32(502).u8(4).u8(0).u8(0).u8(0);
    // The attribute begins at offset 12, right after the object header: its length is at 13,
    // patched below, and its entry count at 14.
    flow.u8(0x8D).u8(0).u8(2).u8(0);
    for (int e = 0; e < 2; ++e) {
        // An entry takes 4 + 4 + 20 * 2 = 48 bytes, so two of them and the 4-byte attribute header
        // come to 100.
        flow.u8(1 + e).u8(2).u8(3).u8(4).u32(0xABCD0000u + e);
        for (int p = 0; p < 20; ++p) flow.u16(100 * e + p);
    }
    // Must be set before the object's own length only in the sense that both need the finished
    // content: here 112 - 12 = 100, and 112 for the object.
    flow.b[13] = static_cast<uint8_t>(flow.size() - 12);
    flow.put16(2, flow.size());
    Bytes emptyFace;
    // A face of header size alone, 12 bytes, is valid and leaves faceData null.
    emptyFace.u8(15).u8(0).u16(12).u32(503).u8(1).u8(0).u8(0).u8(0);

    // Kept in a named object because faceData points into these bytes and is followed after the
    // parse.
    const Bytes in = ObjectSegment(0x40, {Group(9, {face, flow, emptyFace})});
    Collector c;
    ASSERT_EQ(c.Parse(in, 2), FS_OK);
    auto r = c.calls.at(0).As<FS_IVS_OBJECT>();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].objectId, 501u);
    EXPECT_EQ(r[0].faceByte, 0x3C);
    // The face data is not copied: the record points at the 28 bytes after the face header.
    const size_t faceAt = 32 + 8 + 12;
    const uint8_t* faceData = r[0].faceData;  // unaligned in the packed record
    EXPECT_EQ(faceData, in.b.data() + faceAt);
    EXPECT_EQ(faceData[0], 0x80);
    EXPECT_EQ(r[1].objectId, 502u);
    EXPECT_EQ(r[1].operatorType, 4);
    EXPECT_EQ(r[1].body.signalFlow.count, 2);
    EXPECT_EQ(r[1].body.signalFlow.entries[1].bytes[0], 2);
    EXPECT_EQ(r[1].body.signalFlow.entries[1].value, 0xABCD0001u);
    // Entry 1, pair 9, second value is number p = 19 of that entry: 100 * 1 + 19 = 119.
    EXPECT_EQ(r[1].body.signalFlow.entries[1].pairs[9][1], 119);
    EXPECT_EQ(r[2].objectId, 503u);
    EXPECT_TRUE(r[2].faceData == nullptr);

    // A count of 0 and a count of 6 are both refused, each in a group of its own, so no callback
    // is made.
    for (uint8_t badCount : {0, 6}) {
        Bytes bad = flow;
        bad.b[14] = badCount;
        Collector d;
        EXPECT_EQ(d.Parse(ObjectSegment(0x40, {Group(9, {bad})}), 2), FS_ERR_BAD_FORMAT) << int(badCount);
        EXPECT_TRUE(d.calls.empty());
    }
    Bytes notFlow = flow;
    notFlow.b[12] = 0x8C;
    Collector d;
    EXPECT_EQ(d.Parse(ObjectSegment(0x40, {Group(9, {notFlow})}), 2), FS_ERR_BAD_FORMAT);
}

TEST(IVSObjects, DamagedObjectsDiscardTheirGroup)
{
    Bytes tooSmallVehicle = Vehicle(2, 1);
    // These four change just the length field. 19 is one less than the vehicle header of 20 bytes,
    // 11 one less than the common header of 12, 8 too small for a face, and 200 runs past the
    // segment.
    tooSmallVehicle.put16(2, 19);
    Bytes tooSmallCommon = Common(1, 1);
    tooSmallCommon.put16(2, 11);
    Bytes tooSmallFace = Common(15, 1);
    tooSmallFace.put16(2, 8);
    Bytes passingEnd = Common(1, 1);
    passingEnd.put16(2, 200);
    struct Case {
        const char* what;
        Bytes object;
    };
    // The attribute rows cover three kinds of damage: a length that is 0, no multiple of 4 or
    // larger than the object; a count above what the record can hold; and data too short for the
    // required fields. Each must fail the whole call.
    const std::vector<Case> cases = {
        {"vehicle of 19 bytes", tooSmallVehicle},
        {"common of 11 bytes", tooSmallCommon},
        {"face of 8 bytes", tooSmallFace},
        {"object passing its segment", passingEnd},
        {"attribute length 6", Common(1, 1, Attr(0x80, Bytes().fill(4), 6))},
        {"attribute length 0", Common(1, 1, Attr(0x80, Bytes().fill(2), 0))},
        {"attribute passing the object", Common(1, 1, Attr(0x80, Bytes().fill(2), 8))},
        {"0x84 with 32 points", Common(1, 1, Attr(0x84, Bytes().u8(0).u8(32).u8(0).fill(3)))},
        {"0x85 with 22 colours", Common(1, 1, Attr(0x85, Bytes().u8(0).u8(22)))},
        {"0x89 with 57 features", Common(1, 1, Attr(0x89, Bytes().fill(26).u8(57).fill(3)))},
        {"0x8C with 5 hanging accessories", Common(1, 1, Attr(0x8C, Bytes().u8(0).u8(5).u8(0).u8(0).u8(0)))},
        {"0x8C with 9 inspection stickers", Common(1, 1, Attr(0x8C, Bytes().u8(0).u8(0).u8(0).u8(0).u8(9)))},
        {"0x86 missing its fields", Common(1, 1, Attr(0x86, Bytes().fill(2)))},
    };
    for (const auto& k : cases) {
        // A good group first: delivered before the damaged one fails.
        Collector c;
        // Group 2 also starts with a good object. Since a group is delivered whole or not at all,
        // that object must not show up in any callback.
        const Bytes in = ObjectSegment(0x40, {Group(1, {Common(3, 3)}), Group(2, {Common(1, 2), k.object})});
        // The copy leaves behind the spare capacity the builder's vector has grown, so that a read
        // past the end leaves the allocation.
        std::vector<uint8_t> exact(in.b);
        EXPECT_EQ(c.Parse(exact, 2), FS_ERR_BAD_FORMAT) << k.what;
        ASSERT_EQ(c.calls.size(), 1u) << k.what;
        EXPECT_EQ(c.calls[0].size, 2036) << k.what;
    }
}

TEST(IVSObjects, AttributeLengthIsLogged)
{
    Collector c;
    testing::internal::CaptureStderr();
    const int rc = c.Parse(ObjectSegment(0x40, {Group(1, {Common(1, 1, Attr(0x80, Bytes().fill(4), 6))})}), 2);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, FS_ERR_BAD_FORMAT);
    // The log gives the type in decimal, so 0x80 appears as 128.
    EXPECT_NE(out.find("[ParseAttribute] attrtype len is wrong. attrtype = 128 ,attrtypeDataLen = 6"),
              std::string::npos)
        << out;
    EXPECT_TRUE(c.calls.empty());
}

TEST(IVSObjects, EveryAttribute)
{
    Bytes attrs;
    attrs.add(Attr(0x80, Bytes().u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u16(700).u16(800).u16(2019).u8(90).u8(0xEE)
                             .u16(10).u16(20).u16(30).u16(40)));
    // The last byte, 0x09, is 1001 in binary and holds 2-bit fields: bits 2 and 3 give 2 for the
    // main seat belt, bits 0 and 1 give 1 for the co-driver's, and the sun visors above them read
    // 0.
    attrs.add(Attr(0x81, Bytes().u16(1).u16(2).u16(3).u16(4).u16(5).u16(6).u16(7).u16(8).u8(0xEE).u8(0x09)));
    attrs.add(Attr(0x82, Bytes().u8(3).u8(7).u8('A').u8('B').u8('1').u8('2').u8('3').u8('4').u8('5')));
    // The 32-bit colour follows a single byte and so lies at offset 3 of the attribute, which
    // makes this a check of unaligned reads too.
    attrs.add(Attr(0x83, Bytes().u8(1).u32(0x00FF00FFu).u8('T').u8('A').u8('R').u8('V').u16(17).u8(0xEE).u16(440)));
    // Three colours of 12 bytes each: a rectangle of four 16-bit values and a 32-bit colour.
    attrs.add(Attr(0x85, Bytes().u8(2).u8(3).u16(1).u16(2).u16(3).u16(4).u32(0x111).u16(5).u16(6).u16(7).u16(8)
                             .u32(0x222).u16(9).u16(10).u16(11).u16(12).u32(0x333)));
    attrs.add(Attr(0x86, Bytes().u8(0xEE).u8(2).u16(120).u16(3).u16(4).u16(0)));
    attrs.add(Attr(0x87, Bytes().u16(0).u16(5).u16(6).u16(7).u16(8)));
    attrs.add(Attr(0x88, Bytes().u8(30).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7).u8(8).u8(0)));
    Bytes pose;
    // Three signed angles, five points of two values, then the feature count at data offset 26,
    // three filler bytes and the features.
    pose.u16(static_cast<uint16_t>(-10)).u16(20).u16(static_cast<uint16_t>(-30));
    for (int i = 0; i < 10; ++i) pose.u16(100 + i);
    pose.u8(2).fill(3).u32(0xF1).u32(0xF2);
    attrs.add(Attr(0x89, pose));
    // Placed between known attributes, so the ones after it are found only if the parser steps
    // over it by its length.
    attrs.add(Attr(0x8F, Bytes().fill(6, 0x5A)));  // unknown: skipped
    // The counts say 1 hanging accessory, 2 sun visors and 1 sticker. Their rectangles follow in
    // that order, numbered 1 to 4, so a mix-up between the three lists shows in the values.
    attrs.add(Attr(0x8C, Bytes().u8(0).u8(1).u8(0).u8(2).u8(1).fill(6).u16(1).u16(1).u16(1).u16(1)
                             .u16(2).u16(2).u16(2).u16(2).u16(3).u16(3).u16(3).u16(3).u16(4).u16(4).u16(4).u16(4)));
    attrs.add(Attr(0x8E, Bytes().u8(1).u8(4).u8('N').u8('a').u8('m').u8('e')));
    attrs.add(Attr(0x90, Bytes().u16(0).u32(123456)));
    Collector c;
    ASSERT_EQ(c.Parse(ObjectSegment(0x40, {Group(1, {Vehicle(2, 1, attrs)})}), 2), FS_OK);
    auto r = c.calls.at(0).As<FS_IVS_OBJECT>();
    ASSERT_EQ(r.size(), 1u);
    const FS_IVS_OBJECT& o = r[0];
    // Bit n stands for attribute 0x80 + n, so 0x90 sets bit 16. The unknown 0x8F sets no bit.
    const uint32_t expectFlags = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6) | (1u << 7) |
                                 (1u << 8) | (1u << 9) | (1u << 0xC) | (1u << 0xE) | (1u << 0x10);
    EXPECT_EQ(o.body.common.attributeFlags, expectFlags);
    const FS_IVS_ATTRIBUTES& a = Attrs(o);
    EXPECT_EQ(a.arrtibute80.colorVailed, 1);
    EXPECT_EQ(a.arrtibute80.carModel, 2);
    EXPECT_EQ(a.arrtibute80.color_r, 3);
    EXPECT_EQ(a.arrtibute80.color_a, 6);
    EXPECT_EQ(a.arrtibute80.brand, 700);
    EXPECT_EQ(a.arrtibute80.subbrand, 800);
    EXPECT_EQ(a.arrtibute80.year, 2019);
    EXPECT_EQ(a.arrtibute80.nReliabilityOfVehicleBodyDetection, 90);
    EXPECT_EQ(a.arrtibute80.windowPosition.ySize, 40);
    EXPECT_EQ(a.arrtibute81.mainPosition.x, 1);
    EXPECT_EQ(a.arrtibute81.coPosition.ySize, 8);
    EXPECT_EQ(a.arrtibute81.mainSafetyBelt, 2);
    EXPECT_EQ(a.arrtibute81.coSafetyBelt, 1);
    EXPECT_EQ(a.arrtibute81.mainSunvisor, 0);
    EXPECT_EQ(a.arrtibute82.plateEncode, 3);
    EXPECT_EQ(a.arrtibute82.plateInfoLen, 7);
    // Built with an explicit length, so the test does not depend on a terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.arrtibute82.plateInfo), 7), "AB12345");
    EXPECT_EQ(a.arrtibute83.colorVailed, 1);
    EXPECT_EQ(a.arrtibute83.color, 0x00FF00FFu);
    EXPECT_EQ(std::string(a.arrtibute83.strCompany, 4), "TARV");
    EXPECT_EQ(a.arrtibute83.plateType, 17);
    EXPECT_EQ(a.arrtibute83.plateWidth, 440);
    EXPECT_EQ(a.arrtibute85.colorSpace, 2);
    EXPECT_EQ(a.arrtibute85.mainColorCount, 3);
    EXPECT_EQ(a.arrtibute85.mainColors[2].mainColRect.x, 9);
    EXPECT_EQ(a.arrtibute85.mainColors[2].mainColor, 0x333u);
    // The fourth colour was not announced and must be zero.
    EXPECT_EQ(a.arrtibute85.mainColors[3].mainColor, 0u);
    EXPECT_EQ(a.arrtibute86.speedType, 2);
    EXPECT_EQ(a.arrtibute86.speed, 120);
    EXPECT_EQ(a.arrtibute86.speedY, 4);
    EXPECT_EQ(a.arrtibute87.trackPoint.x, 5);
    EXPECT_EQ(a.arrtibute87.trackPoint.ySize, 8);
    EXPECT_EQ(a.arrtibute88.age, 30);
    EXPECT_EQ(a.arrtibute88.umbrella, 7);
    EXPECT_EQ(a.arrtibute88.other, 8);
    EXPECT_EQ(a.arrtibute89.yawAngle, -10);
    EXPECT_EQ(a.arrtibute89.pitchAngle, -30);
    EXPECT_EQ(a.arrtibute89.lEyePos.x, 100);
    EXPECT_EQ(a.arrtibute89.rMouthPos.y, 109);
    EXPECT_EQ(a.arrtibute89.posCount, 2);
    EXPECT_EQ(a.arrtibute89.feature[1], 0xF2u);
    EXPECT_EQ(a.arrtibute8C.car_hanging_accessoryCount, 1);
    EXPECT_EQ(a.arrtibute8C.sun_visorCount, 2);
    EXPECT_EQ(a.arrtibute8C.annual_inspection_standardCount, 1);
    EXPECT_EQ(a.arrtibute8C.car_hanging_accessoryPos[0].x, 1);
    EXPECT_EQ(a.arrtibute8C.sun_visorPos[1].y, 3);
    EXPECT_EQ(a.arrtibute8C.annual_inspection_standardPos[0].ySize, 4);
    EXPECT_EQ(a.arrtibute8E.name_codec_format, 1);
    EXPECT_EQ(a.arrtibute8E.name_lenth, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.arrtibute8E.name), 4), "Name");
    EXPECT_EQ(a.arrtibute90.m_QueuingTime, 123456u);
}

TEST(IVSObjects, CountsBeyondTheRecordsRoom)
{
    // Father ids, then points. A count beyond the record's room of 63 ids is cut to 63;
    // one attribute has room for at most 61 ids, so the ids it lacks stay zero.
    struct Case {
        int fatherCount, idsSent, pointCount;
        int storedCount;
    };
    // Ids and their counts take 8 bytes of the attribute, so 61 ids fill it to 8 + 61 * 4 = 252,
    // the most Attr can build. The oversized counts go with no points, because points are stored
    // after the ids.
    for (const Case& k : std::vector<Case>{{3, 3, 2, 3}, {70, 45, 0, 63}, {255, 61, 0, 63}}) {
        Bytes track;
        track.u8(k.fatherCount).u8(k.pointCount).u8(5).fill(3);
        for (int i = 0; i < k.idsSent; ++i) track.u32(1000 + i);
        for (int p = 0; p < k.pointCount; ++p) track.u16(10 * p + 1).u16(10 * p + 2).u16(10 * p + 3).u16(10 * p + 4);
        Collector c;
        ASSERT_EQ(c.Parse(ObjectSegment(0x40, {Group(1, {Common(1, 1, Attr(0x84, track))})}), 2), FS_OK)
            << k.fatherCount;
        ASSERT_EQ(c.calls.size(), 1u);
        // Copied by value: the vector from As is a temporary and is gone after this statement.
        const FS_IVS_ATTRIBUTE84 t = Attrs(c.calls[0].As<FS_IVS_OBJECT>()[0]).arrtibute84;
        EXPECT_EQ(t.fatherCount, k.storedCount);
        // The last id sent, 1044 for 45 ids, shows that all available ids were read although more
        // were announced.
        EXPECT_EQ(t.fatherIds[k.idsSent - 1], 1000u + k.idsSent - 1);
        // The record has room for 63 ids, so this guard keeps the index inside the array.
        if (k.idsSent < 63) {
            EXPECT_EQ(t.fatherIds[k.idsSent], 0u);
        }
        EXPECT_EQ(t.pointCount, k.pointCount);
        EXPECT_EQ(t.trackType, 5);
        if (k.pointCount == 2) {
            EXPECT_EQ(t.points[0].x, 1);
            EXPECT_EQ(t.points[1].ySize, 14);
        }
    }

    // A plate text that is not all there and a name longer than its room are not kept.
    Bytes shortPlate;
    shortPlate.u8(1).u8(200).fill(20, 'p');  // announces 200 bytes, has 20
    Bytes name;
    name.u8(1).u8(29).fill(29, 'y');
    Collector d;
    ASSERT_EQ(d.Parse(ObjectSegment(0x40, {Group(2, {Common(1, 2, Attr(0x82, shortPlate)),
                                                     Common(1, 3, Attr(0x8E, name))})}),
                      2),
              FS_OK);
    auto r = d.calls.at(0).As<FS_IVS_OBJECT>();
    EXPECT_EQ(Attrs(r[0]).arrtibute82.plateEncode, 1);
    // The stored length is 0, not the announced 200, so a reader that trusts it does not run past
    // the text.
    EXPECT_EQ(Attrs(r[0]).arrtibute82.plateInfoLen, 0);
    EXPECT_EQ(Attrs(r[0]).arrtibute82.plateInfo[0], 0);
    // A name of 29 bytes is dropped whole instead of being cut, while the format byte before it is
    // kept.
    EXPECT_EQ(Attrs(r[1]).arrtibute8E.name_lenth, 0);
    EXPECT_EQ(Attrs(r[1]).arrtibute8E.name[0], 0);
    EXPECT_EQ(Attrs(r[1]).arrtibute8E.name_codec_format, 1);
}

TEST(IVSObjects, ShortAttributesKeepWhatIsThere)
{
    // 0x80 with only its first four bytes: those are read, the rest stays zero.
    Collector c;
    ASSERT_EQ(c.Parse(ObjectSegment(0x40, {Group(1, {Common(1, 1, Attr(0x80, Bytes().u8(1).u8(2), 4))})}), 2),
              FS_OK);
    const FS_IVS_OBJECT o = c.calls.at(0).As<FS_IVS_OBJECT>()[0];
    // The attribute's bit is set even though most of its fields were absent, so the flag alone
    // does not promise complete data.
    EXPECT_EQ(o.body.common.attributeFlags, 1u);
    EXPECT_EQ(Attrs(o).arrtibute80.colorVailed, 1);
    EXPECT_EQ(Attrs(o).arrtibute80.carModel, 2);
    EXPECT_EQ(Attrs(o).arrtibute80.brand, 0);
    // An attribute header with no data after it: the walk stops with success.
    Bytes oneByte = Common(1, 2);
    // From C++17 on the call to u8 is finished before size() is evaluated, so the stored length is
    // 13: the header and the single attribute byte.
    oneByte.u8(0x80).put16(2, oneByte.size());
    Collector d;
    EXPECT_EQ(d.Parse(ObjectSegment(0x40, {Group(1, {oneByte})}), 2), FS_OK);
    EXPECT_EQ(d.calls.size(), 1u);
}

// ---- the format's edge cases in one table: result and callback sequence ------------------

TEST(IVSParse, EdgeCaseTable)
{
    Bytes v2 = TrackMessage(2, {TrackObject(10, 0, 0), TrackObject(11, 0, 0)});
    // Item 12 matches neither object. It may not add a record, so the expected size stays 2 * 232
    // = 464.
    v2.add(ExtItem(11)).add(ExtItem(12));
    std::vector<Bytes> many(201, TrackObject(1, 0, 0));
    Bytes ex3Two = Bytes().add(Ex3Object(1, 1)).add(Ex3Object(2, 2));
    Bytes ex3Short = Ex3Object(1, 1);
    ex3Short.b.pop_back();
    Bytes a1Long = A1Segment(3, 24);
    // Raises the length to 81 and adds a byte, so the segment fits the data. The refusal then
    // comes from the disagreement with 3 * 24 + 8, not from a missing byte.
    a1Long.put16(2, 81).u8(0);
    const Bytes twoTraffic = Bytes().add(Ex15Segment(13, {Plan(1, 1, {Region(1, 1, 1)})})).add(Ex15Segment(13, {}));
    const Bytes colours3 = Bytes().u8(0).u8(3).fill(36, 1);
    // 22 colours are announced with the same 36 bytes that are enough for 3.
    const Bytes colours22 = Bytes().u8(0).u8(22).fill(36, 1);
    Bytes face;
    face.u8(15).u8(0).u16(40).u32(1).u8(0).fill(3).fill(28, 9);
    struct Row {
        const char* what;
        int parseType;
        Bytes in;
        int code;
        // Kept in order, so a row fixes both which callbacks come and their sequence.
        std::vector<std::pair<int, int>> calls;  // (record type, size), size -1 for null records
    };
    // The codes are written as numbers here, which pins the values a caller sees: the first row
    // gives FS_OK as 0, and the same inputs elsewhere give FS_ERR_IVS_PARSE_TYPE for 17 and
    // FS_ERR_BAD_FORMAT for 9.
    const std::vector<Row> rows = {
        {"type 0 without objects", 0, TrackMessage(1, {}), 0, {{0, -1}}},
        {"type 0 ended object with 2 boxes", 0, TrackMessage(1, {TrackObject(1, 3, 2)}), 0, {{0, 92}}},
        {"type 1 version 2 with extension items", 1, v2, 0, {{1, 464}}},
        {"type 1 with 201 objects", 1, TrackMessage(1, many), 16, {}},
        {"type 3 of 288 bytes", 3, ex3Two, 0, {{3, 288}}},
        {"type 3 of 143 bytes", 3, ex3Short, 18, {}},
        {"0xA1 of 3 x 24 bytes, length 80", 2, A1Segment(3, 24), 0, {{161, 72}}},
        {"0xA1 of 3 x 24 bytes, length 81", 2, a1Long, 18, {}},
        {"type 21 with two traffic segments", 21, twoTraffic, 0, {{177, 2 * static_cast<int>(sizeof(FS_IVS_TRAFFIC))}}},
        {"parse type 5", 5, TrackMessage(1, {}), 17, {}},
        {"object segment of 32 bytes", 2, ObjectSegment(0x40, {}, 1), 6, {{64, -1}}},
        {"groups of 3 and 0 objects", 2,
         ObjectSegment(0x40, {Group(1, {Common(1, 1), Common(1, 2), Common(1, 3)}), Group(2, {})}), 0, {{64, 6108}}},
        {"vehicle of 20 bytes", 2, ObjectSegment(0x40, {Group(1, {Vehicle(2, 1)})}), 0, {{64, 2036}}},
        {"attribute of length 6", 2, ObjectSegment(0x40, {Group(1, {Common(1, 1, Attr(0x80, Bytes().fill(4), 6))})}),
         9, {}},
        {"belts 0x09", 2,
         ObjectSegment(0x40, {Group(1, {Common(1, 1, Attr(0x81, Bytes().fill(17).u8(0x09)))})}), 0, {{64, 2036}}},
        {"3 main colours", 2, ObjectSegment(0x40, {Group(1, {Common(1, 1, Attr(0x85, colours3))})}), 0,
         {{64, 2036}}},
        {"22 main colours", 2, ObjectSegment(0x40, {Group(1, {Common(1, 1, Attr(0x85, colours22))})}), 9, {}},
        {"unknown attribute 0x8F", 2, ObjectSegment(0x40, {Group(1, {Common(1, 1, Attr(0x8F, Bytes().fill(6)))})}),
         0, {{64, 2036}}},
        {"face of 40 bytes", 2, ObjectSegment(0x40, {Group(1, {face})}), 0, {{64, 2036}}},
    };
    for (const auto& row : rows) {
        Collector c;
        EXPECT_EQ(c.Parse(row.in, row.parseType), row.code) << row.what;
        std::vector<std::pair<int, int>> calls;
        for (const auto& call : c.calls) calls.emplace_back(call.type, call.null ? -1 : call.size);
        EXPECT_EQ(calls, row.calls) << row.what;
    }
}

// ---- no state between calls -------------------------------------------------------------

// Threads parsing at once get exactly what one thread gets alone.
TEST(IVSParse, ConcurrentCallsAreIndependent)
{
    const std::vector<std::pair<Bytes, int>> inputs = {
        {TrackMessage(1, {TrackObject(1, 0, 2), TrackObject(2, 3, 12)}), 0},
        {Bytes().add(A1Segment(2, 24)).add(ObjectSegment(0x40, {Group(1, {Vehicle(2, 1), Common(1, 2)})})), 2},
        {Ex15Segment(13, {Plan(1, 1, {Region(1, 2, 3)})}), 21},
    };
    // Filled by one thread before the others start and only read afterwards, so the threads share
    // it without a lock.
    std::vector<std::vector<uint8_t>> expected;
    for (const auto& [in, type] : inputs) {
        Collector c;
        c.Parse(in, type);
        std::vector<uint8_t> all;
        // Joins the records of all callbacks, so one comparison covers both their content and
        // their order.
        for (const auto& call : c.calls) all.insert(all.end(), call.bytes.begin(), call.bytes.end());
        expected.push_back(all);
    }
    std::vector<std::thread> threads;
    // Several threads may count at once, hence atomic; the single check is made after they have
    // ended.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop variable changes while the threads run.
        // Everything else is captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 300; ++round) {
                // Offsets each thread by its number: in round 0 the four threads take inputs 0, 1,
                // 2 and 0, so different layouts can be parsed at the same time.
                const size_t k = static_cast<size_t>(t + round) % inputs.size();
                Collector c;
                c.Parse(inputs[k].first, inputs[k].second);
                std::vector<uint8_t> all;
                for (const auto& call : c.calls) all.insert(all.end(), call.bytes.begin(), call.bytes.end());
                // Pointers inside the records differ from call to call: compare the pointer-free ones.
                if (inputs[k].second != 21 && all != expected[k]) ++mismatches;
            }
        });
    }
    // Joining also has to happen before the vectors go out of scope, and a std::thread destroyed
    // while joinable ends the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// ---- damaged input of every layout -------------------------------------------------------

// Every prefix and many random changes of valid messages: the parser returns, every callback
// size matches whole records, and under the sanitizers nothing reads outside the input.
TEST(IVSParse, DamagedInputIsHandled)
{
    Bytes objects;
    objects.add(A1Segment(2, 60));
    // Mixes a vehicle with a track attribute, a face with 16 data bytes and a common object with
    // one more attribute, so the edits reach several object readers.
    objects.add(ObjectSegment(0x40, {Group(1, {Vehicle(2, 1, Bytes().add(Attr(0x84, Bytes().u8(1).u8(1).u8(0)
                                                                                   .fill(3).u32(7).fill(8)))),
                                               Common(15, 2, Bytes().fill(16, 1)), Common(1, 3, Attr(0x88, Bytes().fill(10)))})}));
    Bytes ext = TrackMessage(2, {TrackObject(10, 0, 3, 1), TrackObject(11, 2, 0)});
    ext.add(ExtItem(10));
    const std::vector<std::pair<Bytes, int>> seeds = {
        {TrackMessage(1, {TrackObject(1, 0, 2, 1), TrackObject(2, 3, 1)}), 0},
        {ext, 1},
        {objects, 2},
        {Bytes().add(Ex3Object(1, 4)).add(Ex3Object(2, 40)), 3},
        {Ex15Segment(13, {Plan(1, 1, {Region(1, 2, 3)}), Plan(2, 2, {})}), 21},
    };
    // A fixed seed gives the same sequence of edits in every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    testing::internal::CaptureStderr();  // thousands of expected error lines
    for (const auto& [seed, type] : seeds) {
        // Starts at 1, since a size of 0 is a parameter error tested elsewhere, and ends with the
        // undamaged message.
        for (size_t n = 1; n <= seed.size(); ++n) {
            std::vector<uint8_t> prefix(seed.b.begin(), seed.b.begin() + n);
            Collector c;
            // The code is not checked, as some prefixes are valid messages; what counts is that
            // the call returns without touching bytes outside.
            c.Parse(prefix, type);
        }
        for (int round = 0; round < 3000; ++round) {
            std::vector<uint8_t> m = seed.b;
            // Between one and four bytes are replaced per round.
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) m[rng() % m.size()] = static_cast<uint8_t>(rng());
            // About one message in four is shortened as well, to between 1 byte and its full size,
            // so it is not left empty.
            if (rng() % 4 == 0) m.resize(1 + rng() % m.size());
            Collector c;
            c.Parse(m, type);
            for (const auto& call : c.calls) {
                if (call.null) continue;
                // Stays 0 for an unexpected type, which is reported below and then skipped, so the
                // remainder is not taken by zero.
                size_t unit = 0;
                switch (call.type) {
                case 0: unit = sizeof(FS_IVS_TRACK); break;
                case 1: unit = sizeof(FS_IVS_TRACK_EX); break;
                case 3: unit = sizeof(FS_IVS_TRACK_EX3); break;
                case 64: unit = sizeof(FS_IVS_OBJECT); break;
                case 161: unit = sizeof(FS_IVS_A1_OBJECT); break;
                case 162: unit = sizeof(FS_IVS_A1_LIST); break;
                case 177: unit = sizeof(FS_IVS_TRAFFIC); break;
                default: ADD_FAILURE() << "record type " << call.type;
                }
                if (unit) {
                    EXPECT_EQ(call.size % unit, 0u) << call.type;
                }
            }
        }
    }
    // Ends the capture and drops the text.
    testing::internal::GetCapturedStderr();
}

} // namespace
}  // namespace IVSParserTest_cpp
