// Parse type 2 of the analysis metadata: segments of object groups, objects by kind and
// their tagged attributes, delivered as FS_IVS_OBJECT records, one callback per group.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "IVSParser/IVSByteReader.h"
#include "IVSParser/IVSParser.h"
#include "Tools/FSLog.h"

namespace Tarvo {
namespace FrameSift {

namespace {

// Bytes before the first group of a common-object segment. A segment has to be longer than this to
// be parsed.
constexpr size_t kSegmentHeader = 32;
// 0xA1 is 161 and so also lies above kFirstObjectSegment, which is why ParseIVSTrackEx2 tests for
// it by name when it picks the decoder.
constexpr uint8_t kSegmentA1 = 0xA1;
// Lowest type of a common-object segment. Records carry the type relative to it, so segment type
// 66 is reported as 2.
constexpr uint8_t kFirstObjectSegment = 64;
// The smallest size that ObjectBody accepts from its callers; ParseGroup uses it to test an object
// count against the bytes left.
constexpr size_t kMinObjectSize = 12;

// Takes 8 bytes, four little-endian 16-bit values. The read stands before "&& ok" so that it is
// still tried after an earlier one failed. With 5 bytes left, x and y are filled, xSize and ySize
// keep their values, and the result is false.
bool ReadRect(CIVSByteReader& r, FS_IVS_RECT& rect)
{
    bool ok = IVS_READ(r, uint16_t, rect.x);
    ok = IVS_READ(r, uint16_t, rect.y) && ok;
    ok = IVS_READ(r, uint16_t, rect.xSize) && ok;
    ok = IVS_READ(r, uint16_t, rect.ySize) && ok;
    return ok;
}

// Takes 4 bytes and handles a short read in the same way as ReadRect.
bool ReadPosition(CIVSByteReader& r, FS_IVS_POSITION& p)
{
    bool ok = IVS_READ(r, uint16_t, p.x);
    ok = IVS_READ(r, uint16_t, p.y) && ok;
    return ok;
}

// Each attribute reader gets a reader over the attribute's data (its 2-byte header
// excluded). A field whose bytes are missing stays as it is unless said otherwise.

int ParseAttribute80(CIVSByteReader& r, FS_IVS_ATTRIBUTE80& a)
{
    // The layout is fixed: six single bytes, three 16-bit values, one byte, one skipped byte and
    // an 8-byte rectangle, 22 bytes in all. With the 2-byte header that makes an attribute length
    // of 24. A shorter attribute still succeeds with the fields that were present.
    IVS_READ(r, uint8_t, a.colorVailed);
    IVS_READ(r, uint8_t, a.carModel);
    IVS_READ(r, uint8_t, a.color_r);
    IVS_READ(r, uint8_t, a.color_g);
    IVS_READ(r, uint8_t, a.color_b);
    IVS_READ(r, uint8_t, a.color_a);
    IVS_READ(r, uint16_t, a.brand);
    IVS_READ(r, uint16_t, a.subbrand);
    IVS_READ(r, uint16_t, a.year);
    IVS_READ(r, uint8_t, a.nReliabilityOfVehicleBodyDetection);
    r.Skip(1);
    ReadRect(r, a.windowPosition);
    IVS_DEBUG("[ParseAttribute80] arrtibute80.colorVailed = %d ", a.colorVailed);
    IVS_DEBUG("[ParseAttribute80] arrtibute80.carModel = %d ", a.carModel);
    IVS_DEBUG("[ParseAttribute80] arrtibute80.color_r = %d ", a.color_r);
    IVS_DEBUG("[ParseAttribute80] arrtibute80.color_g = %d ", a.color_g);
    IVS_DEBUG("[ParseAttribute80] arrtibute80.color_b = %d ", a.color_b);
    IVS_DEBUG("[ParseAttribute80] arrtibute80.color_a = %d ", a.color_a);
    IVS_DEBUG("[ParseAttribute80] arrtibute80.brand = %d ", a.brand);
    IVS_DEBUG("[ParseAttribute80] arrtibute80.subbrand = %d ", a.subbrand);
    IVS_DEBUG("[ParseAttribute80] arrtibute80.year = %d ", a.year);
    IVS_DEBUG("[ParseAttribute80] arrtibute80.nReliabilityOfVehicleBodyDetection = %d ",
              a.nReliabilityOfVehicleBodyDetection);
    IVS_DEBUG("[ParseAttribute80] arrtibute80.windowPosition = %d,%d,%d,%d ", a.windowPosition.x,
              a.windowPosition.y, a.windowPosition.xSize, a.windowPosition.ySize);
    return FS_OK;
}

// Reads two rectangles, skips a byte and takes both belt states from the next one, 18 data bytes
// in all.
int ParseAttribute81(CIVSByteReader& r, FS_IVS_ATTRIBUTE81& a)
{
    ReadRect(r, a.mainPosition);
    ReadRect(r, a.coPosition);
    r.Skip(1);
    uint8_t belts = 0;
    if (r.ReadU8(belts)) {
        // Two bits per seat: bits 2-3 for the main seat, bits 0-1 for the other. A byte of 0x06
        // gives mainSafetyBelt 1 and coSafetyBelt 2.
        a.mainSafetyBelt = static_cast<uint8_t>((belts >> 2) & 3);
        a.coSafetyBelt = static_cast<uint8_t>(belts & 3);
    }
    // The sun visor fields are not taken from this attribute's data; they are set to 0 whatever it
    // holds.
    a.mainSunvisor = 0;
    a.coSunvisor = 0;
    IVS_DEBUG("[ParseAttribute81] arrtibute81.mainPosition = %d,%d,%d,%d ", a.mainPosition.x, a.mainPosition.y,
              a.mainPosition.xSize, a.mainPosition.ySize);
    IVS_DEBUG("[ParseAttribute81] arrtibute81.coPosition = %d,%d,%d,%d ", a.coPosition.x, a.coPosition.y,
              a.coPosition.xSize, a.coPosition.ySize);
    IVS_DEBUG("[ParseAttribute81] arrtibute81.mainSafetyBelt = %d ", a.mainSafetyBelt);
    IVS_DEBUG("[ParseAttribute81] arrtibute81.coSafetyBelt = %d ", a.coSafetyBelt);
    return FS_OK;
}

// The text carries its own length byte, separate from the attribute length. In an attribute of
// length 12 with a 7-byte text, the 10 data bytes are the encoding, the length, the text and one
// byte of padding that is left unread.
int ParseAttribute82(CIVSByteReader& r, FS_IVS_ATTRIBUTE82& a)
{
    IVS_READ(r, uint8_t, a.plateEncode);
    uint8_t length = 0;
    // The order of the tests matters: the length is compared with the room in plateInfo before
    // anything is copied, and plateInfoLen is set only once the whole text has been copied.
    if (r.ReadU8(length) && length <= sizeof a.plateInfo && r.ReadBytes(a.plateInfo, length))
        a.plateInfoLen = length;  // a text longer than the record's room is not kept
    IVS_DEBUG("[ParseAttribute82] arrtibute82.plateEncode = %d ", a.plateEncode);
    IVS_DEBUG("[ParseAttribute82] arrtibute82.plateInfoLen = %d ", a.plateInfoLen);
    return FS_OK;
}

int ParseAttribute83(CIVSByteReader& r, FS_IVS_ATTRIBUTE83& a)
{
    IVS_READ(r, uint8_t, a.colorVailed);
    // The colour starts at offset 1 of the data, so it is not aligned; the reader puts it together
    // byte by byte and needs no alignment.
    IVS_READ(r, uint32_t, a.color);
    // Takes exactly as many bytes as the record field holds, so changing the size of strCompany
    // would shift each field read after it.
    r.ReadBytes(a.strCompany, sizeof a.strCompany);
    IVS_READ(r, uint16_t, a.plateType);
    r.Skip(1);
    IVS_READ(r, uint16_t, a.plateWidth);
    IVS_DEBUG("[ParseAttribute83] arrtibute83.colorVailed = %d ", a.colorVailed);
    IVS_DEBUG("[ParseAttribute83] arrtibute83.color = %u ", a.color);
    IVS_DEBUG("[ParseAttribute83] arrtibute83.plateType = %d ", a.plateType);
    IVS_DEBUG("[ParseAttribute83] arrtibute83.plateWidth = %d ", a.plateWidth);
    return FS_OK;
}

// Six bytes of counts, type and skipped bytes come first, then the father ids of 4 bytes each,
// then the points as 8-byte rectangles. Two ids and one point make 6 + 8 + 8 = 22 data bytes, an
// attribute length of 24.
int ParseAttribute84(CIVSByteReader& r, FS_IVS_ATTRIBUTE84& a)
{
    uint8_t fatherCount = 0;
    r.ReadU8(fatherCount);
    IVS_READ(r, uint8_t, a.pointCount);
    IVS_READ(r, uint8_t, a.trackType);
    // Has to come before the loop that uses pointCount as the bound for indexing a.points. The
    // error does not stay local: it fails the object, and with it the whole group.
    if (a.pointCount >= 32) {
        FS_LOG(FS_LOG_ERROR, kIvsSource,
               "[ParseAttribute84] arrtibute84.pointCount is not corret ,attr.arrtibute84.pointCount = %d",
               a.pointCount);
        return FS_ERR_BAD_FORMAT;
    }
    r.Skip(3);
    // Room for 63 father ids: the ones beyond are stepped over.
    const int kept = std::min<int>(fatherCount, 63);
    a.fatherCount = static_cast<uint8_t>(kept);
    // Runs over the count found in the data, not the kept one, so that the reader has passed the
    // ids when the points are read.
    for (int i = 0; i < fatherCount; ++i) {
        if (i < kept)
            IVS_READ(r, uint32_t, a.fatherIds[i]);
        else
            r.Skip(4);
    }
    for (int i = 0; i < a.pointCount; ++i) ReadRect(r, a.points[i]);
    IVS_DEBUG("[ParseAttribute84] arrtibute84.fatherCount = %d ", a.fatherCount);
    IVS_DEBUG("[ParseAttribute84] arrtibute84.pointCount = %d ", a.pointCount);
    IVS_DEBUG("[ParseAttribute84] arrtibute84.trackType = %d ", a.trackType);
    return FS_OK;
}

// Two bytes, then entries of 12 bytes each: an 8-byte rectangle and a 32-bit colour. Three colours
// make 2 + 36 = 38 data bytes, an attribute length of 40.
int ParseAttribute85(CIVSByteReader& r, FS_IVS_ATTRIBUTE85& a)
{
    IVS_READ(r, uint8_t, a.colorSpace);
    IVS_READ(r, uint8_t, a.mainColorCount);
    // Bounds the index into a.mainColors before the loop; 21 is still accepted.
    if (a.mainColorCount > 21) {
        FS_LOG(FS_LOG_ERROR, kIvsSource,
               "[ParseAttribute84] arrtibute85.mainColorCount is not corret ,attr.arrtibute84.pointCount = %d",
               a.mainColorCount);
        return FS_ERR_BAD_FORMAT;
    }
    for (int i = 0; i < a.mainColorCount; ++i) {
        ReadRect(r, a.mainColors[i].mainColRect);
        IVS_READ(r, uint32_t, a.mainColors[i].mainColor);
    }
    IVS_DEBUG("[ParseAttribute85] arrtibute85.colorSpace = %d ", a.colorSpace);
    IVS_DEBUG("[ParseAttribute85] arrtibute85.mainColorCount = %d ", a.mainColorCount);
    return FS_OK;
}

// Stricter than the other attribute readers: a missing speed field is an error here, not a field
// left as it was. An attribute of length 8 has 6 data bytes, which are used up after speedX, so
// speedY fails and the object is rejected. Length 12 holds everything.
int ParseAttribute86(CIVSByteReader& r, FS_IVS_ATTRIBUTE86& a)
{
    if (!r.Skip(1)) return FS_ERR_BAD_FORMAT;
    if (!IVS_READ(r, uint8_t, a.speedType)) return FS_ERR_BAD_FORMAT;
    if (!IVS_READ(r, uint16_t, a.speed)) return FS_ERR_BAD_FORMAT;
    if (!IVS_READ(r, uint16_t, a.speedX)) return FS_ERR_BAD_FORMAT;
    if (!IVS_READ(r, uint16_t, a.speedY)) return FS_ERR_BAD_FORMAT;
    r.Skip(2);
    IVS_DEBUG("[ParseAttribute86] arrtibute86.speedType = %d ", a.speedType);
    IVS_DEBUG("[ParseAttribute86] arrtibute86.speed = %d ", a.speed);
    IVS_DEBUG("[ParseAttribute86] arrtibute86.speedX = %d ", a.speedX);
    IVS_DEBUG("[ParseAttribute86] arrtibute86.speedY = %d ", a.speedY);
    return FS_OK;
}

// The rectangle starts after two skipped bytes, so a full attribute has 10 data bytes and a length
// of 12.
int ParseAttribute87(CIVSByteReader& r, FS_IVS_ATTRIBUTE87& a)
{
    r.Skip(2);
    ReadRect(r, a.trackPoint);
    IVS_DEBUG("[ParseAttribute87] arrtibute87.trackPoint = %d,%d,%d,%d ", a.trackPoint.x, a.trackPoint.y,
              a.trackPoint.xSize, a.trackPoint.ySize);
    return FS_OK;
}

// Nine single-byte fields in the order they are stored, then one byte of fill, for an attribute
// length of 12.
int ParseAttribute88(CIVSByteReader& r, FS_IVS_ATTRIBUTE88& a)
{
    IVS_READ(r, uint8_t, a.age);
    IVS_READ(r, uint8_t, a.sex);
    IVS_READ(r, uint8_t, a.face);
    IVS_READ(r, uint8_t, a.glass);
    IVS_READ(r, uint8_t, a.hat);
    IVS_READ(r, uint8_t, a.call);
    IVS_READ(r, uint8_t, a.backPack);
    IVS_READ(r, uint8_t, a.umbrella);
    IVS_READ(r, uint8_t, a.other);
    r.Skip(1);
    IVS_DEBUG("[ParseAttribute88] arrtibute88.age = %d ", a.age);
    IVS_DEBUG("[ParseAttribute88] arrtibute88.sex = %d ", a.sex);
    IVS_DEBUG("[ParseAttribute88] arrtibute88.face = %d ", a.face);
    IVS_DEBUG("[ParseAttribute88] arrtibute88.glass = %d ", a.glass);
    IVS_DEBUG("[ParseAttribute88] arrtibute88.hat = %d ", a.hat);
    IVS_DEBUG("[ParseAttribute88] arrtibute88.call = %d ", a.call);
    IVS_DEBUG("[ParseAttribute88] arrtibute88.backPack = %d ", a.backPack);
    IVS_DEBUG("[ParseAttribute88] arrtibute88.umbrella = %d ", a.umbrella);
    return FS_OK;
}

// The fixed part is 30 data bytes: three angles, five 4-byte positions, the count and three
// skipped bytes. The feature values follow at 4 bytes each, so a posCount of 10 gives an attribute
// length of 2 + 30 + 40 = 72.
int ParseAttribute89(CIVSByteReader& r, FS_IVS_ATTRIBUTE89& a)
{
    // The angles are read as signed values: the bytes F6 FF give -10, not 65526.
    IVS_READ(r, int16_t, a.yawAngle);
    IVS_READ(r, int16_t, a.rollAngle);
    IVS_READ(r, int16_t, a.pitchAngle);
    ReadPosition(r, a.lEyePos);
    ReadPosition(r, a.rEyePos);
    ReadPosition(r, a.nosePos);
    ReadPosition(r, a.lMouthPos);
    ReadPosition(r, a.rMouthPos);
    IVS_READ(r, uint8_t, a.posCount);
    // Up to 56 values are accepted; the check must stay ahead of the loop that writes a.feature.
    if (a.posCount >= 57) {
        FS_LOG(FS_LOG_ERROR, kIvsSource,
               "[ParseAttribute84] arrtibute89.posCount is not corret ,attr.arrtibute89.posCount = %d", a.posCount);
        return FS_ERR_BAD_FORMAT;
    }
    r.Skip(3);
    for (int i = 0; i < a.posCount; ++i) IVS_READ(r, uint32_t, a.feature[i]);
    IVS_DEBUG("[ParseAttribute89] arrtibute89.yawAngle = %d ", a.yawAngle);
    IVS_DEBUG("[ParseAttribute89] arrtibute89.rollAngle = %d ", a.rollAngle);
    IVS_DEBUG("[ParseAttribute89] arrtibute89.pitchAngle = %d ", a.pitchAngle);
    IVS_DEBUG("[ParseAttribute89] arrtibute89.posCount = %d ", a.posCount);
    return FS_OK;
}

int ParseAttribute8C(CIVSByteReader& r, FS_IVS_ATTRIBUTE8C& a)
{
    if (!r.Skip(1)) return FS_ERR_BAD_FORMAT;
    IVS_READ(r, uint8_t, a.car_hanging_accessoryCount);
    IVS_READ(r, uint8_t, a.tissue_boxCount);
    IVS_READ(r, uint8_t, a.sun_visorCount);
    IVS_READ(r, uint8_t, a.annual_inspection_standardCount);
    // All four counts are checked before any rectangle is read, since each one bounds a loop over
    // its own array in the record.
    if (a.car_hanging_accessoryCount > 4 || a.tissue_boxCount > 4 || a.sun_visorCount > 4 ||
        a.annual_inspection_standardCount > 8) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseAttribute8C] arrtibute8C counts are not corret %d, %d, %d, %d",
               a.car_hanging_accessoryCount, a.tissue_boxCount, a.sun_visorCount, a.annual_inspection_standardCount);
        return FS_ERR_BAD_FORMAT;
    }
    r.Skip(6);
    // The rectangles of the four kinds follow each other with no marker between them, so these
    // loops must keep this order. With counts 1, 0, 2 and 1, the first rectangle is an accessory,
    // the next two are sun visors and the fourth is an inspection mark.
    for (int i = 0; i < a.car_hanging_accessoryCount; ++i) ReadRect(r, a.car_hanging_accessoryPos[i]);
    for (int i = 0; i < a.tissue_boxCount; ++i) ReadRect(r, a.tissue_boxPos[i]);
    for (int i = 0; i < a.sun_visorCount; ++i) ReadRect(r, a.sun_visorPos[i]);
    for (int i = 0; i < a.annual_inspection_standardCount; ++i) ReadRect(r, a.annual_inspection_standardPos[i]);
    IVS_DEBUG("[ParseAttribute8C] arrtibute8C.car_hanging_accessoryCount = %d ", a.car_hanging_accessoryCount);
    IVS_DEBUG("[ParseAttribute8C] arrtibute8C.tissue_boxCount = %d ", a.tissue_boxCount);
    IVS_DEBUG("[ParseAttribute8C] arrtibute8C.sun_visorCount = %d ", a.sun_visorCount);
    IVS_DEBUG("[ParseAttribute8C] arrtibute8C.annual_inspection_standardCount = %d ",
              a.annual_inspection_standardCount);
    return FS_OK;
}

