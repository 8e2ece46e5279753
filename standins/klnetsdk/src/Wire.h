// The messages between the library and a recorder's service port, and the framing that
// carries them. Everything here is bounded: a reader never goes past the bytes it was given,
// and a frame longer than its type allows is refused before its body is read.
#pragma once

#include "klnetsdk.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klnet::wire {

inline constexpr uint8_t kMagic[4] = {'K', 'L', 'N', 'S'};
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderSize = 16;
inline constexpr uint32_t kMaxBody = 1u << 20;       // no message is larger than 1 MiB
inline constexpr uint32_t kMaxDataChunk = 64u << 10; // bytes of recording per data message
inline constexpr uint32_t kMaxBatch = 10;            // records per find reply
inline constexpr size_t kMaxString = 4096;           // bytes of a path, user name or serial
inline constexpr size_t kMaxItemName = 256;          // bytes of a named item's name
inline constexpr size_t kMaxItemText = 2048;         // bytes of a named item's text
// A full batch (kMaxBatch records with the longest path and KLNET_MAX_ITEMS of the longest
// items) stays within kMaxBody.
inline constexpr size_t kNonceSize = 16;
inline constexpr size_t kProofSize = 32;
inline constexpr size_t kTokenSize = 16;

enum class MsgType : uint16_t {
    // control connection, client to server (each answered by the type + 1)
    LoginChallenge = 1,
    LoginChallengeReply = 2,
    Login = 3,
    LoginReply = 4,
    Logout = 5,
    LogoutReply = 6,
    SetTime = 7,
    SetTimeReply = 8,
    GetTime = 9,
    GetTimeReply = 10,
    FindStart = 11,
    FindStartReply = 12,
    FindNext = 13,
    FindNextReply = 14,
    FindClose = 15,
    FindCloseReply = 16,
    // playback connection
    PlayOpen = 32,
    PlayOpenReply = 33,
    PlayPause = 34, // client to server, no reply
    PlaySeek = 35,  // client to server, no reply
    PlayStop = 36,  // client to server, no reply
    PlayData = 40,  // server to client
    PlayEnd = 41,   // server to client
    PlayError = 42, // server to client
};

// Largest body each type may carry; 0 for an unknown type.
uint32_t maxBodyFor(uint16_t type);

struct Header {
    uint16_t type = 0;
    uint32_t tag = 0;    // a request's number, echoed by its reply
    uint32_t length = 0; // body bytes
};

enum class HeaderStatus { Ok, BadMagic, BadVersion, UnknownType, TooLarge };
HeaderStatus parseHeader(const uint8_t* p, Header& h); // p holds kHeaderSize bytes
const char* headerStatusText(HeaderStatus s);

// Little-endian field writer; frame() returns header + body.
class Writer {
public:
    Writer& u8(uint8_t v);
    Writer& u16(uint16_t v);
    Writer& u32(uint32_t v);
    Writer& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Writer& u64(uint64_t v);
    Writer& str(std::string_view s); // u32 length + bytes
    Writer& raw(const void* p, size_t n);
    Writer& time(const KLNET_DEVICE_TIME& t);
    std::vector<uint8_t> frame(MsgType type, uint32_t tag) const;
    const std::vector<uint8_t>& body() const { return m_body; }

private:
    std::vector<uint8_t> m_body;
};

// Bounded little-endian field reader: any read past the end, or a string longer than its
// limit, makes ok() false and every later read yield zeros.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64();
    std::string str(size_t maxLen);
    void raw(void* out, size_t n);
    KLNET_DEVICE_TIME time();
    size_t remaining() const { return m_ok ? m_n - m_pos : 0; }
    const uint8_t* cursor() const { return m_p + m_pos; }
    void skip(size_t n);
    bool ok() const { return m_ok; }
    bool done() const { return m_ok && m_pos == m_n; } // fully and correctly read

private:
    bool need(size_t n);
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
    bool m_ok = true;
};

