/*
 * Talks to a key server in JSON to fetch a device key, sign jointly, delete keys and learn the
 * server's code. A request is built by composeRequest, carried by Exchange over one link, and read
 * back by parseReply, which picks a reader by request kind. configureServer comes first;
 * mutualCheck then has the server prove itself and the client prove itself, and the random from
 * that check also keys the enciphered messages. m_stateLock guards the settings and codes and is
 * released before network traffic, while requestLock keeps the request and reply of a signing or
 * deletion together.
 */
#include "CKeyServerClient.h"

#include "CRandomSource.h"
#include "GmPrint.h"
#include "JsonOwners.h"
#include "SF_Platform/CSFSystem.h"
#include "Sm4.h"
#include "klplay/klplay_gm.h"
#include "platform/IniFile.h"
#include "platform/ProgramPaths.h"

#include <cstdio>
#include <cstring>

namespace klplay {

namespace {

// The result for a reply that cannot be parsed, answers something else or has a missing or
// malformed member. Error codes of the server are passed on as they are.
constexpr int kBadReply = -204;

// Writes two digits per byte, high half first: the byte 31 becomes 1F.
std::string HexUpper(const uint8_t* data, size_t length)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

// Gives -1 for anything that is not a digit, which FromHex uses to reject the text.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly `length` bytes of hexadecimal digits; false for any other size or a non-digit.
bool FromHex(const char* text, uint8_t* out, size_t length)
{
    if (!text || std::strlen(text) != length * 2) return false;
    // The length was checked first, so both digits exist in each step. A bad digit stops halfway
    // with part of out already written, so the contents count only when the result is true.
    for (size_t i = 0; i < length; ++i) {
        int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = uint8_t(hi * 16 + lo);
    }
    return true;
}

// A member of params, else of the root (keys without regard to case).
const cJSON* Member(const cJSON* root, const cJSON* params, const char* key)
{
    // When params is not an object, for example the address list of a notice, the lookup goes
    // straight to the root.
    const cJSON* item = cJSON_IsObject(params) ? cJSON_GetObjectItem(params, key) : nullptr;
    return item ? item : cJSON_GetObjectItem(root, key);
}

bool HexMember(const cJSON* root, const cJSON* params, const char* key, uint8_t* out, size_t length)
{
    const cJSON* item = Member(root, params, key);
    return cJSON_IsString(item) && FromHex(item->valuestring, out, length);
}

// A parsed reply: the tree and its parts.
struct Reply {
    // Owns the whole tree; the two pointers below borrow from it and are valid only as long as
    // this Reply lives.
    JsonTree root;
    const cJSON* params = nullptr;
    const cJSON* name = nullptr;
};

// Parses the reply and checks that it answers the request that was sent: one naming
// another method is refused, whatever it carries.
bool OpenReply(const char* text, const char* expected, Reply& r)
{
    r.root.reset(cJSON_Parse(text));
    if (!cJSON_IsObject(r.root.get())) return false;
    const cJSON* method = cJSON_GetObjectItem(r.root.get(), "method");
    r.params = cJSON_GetObjectItem(r.root.get(), "params");
    r.name = cJSON_GetObjectItem(r.root.get(), "name");
    // The name must be present in any reply, but its value is left to the reader that cares about
    // it.
    if (!cJSON_IsString(method) || !r.params || !r.name) return false;
    if (std::strcmp(method->valuestring, expected) != 0) {
        GmPrintf("reply method %s does not answer %s\n", method->valuestring, expected);
        return false;
    }
    return true;
}

// The reply's error code; false when it has none.
bool ErrorCode(const Reply& r, int& code)
{
    const cJSON* ec = Member(r.root.get(), r.params, "errorCode");
    if (!cJSON_IsNumber(ec)) {
        GmPrintf("error code is null");
        return false;
    }
    // cJSON keeps the number as a double as well; the integer form is what callers compare and
    // return.
    code = ec->valueint;
    return true;
}

// The error code of a reply that carries data on success: 0 to go on reading, else the
// result (the server's code, or a bad reply).
int ErrorResult(const Reply& r)
{
    int code = 0;
    // A reply without a code counts as bad, not as success.
    if (!ErrorCode(r, code)) return kBadReply;
    if (code != 0) GmPrintf("error code is %d\n", code);
    return code;
}

// A point or signature as two 64-byte fields.
bool TwoFields(const Reply& r, const char* key, uint8_t* first, uint8_t* second)
{
    // The member must be 256 digits long, giving 128 bytes: the first 64 are one field and the
    // last 64 the other.
    uint8_t v[128];
    if (!HexMember(r.root.get(), r.params, key, v, sizeof(v))) return false;
    std::memcpy(first, v, 64);
    std::memcpy(second, v + 64, 64);
    return true;
}

// The server's last step, named so: its code is the outcome of the check.
int ReadCheckOutcome(const Reply& r, void* destination)
{
    // The name is checked because the first and third steps of the client check share one method
    // name, so OpenReply alone cannot tell their replies apart.
    if (!cJSON_IsString(r.name) || std::strcmp(r.name->valuestring, "fourthStep") != 0) {
        GmPrintf("reply to the third step is not the fourth step\n");
        return kBadReply;
    }
    int code = 0;
    if (!ErrorCode(r, code)) return kBadReply;
    GmPrintf("error_code = %d\n", code);
    // The server's verdict goes to the destination, and the return value says only that the reply
    // was readable. A caller must look at both, as proveClient does.
    if (destination) {
        const int32_t value = code;
        std::memcpy(destination, &value, sizeof(value));
    }
    return 0;
}

int ReadSecondSignature(const Reply& r, void* destination)
{
    if (const int result = ErrorResult(r)) return result;
    uint8_t sign2[kGmSign2Size];
    // Decoded into a local buffer, so a malformed member leaves the destination untouched.
    if (!HexMember(r.root.get(), r.params, "sign2", sign2, sizeof(sign2))) return kBadReply;
    if (destination) std::memcpy(destination, sign2, sizeof(sign2));
    return 0;
}

// Only the coordinates are written: the record's other fields stay as the caller set them.
int ReadDeviceKey(const Reply& r, void* destination)
{
    if (const int result = ErrorResult(r)) return result;
    ECCrefPublicKey pub{};
    if (!TwoFields(r, "P", pub.x, pub.y)) return kBadReply;
    if (destination) {
        auto* out = static_cast<ECCrefPublicKey*>(destination);
        std::memcpy(out->x, pub.x, sizeof(pub.x));
        std::memcpy(out->y, pub.y, sizeof(pub.y));
    }
    return 0;
}

int ReadServerSignature(const Reply& r, void* destination)
{
    // The server's code is returned before the signature is looked for, so an error reply need not
    // carry one.
    if (const int result = ErrorResult(r)) return result;
    ECCSignature sig{};
    if (!TwoFields(r, "sign", sig.r, sig.s)) return kBadReply;
    if (destination) std::memcpy(destination, &sig, sizeof(sig));
    return 0;
}

int ReadDecryptPoint(const Reply& r, void* destination)
{
    if (const int result = ErrorResult(r)) return result;
    GmPointRecord point{};
    point.bits = 512;
    if (!TwoFields(r, "T2", point.x, point.y)) return kBadReply;
    if (destination) std::memcpy(destination, &point, sizeof(point));
    return 0;
}

int ReadDeleteOutcome(const Reply& r) { return ErrorResult(r); }

// The last of the listed server addresses; no entry gives an empty address.
int ReadNotifyAddress(const Reply& r, void* destination)
{
    // Each entry overwrites this record, which is why the last one wins. One malformed entry
    // refuses the whole list, and the destination is then left alone.
    GmNotifyAddress address{};
    bool any = false;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, r.params)
    {
        const cJSON* ip = cJSON_GetObjectItem(entry, "IP");
        const cJSON* port = cJSON_GetObjectItem(entry, "Port");
        // The range is tested on the double, before the integer form is used, so a huge or
        // negative number cannot turn into a plausible port.
        if (!cJSON_IsString(ip) || !cJSON_IsNumber(port) || port->valuedouble < 0 || port->valuedouble > 65535) {
            return kBadReply;
        }
        const size_t length = std::strlen(ip->valuestring);
        // A length equal to the field is refused too, because the terminating zero needs a place.
        if (length >= sizeof(address.ip)) {
            GmPrintf("The length of server addr in notify is too long!\n");
            return kBadReply;
        }
        std::memset(address.ip, 0, sizeof(address.ip));
        std::memcpy(address.ip, ip->valuestring, length);
        address.port = uint32_t(port->valueint);
        any = true;
    }
    if (destination) {
        if (any) std::memcpy(destination, &address, sizeof(address));
        else std::memset(destination, 0, 16);
    }
    return 0;
}

int ReadServerCode(const Reply& r, void* destination)
{
    const cJSON* sc = Member(r.root.get(), r.params, "serverCode");
    if (!cJSON_IsString(sc)) {
        GmPrintf("serverCode is null");
        return kBadReply;
    }
    const size_t length = std::strlen(sc->valuestring);
    // The code has to leave room for its terminating zero, and the unused rest of the destination
    // is cleared below.
    if (length >= kGmServerCodeSize) return kBadReply;
    if (destination) {
        std::memset(destination, 0, kGmServerCodeSize);
        std::memcpy(destination, sc->valuestring, length);
    }
    return 0;
}

} // namespace