// Works like ParseAttribute82: a codec byte, a length byte and the text, with name_lenth set only
// after the whole name was copied.
int ParseAttribute8E(CIVSByteReader& r, FS_IVS_ATTRIBUTE8E& a)
{
    IVS_READ(r, uint8_t, a.name_codec_format);
    uint8_t length = 0;
    if (r.ReadU8(length) && length <= sizeof a.name && r.ReadBytes(a.name, length))
        a.name_lenth = length;  // a name longer than the record's room is not kept
    IVS_DEBUG("[ParseAttribute8E] arrtibute8E.name_codec_format = %d ", a.name_codec_format);
    IVS_DEBUG("[ParseAttribute8E] arrtibute8E.name_lenth = %d ", a.name_lenth);
    return FS_OK;
}

// The 32-bit time follows two skipped bytes, which makes 6 data bytes and an attribute length of
// 8.
int ParseAttribute90(CIVSByteReader& r, FS_IVS_ATTRIBUTE90& a)
{
    r.Skip(2);
    IVS_READ(r, uint32_t, a.m_QueuingTime);
    IVS_DEBUG("[ParseAttribute90] arrtibute90.m_QueuingTime = %u ", a.m_QueuingTime);
    return FS_OK;
}

// Picks the reader by tag. An unknown tag is no error: it returns FS_OK with known set to false,
// so the caller steps over the attribute and sets no flag for it. A tag added here must also fit
// the flag bits that ParseAttribute derives from it.
int ParseOneAttribute(uint8_t type, CIVSByteReader& r, FS_IVS_ATTRIBUTES& a, bool& known)
{
    known = true;
    switch (type) {
    case 0x80: return ParseAttribute80(r, a.arrtibute80);
    case 0x81: return ParseAttribute81(r, a.arrtibute81);
    case 0x82: return ParseAttribute82(r, a.arrtibute82);
    case 0x83: return ParseAttribute83(r, a.arrtibute83);
    case 0x84: return ParseAttribute84(r, a.arrtibute84);
    case 0x85: return ParseAttribute85(r, a.arrtibute85);
    case 0x86: return ParseAttribute86(r, a.arrtibute86);
    case 0x87: return ParseAttribute87(r, a.arrtibute87);
    case 0x88: return ParseAttribute88(r, a.arrtibute88);
    case 0x89: return ParseAttribute89(r, a.arrtibute89);
    case 0x8C: return ParseAttribute8C(r, a.arrtibute8C);
    case 0x8E: return ParseAttribute8E(r, a.arrtibute8E);
    case 0x90: return ParseAttribute90(r, a.arrtibute90);
    default: known = false; return FS_OK;
    }
}

