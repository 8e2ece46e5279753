// Track layouts of the analysis metadata: parse types 0, 1, 3 and 21 and the 0xA1
// segments of parse type 2.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "IVSParser/IVSByteReader.h"
#include "IVSParser/IVSParser.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

const char* const kIvsSource = "Src\\IVSParser";

namespace {

// Box slots filled in a record: an object that announces 12 boxes gets boxCount 10, and its last
// two are dropped.
constexpr int kMaxBoxes = 10;
constexpr size_t kObjectHeader = 12;
constexpr size_t kBoxSize = 8;
// The last fixed field of an extension item is 32 bits wide at offset 24, so an item needs 24 + 4
// = 28 bytes.
constexpr size_t kExtItemFixed = 28;
// 80 bytes come ahead of the points and 16 points take 4 bytes each: 80 + 64 = 144.
constexpr size_t kEx3ObjectSize = 144;
constexpr int kEx3MaxPoints = 16;

// Zero-filled array of n records; null when memory is short.
template <typename T>
std::unique_ptr<T[]> AllocZeroed(size_t n)
{
    // The trailing () gives the zeros. The parsers rely on it: a field they do not set reaches the
    // sink as 0 or null.
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// Steps over one type-0/1 object's header, extra words and every box it announces, and
// gives the start of its boxes. False when any of it passes the end of the data.
bool WalkObject(const uint8_t* data, size_t length, size_t& pos, const uint8_t*& boxes, int& boxCount)
{
    // On entry pos must not exceed length, as the unsigned subtraction would wrap to a huge value.
    // Each step tests the room left before it moves pos, so the rule still holds on return, also
    // after a failure. An object with byte 5 = 12 and byte 7 = 2 takes 12 + 8 + 96 = 116 bytes.
    if (length - pos < kObjectHeader) return false;
    const uint8_t* object = data + pos;
    boxCount = object[5];
    const size_t extraBytes = static_cast<size_t>(object[7]) * 4;
    pos += kObjectHeader;
    if (length - pos < extraBytes) return false;
    pos += extraBytes;
    const size_t boxBytes = static_cast<size_t>(boxCount) * kBoxSize;
    if (length - pos < boxBytes) return false;
    boxes = data + pos;
    // Boxes beyond the record's room are stepped over, so the next object starts after them.
    pos += boxBytes;
    return true;
}

void CopyBoxes(FS_IVS_BOX* out, const uint8_t* boxes, int count)
{
    // The values are signed 16-bit, so 0xFFFF becomes -1. count must already be cut to the room in
    // out, which both callers do with kMaxBoxes.
    for (int b = 0; b < count; ++b)
        for (int k = 0; k < 4; ++k) out[b].v[k] = static_cast<int16_t>(Utils::ReadLe16(boxes + b * kBoxSize + k * 2));
}

} // namespace

// Decodes a 4-byte header, with the version in bytes 0 and 1 and the object count in byte 2, and
// then that many objects of varying length. The records are all built before the one Deliver call,
// so a single truncated object fails the message and the sink gets nothing. The array is freed on
// return: a sink that needs the records later has to copy them.
int ParseIVSTrack(const uint8_t* data, size_t length, const IvsSink& sink)
{
    if (length < 4) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrack] data is not enough! %d", static_cast<int>(length));
        return FS_ERR_IVS_TOO_SHORT;
    }
    const uint16_t version = Utils::ReadLe16(data);
    if (version != 1) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrack] version is invailed! version %d.", version);
        return FS_ERR_IVS_VERSION;
    }
    const int count = data[2];
    // Having no objects is a valid result, and the sink is told so with a null pointer and size 0.
    if (count == 0) {
        sink.Deliver(FS_IVS_RECORD_TRACK, nullptr, 0);
        return FS_OK;
    }
    auto records = AllocZeroed<FS_IVS_TRACK>(count);
    if (!records) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrack] out of memory %d * %d", count,
               static_cast<int>(sizeof(FS_IVS_TRACK)));
        return FS_ERR_NO_MEMORY;
    }
    size_t pos = 4;
    for (int i = 0; i < count; ++i) {
        // Taken before WalkObject moves pos, because the header fields are read through it
        // afterwards.
        const uint8_t* object = data + pos;
        const uint8_t* boxes = nullptr;
        int boxCount = 0;
        if (!WalkObject(data, length, pos, boxes, boxCount)) {
            FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrack] data is not enough! object %d of %d, len %d", i, count,
                   static_cast<int>(length));
            return FS_ERR_IVS_TOO_SHORT;
        }
        FS_IVS_TRACK& r = records[i];
        r.objectId = static_cast<int32_t>(Utils::ReadLe32(object));
        // Here only the value 3 means inactive, while ParseIVSTrackEx takes 3 and everything above
        // it as inactive: a 4 gives 1 here and 0 there.
        r.active = object[4] != 3 ? 1 : 0;
        r.boxCount = std::min(boxCount, kMaxBoxes);
        CopyBoxes(r.boxes, boxes, r.boxCount);
    }
    sink.Deliver(FS_IVS_RECORD_TRACK, records.get(), static_cast<size_t>(count) * sizeof(FS_IVS_TRACK));
    return FS_OK;
}

