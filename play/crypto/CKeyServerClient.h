// The key-server client: process-wide state, the JSON messages and their exchanges
// (device key, mutual check, server code, delete, sign), the server-code file, and the
// configure operation that connects it all.
#pragma once

#include "CKeyServerLink.h"
#include "ICollabProvider.h"
#include "Sm2.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace klplay {

// Configuration record handed to the general table's configure operation (136 bytes on
// the 32-bit layout; the tail is not read).
struct gm_server_config {
    const char* addr;
    uint32_t port;
};
struct gm_config {
    gm_server_config gm_server;
    uint8_t reserved[128];
};

struct gm_key_record {
    char keyId[32];
    uint8_t kek[16];
    uint32_t loaded;
};
static_assert(sizeof(gm_key_record) == 52, "key record");

// A point of the decrypt exchange.
struct GmPointRecord {
    uint32_t bits;
    uint8_t x[64];
    uint8_t y[64];
};

enum GmRequestKind {
    kGmDeviceKey = 1,
    kGmSignFirst,
    kGmCheckServer,
    kGmCheckClientFirst,
    kGmCheckClientThird,
    kGmDecryptFirst,
    kGmDelete,
    kGmServerCode,
    kGmNotify, // not a request: the server's announcement of a sub server
};

// Sizes of the reply records that are not structures.
constexpr size_t kGmSign2Size = 96;
constexpr size_t kGmServerCodeSize = 12; // up to 11 characters and a terminator

class CKeyServerClient {
public:
    CKeyServerClient();
    ~CKeyServerClient();
    // The process-wide client.
    static CKeyServerClient& Instance();

    // Builds a request: the binary source holds the kind's fields in table order (P1 128;
    // hash 32 + sign1 128; rand 16; sign 128; T1 128); text is the device serial, second
    // the node code. Empty when a text is longer than 512 characters or the kind is unknown.
    static std::string composeRequest(int kind, const uint8_t* binary, const char* text, const char* second);
    // Reads a reply to a request of the kind into the destination of `size` bytes (null:
    // nothing kept); 0, -204 or the server's code. A reply naming another method than the
    // request's, or a destination smaller than the kind's record, is refused (-204).
    static int parseReply(const char* reply, int kind, void* destination, size_t size);
    // The method a reply to the kind names, and the size of the record it fills.
    static const char* ReplyMethod(int kind);
    static size_t ReplySize(int kind);

    int fetchDeviceKey();
    int checkServer();
    int proveClient();
    int mutualCheck();
    int getServerCode();
    int deleteKeys();
    // The sign exchange: the server's component for the input, finished by the provider.
    int signExchange(const uint8_t* input, size_t length, ECCSignature* signature);
    int saveServerCodeFile();
    int readServerCodeFile();
    int configureServer(const gm_config* config, const char* serial);

    // Settings and seams.
    void SetProvider(ICollabProvider* provider);
    // The server's public key (x, y: 32 bytes each); false for a point off the curve.
    bool SetServerPublicKey(const uint8_t x[32], const uint8_t y[32]);
    // Reads the key from hex texts of 64 or 128 digits (the 64-byte fields of the record).
    bool SetServerPublicKeyHex(const std::string& x, const std::string& y);
    // The server-code file: the path set here, else "ServerCode.store" beside the library,
    // else beside the program, else in the user's data folder (vqr::platform::dataFolderFor),
    // which only a save makes. Empty when there is none.
    void SetServerCodePath(const std::string& path);
    std::string ServerCodePath() const;
    CKeyServerLink& Link() { return m_link; }

    // SM4 output feedback with the session random and a zero IV (both directions).
    void TransportCrypt(size_t length, const uint8_t* input, uint8_t* output) const;

    // State (the tables read and write it).
    std::atomic<bool> configured{false};
    std::atomic<bool> deviceKeyValid{false};
    ECCrefPublicKey DeviceKey() const;
    std::string ServerCode() const;
    std::string NodeCode() const;
    void SetServerCode(const std::string& code);
    gm_key_record KeyRecord() const;
    void InstallKeyRecord(const gm_key_record& record);
    mutable std::shared_mutex sessionLock; // the key record
    mutable std::mutex getPublicKeyLock;
    mutable std::mutex requestLock;

private:
    int Exchange(const std::string& request, bool encipherRequest, bool encipherReply, std::string& reply);
    void RefreshNodeCode();
    // The server-code file's path; `forWriting` makes the user's data folder when the file
    // goes there.
    std::string ServerCodeFile(bool forWriting) const;
    void LoadServerKeyFromSettings();

    CKeyServerLink m_link;
    ICollabProvider* m_provider;
    mutable std::mutex m_stateLock;
    std::string m_serial;
    gm_config m_config{};
    std::string m_address;
    ECCrefPublicKey m_serverKey{};
    bool m_serverKeySet = false;
    ECCrefPublicKey m_deviceKey{};
    uint8_t m_sessionRandom[16] = {};
    gm_key_record m_keyRecord{};
    char m_serverCode[12] = {};
    char m_nodeCode[11] = {};
    std::string m_serverCodePath; // set by SetServerCodePath; empty: the default place
    std::mutex m_mutualLock;
};

} // namespace klplay