CKeyServerClient::CKeyServerClient() : m_provider(DefaultCollabProvider()) {}

// Shuts the link down before the members are destroyed.
CKeyServerClient::~CKeyServerClient() { m_link.Shutdown(); }

CKeyServerClient& CKeyServerClient::Instance()
{
    // The initialisation of a local static runs once, even with several threads arriving together,
    // so the key from the settings is loaded before any caller gets the object.
    static CKeyServerClient* client = [] {
        static CKeyServerClient instance;
        instance.LoadServerKeyFromSettings();
        return &instance;
    }();
    return *client;
}

void CKeyServerClient::LoadServerKeyFromSettings()
{
    char folder[1024];
    CSFSystem::SFGetModulePath(nullptr, folder, sizeof(folder));
    vqr::platform::IniFile ini;
    // Without the file no server key is set, and checkServer then fails. The file name is appended
    // directly, so the folder must end with its separator.
    if (!ini.load(std::string(folder) + "PlayConfig.ini")) return;
    SetServerPublicKeyHex(ini.value("KEYSERVER", "ServerPublicKeyX"), ini.value("KEYSERVER", "ServerPublicKeyY"));
}

void CKeyServerClient::SetProvider(ICollabProvider* provider)
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Null brings back the default provider. The client keeps just the pointer and uses it after
    // releasing the lock, so a provider must outlive the calls that run with it.
    m_provider = provider ? provider : DefaultCollabProvider();
}