// Reads the same object layout as ParseIVSTrack into a wider record, and for version 2 also the
// extension items that follow the last object. Objects are strict and extension items lenient: a
// truncated object fails the message, a bad item only costs the extension data. Records live until
// the return, as in ParseIVSTrack.
int ParseIVSTrackEx(const uint8_t* data, size_t length, const IvsSink& sink)
{
    if (length < 4) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackEx] data is not enough! %d", static_cast<int>(length));
        return FS_ERR_IVS_TOO_SHORT;
    }
    const uint16_t version = Utils::ReadLe16(data);
    if (version != 1 && version != 2) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackEx] version is invailed! version = %d", version);
        return FS_ERR_IVS_VERSION;
    }
    const int count = data[2];
    IVS_DEBUG("[ParseIVSTrackEx] nIvsObjNum = %d ", count);
    // The count is one byte, so this refuses 201 to 255 before any memory is taken.
    if (count > 200) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrack] object num is invailed! nIvsObjNum = %d", count);
        return FS_ERR_IVS_OBJECT_COUNT;
    }
    if (count == 0) {
        sink.Deliver(FS_IVS_RECORD_TRACK_EX, nullptr, 0);
        return FS_OK;
    }
    auto records = AllocZeroed<FS_IVS_TRACK_EX>(count);
    if (!records) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackEx] out of memory %d * %d", count,
               static_cast<int>(sizeof(FS_IVS_TRACK_EX)));
        return FS_ERR_NO_MEMORY;
    }
    // This byte belongs to the message and not to one object, so each record gets a copy.
    const uint8_t common = data[3];
    size_t pos = 4;
    for (int i = 0; i < count; ++i) {
        const uint8_t* object = data + pos;
        const uint8_t* boxes = nullptr;
        int boxCount = 0;
        if (!WalkObject(data, length, pos, boxes, boxCount)) {
            FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackEx] data is not enough! object %d of %d, len %d", i, count,
                   static_cast<int>(length));
            return FS_ERR_IVS_TOO_SHORT;
        }
        FS_IVS_TRACK_EX& r = records[i];
        r.byte10 = object[10];
        r.objectId = Utils::ReadLe32(object);
        r.active = object[4] < 3 ? 1 : 0;
        r.boxCount = std::min(boxCount, kMaxBoxes);
        CopyBoxes(r.boxes, boxes, r.boxCount);
        r.state = object[4];
        r.index = i;
        r.common = common;
        r.byte6 = object[6];
        r.byte11 = object[11];
        // Stays -1 in a record that no extension item names; its other ext fields stay 0.
        r.ext6 = -1;
    }
    // pos now stands behind the last object. An item that is damaged ends the loop, and the
    // records go out with what was filled up to then.
    if (version == 2) {
        while (length - pos >= 2) {
            const size_t itemLength = Utils::ReadLe16(data + pos);
            // The length includes its own two bytes. A 0 would keep pos in place and the loop
            // would never end.
            if (itemLength == 0 || itemLength > length - pos) break;
            const uint8_t* item = data + pos;
            // Moved ahead of the size test so that the continue below still reaches the next item.
            pos += itemLength;
            if (itemLength < kExtItemFixed) {
                // Shorter than its fixed fields: refused, so nothing past it is read.
                IVS_DEBUG("[ParseIVSTrackEx] extension item too short: %d", static_cast<int>(itemLength));
                continue;
            }
            const uint32_t id = Utils::ReadLe32(item + 2);
            // Ids need not be unique: an item fills each record that carries its id, and a later
            // item with the same id overwrites an earlier one.
            for (int i = 0; i < count; ++i) {
                FS_IVS_TRACK_EX& r = records[i];
                if (r.objectId != id) continue;
                r.extLength = static_cast<uint16_t>(itemLength);
                r.ext6 = static_cast<int16_t>(Utils::ReadLe16(item + 6));
                r.ext8 = Utils::ReadLe16(item + 8);
                r.ext10 = Utils::ReadLe16(item + 10);
                r.ext12 = item[12];
                r.ext13 = item[13];
                for (int k = 0; k < 5; ++k) r.ext14[k] = Utils::ReadLe16(item + 14 + 2 * k);
                r.ext24 = static_cast<int32_t>(Utils::ReadLe32(item + 24));
            }
        }
    }
    sink.Deliver(FS_IVS_RECORD_TRACK_EX, records.get(), static_cast<size_t>(count) * sizeof(FS_IVS_TRACK_EX));
    return FS_OK;
}

