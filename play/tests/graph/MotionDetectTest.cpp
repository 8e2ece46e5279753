// Motion search in hand-built motion-detection payloads: windows, regions, events that
// span payloads, the end of the pass, malformed payloads, and the KLAV frame rebuilt for
// each event, read back by the library's own frame check.
#include "Common/CDateTime.h"
#include "FileSource/CMotionDetect.h"
#include "utils/ByteOrder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

using Tarvo::Utils::ReadLe32;

namespace klplay::test {
// This file's own names, apart from the other test sources built with it.
namespace MotionDetectTest_cpp {
namespace {

constexpr int kRows = 4;
constexpr int kColumns = 64;
constexpr int kHeader = 16;
constexpr uint32_t kRecord = kRows * kColumns / 8 + 8; // size factor 1

// 2024-05-06 10:00:00 local time.
uint32_t Base()
{
    return MakeTime(2024, 5, 6, 10, 0, 0);
}

struct Cell {
    int row;
    int column;
};

struct Rec {
    int second; // after Base()
    bool end;
    std::vector<Cell> cells;
};

std::vector<uint8_t> Payload(const std::vector<Rec>& records, int xCells = kColumns)
{
    std::vector<uint8_t> p(kHeader, 0);
    p[0] = kHeader;
    p[1] = kRows;
    p[2] = kColumns;
    p[8] = 1;
    p[9] = uint8_t(xCells);
    p[12] = 0xC3; // a header byte the rebuilt frame must carry
    for (const Rec& r : records) {
        std::vector<uint8_t> rec(kRecord, 0);
        const uint32_t t = Base() + uint32_t(r.second);
        for (int i = 0; i < 4; ++i) {
            rec[i] = uint8_t(t >> (8 * i));
        }
        rec[4] = uint8_t(r.second + 1);
        rec[6] = r.end ? 0x80 : 0x00;
        for (const Cell& c : r.cells) {
            // Row words are little-endian, most significant bit first.
            const size_t word = 8 + size_t(c.row) * kColumns / 8 + size_t(c.column / 32) * 4;
            const int bit = 31 - c.column % 32;
            rec[word + size_t(bit / 8)] |= uint8_t(1u << (bit % 8));
        }
        p.insert(p.end(), rec.begin(), rec.end());
    }
    return p;
}

struct Event {
    int32_t start[7];
    int32_t end[7];
    std::vector<uint8_t> frame;
};

class Collector : public ISFFileFrameInfoListener {
public:
    void OnFileFrameInfo(SF_FILEFRAME_RESULT* r) override
    {
        Event e;
        EXPECT_EQ(r->nType, 0x81);
        std::memcpy(e.start, r->pStartTime, sizeof(e.start));
        std::memcpy(e.end, r->pEndTime, sizeof(e.end));
        if (r->pFrame != nullptr) {
            e.frame.assign(r->pFrame, r->pFrame + r->nFrameLen);
        }
        events.push_back(e);
    }
    std::vector<Event> events;
};

SF_FILEFRAME_SEARCH Query(int fromSecond, int toSecond, std::initializer_list<int32_t> region = {},
                          std::initializer_list<int32_t> grid = {})
{
    SF_FILEFRAME_SEARCH q{};
    q.nType = 2;
    const auto put = [](int32_t* out, int second) {
        const CDateTime d(int64_t(Base()) + second);
        const int32_t v[6] = {d.GetYear(), d.GetMonth(), d.GetDay(), d.GetHour(), d.GetMinute(), d.GetSecond()};
        std::memcpy(out, v, sizeof(v));
    };
    put(q.nBegin, fromSecond);
    put(q.nEnd, toSecond);
    std::copy(region.begin(), region.end(), q.nRegion);
    std::copy(grid.begin(), grid.end(), q.nGrid);
    return q;
}

int SecondOf(const int32_t* fields)
{
    return int(int64_t(MakeTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5])) - Base());
}

// The rebuilt frame: KLAV header with its check byte, the payload header, the event's
// records, the "klav" tail; every length field the frame's length.
void ExpectFrame(const std::vector<uint8_t>& f, const std::vector<uint8_t>& payload, size_t firstRecord,
                 size_t records)
{
    const size_t total = kHeader + records * kRecord + 32;
    ASSERT_EQ(f.size(), total);
    EXPECT_EQ(std::memcmp(f.data(), "KLAV", 4), 0);
    EXPECT_EQ(f[4], 0x55);
    EXPECT_EQ(f[5], 0x81);
    EXPECT_EQ(ReadLe32(&f[12]), total);
    uint8_t sum = 0;
    for (int i = 0; i < 23; ++i) {
        sum = uint8_t(sum + f[i]);
    }
    EXPECT_EQ(f[23], sum);
    EXPECT_EQ(std::memcmp(&f[24], payload.data(), kHeader), 0);
    EXPECT_EQ(std::memcmp(&f[24 + kHeader], payload.data() + kHeader + firstRecord * kRecord, records * kRecord), 0);
    EXPECT_EQ(std::memcmp(&f[total - 8], "klav", 4), 0);
    EXPECT_EQ(ReadLe32(&f[total - 4]), total);
}

struct WindowCase {
    const char* name;
    SF_FILEFRAME_SEARCH query;
    std::vector<Rec> records;
    // The expected event: -1 for none; else its first and last record.
    int first;
    int last;
};

class MotionWindows : public ::testing::TestWithParam<int> {};

std::vector<WindowCase> WindowCases()
{
    const std::vector<Rec> plain = {{0, false, {}}, {1, false, {{0, 3}}}, {2, false, {}}, {3, true, {}},
                                    {4, false, {}}};
    // A 640 x 480 grid of 64 x 4 cells: a cell is 10 wide and 120 high.
    const std::vector<Rec> moving = {{0, false, {{0, 0}}}, {1, false, {{2, 40}}}, {2, false, {}},
                                     {3, true, {}},        {4, false, {}}};
    return {
        {"no region: first record in the window opens", Query(0, 10), plain, 0, 3},
        {"window starts later", Query(2, 10), plain, 2, 3},
        {"window before the records", Query(-20, -10), plain, -1, -1},
        {"window after the records", Query(5, 10), plain, -1, -1},
        {"region over the moving cell", Query(0, 10, {400, 240, 420, 360}, {0, 0, 640, 480}), moving, 1, 3},
        {"region over the first moving cell", Query(0, 10, {0, 0, 10, 120}, {0, 0, 640, 480}), moving, 0, 3},
        {"region over still cells", Query(0, 10, {100, 0, 300, 480}, {0, 0, 640, 480}), moving, -1, -1},
        {"region without a grid is no region", Query(0, 10, {100, 0, 300, 480}), moving, 0, 3},
    };
}

TEST_P(MotionWindows, FindsTheEventAndRebuildsItsFrame)
{
    const WindowCase c = WindowCases()[size_t(GetParam())];
    SCOPED_TRACE(c.name);
    Collector out;
    CMotionDetect detect;
    EXPECT_EQ(detect.SetCallBack(&out), 1);
    EXPECT_EQ(detect.SetFrameInfo(&c.query), 1);
    const std::vector<uint8_t> payload = Payload(c.records);
    ASSERT_EQ(detect.InputData(payload.data(), uint32_t(payload.size())), 1);
    if (c.first < 0) {
        EXPECT_TRUE(out.events.empty());
        return;
    }
    ASSERT_EQ(out.events.size(), 1u);
    const Event& e = out.events[0];
    EXPECT_EQ(SecondOf(e.start), c.records[size_t(c.first)].second);
    EXPECT_EQ(SecondOf(e.end), c.records[size_t(c.last)].second);
    EXPECT_EQ(e.start[6], c.records[size_t(c.first)].second + 1) << "the record's value at offset 4";
    ExpectFrame(e.frame, payload, size_t(c.first), size_t(c.last - c.first + 1));
}

INSTANTIATE_TEST_SUITE_P(Table, MotionWindows, ::testing::Range(0, int(WindowCases().size())));

TEST(MotionDetect, TwoRecordsMakeTheSmallestEvent)
{
    Collector out;
    CMotionDetect detect;
    const SF_FILEFRAME_SEARCH q = Query(0, 10);
    detect.SetCallBack(&out);
    detect.SetFrameInfo(&q);
    const std::vector<uint8_t> payload = Payload({{1, false, {}}, {2, true, {}}});
    ASSERT_EQ(detect.InputData(payload.data(), uint32_t(payload.size())), 1);
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].frame.size(), kHeader + 2 * kRecord + 32);
}