bool CKeyServerClient::SetServerPublicKey(const uint8_t x[32], const uint8_t y[32])
{
    // A point off the curve is refused before the lock is taken, so an earlier key stays in force.
    if (!x || !y || !Sm2OnCurve(x, y)) return false;
    std::lock_guard<std::mutex> lock(m_stateLock);
    std::memset(&m_serverKey, 0, sizeof(m_serverKey));
    m_serverKey.bits = 256;
    // The record has 64-byte fields and SM2 coordinates have 32 bytes, so they sit at the end of
    // the field behind 32 zero bytes.
    std::memcpy(m_serverKey.x + 32, x, 32);
    std::memcpy(m_serverKey.y + 32, y, 32);
    m_serverKeySet = true;
    return true;
}

bool CKeyServerClient::SetServerPublicKeyHex(const std::string& x, const std::string& y)
{
    uint8_t fx[64], fy[64];
    // 128 digits are a full 64-byte field, whose last 32 bytes hold the coordinate; 64 digits are
    // the bare coordinate. Both coordinates must use the same form, and anything else leaves the
    // key as it was.
    if (x.size() == 128 && y.size() == 128 && FromHex(x.c_str(), fx, 64) && FromHex(y.c_str(), fy, 64))
        return SetServerPublicKey(fx + 32, fy + 32);
    if (x.size() == 64 && y.size() == 64 && FromHex(x.c_str(), fx, 32) && FromHex(y.c_str(), fy, 32))
        return SetServerPublicKey(fx, fy);
    return false;
}

void CKeyServerClient::SetServerCodePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_serverCodePath = path;
}

std::string CKeyServerClient::ServerCodePath() const
{
    return ServerCodeFile(false);
}

// A path set by the caller wins. Otherwise the folder is derived from the library's own location,
// and an empty result means that there is no folder to use. The lock covers the member alone, not
// the folder lookup.
std::string CKeyServerClient::ServerCodeFile(bool forWriting) const
{
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (!m_serverCodePath.empty()) return m_serverCodePath;
    }
    char library[1024];
    CSFSystem::SFGetModulePath(nullptr, library, sizeof(library));
    const std::string folder = vqr::platform::dataFolderFor(library, forWriting);
    return folder.empty() ? std::string() : folder + "/ServerCode.store";
}