// Decodes an array of 144-byte objects that has no header, so the count comes from the length
// alone. 300 bytes give 2 objects and the last 12 bytes are ignored; fewer than 144 bytes give
// count 0 and an error.
int ParseIVSTrackEx3(const uint8_t* data, size_t length, const IvsSink& sink)
{
    if (length <= 7) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackEx3] data is not enough! len =  %d", static_cast<int>(length));
        return FS_ERR_IVS_TOO_SHORT;
    }
    const size_t count = length / kEx3ObjectSize;
    if (count == 0 || count > 512) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackEx3] scene_points is not allowed! nIvsObjNum =  %d",
               static_cast<int>(std::min<size_t>(count, 0x7FFFFFFF)));
        return FS_ERR_IVS_TOO_SHORT;
    }
    auto records = AllocZeroed<FS_IVS_TRACK_EX3>(count);
    if (!records) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackEx3] out of memory %d * %d", static_cast<int>(count),
               static_cast<int>(sizeof(FS_IVS_TRACK_EX3)));
        return FS_ERR_NO_MEMORY;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* object = data + i * kEx3ObjectSize;
        FS_IVS_TRACK_EX3& r = records[i];
        r.value0 = Utils::ReadLe32(object);
        r.value4 = Utils::ReadLe16(object + 4);
        r.value6 = Utils::ReadLe16(object + 6);
        std::memcpy(r.bytes8, object + 8, sizeof r.bytes8);
        std::memcpy(r.bytes72, object + 72, sizeof r.bytes72);
        // The object has room for 16 points: a larger count is cut to what is there.
        const int points = std::min<int>(object[76], kEx3MaxPoints);
        r.pointCount = static_cast<uint8_t>(points);
        // The 16th point is read at offsets 140 and 142, so a full set ends exactly with the
        // object. Points past the count stay 0.
        for (int p = 0; p < points; ++p) {
            r.points[p].x = static_cast<int16_t>(Utils::ReadLe16(object + 80 + 4 * p));
            r.points[p].y = static_cast<int16_t>(Utils::ReadLe16(object + 82 + 4 * p));
        }
    }
    sink.Deliver(FS_IVS_RECORD_TRACK_EX3, records.get(), count * sizeof(FS_IVS_TRACK_EX3));
    return FS_OK;
}