// Walks the tag-length-value attributes of one object (`total` bytes in `r`).
int ParseAttribute(CIVSByteReader& r, size_t total, FS_IVS_OBJECT& object)
{
    // Counts whole attributes, headers included, against the object's size less its fixed part.
    size_t consumed = 0;
    while (consumed < total) {
        uint8_t type = 0, length = 0;
        // Running out of bytes at a header ends the walk as a success; the attributes read so far
        // stay in the object.
        if (!r.ReadU8(type) || !r.ReadU8(length)) return FS_OK;
        // The length includes the 2-byte header and has to be a multiple of 4, so the smallest one
        // allowed is 4. This also keeps the subtraction of 2 below from wrapping around.
        if (length == 0 || length % 4 != 0) {
            FS_LOG(FS_LOG_ERROR, kIvsSource,
                   "[ParseAttribute] attrtype len is wrong. attrtype = %d ,attrtypeDataLen = %d", type, length);
            return FS_ERR_BAD_FORMAT;
        }
        CIVSByteReader data(nullptr, 0);
        // The attribute gets a reader of its own and r moves past all of it at once. However much
        // or little the attribute's reader consumes, the next header is read from the right place,
        // and no field read can run into the next attribute.
        if (!r.Sub(static_cast<size_t>(length) - 2, data)) {
            FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseAttribute] pAttributeData is null.");
            return FS_ERR_BAD_FORMAT;
        }
        bool known = false;
        FS_IVS_ATTRIBUTES& attributes = object.body.common.attributes;
        const int rc = ParseOneAttribute(type, data, attributes, known);
        // Bit n stands for tag 0x80 + n: 0x84 sets 0x10 and 0x90 sets 0x10000. The test of known
        // is needed for the shift as well, because a tag below 0x80 would make the shift count
        // negative. If a tag occurs twice, the later one writes over the same fields.
        if (known) object.body.common.attributeFlags |= 1u << (type - 0x80);
        if (rc != FS_OK) return FS_ERR_BAD_FORMAT;
        consumed += length;
    }
    return FS_OK;
}