ECCrefPublicKey CKeyServerClient::DeviceKey() const
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_deviceKey;
}

std::string CKeyServerClient::ServerCode() const
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_serverCode;
}

std::string CKeyServerClient::NodeCode() const
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_nodeCode;
}

void CKeyServerClient::SetServerCode(const std::string& code)
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    std::memset(m_serverCode, 0, sizeof(m_serverCode));
    // Keeps at most 11 bytes; the buffer was cleared first, so nothing of a longer earlier code
    // remains.
    std::memcpy(m_serverCode, code.data(), code.size() < 11 ? code.size() : 11);
}

void CKeyServerClient::RefreshNodeCode()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Node codes have at most 10 characters. An 11-character server code is therefore not copied,
    // and the previous node code stays in use.
    if (std::strlen(m_serverCode) <= 10) {
        std::memset(m_nodeCode, 0, sizeof(m_nodeCode));
        std::memcpy(m_nodeCode, m_serverCode, std::strlen(m_serverCode));
    }
}

gm_key_record CKeyServerClient::KeyRecord() const
{
    // Readers share this lock and InstallKeyRecord takes it alone, so a copy cannot mix an old
    // record with a new one.
    std::shared_lock<std::shared_mutex> lock(sessionLock);
    return m_keyRecord;
}

void CKeyServerClient::InstallKeyRecord(const gm_key_record& record)
{
    std::unique_lock<std::shared_mutex> lock(sessionLock);
    m_keyRecord = record;
}

// OFB combines the data with a key stream, so the same call enciphers and deciphers. The stream
// starts afresh with each call, so both sides can treat each message by itself. Input and output
// may be the same buffer, as Exchange uses it.
void CKeyServerClient::TransportCrypt(size_t length, const uint8_t* input, uint8_t* output) const
{
    uint8_t key[16];
    {
        // The key is copied out under the lock, so a checkServer that replaces the random cannot
        // change it halfway through a message.
        std::lock_guard<std::mutex> lock(m_stateLock);
        std::memcpy(key, m_sessionRandom, 16);
    }
    static const uint8_t iv[16] = {};
    sm4_context ctx;
    sm4_set_encrypt_key(key, &ctx);
    sm4_ofb(length, &ctx, iv, input, output);
}

std::string CKeyServerClient::composeRequest(int kind, const uint8_t* binary, const char* text, const char* second)
{
    // Too long a text gives an empty string, the same result as an unknown kind or a failed print.
    if ((text && std::strlen(text) > 512) || (second && std::strlen(second) > 512)) return {};
    const char* serial = text ? text : "";
    const char* node = second ? second : "";
    const char* method = nullptr;
    const char* name = nullptr;
    switch (kind) {
    case kGmDeviceKey: method = "syncSign.getPubKey"; name = "client"; break;
    case kGmSignFirst: method = "syncSign.sign"; name = "firstStep"; break;
    case kGmCheckServer: method = "syncSign.checkServer"; name = "firstStep"; break;
    case kGmCheckClientFirst: method = "syncSign.checkClient"; name = "firstStep"; break;
    case kGmCheckClientThird: method = "syncSign.checkClient"; name = "thirdStep"; break;
    case kGmDecryptFirst: method = "syncDecrypt"; name = "firstStep"; break;
    case kGmDelete: method = "syncDelete"; name = "client"; break;
    // This request has no name member, so name stays null and is left out below.
    case kGmServerCode: method = "getServerNodeCode"; break;
    default: return {};
    }
    // Stands in for missing binary data. It has 160 bytes because the largest input read below is
    // a 32-byte hash followed by 128 bytes of signature data.
    static const uint8_t zeros[160] = {};
    if (!binary) binary = zeros;
    const JsonTree root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "method", method);
    if (name) cJSON_AddStringToObject(root.get(), "name", name);
    cJSON* params = cJSON_AddObjectToObject(root.get(), "params");
    switch (kind) {
    case kGmDeviceKey:
        cJSON_AddStringToObject(params, "P1", HexUpper(binary, 128).c_str());
        cJSON_AddStringToObject(params, "DeviceSN", serial);
        cJSON_AddNumberToObject(params, "encodeType", 0);
        cJSON_AddStringToObject(params, "serverNodeCode", node);
        break;
    case kGmSignFirst:
    // Both kinds carry the same 160-byte block, which FirstStep fills: bytes 0 to 31 are the hash
    // and 32 to 159 the first signature part.
    case kGmCheckClientFirst:
        cJSON_AddStringToObject(params, "hash", HexUpper(binary, 32).c_str());
        cJSON_AddStringToObject(params, "sign1", HexUpper(binary + 32, 128).c_str());
        cJSON_AddNumberToObject(params, "encodeType", 0);
        cJSON_AddStringToObject(params, "DeviceSN", serial);
        cJSON_AddStringToObject(params, "serverNodeCode", node);
        break;
    case kGmCheckServer:
        cJSON_AddStringToObject(params, "rand", HexUpper(binary, 16).c_str());
        break;
    case kGmCheckClientThird:
        cJSON_AddStringToObject(params, "sign", HexUpper(binary, 128).c_str());
        cJSON_AddNumberToObject(params, "encodeType", 0);
        cJSON_AddStringToObject(params, "DeviceSN", serial);
        cJSON_AddStringToObject(params, "serverNodeCode", node);
        break;
    case kGmDecryptFirst:
        cJSON_AddStringToObject(params, "T1", HexUpper(binary, 128).c_str());
        cJSON_AddStringToObject(params, "DeviceSN", serial);
        cJSON_AddStringToObject(params, "serverNodeCode", node);
        cJSON_AddNumberToObject(params, "encodeType", 0);
        break;
    case kGmDelete:
        cJSON_AddStringToObject(params, "serverNodeCode", node);
        cJSON_AddStringToObject(params, "DeviceSN", serial);
        break;
    default:
        break;
    }
    const JsonText printed(cJSON_PrintUnformatted(root.get()));
    return printed ? std::string(printed.get()) : std::string();
}