// The first 24 bytes, shared by the short and the long object layout of a 0xA1 segment.
template <typename Record>
static void ReadA1Common(const uint8_t* in, Record& r)
{
    // The fields are matched by name, so both record types must keep the same names for them.
    // Bytes 2 and 3 are passed over, and in must have 24 readable bytes.
    r.byte0 = in[0];
    r.byte1 = in[1];
    for (int k = 0; k < 4; ++k) r.box[k] = static_cast<int16_t>(Utils::ReadLe16(in + 4 + 2 * k));
    r.value12 = static_cast<int32_t>(Utils::ReadLe32(in + 12));
    r.value16 = static_cast<int32_t>(Utils::ReadLe32(in + 16));
    r.value20 = static_cast<int32_t>(Utils::ReadLe32(in + 20));
}

// Decodes one segment with an 8-byte header, the object count in byte 4 and the object size in
// byte 5. The size picks the layout and also the record kind: 24 gives a plain array, 60 an array
// behind an FS_IVS_A1_LIST. Any other size returns FS_OK without a call to the sink.
int ParseIVSTrackA1(const uint8_t* segment, size_t length, const IvsSink& sink)
{
    // The -1 stands for a segment too short to hold the count. It keeps that case apart from a
    // real 0, which is a valid empty result.
    const int objCount = length > 4 ? segment[4] : -1;
    const int objSize = length > 5 ? segment[5] : 0;
    if (objCount == 0) {
        sink.Deliver(FS_IVS_RECORD_A1_OBJECT, nullptr, 0);
        return FS_OK;
    }
    // The length must fit exactly: 3 objects of 24 bytes need 3 * 24 + 8 = 80. The loops below
    // index the objects without further tests because of this.
    if (objCount < 0 || objSize == 0 || static_cast<size_t>(objCount) * objSize + 8 != length) {
        FS_LOG(FS_LOG_ERROR, kIvsSource,
               "ParseIVSTrackA1 object data is not enough! objCount = %d, objInfoLen = %d, dataLen = %d", objCount,
               objSize, static_cast<int>(length));
        return FS_ERR_IVS_TOO_SHORT;
    }
    const uint8_t* objects = segment + 8;
    if (objSize == 24) {
        auto records = AllocZeroed<FS_IVS_A1_OBJECT>(objCount);
        if (!records) {
            FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackA1] out of memory %d * %d", objCount, objSize);
            return FS_ERR_NO_MEMORY;
        }
        for (int i = 0; i < objCount; ++i) {
            const uint8_t* in = objects + i * 24;
            FS_IVS_A1_OBJECT& r = records[i];
            ReadA1Common(in, r);
        }
        sink.Deliver(FS_IVS_RECORD_A1_OBJECT, records.get(), static_cast<size_t>(objCount) * sizeof(FS_IVS_A1_OBJECT));
        return FS_OK;
    }
    if (objSize == 60) {
        auto records = AllocZeroed<FS_IVS_A1_OBJECT_EX>(objCount);
        if (!records) {
            FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackA1] out of memory %d * %d", objCount, objSize);
            return FS_ERR_NO_MEMORY;
        }
        for (int i = 0; i < objCount; ++i) {
            const uint8_t* in = objects + i * 60;
            FS_IVS_A1_OBJECT_EX& r = records[i];
            ReadA1Common(in, r);
            r.byte24 = in[24];
            r.byte25 = in[25];
            r.value26 = Utils::ReadLe16(in + 26);
            std::memcpy(r.bytes28, in + 28, sizeof r.bytes28);
            std::memcpy(r.bytes35, in + 35, sizeof r.bytes35);
            std::memcpy(r.bytes46, in + 46, sizeof r.bytes46);
            r.byte57 = in[57];
        }
        // Only this small struct is passed with its own size; list.size gives the bytes of the
        // array behind it. Both are gone after the return, so a sink that keeps the list must copy
        // the array too.
        FS_IVS_A1_LIST list{};
        list.kind = 1;
        list.objects = records.get();
        list.size = objCount * static_cast<int32_t>(sizeof(FS_IVS_A1_OBJECT_EX));
        sink.Deliver(FS_IVS_RECORD_A1_LIST, &list, sizeof list);
        return FS_OK;
    }
    return FS_OK;  // other object sizes are not decoded
}