// A signal flow object holds one attribute with this tag in place of a list, so there is no loop
// over tags. The number of entries read follows from the count byte; the length byte is only
// stepped over, and the reader stops at the end of the object's body.
int ParseSignalFlowAttribute8D(CIVSByteReader& r, FS_IVS_SIGNAL_FLOW& flow)
{
    uint8_t type = 0, length = 0, count = 0;
    if (!r.ReadU8(type) || type != 0x8D) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseSignalFlowAttribute8D] attribute type %d is not 0x8D", type);
        return FS_ERR_BAD_FORMAT;
    }
    r.ReadU8(length);
    // The count is limited to 1 to 5 before it is used to index flow.entries. If the byte is
    // missing, count is still 0 and that is what the log shows.
    if (!r.ReadU8(count) || count < 1 || count > 5) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseSignalFlowAttribute8D] entry count %d is not allowed", count);
        return FS_ERR_BAD_FORMAT;
    }
    flow.count = count;
    r.Skip(1);
    for (int i = 0; i < count; ++i) {
        FS_IVS_SIGNAL_FLOW_ENTRY& e = flow.entries[i];
        for (auto& b : e.bytes) r.ReadU8(b);
        IVS_READ(r, uint32_t, e.value);
        for (auto& pair : e.pairs) {
            IVS_READ(r, uint16_t, pair[0]);
            IVS_READ(r, uint16_t, pair[1]);
        }
    }
    IVS_DEBUG("[ParseSignalFlowAttribute8D] count = %d ", count);
    return FS_OK;
}