// Names the method that a reply must carry, and has to agree with the names in composeRequest. The
// notice has an entry here but no request, as the server sends it unasked. Null marks an unknown
// kind.
const char* CKeyServerClient::ReplyMethod(int kind)
{
    switch (kind) {
    case kGmDeviceKey: return "syncSign.getPubKey";
    case kGmSignFirst: return "syncSign.sign";
    case kGmCheckServer: return "syncSign.checkServer";
    case kGmCheckClientFirst:
    case kGmCheckClientThird: return "syncSign.checkClient";
    case kGmDecryptFirst: return "syncDecrypt";
    case kGmDelete: return "syncDelete";
    case kGmServerCode: return "getServerNodeCode";
    case kGmNotify: return "serverNotify";
    default: return nullptr;
    }
}

// The least destination size for each kind, matching what its reader writes. Deletion yields no
// data, so it falls to the default of 0.
size_t CKeyServerClient::ReplySize(int kind)
{
    switch (kind) {
    case kGmDeviceKey: return sizeof(ECCrefPublicKey);
    case kGmSignFirst:
    case kGmCheckClientFirst: return kGmSign2Size;
    case kGmCheckServer: return sizeof(ECCSignature);
    case kGmCheckClientThird: return sizeof(int32_t);
    case kGmDecryptFirst: return sizeof(GmPointRecord);
    case kGmServerCode: return kGmServerCodeSize;
    case kGmNotify: return sizeof(GmNotifyAddress);
    default: return 0;
    }
}

// Returns 0, the server's own error code or the bad-reply result. A null destination checks the
// reply without storing anything, in which case the size is not looked at.
int CKeyServerClient::parseReply(const char* reply, int kind, void* destination, size_t size)
{
    const char* expected = ReplyMethod(kind);
    if (!reply || !expected) return kBadReply;
    // A destination too small for the kind's record is refused before anything is read.
    if (destination && size < ReplySize(kind)) return kBadReply;
    Reply r;
    if (!OpenReply(reply, expected, r)) return kBadReply;
    switch (kind) {
    case kGmCheckClientThird: return ReadCheckOutcome(r, destination);
    case kGmSignFirst:
    case kGmCheckClientFirst: return ReadSecondSignature(r, destination);
    case kGmDeviceKey: return ReadDeviceKey(r, destination);
    case kGmCheckServer: return ReadServerSignature(r, destination);
    case kGmDecryptFirst: return ReadDecryptPoint(r, destination);
    case kGmDelete: return ReadDeleteOutcome(r);
    case kGmNotify: return ReadNotifyAddress(r, destination);
    case kGmServerCode: return ReadServerCode(r, destination);
    default: return 0;
    }
}