// An event that opens in one payload and closes in a later one carries all its records,
// though the first payload is gone by then.
TEST(MotionDetect, EventAcrossPayloads)
{
    Collector out;
    CMotionDetect detect;
    const SF_FILEFRAME_SEARCH q = Query(0, 10);
    detect.SetCallBack(&out);
    detect.SetFrameInfo(&q);
    std::vector<uint8_t> first = Payload({{1, false, {}}, {2, false, {}}});
    ASSERT_EQ(detect.InputData(first.data(), uint32_t(first.size())), 1);
    std::vector<uint8_t> expected(first.begin() + kHeader, first.end());
    std::fill(first.begin(), first.end(), 0xEE);
    first.clear();
    first.shrink_to_fit();
    const std::vector<uint8_t> second = Payload({{3, true, {}}, {4, false, {}}});
    ASSERT_EQ(detect.InputData(second.data(), uint32_t(second.size())), 1);
    ASSERT_EQ(out.events.size(), 1u);
    const std::vector<uint8_t>& f = out.events[0].frame;
    ASSERT_EQ(f.size(), kHeader + 3 * kRecord + 32);
    expected.insert(expected.end(), second.begin() + kHeader, second.begin() + kHeader + kRecord);
    EXPECT_EQ(std::memcmp(&f[24 + kHeader], expected.data(), expected.size()), 0);
    // After the report the search goes on: record 4 opens the next event.
    detect.SetTime(q.nEnd);
    EXPECT_EQ(out.events.size(), 2u);
}