// Splits a byte stream into frames. Bytes are appended as they arrive; next() hands out
// whole frames. A bad header is an error that sticks (the stream cannot be resynchronised).
class FrameReader {
public:
    struct Frame {
        Header header;
        std::vector<uint8_t> body;
    };
    void append(const uint8_t* p, size_t n);
    // true with a frame, false when more bytes are needed or on error (see error()).
    bool next(Frame& out);
    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }
    size_t buffered() const { return m_buf.size() - m_start; }

private:
    std::vector<uint8_t> m_buf;
    size_t m_start = 0;
    std::string m_error;
};

// ---------------------------------------------------------------- message bodies

struct LoginChallengeReply {
    uint32_t error = 0;
    std::array<uint8_t, kNonceSize> nonce{};
};
struct LoginRequest {
    std::string user;
    std::array<uint8_t, kProofSize> proof{};
};
struct LoginReply {
    uint32_t error = 0;
    uint8_t triesLeft = 0;
    std::string serial;
    std::array<uint8_t, kTokenSize> token{};
};
struct StatusReply {
    uint32_t error = 0;
};
struct TimeReply {
    uint32_t error = 0;
    KLNET_DEVICE_TIME time{};
};
struct FindStartRequest {
    uint32_t kind = 0;
    int32_t channel = 0;
    int32_t mediaType = 0;
    int32_t fileFlag = -1;
    KLNET_DEVICE_TIME start{};
    KLNET_DEVICE_TIME end{};
};
struct FindStartReply {
    uint32_t error = 0;
    uint32_t findId = 0;
    uint32_t total = 0;
};
struct FindNextRequest {
    uint32_t findId = 0;
    uint32_t maxCount = 0;
};
struct FileEntry {
    int32_t channel = 0;
    KLNET_DEVICE_TIME start{};
    KLNET_DEVICE_TIME end{};
    uint64_t size = 0;
    uint8_t kind = 0;
    uint8_t diskNo = 0;
    uint8_t partNo = 0;
    uint8_t fileFlag = 0;
    int32_t fileId = 0;
    std::string path;
    std::vector<std::pair<std::string, std::string>> items; // at most KLNET_MAX_ITEMS
};
struct FindNextReply {
    uint32_t error = 0;
    std::vector<FileEntry> entries; // at most kMaxBatch
};
struct FindCloseRequest {
    uint32_t findId = 0;
};
struct PlayOpenRequest {
    std::array<uint8_t, kTokenSize> token{};
    int32_t channel = 0;
    std::string fileName;
    uint32_t fileSize = 0;
    KLNET_DEVICE_TIME start{};
    KLNET_DEVICE_TIME end{};
    int32_t diskPart = 0;
    int32_t fileId = 0;
    uint8_t recordType = 0;
    uint8_t reserved1 = 0;
    uint8_t reserved2 = 0;
    uint8_t fileFlag = 0;
};
struct PlayOpenReply {
    uint32_t error = 0;
    uint64_t totalSize = 0;
};
struct PlayPause {
    uint8_t pause = 0;
};
struct PlaySeek {
    uint32_t generation = 0;
    uint32_t offsetKB = 0;
};
struct PlayData {
    uint32_t generation = 0;
    uint64_t offset = 0;
    const uint8_t* data = nullptr; // points into the frame body
    uint32_t length = 0;
};
struct PlayEnd {
    uint32_t generation = 0;
};