int CKeyServerClient::Exchange(const std::string& request, bool encipherRequest, bool encipherReply, std::string& reply)
{
    // A copy is enciphered in place, so the caller's request stays readable.
    std::string text = request;
    if (encipherRequest)
        TransportCrypt(text.size(), reinterpret_cast<const uint8_t*>(text.data()), reinterpret_cast<uint8_t*>(text.data()));
    // Zero bytes sent count as a failure just like a negative result.
    if (m_link.SendRequest(text) <= 0) return -103;
    CKeyServerLink::Decipher decipher;
    if (encipherReply) {
        decipher = [this](const std::string& bytes) {
            // The last byte of a received message is not part of the enciphered text, so 101 bytes
            // give 100 to decipher. An empty message stays empty.
            std::string plain = bytes.substr(0, bytes.empty() ? 0 : bytes.size() - 1);
            TransportCrypt(plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                           reinterpret_cast<uint8_t*>(plain.data()));
            return plain;
        };
    }
    std::string raw;
    if (!m_link.ReceiveReply(raw, decipher)) return -104;
    // The link gets the function as well, but raw must still be enciphered here, because running
    // it twice would undo the result.
    reply = decipher ? decipher(raw) : raw;
    return 0;
}

int CKeyServerClient::fetchDeviceKey()
{
    uint8_t p1[128];
    std::string serial, node;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // This provider call runs under m_stateLock, which is not recursive, so it must not call
        // back into a client method that takes the lock.
        m_provider->DeviceKeyPoint(p1);
        serial = m_serial;
        node = m_nodeCode;
    }
    std::string request = composeRequest(kGmDeviceKey, p1, serial.c_str(), node.c_str());
    if (request.empty()) return -1;
    std::string reply;
    int rc = Exchange(request, false, false, reply);
    if (rc) return rc;
    ECCrefPublicKey key{};
    // Set before parsing, because the reader fills in only the coordinates.
    key.bits = 256;
    rc = parseReply(reply.c_str(), kGmDeviceKey, &key, sizeof(key));
    if (rc) return rc;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_deviceKey = key;
    }
    // Raised after the key is stored, so whoever sees the flag set can expect a key to be there.
    deviceKeyValid = true;
    return 0;
}

// Sends a fresh random and checks the server's SM2 signature over it with the configured key. A
// signature recorded earlier does not fit a new random. Any result other than 0 means that the
// server is not proven.
int CKeyServerClient::checkServer()
{
    ECCrefPublicKey serverKey;
    bool haveKey;
    uint8_t random[16];
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        serverKey = m_serverKey;
        haveKey = m_serverKeySet;
    }
    if (!CRandomSource::Fill(random, 16)) return -1;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // Must happen before the exchange: the reply arrives enciphered under this random. The
        // request itself goes out plain, since it is what brings the random to the server.
        std::memcpy(m_sessionRandom, random, 16);
    }
    std::string reply;
    int rc = Exchange(composeRequest(kGmCheckServer, random, nullptr, nullptr), false, true, reply);
    if (rc) return rc;
    GmPrintf("check server rand = %s\n", HexUpper(random, 16).c_str());
    ECCSignature sig{};
    rc = parseReply(reply.c_str(), kGmCheckServer, &sig, sizeof(sig));
    if (rc) {
        GmPrintf("parser json in check server error!\n");
        return rc;
    }
    if (!haveKey) {
        // No server key configured: the server cannot prove itself.
        GmPrintf("sm2_verify failed ret =%d\n", SM2_ERR_VERIFY);
        return 3696 - SM2_ERR_VERIFY;
    }
    uint8_t e[32];
    // The digest covers the signer's identity and public key along with the 16 random bytes, as
    // SM2 signing defines it, so both sides must use the same identity string.
    SM2_Sm3Hash(random, 16, reinterpret_cast<const uint8_t*>(kSm2DefaultId), int(kSm2DefaultIdLength), &serverKey, e);
    int v = SM2_Verify(1, &serverKey, e, 32, &sig);
    if (v) {
        GmPrintf("sm2_verify failed ret =%d\n", v);
        return 3696 - v;
    }
    return 0;
}