// Reads the object's byte 1 and size and cuts its body (size - 4 bytes) out of the group's
// reader, which then stands at the object's end.
int ObjectBody(CIVSByteReader& r, size_t minimum, const char* reader, const char* field, CIVSByteReader& body,
               size_t& size)
{
    // ParseGroup has already taken the type byte, so this byte and the 16-bit size complete a
    // 4-byte object header. The size counts from the type byte: a size of 28 leaves a body of 24
    // bytes.
    uint8_t unused = 0;
    uint16_t objectSize = 0;
    if (!r.ReadU8(unused) || !r.ReadU16(objectSize)) return FS_ERR_BAD_FORMAT;
    size = objectSize;
    // The callers pass 12 or 20, so a size that gets through also keeps size - 4 from wrapping
    // around. It further guarantees that the fixed fields of the caller fit into the body, which
    // is why the callers don't test those reads.
    if (size < minimum) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[%s]%s is not allowed.objsize = %d", reader, field,
               objectSize);
        return FS_ERR_BAD_FORMAT;
    }
    if (!r.Sub(size - 4, body)) return FS_ERR_BAD_FORMAT;
    return FS_OK;
}

// The fixed part is 20 bytes: the 4-byte header, the id, four 16-bit positions, two single bytes
// and two skipped ones. An object of size 44 leaves 24 bytes for attributes, just enough for one
// complete 0x80 attribute. The index serves only the debug line.
int ParseVehicleObject(CIVSByteReader& r, FS_IVS_OBJECT& object, int index)
{
    CIVSByteReader body(nullptr, 0);
    size_t size = 0;
    if (int rc = ObjectBody(r, 20, "ParseVehicleObject", "VehicleObjectLen", body, size); rc != FS_OK) return rc;
    IVS_READ(body, uint32_t, object.objectId);
    for (int k = 0; k < 4; ++k) IVS_READ(body, uint16_t, object.position[k]);
    IVS_READ(body, uint8_t, object.valid);
    IVS_READ(body, uint8_t, object.operatorType);
    body.Skip(2);
    IVS_DEBUG("[ParseVehicleObject] Object[%d] Pos[%d,%d,%d,%d] Vailed %d, OperatorType %d ", index,
              object.position[0], object.position[1], object.position[2], object.position[3], object.valid,
              object.operatorType);
    return ParseAttribute(body, size - 20, object);
}