// Encoders return a whole frame; decoders return nullopt for a body that does not match its
// type exactly (short, trailing bytes, oversized strings or counts).
std::vector<uint8_t> encode(const LoginChallengeReply& m, uint32_t tag);
std::vector<uint8_t> encode(const LoginRequest& m, uint32_t tag);
std::vector<uint8_t> encode(const LoginReply& m, uint32_t tag);
std::vector<uint8_t> encodeStatus(MsgType type, const StatusReply& m, uint32_t tag);
std::vector<uint8_t> encodeTime(MsgType type, const KLNET_DEVICE_TIME& t, uint32_t tag);
std::vector<uint8_t> encode(const TimeReply& m, uint32_t tag);
std::vector<uint8_t> encode(const FindStartRequest& m, uint32_t tag);
std::vector<uint8_t> encode(const FindStartReply& m, uint32_t tag);
std::vector<uint8_t> encode(const FindNextRequest& m, uint32_t tag);
std::vector<uint8_t> encode(const FindNextReply& m, uint32_t tag);
std::vector<uint8_t> encode(const FindCloseRequest& m, uint32_t tag);
std::vector<uint8_t> encode(const PlayOpenRequest& m, uint32_t tag);
std::vector<uint8_t> encode(const PlayOpenReply& m, uint32_t tag);
std::vector<uint8_t> encode(const PlayPause& m, uint32_t tag);
std::vector<uint8_t> encode(const PlaySeek& m, uint32_t tag);
std::vector<uint8_t> encodePlayData(uint32_t generation, uint64_t offset, const uint8_t* p, uint32_t n,
                                    uint32_t tag);
std::vector<uint8_t> encode(const PlayEnd& m, uint32_t tag);
std::vector<uint8_t> encodeEmpty(MsgType type, uint32_t tag);

std::optional<LoginChallengeReply> decodeLoginChallengeReply(const std::vector<uint8_t>& b);
std::optional<LoginRequest> decodeLoginRequest(const std::vector<uint8_t>& b);
std::optional<LoginReply> decodeLoginReply(const std::vector<uint8_t>& b);
std::optional<StatusReply> decodeStatus(const std::vector<uint8_t>& b);
std::optional<KLNET_DEVICE_TIME> decodeTime(const std::vector<uint8_t>& b);
std::optional<TimeReply> decodeTimeReply(const std::vector<uint8_t>& b);
std::optional<FindStartRequest> decodeFindStartRequest(const std::vector<uint8_t>& b);
std::optional<FindStartReply> decodeFindStartReply(const std::vector<uint8_t>& b);
std::optional<FindNextRequest> decodeFindNextRequest(const std::vector<uint8_t>& b);
std::optional<FindNextReply> decodeFindNextReply(const std::vector<uint8_t>& b);
std::optional<FindCloseRequest> decodeFindCloseRequest(const std::vector<uint8_t>& b);
std::optional<PlayOpenRequest> decodePlayOpenRequest(const std::vector<uint8_t>& b);
std::optional<PlayOpenReply> decodePlayOpenReply(const std::vector<uint8_t>& b);
std::optional<PlayPause> decodePlayPause(const std::vector<uint8_t>& b);
std::optional<PlaySeek> decodePlaySeek(const std::vector<uint8_t>& b);
std::optional<PlayData> decodePlayData(const std::vector<uint8_t>& b);
std::optional<PlayEnd> decodePlayEnd(const std::vector<uint8_t>& b);

// Checks a calendar time's ranges (year 1970..2100, month, day of that month, h, m, s).
bool validTime(const KLNET_DEVICE_TIME& t);

// SHA-256 of the login challenge followed by the password: what the client proves it knows.
std::array<uint8_t, kProofSize> loginProof(const std::array<uint8_t, kNonceSize>& nonce,
                                           std::string_view password);

// Fills a caller's search record from an entry: everything after dwSize is rewritten; texts
// are cut to their fields, items to KLNET_MAX_ITEMS.
void fillFindResult(KLNET_FIND_RESULT& r, const FileEntry& e);

// Cuts UTF-8 text to at most maxBytes without splitting a character.
void truncateUtf8(std::string& s, size_t maxBytes);

// Copies UTF-8 text into a fixed field: cut at a character boundary so that it and its
// terminating NUL fit into `size` bytes; the rest of the field is zeroed.
void copyUtf8Field(char* dst, size_t size, std::string_view src);

} // namespace klnet::wire