// Proves the client in two exchanges: the provider's first step gets the server's sign2, the third
// step turns that into a full signature, and the server judges it. Both run enciphered, so
// checkServer must have set the random before.
int CKeyServerClient::proveClient()
{
    if (!configured) return -1;
    GmPrintf("prove client\n");
    uint8_t first[160];
    std::string serial, node;
    ICollabProvider* provider;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        provider = m_provider;
        serial = m_serial;
        node = m_nodeCode;
    }
    // With no input to sign, the provider still fills the whole block: 32 bytes of hash, then 128
    // bytes of signature data.
    provider->FirstStep(nullptr, 0, first, first + 32);
    std::string reply;
    int rc = Exchange(composeRequest(kGmCheckClientFirst, first, serial.c_str(), node.c_str()), true, true, reply);
    if (rc) return rc;
    uint8_t sign2[96];
    rc = parseReply(reply.c_str(), kGmCheckClientFirst, sign2, sizeof(sign2));
    if (rc) return rc;
    uint8_t sign[128];
    provider->ThirdStep(sign2, sign);
    rc = Exchange(composeRequest(kGmCheckClientThird, sign, serial.c_str(), node.c_str()), true, true, reply);
    if (rc) return rc;
    // Starts as a failure, so success needs a verdict of 0 read from the server.
    int32_t serverResult = -1;
    rc = parseReply(reply.c_str(), kGmCheckClientThird, &serverResult, sizeof(serverResult));
    if (rc) return rc;
    if (serverResult != 0) {
        GmPrintf("server check return failed!\n");
        return -209;
    }
    return 0;
}

int CKeyServerClient::mutualCheck()
{
    // The quick test spares the lock on an authenticated link. It is repeated under the lock
    // because another thread may have finished the check while this one waited.
    if (m_link.authenticated) return 0;
    std::lock_guard<std::mutex> lock(m_mutualLock);
    if (m_link.authenticated) return 0;
    int rc = checkServer();
    if (rc) {
        // A failed check drops the connection, so a later attempt needs a new one. The detailed
        // result is just logged; callers see -209 for the server's part and -210 for the client's.
        m_link.CloseClient();
        GmPrintf("check server failed! ret = %d\n", rc);
        m_link.authenticated = false;
        return -209;
    }
    rc = proveClient();
    if (rc) {
        m_link.CloseClient();
        GmPrintf("probe client failed! ret = %d\n", rc);
        return -210;
    }
    GmPrintf("mutual check success\n");
    m_link.authenticated = true;
    return 0;
}

// Runs unenciphered, so configureServer can call it on a new connection before mutualCheck has set
// up a random.
int CKeyServerClient::getServerCode()
{
    GmPrintf("++++++++++++++++\n");
    std::string request = composeRequest(kGmServerCode, nullptr, nullptr, nullptr);
    if (request.empty()) return -1;
    std::string reply;
    int rc = Exchange(request, false, false, reply);
    if (rc) return rc;
    GmPrintf("server_res=%s\n", reply.c_str());
    // Must hold at least kGmServerCodeSize bytes, or parseReply refuses it without reading the
    // reply.
    char code[12] = {};
    rc = parseReply(reply.c_str(), kGmServerCode, code, sizeof(code));
    if (rc) return rc;
    SetServerCode(code);
    return 0;
}

int CKeyServerClient::deleteKeys()
{
    std::string serial, node;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        serial = m_serial;
        node = m_nodeCode;
    }
    std::string request = composeRequest(kGmDelete, nullptr, serial.c_str(), node.c_str());
    if (request.empty()) {
        GmPrintf("compose json failed!\n");
        return -211;
    }
    std::string reply;
    int rc;
    {
        // Held over sending and receiving, so a signing on another thread cannot take this reply
        // for its own.
        std::lock_guard<std::mutex> lock(requestLock);
        rc = Exchange(request, true, true, reply);
    }
    if (rc) return rc;
    // Deletion carries no data, so the result is the server's error code itself, with 0 for
    // success.
    return parseReply(reply.c_str(), kGmDelete, nullptr, 0);
}