// The pass ends with the event open: the earlier of the pass's end and the window's end
// closes it, with the seventh value of the pass's end.
TEST(MotionDetect, EndOfPassClosesAnOpenEvent)
{
    struct EndCase {
        int passEnd;
        int windowEnd;
        int expected;
    };
    const EndCase cases[] = {{30, 20, 20}, {15, 20, 15}};
    for (const EndCase& c : cases) {
        Collector out;
        CMotionDetect detect;
        const SF_FILEFRAME_SEARCH q = Query(0, c.windowEnd);
        detect.SetCallBack(&out);
        detect.SetFrameInfo(&q);
        const std::vector<uint8_t> payload = Payload({{2, false, {}}, {3, false, {}}});
        ASSERT_EQ(detect.InputData(payload.data(), uint32_t(payload.size())), 1);
        EXPECT_TRUE(out.events.empty());
        const CDateTime d(int64_t(Base()) + c.passEnd);
        const int32_t end[7] = {d.GetYear(), d.GetMonth(), d.GetDay(), d.GetHour(), d.GetMinute(), d.GetSecond(),
                                77};
        detect.SetTime(end);
        ASSERT_EQ(out.events.size(), 1u);
        EXPECT_EQ(SecondOf(out.events[0].start), 2);
        EXPECT_EQ(SecondOf(out.events[0].end), c.expected);
        EXPECT_EQ(out.events[0].end[6], 77);
        ExpectFrame(out.events[0].frame, payload, 0, 2);
        // Closed once.
        detect.SetTime(end);
        EXPECT_EQ(out.events.size(), 1u);
    }
}