namespace {

// Owns the arrays that the raw pointers in the traffic records refer to. It must live until the
// sink has returned, and it frees everything when parsing stops halfway.
struct TrafficStore {
    std::vector<std::unique_ptr<FS_IVS_TRAFFIC_PLAN[]>> plans;
    std::vector<std::unique_ptr<FS_IVS_TRAFFIC_REGION[]>> regions;
};

// Turns the bytes behind a plan header into 8-byte regions and hangs them on the plan. 20 bytes
// give 2 regions and 4 ignored bytes; 1 to 7 bytes are an error, which the callers pass up so that
// the whole message fails.
int ParseIVSTrackTrafficPlanRegion(const uint8_t* data, size_t length, FS_IVS_TRAFFIC_PLAN& plan,
                                   TrafficStore& store)
{
    if (length < 8) return FS_ERR_PARAM;
    const size_t count = length / 8;
    if (count > 32) {
        FS_LOG(FS_LOG_ERROR, kIvsSource,
               "[ParseIVSTrackTrafficPlanRegion] scene_points is not allowed! nIvsTrafficPlanRegionNum =  %d",
               static_cast<int>(count));
        return FS_ERR_IVS_TOO_SHORT;
    }
    auto regions = AllocZeroed<FS_IVS_TRAFFIC_REGION>(count);
    if (!regions) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackTrafficPlanRegion] out of memory %d * %d",
               static_cast<int>(count), static_cast<int>(sizeof(FS_IVS_TRAFFIC_REGION)));
        return FS_ERR_NO_MEMORY;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* in = data + i * 8;
        regions[i].byte0 = in[0];
        regions[i].byte1 = in[1];
        regions[i].value = static_cast<int32_t>(Utils::ReadLe32(in + 4));
    }
    // The pointer has to be taken before the move, which empties regions. The array stays in place
    // when the vector in the store grows, so the pointer remains good.
    plan.regions = regions.get();
    plan.regionCount = static_cast<uint16_t>(count);
    store.regions.push_back(std::move(regions));
    return FS_OK;
}

// Length of the plan at `pos`, or 0 when no whole plan header is there or its length is 0
// or passes the end.
size_t PlanAt(const uint8_t* data, size_t length, size_t pos)
{
    if (length - pos < 8) return 0;
    const size_t planLength = Utils::ReadLe16(data + pos + 6);
    if (planLength == 0 || planLength > length - pos) return 0;
    return planLength;
}

// Works in two passes: the first counts the plans to size the array, the second fills it. With
// plan lengths 24 and 16 in 40 bytes, the plans get (24 - 8) / 8 = 2 regions and 1 region.
int ParseIVSTrackTrafficPlan(const uint8_t* data, size_t length, FS_IVS_TRAFFIC& traffic, TrafficStore& store)
{
    if (length <= 7) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackTrafficPlan] data is not enough! len =  %d",
               static_cast<int>(length));
        return FS_ERR_IVS_TOO_SHORT;
    }
    size_t count = 0;
    // Stops at the first plan that does not fit; those before it still count. pos only grows by
    // lengths PlanAt has checked, so it never passes the end.
    for (size_t pos = 0, n; (n = PlanAt(data, length, pos)) != 0; pos += n) ++count;
    if (count < 1 || count > 32) {
        FS_LOG(FS_LOG_ERROR, kIvsSource,
               "[ParseIVSTrackTrafficPlan] scene_points is not allowed! nIVSTrackTrafficPlanNum =  %d",
               static_cast<int>(count));
        return FS_ERR_IVS_TOO_SHORT;
    }
    auto plans = AllocZeroed<FS_IVS_TRAFFIC_PLAN>(count);
    if (!plans) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackTrafficPlan] out of memory %d * %d", static_cast<int>(count),
               static_cast<int>(sizeof(FS_IVS_TRAFFIC_PLAN)));
        return FS_ERR_NO_MEMORY;
    }
    size_t pos = 0;
    for (size_t i = 0; i < count; ++i) {
        // Takes the same steps as the counting pass, so the length is not 0 for any i below count.
        const size_t planLength = PlanAt(data, length, pos);
        FS_IVS_TRAFFIC_PLAN& plan = plans[i];
        plan.planType = data[pos];
        plan.planValue = Utils::ReadLe16(data + pos + 2);
        // Without this test planLength - 8 could wrap. A plan without regions keeps a null pointer
        // and count 0.
        if (planLength > 8) {
            const int rc = ParseIVSTrackTrafficPlanRegion(data + pos + 8, planLength - 8, plan, store);
            if (rc != FS_OK) return rc;
        }
        pos += planLength;
    }
    traffic.plans = plans.get();
    traffic.planCount = static_cast<uint16_t>(count);
    store.plans.push_back(std::move(plans));
    return FS_OK;
}