int ParseFaceObject(CIVSByteReader& r, FS_IVS_OBJECT& object)
{
    CIVSByteReader body(nullptr, 0);
    size_t size = 0;
    if (int rc = ObjectBody(r, 12, "ParseFaceObject", "FaceObjectLen", body, size); rc != FS_OK) return rc;
    IVS_READ(body, uint32_t, object.objectId);
    IVS_READ(body, uint8_t, object.faceByte);
    body.Skip(3);
    // Face data is not copied: the record points into the caller's bytes.
    object.faceData = size > 12 ? body.Current() : nullptr;
    return FS_OK;
}

// A size of 12 passes ObjectBody but still fails, since no byte is left for the tag of the
// attribute that has to follow.
int ParseSignalFlow(CIVSByteReader& r, FS_IVS_OBJECT& object)
{
    CIVSByteReader body(nullptr, 0);
    size_t size = 0;
    if (int rc = ObjectBody(r, 12, "ParseSignalFlow", "SignalFlowLen", body, size); rc != FS_OK) return rc;
    IVS_READ(body, uint32_t, object.objectId);
    IVS_READ(body, uint8_t, object.operatorType);
    body.Skip(3);
    return ParseSignalFlowAttribute8D(body, object.body.signalFlow);
}

// Takes each object type that ParseGroup has no case for. Unlike a signal flow object, one of size
// 12 is valid here: it has no attributes and the walk ends at once.
int ParseCommonObject(CIVSByteReader& r, FS_IVS_OBJECT& object)
{
    CIVSByteReader body(nullptr, 0);
    size_t size = 0;
    if (int rc = ObjectBody(r, 12, "ParseCommonObject", "CommonObjectLen", body, size); rc != FS_OK) return rc;
    IVS_READ(body, uint32_t, object.objectId);
    IVS_READ(body, uint8_t, object.operatorType);
    body.Skip(3);
    return ParseAttribute(body, size - 12, object);
}