// Makes a signature together with the server: the provider's first step covers the input, the
// server answers with sign2, and FinishSign combines the two. The signature pointer must not be
// null and is written on success alone.
int CKeyServerClient::signExchange(const uint8_t* input, size_t length, ECCSignature* signature)
{
    uint8_t first[160];
    std::string serial, node;
    ICollabProvider* provider;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        provider = m_provider;
        serial = m_serial;
        node = m_nodeCode;
    }
    provider->FirstStep(input, length, first, first + 32);
    std::string reply;
    int rc;
    {
        std::lock_guard<std::mutex> lock(requestLock);
        rc = Exchange(composeRequest(kGmSignFirst, first, serial.c_str(), node.c_str()), true, true, reply);
    }
    if (rc) return rc;
    uint8_t sign2[96];
    rc = parseReply(reply.c_str(), kGmSignFirst, sign2, sizeof(sign2));
    if (rc) return rc;
    ECCSignature sig{};
    // FinishSign delivers 32-byte values, placed at the end of the 64-byte fields; the zeroed
    // record supplies the leading bytes.
    if (!provider->FinishSign(sign2, sig.r + 32, sig.s + 32)) return -1;
    *signature = sig;
    return 0;
}

int CKeyServerClient::saveServerCodeFile()
{
    std::string path = ServerCodeFile(true);
    std::string code = ServerCode();
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    if (!f) {
        GmPrintf("open file error,%s,In saveServerCodeFile", path.c_str());
        return -1;
    }
    // An empty code leaves an empty file and still counts as success; readServerCodeFile later
    // reports that file as unreadable with -2.
    size_t written = code.empty() ? 0 : std::fwrite(code.data(), 1, code.size(), f);
    bool ok = written == code.size();
    // Closing flushes the buffered bytes, so a full disk may show up only here. The file is closed
    // even if the write fell short.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        GmPrintf("write file error,In saveServerCodeFile");
        return -2;
    }
    return 0;
}

int CKeyServerClient::readServerCodeFile()
{
    std::string path = ServerCodePath();
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) {
        GmPrintf("open file error,%s,In saveServerCodeFile", path.c_str());
        return -1;
    }
    char code[12] = {};
    // Reads one byte less than the buffer holds, and the count, not a terminator, sets the length
    // of the code.
    size_t n = std::fread(code, 1, 11, f);
    std::fclose(f);
    // Codes of up to 11 characters read back whole (node codes have at most 10).
    if (n == 0) {
        GmPrintf("read file error,In saveServerCodeFile");
        return -2;
    }
    SetServerCode(std::string(code, n));
    return 0;
}

// Stores the settings, connects and fetches the server code. When the connection fails, the code
// saved by an earlier run is loaded instead, but the result is still -102. The address is cut to
// 127 characters and the serial must be shorter than 128.
int CKeyServerClient::configureServer(const gm_config* config, const char* serial)
{
    if (!config || !serial || std::strlen(serial) >= 128 || !config->gm_server.addr) return -1;
    std::string address(config->gm_server.addr, strnlen(config->gm_server.addr, 127));
    uint32_t port = config->gm_server.port;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        m_config = *config;
        m_address = address;
        // The copied record still points at the caller's text, so it is redirected to the client's
        // own string, which lasts as long as the client does.
        m_config.gm_server.addr = m_address.c_str();
        m_serial = serial;
    }
    // Set before connecting, so the client counts as configured even if the server cannot be
    // reached now.
    configured = true;
    m_link.CloseClient();
    int sock = m_link.ConnectServer(address.c_str(), port, 0);
    GmPrintf("gm_config.gm_server.addr =%s,g_sock = %d\n", address.c_str(), sock);
    if (sock < 0) {
        if (readServerCodeFile() != 0) return -102;
        m_link.SetServerAddress(address.c_str(), port, 0);
        // The node code goes into later requests as serverNodeCode, so it has to follow the code
        // just read from the file.
        RefreshNodeCode();
        GmPrintf("read server CONFIG FILE SUCCESS serverCode = %s\n", ServerCode().c_str());
        if (m_link.ConnectServer(address.c_str(), port, 1) < 0) GmPrintf("connect up server failed!\n");
        return -102;
    }
    int rc = getServerCode();
    if (rc == 0) {
        RefreshNodeCode();
        // The result is ignored on purpose of the flow here: a code that could not be saved
        // matters just for a later start without the server.
        saveServerCodeFile();
    }
    // A new connection has proven nothing yet, so the next mutualCheck must run in full.
    m_link.authenticated = false;
    m_link.guardSet = true;
    return rc;
}

} // namespace klplay
