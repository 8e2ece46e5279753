/*
 * Translates the protocol's messages between structs and bytes and cuts a byte stream into frames.
 * Going out, an encode function fills a Writer field by field and frame() puts the header in
 * front. Coming in, FrameReader collects bytes, parseHeader checks a header before its body is
 * awaited, and a decode function reads the body through a Reader. Integers travel low byte first,
 * strings carry a 32-bit byte count and fixed arrays go bare, so a message's encoder and decoder
 * must keep the same field order. Helpers at the end check times, compute the login proof and fit
 * UTF-8 text into limited space.
 */
#include "Wire.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace klnet::wire {

// Gives the largest body length parseHeader accepts for a type, which bounds how much FrameReader
// has to buffer for one frame. These are upper limits, not exact sizes; the decoders check the
// actual layout.
uint32_t maxBodyFor(uint16_t type)
{
    switch (static_cast<MsgType>(type)) {
    case MsgType::LoginChallenge:
    case MsgType::Logout:
    case MsgType::GetTime:
    case MsgType::PlayStop:
        return 0;
    case MsgType::LoginChallengeReply:
    case MsgType::LogoutReply:
    case MsgType::SetTimeReply:
    case MsgType::FindCloseReply:
    case MsgType::SetTime:
    case MsgType::GetTimeReply:
    case MsgType::FindStart:
    case MsgType::FindStartReply:
    case MsgType::FindNext:
    case MsgType::FindClose:
    case MsgType::PlayOpenReply:
    case MsgType::PlayPause:
    case MsgType::PlaySeek:
    case MsgType::PlayEnd:
    case MsgType::PlayError:
        return 256;
    case MsgType::Login:
    case MsgType::LoginReply:
    case MsgType::PlayOpen:
        // Covers a 4-byte length prefix, the longest string and 256 bytes for the fixed fields
        // around it.
        return 4 + kMaxString + 256;
    case MsgType::FindNextReply:
        return kMaxBody;
    case MsgType::PlayData:
        // The 12 bytes are the 4-byte generation and the 8-byte offset that encodePlayData writes
        // before the chunk.
        return 12 + kMaxDataChunk;
    }
    return 0;
}

// A new MsgType has to be listed here and in maxBodyFor. Left out here, its frames are refused as
// unknown; left out there, its limit is 0 and a frame with a body counts as too large.
static bool knownType(uint16_t type)
{
    switch (static_cast<MsgType>(type)) {
    case MsgType::LoginChallenge: case MsgType::LoginChallengeReply: case MsgType::Login:
    case MsgType::LoginReply: case MsgType::Logout: case MsgType::LogoutReply:
    case MsgType::SetTime: case MsgType::SetTimeReply: case MsgType::GetTime:
    case MsgType::GetTimeReply: case MsgType::FindStart: case MsgType::FindStartReply:
    case MsgType::FindNext: case MsgType::FindNextReply: case MsgType::FindClose:
    case MsgType::FindCloseReply: case MsgType::PlayOpen: case MsgType::PlayOpenReply:
    case MsgType::PlayPause: case MsgType::PlaySeek: case MsgType::PlayStop:
    case MsgType::PlayData: case MsgType::PlayEnd: case MsgType::PlayError:
        return true;
    }
    return false;
}

static uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
static uint32_t get32(const uint8_t* p)
{
    // Each byte is widened to uint32_t before the shift, because a plain uint8_t becomes a signed
    // int and p[3] << 24 could reach its sign bit. Bytes 78 56 34 12 give 0x12345678.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads 16 bytes at p without a length check, so the caller must have a whole header buffered. h
// is filled only once magic and version match, since the layout of the other fields depends on
// them.
HeaderStatus parseHeader(const uint8_t* p, Header& h)
{
    if (std::memcmp(p, kMagic, 4) != 0) return HeaderStatus::BadMagic;
    if (get16(p + 4) != kVersion) return HeaderStatus::BadVersion;
    h.type = get16(p + 6);
    h.tag = get32(p + 8);
    h.length = get32(p + 12);
    // Tested before the length, because maxBodyFor returns 0 for a type it does not list and the
    // frame would then be reported as too large.
    if (!knownType(h.type)) return HeaderStatus::UnknownType;
    if (h.length > maxBodyFor(h.type)) return HeaderStatus::TooLarge;
    return HeaderStatus::Ok;
}

const char* headerStatusText(HeaderStatus s)
{
    switch (s) {
    case HeaderStatus::Ok: return "ok";
    case HeaderStatus::BadMagic: return "bad magic";
    case HeaderStatus::BadVersion: return "unsupported protocol version";
    case HeaderStatus::UnknownType: return "unknown message type";
    case HeaderStatus::TooLarge: return "message body too large for its type";
    }
    return "?";
}

// ---------------------------------------------------------------- Writer

Writer& Writer::u8(uint8_t v)
{
    m_body.push_back(v);
    return *this;
}
Writer& Writer::u16(uint16_t v)
{
    m_body.push_back(static_cast<uint8_t>(v));
    m_body.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}
Writer& Writer::u32(uint32_t v)
{
    // Low byte first: 0x01020304 is stored as 04 03 02 01, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i) m_body.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}
Writer& Writer::u64(uint64_t v)
{
    for (int i = 0; i < 8; ++i) m_body.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}
// The prefix counts bytes, not characters, and no terminator follows. An empty string takes just
// the 4 bytes of its zero length.
Writer& Writer::str(std::string_view s)
{
    u32(static_cast<uint32_t>(s.size()));
    return raw(s.data(), s.size());
}
Writer& Writer::raw(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    m_body.insert(m_body.end(), b, b + n);
    return *this;
}
Writer& Writer::time(const KLNET_DEVICE_TIME& t)
{
    return i32(t.nYear).i32(t.nMonth).i32(t.nDay).i32(t.nHour).i32(t.nMinute).i32(t.nSecond);
}

// Builds the complete message and leaves this Writer's body unchanged. The body size is not
// compared with maxBodyFor here; a receiver refuses a frame above that limit, so callers have to
// keep their content within it.
std::vector<uint8_t> Writer::frame(MsgType type, uint32_t tag) const
{
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + m_body.size());
    out.insert(out.end(), kMagic, kMagic + 4);
    // A second Writer encodes the header fields, so they get the same byte order as the body and
    // the order that parseHeader reads.
    Writer h;
    h.u16(kVersion).u16(static_cast<uint16_t>(type)).u32(tag).u32(static_cast<uint32_t>(m_body.size()));
    out.insert(out.end(), h.m_body.begin(), h.m_body.end());
    out.insert(out.end(), m_body.begin(), m_body.end());
    return out;
}

// ---------------------------------------------------------------- Reader

bool Reader::need(size_t n)
{
    // Comparing with the bytes left, rather than adding n to m_pos, cannot overflow for a huge n,
    // and m_pos never passes m_n because the reads advance only after this check. Once m_ok is
    // false it stays false, so later reads fail too, even if they would fit.
    if (!m_ok || m_n - m_pos < n) {
        m_ok = false;
        return false;
    }
    return true;
}
uint8_t Reader::u8()
{
    // A failed read returns 0 and does not move, which lets decoders read all fields in a row and
    // test the reader once at the end.
    if (!need(1)) return 0;
    return m_p[m_pos++];
}
uint16_t Reader::u16()
{
    if (!need(2)) return 0;
    uint16_t v = get16(m_p + m_pos);
    m_pos += 2;
    return v;
}
uint32_t Reader::u32()
{
    if (!need(4)) return 0;
    uint32_t v = get32(m_p + m_pos);
    m_pos += 4;
    return v;
}
uint64_t Reader::u64()
{
    if (!need(8)) return 0;
    // The two halves are held in 64-bit variables so that shifting hi by 32 keeps its bits.
    uint64_t lo = get32(m_p + m_pos), hi = get32(m_p + m_pos + 4);
    m_pos += 8;
    return lo | (hi << 32);
}
// Reads a byte count and then that many bytes. A count above maxLen fails the reader even if the
// bytes are there, and both checks come before the string is allocated, so a bogus count costs no
// memory.
std::string Reader::str(size_t maxLen)
{
    uint32_t n = u32();
    if (!m_ok) return {};
    if (n > maxLen) {
        m_ok = false;
        return {};
    }
    if (!need(n)) return {};
    std::string s(reinterpret_cast<const char*>(m_p + m_pos), n);
    m_pos += n;
    return s;
}
void Reader::raw(void* out, size_t n)
{
    if (!need(n)) {
        // Zeroing gives the caller's array defined contents even when the body is too short.
        std::memset(out, 0, n);
        return;
    }
    std::memcpy(out, m_p + m_pos, n);
    m_pos += n;
}
void Reader::skip(size_t n)
{
    if (need(n)) m_pos += n;
}
// Takes six 32-bit values as they come, with no range check; validTime is the separate test for
// that.
KLNET_DEVICE_TIME Reader::time()
{
    KLNET_DEVICE_TIME t{};
    t.nYear = i32();
    t.nMonth = i32();
    t.nDay = i32();
    t.nHour = i32();
    t.nMinute = i32();
    t.nSecond = i32();
    return t;
}

// ---------------------------------------------------------------- FrameReader

void FrameReader::append(const uint8_t* p, size_t n)
{
    if (failed() || n == 0) return;
    if (m_start > 0 && m_start == m_buf.size()) {
        m_buf.clear();
        m_start = 0;
    } else if (m_start > (256u << 10)) {
        m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    m_buf.insert(m_buf.end(), p, p + n);
}

// Hands out at most one frame per call, so callers repeat it until it returns false. False means
// either that more bytes are needed or that the stream is bad, and failed() tells the two apart.
// out is written only on success.
bool FrameReader::next(Frame& out)
{
    if (failed()) return false;
    size_t avail = m_buf.size() - m_start;
    if (avail < kHeaderSize) return false;
    Header h;
    HeaderStatus st = parseHeader(m_buf.data() + m_start, h);
    if (st != HeaderStatus::Ok) {
        // After a bad header there is no way to find where the next frame starts, so the error is
        // final: append and next do nothing from then on.
        m_error = headerStatusText(st);
        return false;
    }
    // The header stays in the buffer and is parsed again next time. With a length of 100 and 60
    // body bytes present, nothing is consumed until the other 40 arrive.
    if (avail - kHeaderSize < h.length) return false;
    out.header = h;
    const uint8_t* b = m_buf.data() + m_start + kHeaderSize;
    // The body is copied, so a later append that moves or reallocates the buffer does not affect
    // the frame.
    out.body.assign(b, b + h.length);
    m_start += kHeaderSize + h.length;
    return true;
}

// ---------------------------------------------------------------- bodies

std::vector<uint8_t> encode(const LoginChallengeReply& m, uint32_t tag)
{
    return Writer().u32(m.error).raw(m.nonce.data(), m.nonce.size()).frame(MsgType::LoginChallengeReply, tag);
}
std::vector<uint8_t> encode(const LoginRequest& m, uint32_t tag)
{
    return Writer().str(m.user).raw(m.proof.data(), m.proof.size()).frame(MsgType::Login, tag);
}
std::vector<uint8_t> encode(const LoginReply& m, uint32_t tag)
{
    return Writer()
        .u32(m.error)
        .u8(m.triesLeft)
        .str(m.serial)
        .raw(m.token.data(), m.token.size())
        .frame(MsgType::LoginReply, tag);
}
// The type is a parameter because replies that carry nothing but an error code share this one
// layout.
std::vector<uint8_t> encodeStatus(MsgType type, const StatusReply& m, uint32_t tag)
{
    return Writer().u32(m.error).frame(type, tag);
}
std::vector<uint8_t> encodeTime(MsgType type, const KLNET_DEVICE_TIME& t, uint32_t tag)
{
    return Writer().time(t).frame(type, tag);
}
std::vector<uint8_t> encode(const TimeReply& m, uint32_t tag)
{
    return Writer().u32(m.error).time(m.time).frame(MsgType::GetTimeReply, tag);
}
std::vector<uint8_t> encode(const FindStartRequest& m, uint32_t tag)
{
    return Writer()
        .u32(m.kind)
        .i32(m.channel)
        .i32(m.mediaType)
        .i32(m.fileFlag)
        .time(m.start)
        .time(m.end)
        .frame(MsgType::FindStart, tag);
}
std::vector<uint8_t> encode(const FindStartReply& m, uint32_t tag)
{
    return Writer().u32(m.error).u32(m.findId).u32(m.total).frame(MsgType::FindStartReply, tag);
}
std::vector<uint8_t> encode(const FindNextRequest& m, uint32_t tag)
{
    return Writer().u32(m.findId).u32(m.maxCount).frame(MsgType::FindNext, tag);
}
// Writes the number of entries, then each entry with its own number of items. Neither count is
// limited here, but decodeFindNextReply rejects a reply above kMaxBatch entries or KLNET_MAX_ITEMS
// items, so the sender has to split larger results.
std::vector<uint8_t> encode(const FindNextReply& m, uint32_t tag)
{
    Writer w;
    w.u32(m.error).u32(static_cast<uint32_t>(m.entries.size()));
    for (const FileEntry& e : m.entries) {
        w.i32(e.channel).time(e.start).time(e.end).u64(e.size);
        w.u8(e.kind).u8(e.diskNo).u8(e.partNo).u8(e.fileFlag).i32(e.fileId).str(e.path);
        w.u32(static_cast<uint32_t>(e.items.size()));
        for (const auto& [name, text] : e.items) w.str(name).str(text);
    }
    return w.frame(MsgType::FindNextReply, tag);
}
std::vector<uint8_t> encode(const FindCloseRequest& m, uint32_t tag)
{
    return Writer().u32(m.findId).frame(MsgType::FindClose, tag);
}
// The token comes first, as raw bytes without a length. decodePlayOpenRequest refuses a fileName
// longer than KLNET_FILE_NAME_LEN bytes, so it has to be within that here.
std::vector<uint8_t> encode(const PlayOpenRequest& m, uint32_t tag)
{
    return Writer()
        .raw(m.token.data(), m.token.size())
        .i32(m.channel)
        .str(m.fileName)
        .u32(m.fileSize)
        .time(m.start)
        .time(m.end)
        .i32(m.diskPart)
        .i32(m.fileId)
        .u8(m.recordType)
        .u8(m.reserved1)
        .u8(m.reserved2)
        .u8(m.fileFlag)
        .frame(MsgType::PlayOpen, tag);
}
std::vector<uint8_t> encode(const PlayOpenReply& m, uint32_t tag)
{
    return Writer().u32(m.error).u64(m.totalSize).frame(MsgType::PlayOpenReply, tag);
}
std::vector<uint8_t> encode(const PlayPause& m, uint32_t tag)
{
    return Writer().u8(m.pause).frame(MsgType::PlayPause, tag);
}
std::vector<uint8_t> encode(const PlaySeek& m, uint32_t tag)
{
    return Writer().u32(m.generation).u32(m.offsetKB).frame(MsgType::PlaySeek, tag);
}
// The chunk has no length field of its own: the receiver takes whatever follows the first 12
// bytes. A chunk of 1000 bytes gives a body length of 1012.
std::vector<uint8_t> encodePlayData(uint32_t generation, uint64_t offset, const uint8_t* p, uint32_t n,
                                    uint32_t tag)
{
    return Writer().u32(generation).u64(offset).raw(p, n).frame(MsgType::PlayData, tag);
}
std::vector<uint8_t> encode(const PlayEnd& m, uint32_t tag)
{
    return Writer().u32(m.generation).frame(MsgType::PlayEnd, tag);
}
std::vector<uint8_t> encodeEmpty(MsgType type, uint32_t tag)
{
    return Writer().frame(type, tag);
}

// Closing step of most decoders: a body that ran short anywhere makes the whole message nullopt
// instead of passing on zeroed fields. Callers must pass an rvalue, since an lvalue would deduce T
// as a reference, which std::optional cannot hold.
template <class T>
static std::optional<T> finish(const Reader& r, T&& value)
{
    if (!r.done()) return std::nullopt;
    return std::optional<T>(std::move(value));
}

std::optional<LoginChallengeReply> decodeLoginChallengeReply(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    LoginChallengeReply m;
    m.error = r.u32();
    r.raw(m.nonce.data(), m.nonce.size());
    return finish(r, std::move(m));
}
std::optional<LoginRequest> decodeLoginRequest(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    LoginRequest m;
    m.user = r.str(kMaxString);
    r.raw(m.proof.data(), m.proof.size());
    return finish(r, std::move(m));
}
std::optional<LoginReply> decodeLoginReply(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    LoginReply m;
    m.error = r.u32();
    m.triesLeft = r.u8();
    m.serial = r.str(kMaxString);
    r.raw(m.token.data(), m.token.size());
    return finish(r, std::move(m));
}
std::optional<StatusReply> decodeStatus(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    StatusReply m;
    m.error = r.u32();
    return finish(r, std::move(m));
}
std::optional<KLNET_DEVICE_TIME> decodeTime(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    KLNET_DEVICE_TIME t = r.time();
    return finish(r, std::move(t));
}
std::optional<TimeReply> decodeTimeReply(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    TimeReply m;
    m.error = r.u32();
    m.time = r.time();
    return finish(r, std::move(m));
}
std::optional<FindStartRequest> decodeFindStartRequest(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    FindStartRequest m;
    m.kind = r.u32();
    m.channel = r.i32();
    m.mediaType = r.i32();
    m.fileFlag = r.i32();
    m.start = r.time();
    m.end = r.time();
    return finish(r, std::move(m));
}
std::optional<FindStartReply> decodeFindStartReply(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    FindStartReply m;
    m.error = r.u32();
    m.findId = r.u32();
    m.total = r.u32();
    return finish(r, std::move(m));
}
std::optional<FindNextRequest> decodeFindNextRequest(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    FindNextRequest m;
    m.findId = r.u32();
    m.maxCount = r.u32();
    return finish(r, std::move(m));
}
std::optional<FindNextReply> decodeFindNextReply(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    FindNextReply m;
    m.error = r.u32();
    uint32_t count = r.u32();
    // Checked before reserve, so a count such as 0xFFFFFFFF is turned down without any memory
    // being requested for it.
    if (!r.ok() || count > kMaxBatch) return std::nullopt;
    m.entries.reserve(count);
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        FileEntry e;
        e.channel = r.i32();
        e.start = r.time();
        e.end = r.time();
        e.size = r.u64();
        e.kind = r.u8();
        e.diskNo = r.u8();
        e.partNo = r.u8();
        e.fileFlag = r.u8();
        e.fileId = r.i32();
        e.path = r.str(kMaxString);
        uint32_t items = r.u32();
        if (!r.ok() || items > KLNET_MAX_ITEMS) return std::nullopt;
        // The r.ok() test ends the loop at the first short or overlong string. Items added up to
        // then do no harm, because finish drops the whole reply.
        for (uint32_t k = 0; k < items && r.ok(); ++k) {
            std::string name = r.str(kMaxItemName);
            std::string text = r.str(kMaxItemText);
            e.items.emplace_back(std::move(name), std::move(text));
        }
        m.entries.push_back(std::move(e));
    }
    return finish(r, std::move(m));
}
std::optional<FindCloseRequest> decodeFindCloseRequest(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    FindCloseRequest m;
    m.findId = r.u32();
    return finish(r, std::move(m));
}
std::optional<PlayOpenRequest> decodePlayOpenRequest(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    PlayOpenRequest m;
    r.raw(m.token.data(), m.token.size());
    m.channel = r.i32();
    // The file name has its own limit here, not the kMaxString used for the other strings.
    m.fileName = r.str(KLNET_FILE_NAME_LEN);
    m.fileSize = r.u32();
    m.start = r.time();
    m.end = r.time();
    m.diskPart = r.i32();
    m.fileId = r.i32();
    m.recordType = r.u8();
    m.reserved1 = r.u8();
    m.reserved2 = r.u8();
    m.fileFlag = r.u8();
    return finish(r, std::move(m));
}
std::optional<PlayOpenReply> decodePlayOpenReply(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    PlayOpenReply m;
    m.error = r.u32();
    m.totalSize = r.u64();
    return finish(r, std::move(m));
}
std::optional<PlayPause> decodePlayPause(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    PlayPause m;
    m.pause = r.u8();
    // Only 0 and 1 are valid on the wire; other values are treated as a malformed message.
    if (m.pause > 1) return std::nullopt;
    return finish(r, std::move(m));
}
std::optional<PlaySeek> decodePlaySeek(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    PlaySeek m;
    m.generation = r.u32();
    m.offsetKB = r.u32();
    return finish(r, std::move(m));
}
// Does not go through finish, because the rest of the body is the chunk itself. data is taken from
// the reader's cursor with its length kept beside it, so keep b alive and unchanged while the
// result is in use.
std::optional<PlayData> decodePlayData(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    PlayData m;
    m.generation = r.u32();
    m.offset = r.u64();
    if (!r.ok()) return std::nullopt;
    m.data = r.cursor();
    m.length = static_cast<uint32_t>(r.remaining());
    // An empty chunk is refused as well.
    if (m.length == 0 || m.length > kMaxDataChunk) return std::nullopt;
    // Makes sure that offset + length cannot wrap. For a length of 4 the highest accepted offset
    // is UINT64_MAX - 4.
    if (m.offset > UINT64_MAX - m.length) return std::nullopt;
    return m;
}
std::optional<PlayEnd> decodePlayEnd(const std::vector<uint8_t>& b)
{
    Reader r(b.data(), b.size());
    PlayEnd m;
    m.generation = r.u32();
    return finish(r, std::move(m));
}

// Accepts real calendar dates from 1970 to 2100 and times up to 23:59:59, so a leap second of 60
// is refused.
bool validTime(const KLNET_DEVICE_TIME& t)
{
    if (t.nYear < 1970 || t.nYear > 2100) return false;
    if (t.nMonth < 1 || t.nMonth > 12) return false;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month check above has to come first, as it keeps this index within 0 to 11.
    int days = kDays[t.nMonth - 1];
    // 2000 is a leap year through the rule for 400, while 2100 is not, so 2100-02-29 is refused
    // although the year is in range.
    bool leap = (t.nYear % 4 == 0 && t.nYear % 100 != 0) || t.nYear % 400 == 0;
    if (t.nMonth == 2 && leap) days = 29;
    if (t.nDay < 1 || t.nDay > days) return false;
    if (t.nHour < 0 || t.nHour > 23) return false;
    if (t.nMinute < 0 || t.nMinute > 59) return false;
    if (t.nSecond < 0 || t.nSecond > 59) return false;
    return true;
}

// Computes SHA-256 over the nonce followed by the password, so the same password gives a different
// proof for each nonce. Both ends must hash in this order. The nonce has a fixed size, so no
// separator is needed to tell where the password begins.
std::array<uint8_t, kProofSize> loginProof(const std::array<uint8_t, kNonceSize>& nonce,
                                           std::string_view password)
{
    std::array<uint8_t, kProofSize> out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    if (ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
        EVP_DigestUpdate(ctx, nonce.data(), nonce.size()) == 1 &&
        EVP_DigestUpdate(ctx, password.data(), password.size()) == 1)
        EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
    return out;
}

// Copies text into a fixed field of size bytes, always ending it with a zero and clearing the
// rest. Text stops at the first zero byte in src. For "aé€", which is 1 + 2 + 3 bytes, and size 5,
// n starts at 4 inside the last character, steps back to 3, and "aé" is stored.
void copyUtf8Field(char* dst, size_t size, std::string_view src)
{
    if (size == 0) return;
    std::memset(dst, 0, size);
    size_t n = src.size();
    size_t nul = src.find('\0');
    if (nul != std::string_view::npos) n = nul;
    if (n > size - 1) {
        n = size - 1;
        // Step back over continuation bytes so that no character is cut in half.
        while (n > 0 && (static_cast<uint8_t>(src[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(dst, src.data(), n);
}

// Cuts s to at most maxBytes, and to less if a character would be split. s[n] is the first byte to
// be dropped, so a continuation byte there means the cut is inside a character: "aé" with a limit
// of 2 becomes "a".
void truncateUtf8(std::string& s, size_t maxBytes)
{
    if (s.size() <= maxBytes) return;
    size_t n = maxBytes;
    while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
}

// Adds up the largest FindNextReply: 8 bytes for error and entry count, then per entry 80 bytes,
// which cover the 68 of fixed fields and the 4-byte path length, the path, a 4-byte item count,
// and per item two length prefixes with name and text. Raising one of these limits may require a
// larger kMaxBody.
static_assert(kHeaderSize + 8 + kMaxBatch * (80 + kMaxString + 4 + KLNET_MAX_ITEMS * (8 + kMaxItemName + kMaxItemText)) <=
                  kMaxBody,
              "a full search batch fits into one message");

void fillFindResult(KLNET_FIND_RESULT& r, const FileEntry& e)
{
    // Clears everything behind dwSize, which has to be the first member for this to work, and
    // leaves the caller's dwSize as it was. Unused item slots therefore read as empty.
    std::memset(reinterpret_cast<uint8_t*>(&r) + sizeof r.dwSize, 0, sizeof r - sizeof r.dwSize);
    r.nChannel = e.channel;
    r.stStartTime = e.start;
    r.stEndTime = e.end;
    // The 64-bit size is split over two fields: 4 GiB + 5 bytes gives 5 here and 1 in
    // dwFileSizeHigh.
    r.dwFileSize = static_cast<uint32_t>(e.size);
    r.dwFileSizeHigh = static_cast<uint32_t>(uint64_t(e.size) >> 32);
    r.byFileKind = e.kind;
    r.byDiskNo = e.diskNo;
    r.byPartNo = e.partNo;
    r.byFileFlag = e.fileFlag;
    r.nFileId = e.fileId;
    copyUtf8Field(r.szFilePath, sizeof r.szFilePath, e.path);
    // An entry may hold more items than stItems has room for; the surplus is dropped and
    // nItemCount tells how many were stored.
    size_t n = std::min<size_t>(e.items.size(), KLNET_MAX_ITEMS);
    r.nItemCount = static_cast<uint32_t>(n);
    for (size_t i = 0; i < n; ++i) {
        copyUtf8Field(r.stItems[i].szName, sizeof r.stItems[i].szName, e.items[i].first);
        copyUtf8Field(r.stItems[i].szText, sizeof r.stItems[i].szText, e.items[i].second);
    }
}

} // namespace klnet::wire