// Length of the type-21 segment at `pos`, or 0 when no whole header is there or its length
// is not positive or passes the end.
size_t SegmentAt(const uint8_t* data, size_t length, size_t pos)
{
    if (length - pos < 8) return 0;
    // Read as signed, so a length with its top bit set turns negative and is refused.
    const int32_t segmentLength = static_cast<int32_t>(Utils::ReadLe32(data + pos + 4));
    if (segmentLength <= 0 || static_cast<size_t>(segmentLength) > length - pos) return 0;
    return static_cast<size_t>(segmentLength);
}

constexpr uint16_t kTrafficSegment = 13;

// Fills one record for each segment of type 13 and skips the others. trafficCount must come from
// the same walk over the same data, as in ParseIVSTrackEx15, or records would be left empty at the
// end of the array.
int ParseIVSTrackTraffic(const uint8_t* data, size_t length, int trafficCount, const IvsSink& sink)
{
    if (length < 8) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackTraffic] data is not enough! len =  %d",
               static_cast<int>(length));
        return FS_ERR_IVS_TOO_SHORT;
    }
    if (trafficCount < 1 || trafficCount > 32) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackTraffic] scene_points is not allowed! nIvsTrafficNum =  %d",
               trafficCount);
        return FS_ERR_IVS_TOO_SHORT;
    }
    auto records = AllocZeroed<FS_IVS_TRAFFIC>(trafficCount);
    if (!records) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackTraffic] out of memory %d * %d", trafficCount,
               static_cast<int>(sizeof(FS_IVS_TRAFFIC)));
        return FS_ERR_NO_MEMORY;
    }
    // Has to outlive the Deliver call below, since the records point into its arrays.
    TrafficStore store;
    int filled = 0;
    // The test on filled comes first and keeps the index inside records. The continue below still
    // adds n, so skipped segments are stepped over.
    for (size_t pos = 0, n; filled < trafficCount && (n = SegmentAt(data, length, pos)) != 0; pos += n) {
        if (Utils::ReadLe16(data + pos) != kTrafficSegment) continue;
        FS_IVS_TRAFFIC& traffic = records[filled++];
        traffic.segmentType = kTrafficSegment;
        if (n > 8) {
            // A damaged plan or region fails the whole message; nothing is delivered.
            const int rc = ParseIVSTrackTrafficPlan(data + pos + 8, n - 8, traffic, store);
            if (rc != FS_OK) return rc;
        }
    }
    sink.Deliver(FS_IVS_RECORD_TRAFFIC, records.get(), static_cast<size_t>(trafficCount) * sizeof(FS_IVS_TRAFFIC));
    return FS_OK;
}

} // namespace

// Counts the type 13 segments first, because the record array is sized before it is filled. The
// walk ends quietly at the first segment that does not fit.
int ParseIVSTrackEx15(const uint8_t* data, size_t length, const IvsSink& sink)
{
    if (length < 8) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackEx15] data is not enough! len =  %d", static_cast<int>(length));
        return FS_ERR_IVS_TOO_SHORT;
    }
    int trafficCount = 0;
    for (size_t pos = 0, n; (n = SegmentAt(data, length, pos)) != 0; pos += n)
        if (Utils::ReadLe16(data + pos) == kTrafficSegment) ++trafficCount;
    // Unlike an empty track list, a message without such segments makes no call to the sink.
    if (trafficCount == 0) return FS_OK;
    return ParseIVSTrackTraffic(data, length, trafficCount, sink);
}

} // namespace FrameSift
} // namespace Tarvo