// Reads an 8-byte group header and then its objects one after another from the shared reader,
// which ends up at the start of the next group. The group is delivered whole or not at all.
int ParseGroup(CIVSByteReader& r, const FS_IVS_OBJECT& header, const IvsSink& sink)
{
    uint32_t groupId = 0;
    uint8_t objectCount = 0;
    if (!r.ReadU32(groupId) || !r.ReadU8(objectCount) || !r.Skip(3)) return FS_ERR_BAD_FORMAT;
    // An empty group succeeds without a callback, and the caller goes on to the next group.
    if (objectCount == 0) return FS_OK;
    // Every object takes at least 12 bytes: a group announcing more than fit cannot be
    // whole, and fails as it would on its first missing object, before records are made.
    if (static_cast<size_t>(objectCount) * kMinObjectSize > r.Remaining()) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseGroup] IVS format is error");
        return FS_ERR_BAD_FORMAT;
    }
    // The trailing parentheses zero the records. The attribute readers rely on this, as a field
    // whose bytes are missing keeps the value it had.
    std::unique_ptr<FS_IVS_OBJECT[]> records(new (std::nothrow) FS_IVS_OBJECT[objectCount]());
    if (!records) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSTrackEx] out of memory %d * %d", objectCount,
               static_cast<int>(sizeof(FS_IVS_OBJECT)));
        return FS_ERR_NO_MEMORY;
    }
    for (int i = 0; i < objectCount; ++i) {
        FS_IVS_OBJECT& object = records[i];
        object.segmentType = header.segmentType;
        object.groupCount = header.groupCount;
        // Each record repeats the segment's header values, so the receiver can use a record
        // without knowing its segment.
        std::memcpy(object.headerValues, header.headerValues, sizeof object.headerValues);
        object.groupId = groupId;
        int rc = FS_ERR_BAD_FORMAT;
        uint8_t type = 0;
        if (r.ReadU8(type)) {
            object.objectType = type;
            switch (type) {
            case FS_IVS_OBJECT_VEHICLE:
            case FS_IVS_OBJECT_VEHICLE2: rc = ParseVehicleObject(r, object, i); break;
            case FS_IVS_OBJECT_FACE: rc = ParseFaceObject(r, object); break;
            case FS_IVS_OBJECT_SIGNAL_FLOW: rc = ParseSignalFlow(r, object); break;
            default: rc = ParseCommonObject(r, object); break;
            }
        }
        // One bad object drops the records of the whole group, including those already filled.
        // Groups delivered earlier have reached the callback and are not taken back.
        if (rc != FS_OK) {
            FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseGroup] IVS format is error");
            return rc;
        }
    }
    // The size passed is in bytes, so the receiver divides by the record size to get the number of
    // objects. The array is freed when this function returns; a callback that wants to keep
    // records has to copy them.
    sink.Deliver(FS_IVS_RECORD_OBJECT, records.get(), static_cast<size_t>(objectCount) * sizeof(FS_IVS_OBJECT));
    return FS_OK;
}

} // namespace