TEST(MotionDetect, MalformedPayloadsAreRefused)
{
    Collector out;
    CMotionDetect detect;
    const SF_FILEFRAME_SEARCH q = Query(0, 10);
    detect.SetCallBack(&out);
    detect.SetFrameInfo(&q);
    const std::vector<uint8_t> good = Payload({{1, false, {}}, {2, true, {}}});
    std::vector<uint8_t> headerTooLong = good;
    headerTooLong[0] = uint8_t(headerTooLong.size() > 255 ? 255 : headerTooLong.size());
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"one byte short of a record", std::vector<uint8_t>(good.begin(), good.begin() + kHeader + kRecord - 1)},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + kHeader)},
        {"header length not below the length", std::vector<uint8_t>(good.begin(), good.begin() + 16)},
        {"nine bytes", std::vector<uint8_t>(good.begin(), good.begin() + 9)},
        {"one byte, header length 0", std::vector<uint8_t>{0}},
        {"nine bytes, header length 0", std::vector<uint8_t>{0, 4, 64, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(detect.InputData(c.second.data(), uint32_t(c.second.size())), 0);
    }
    EXPECT_EQ(detect.InputData(nullptr, 100), 0);
    EXPECT_EQ(detect.InputData(good.data(), 0), 0);
    EXPECT_TRUE(out.events.empty());
    // A trailing partial record is not read; the whole ones are.
    std::vector<uint8_t> trailing = good;
    trailing.resize(trailing.size() + kRecord - 1, 0xFF);
    EXPECT_EQ(detect.InputData(trailing.data(), uint32_t(trailing.size())), 1);
    EXPECT_EQ(out.events.size(), 1u);
}

// Query dates far outside the calendar match no record and upset nothing.
TEST(MotionDetect, QueryDatesOutOfRange)
{
    for (int32_t v : {INT32_MIN, INT32_MAX, -1}) {
        SF_FILEFRAME_SEARCH q = Query(0, 10);
        for (int i = 0; i < 6; ++i) {
            q.nBegin[i] = v;
            q.nEnd[i] = v;
        }
        Collector out;
        CMotionDetect detect;
        detect.SetCallBack(&out);
        detect.SetFrameInfo(&q);
        const std::vector<uint8_t> payload = Payload({{1, false, {}}, {2, true, {}}});
        EXPECT_EQ(detect.InputData(payload.data(), uint32_t(payload.size())), 1);
        detect.SetTime(q.nEnd);
        EXPECT_TRUE(out.events.empty());
    }
}

// Grid sizes that do not fill their words, and cell widths of zero, read no byte past the
// payload (checked under the sanitizers) and find nothing where nothing is set.
TEST(MotionDetect, OddGridsStayInsideThePayload)
{
    for (int columns : {1, 7, 9, 33, 255}) {
        for (int xCells : {0, 1, 255}) {
            SCOPED_TRACE(std::to_string(columns) + " columns, " + std::to_string(xCells) + " cells");
            std::vector<uint8_t> p(kHeader, 0);
            p[0] = kHeader;
            p[1] = 3;
            p[2] = uint8_t(columns);
            p[8] = 1;
            p[9] = uint8_t(xCells);
            const uint32_t record = uint32_t(3 * columns / 8 + 8);
            std::vector<uint8_t> rec(record, 0);
            const uint32_t t = Base() + 1;
            std::memcpy(rec.data(), &t, 4);
            p.insert(p.end(), rec.begin(), rec.end());
            std::vector<uint8_t> exact(p); // heap block of exactly the payload's size
            Collector out;
            CMotionDetect detect;
            const SF_FILEFRAME_SEARCH q = Query(0, 10, {0, 0, 640, 480}, {0, 0, 640, 480});
            detect.SetCallBack(&out);
            detect.SetFrameInfo(&q);
            EXPECT_EQ(detect.InputData(exact.data(), uint32_t(exact.size())), 1);
            EXPECT_TRUE(out.events.empty());
        }
    }
}

} // namespace
}  // namespace MotionDetectTest_cpp
} // namespace klplay::test
