// The key-server connection: a main and a sub endpoint over TCP, one request at a time,
// replies read until complete, notifications of a new sub server taken off the stream,
// and two background threads (notify receiver, reconnect) started at the first
// successful connection and joined when the link is destroyed.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace klplay {

// The address record of a "serverNotify" message.
struct GmNotifyAddress {
    char ip[128];
    uint32_t port;
};

class CKeyServerLink {
public:
    static constexpr size_t kMaxReply = 64 * 1024;
    static constexpr uint8_t kTerminator[5] = {0x0D, 0x0A, 0x0D, 0x0A, 0x09};

    // Deciphers a reply's bytes for the completeness check (null: the reply is plain).
    typedef std::function<std::string(const std::string&)> Decipher;

    CKeyServerLink();
    ~CKeyServerLink();
    CKeyServerLink(const CKeyServerLink&) = delete;
    CKeyServerLink& operator=(const CKeyServerLink&) = delete;

    // which 1: the sub address (sets sub known); 0: the main address (clears sub known).
    // False for an address that is not a dotted IPv4 text below 128 characters.
    bool SetServerAddress(const char* address, uint32_t port, int which);
    // Connects to the main (which 0) or the sub (which 1) address; the socket id or -1.
    int ConnectServer(const char* address, uint32_t port, int which);
    // Sends the text and the five-byte terminator on the current link; the byte count
    // sent, or 0 or less on failure (all bytes are sent or the send fails).
    int SendRequest(const std::string& text);
    // Receives one reply (notifications before it are applied and skipped): the reply's
    // bytes without a trailing terminator, or false (time-out, closed, failed, too long).
    bool ReceiveReply(std::string& reply, const Decipher& decipher);
    // Shuts the current client socket down and forgets it.
    void CloseClient();
    // Stops and joins the background threads and closes every socket.
    void Shutdown();

    // Settings (tests shorten them).
    void SetTimeouts(int ioMilliseconds, int notifyPeriodMilliseconds, int reconnectPeriodMilliseconds);

    // State read by the client and by tests.
    std::atomic<bool> authenticated{false};
    std::atomic<bool> guardSet{false}; // reconnection works only once configure pointed it
    int Link() const { return m_link.load(); }
    bool Reconnecting() const { return m_reconnecting.load(); }
    bool SubKnown() const { return m_subKnown.load(); }
    bool SubPending() const { return m_subPending.load(); }
    uint32_t SubPort() const;
    std::string SubAddress() const;
    bool Connected() const;

    // Applies a notification's address as the sub server.
    void ApplyNotify(const GmNotifyAddress& address);

private:
    struct Socket {
        int fd;
        explicit Socket(int f) : fd(f) {}
        ~Socket();
    };
    typedef std::shared_ptr<Socket> SocketPtr;

    SocketPtr NewSocket();
    bool ConnectTo(const SocketPtr& socket, const sockaddr_in& address);
    SocketPtr Current() const;
    void StartThreads();
    void NotifyLoop();
    void ReconnectLoop();
    bool WaitStop(int milliseconds);
    // A complete plain "serverNotify" text at the start of the bytes: its length (with a
    // terminator that follows it), else 0.
    static size_t NotifyLength(const std::string& bytes, GmNotifyAddress* address);

    mutable std::mutex m_stateLock; // sockets, addresses
    SocketPtr m_main, m_sub, m_client;
    sockaddr_in m_mainAddress{}, m_subAddress{};
    std::atomic<int> m_link{-1};
    std::atomic<bool> m_subKnown{false}, m_reconnecting{false}, m_subPending{false};

    std::mutex m_receiveLock;   // one reader of the stream at a time
    std::mutex m_reconnectLock; // rebuilding sockets after a failed send
    std::string m_pending;      // bytes received after a complete reply

    int m_ioTimeout = 5000, m_notifyPeriod = 1000, m_reconnectPeriod = 5000;
    std::mutex m_threadLock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_started = false;
    std::thread m_notify, m_reconnect;
};

} // namespace klplay