// Decodes the segment header once into a template record, then lets ParseGroup work through the
// groups with one reader. Bytes after the last group are ignored.
int ParseIVSCommonObj(const uint8_t* segment, size_t length, const IvsSink& sink)
{
    // A segment of exactly 32 bytes is refused too, as it has no room for a group. The callback
    // still gets one empty delivery before the error is returned.
    if (!segment || length <= kSegmentHeader) {
        FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSCommonObj] IVS format is error %p, %d",
               static_cast<const void*>(segment), static_cast<int>(length));
        sink.Deliver(FS_IVS_RECORD_OBJECT, nullptr, 0);
        return FS_ERR_PARAM;
    }
    FS_IVS_OBJECT header{};
    header.segmentType = static_cast<uint8_t>(segment[0] - kFirstObjectSegment);
    header.groupCount = segment[4];
    // The five values lie at offsets 12, 16, 20, 24 and 28 and so end exactly at the 32-byte
    // header's end. The length check above is what allows these direct reads.
    for (int k = 0; k < 5; ++k) header.headerValues[k] = Utils::ReadLe32(segment + 12 + 4 * k);
    // A segment without groups is valid; the empty delivery tells the receiver about it.
    if (header.groupCount == 0) {
        sink.Deliver(FS_IVS_RECORD_OBJECT, nullptr, 0);
        return FS_OK;
    }
    CIVSByteReader r(segment, length);
    r.Skip(kSegmentHeader);
    for (int g = 0; g < header.groupCount; ++g) {
        const int rc = ParseGroup(r, header, sink);
        if (rc != FS_OK) {
            FS_LOG(FS_LOG_ERROR, kIvsSource, "[ParseIVSCommonObj] IVS format is error %p, %d",
                   static_cast<const void*>(segment), static_cast<int>(length));
            return rc;
        }
    }
    return FS_OK;
}

// Walks the segments back to back. Each starts with its type, one byte not used here and a 16-bit
// little-endian length that includes this header. The first segment that fails ends the walk with
// its code, while records delivered before it stand.
int ParseIVSTrackEx2(const uint8_t* data, size_t length, const IvsSink& sink)
{
    size_t pos = 0;
    // pos does not pass length, because a segment longer than the rest is refused below, so the
    // subtraction cannot wrap. One to three bytes left at the end are ignored.
    while (length - pos >= 4) {
        const uint8_t type = data[pos];
        const size_t segmentLength = Utils::ReadLe16(data + pos + 2);
        // Types 0 to 63 are refused here, which also keeps the subtraction that forms segmentType
        // in ParseIVSCommonObj from going below zero.
        if (type != kSegmentA1 && type < kFirstObjectSegment) {
            FS_LOG(FS_LOG_ERROR, kIvsSource, "ParseIVSTrackEx2 invailed segment type = {%d, %d}! ", type,
                   static_cast<int>(segmentLength));
            return FS_ERR_IVS_TOO_SHORT;
        }
        if (segmentLength > length - pos) {
            // A segment cut short: none of it is read.
            FS_LOG(FS_LOG_ERROR, kIvsSource, "ParseIVSTrackEx2 segment {%d, %d} passes the end, %d bytes left", type,
                   static_cast<int>(segmentLength), static_cast<int>(length - pos));
            return FS_ERR_IVS_TOO_SHORT;
        }
        const int rc = type == kSegmentA1 ? ParseIVSTrackA1(data + pos, segmentLength, sink)
                                          : ParseIVSCommonObj(data + pos, segmentLength, sink);
        if (rc != FS_OK) return rc;
        // A length of 0 would leave pos where it is and repeat the same segment forever. Only a
        // 0xA1 segment can get here with it, since ParseIVSCommonObj returns an error for anything
        // up to 32 bytes.
        if (segmentLength == 0) break;
        pos += segmentLength;
    }
    return FS_OK;
}

} // namespace FrameSift
} // namespace Tarvo
