/*
 * Keeps one TCP connection to a main or a sub server, sends requests with a terminator and
 * collects the replies. Requests go out through SendRequest and answers come back through
 * ReceiveReply, while one background thread picks up server announcements and another restores
 * lost connections. The callers and both threads share the sockets, the addresses and the link
 * selector (0 main, 1 sub, -1 none) under m_stateLock. Code that reads the stream holds
 * m_receiveLock and may take m_stateLock inside it, so the opposite nesting would deadlock.
 * Connecting starts the threads, and Shutdown must join them before the object goes away.
 */
#include "CKeyServerLink.h"

#include "CKeyServerClient.h"
#include "GmPrint.h"
#include "JsonOwners.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace klplay {

// Before C++17 a static constexpr array whose address is taken needs this definition outside the
// class.
constexpr uint8_t CKeyServerLink::kTerminator[5];

// Runs when the last SocketPtr is dropped. A thread that copied the pointer therefore keeps the
// descriptor open, and its number cannot be reused under a poll or recv in progress.
CKeyServerLink::Socket::~Socket()
{
    if (fd >= 0) ::close(fd);
}

CKeyServerLink::CKeyServerLink() = default;

CKeyServerLink::~CKeyServerLink() { Shutdown(); }

// The socket timeout reaches sockets made after this call, and ReceiveReply reads it when it
// starts. The loops read their periods at each wait, so a wait under way keeps the old length.
void CKeyServerLink::SetTimeouts(int ioMilliseconds, int notifyPeriodMilliseconds, int reconnectPeriodMilliseconds)
{
    m_ioTimeout = ioMilliseconds;
    m_notifyPeriod = notifyPeriodMilliseconds;
    m_reconnectPeriod = reconnectPeriodMilliseconds;
}

// Takes a dotted IPv4 address, not a host name. Parsing is finished before the lock is taken, so a
// rejected address or port leaves the stored state as it was.
bool CKeyServerLink::SetServerAddress(const char* address, uint32_t port, int which)
{
    if (!address || std::strlen(address) >= 128 || port > 65535) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1) return false;
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (which == 1) {
        GmPrintf("set sub server!\n");
        m_subAddress = a;
        m_subKnown = true;
    } else {
        m_mainAddress = a;
        // A new main address also withdraws the known sub server, so reconnecting skips the sub
        // until one is announced or set again.
        m_subKnown = false;
    }
    return true;
}

CKeyServerLink::SocketPtr CKeyServerLink::NewSocket()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us.
    timeval tv{m_ioTimeout / 1000, (m_ioTimeout % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return std::make_shared<Socket>(fd);
}

bool CKeyServerLink::ConnectTo(const SocketPtr& socket, const sockaddr_in& address)
{
    if (!socket) return false;
    return ::connect(socket->fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// Returns the descriptor, which the link still owns, or -1. The address is stored before
// connecting, so a refused connection leaves the new address in place but the current sockets
// untouched.
int CKeyServerLink::ConnectServer(const char* address, uint32_t port, int which)
{
    SocketPtr s = NewSocket();
    if (!s) return -1;
    if (!SetServerAddress(address, port, which)) return -1;
    sockaddr_in target;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        target = which == 1 ? m_subAddress : m_mainAddress;
    }
    GmPrintf("server = %s\n", address);
    if (!ConnectTo(s, target)) return -1;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        if (which == 1) {
            m_sub = s;
            m_link = 1;
        } else {
            m_main = s;
            m_link = 0;
        }
        m_client = s;
    }
    StartThreads();
    // Being on the sub server counts as reconnecting: ReconnectLoop goes on trying the main server
    // once guardSet and authenticated hold, and NotifyLoop idles meanwhile.
    if (which == 1) m_reconnecting = true;
    return s->fd;
}

// Hands out a shared copy, so the caller can use the socket after the lock is released even if
// another thread replaces it.
CKeyServerLink::SocketPtr CKeyServerLink::Current() const
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    int link = m_link.load();
    return link == 0 ? m_main : link == 1 ? m_sub : nullptr;
}

bool CKeyServerLink::Connected() const { return Current() != nullptr; }

uint32_t CKeyServerLink::SubPort() const
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    return ntohs(m_subAddress.sin_port);
}

std::string CKeyServerLink::SubAddress() const
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &m_subAddress.sin_addr, text, sizeof(text));
    return text;
}

// Returns the number of bytes sent including the 5-byte terminator, so a 100-character text gives
// 105. A failure gives zero or a negative value, even if part of the text had gone out.
int CKeyServerLink::SendRequest(const std::string& text)
{
    // The sockets are being replaced and are not connected yet, so the request is refused without
    // touching them.
    if (m_reconnecting && m_subPending) return -1;
    SocketPtr s = Current();
    std::string bytes = text;
    bytes.append(reinterpret_cast<const char*>(kTerminator), 5);
    ssize_t result = -1;
    if (s) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // send may accept part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
            // into an error return instead of a SIGPIPE that would end the process.
            ssize_t n = ::send(s->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                result = n;
                break;
            }
            sent += size_t(n);
        }
        if (sent == bytes.size()) result = ssize_t(sent);
    }
    // Also reached with no socket at all, for example after CloseClient, since result then keeps
    // its initial -1.
    if (result <= 0 && guardSet && authenticated) {
        GmPrintf("send failed the ret = %d,errno= %d\n", int(result), errno);
        std::lock_guard<std::mutex> lock(m_reconnectLock);
        GmPrintf("====new to be reconnect sockfd = %d\n", s ? s->fd : -1);
        SocketPtr main = NewSocket();
        if (!main) GmPrintf("make socket error\n");
        SocketPtr sub;
        if (m_subKnown) {
            sub = NewSocket();
            if (!sub) GmPrintf("make SUBsocket error\n");
        }
        {
            std::lock_guard<std::mutex> state(m_stateLock);
            // Shutting the old sockets down wakes a thread still waiting on them; the descriptors
            // close once their holders let go.
            if (m_main) ::shutdown(m_main->fd, SHUT_RDWR);
            if (m_sub) ::shutdown(m_sub->fd, SHUT_RDWR);
            m_main = main;
            if (sub) m_sub = sub;
        }
        // Hands the work to ReconnectLoop, which connects the new sockets. This request is not
        // repeated: the caller sees the failure.
        m_reconnecting = true;
        m_subPending = true;
        m_wake.notify_all();
    }
    return int(result);
}

// Length of a server announcement at the front of the bytes, or 0 if there is none or it is
// incomplete. The terminator is counted when it has arrived: a 60-byte object followed by it gives
// 65.
size_t CKeyServerLink::NotifyLength(const std::string& bytes, GmNotifyAddress* address)
{
    if (bytes.empty() || bytes[0] != '{') return 0;
    const char* end = nullptr;
    // The final 0 lets other bytes follow the object; end then points just past it, which yields
    // the length.
    const JsonTree root(cJSON_ParseWithLengthOpts(bytes.data(), bytes.size(), &end, 0));
    if (!root) return 0;
    const cJSON* method = cJSON_GetObjectItem(root.get(), "method");
    if (!cJSON_IsString(method) || std::strcmp(method->valuestring, "serverNotify") != 0) return 0;
    size_t length = size_t(end - bytes.data());
    if (bytes.size() >= length + 5 && std::memcmp(bytes.data() + length, kTerminator, 5) == 0) length += 5;
    if (address) {
        // The object is printed again because the input may run on into other data, while
        // parseReply takes a terminated string.
        const JsonText text(cJSON_PrintUnformatted(root.get()));
        GmNotifyAddress a{};
        // An empty ip marks an announcement that could not be read. It is still removed from the
        // stream, but ApplyNotify ignores it.
        if (text && CKeyServerClient::parseReply(text.get(), kGmNotify, &a, sizeof(a)) == 0) *address = a;
        else address->ip[0] = 0;
    }
    return length;
}

void CKeyServerLink::ApplyNotify(const GmNotifyAddress& address)
{
    if (address.ip[0]) SetServerAddress(address.ip, address.port, 1);
}

namespace {

// Whether the bytes hold one complete JSON text, nothing but blanks or NULs after it.
bool CompleteJson(const std::string& text)
{
    const char* end = nullptr;
    const JsonTree root(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0));
    if (!root) return false;
    for (const char* p = end; p < text.data() + text.size(); ++p)
        if (*p != 0 && *p != ' ' && *p != '\r' && *p != '\n' && *p != '\t') return false;
    return true;
}

} // namespace

// Gathers bytes until they end in the terminator or form a complete JSON text. The decipher
// function serves just to test completeness: the reply is returned as received, so an enciphered
// one is still enciphered.
bool CKeyServerLink::ReceiveReply(std::string& reply, const Decipher& decipher)
{
    std::lock_guard<std::mutex> lock(m_receiveLock);
    SocketPtr s = Current();
    if (!s) return false;
    std::string buffer;
    buffer.swap(m_pending);
    // One deadline covers the whole reply, so a server sending a few bytes at a time cannot
    // stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_ioTimeout);
    for (;;) {
        // Notifications at the front of the stream are applied and skipped.
        GmNotifyAddress address{};
        while (size_t n = NotifyLength(buffer, &address)) {
            GmPrintf("notify buf = %.*s\n", int(n), buffer.data());
            ApplyNotify(address);
            buffer.erase(0, n);
            address = GmNotifyAddress{};
        }
        if (!buffer.empty()) {
            if (buffer.size() >= 5 && std::memcmp(buffer.data() + buffer.size() - 5, kTerminator, 5) == 0) {
                reply = buffer.substr(0, buffer.size() - 5);
                return true;
            }
            // A reply without a terminator is recognised by parsing. A truncated object fails to
            // parse, and the loop reads on.
            if (CompleteJson(decipher ? decipher(buffer) : buffer)) {
                reply = buffer;
                return true;
            }
        }
        if (buffer.size() >= kMaxReply) {
            GmPrintf("reply too long\n");
            CloseClient();
            return false;
        }
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                           .count());
        if (left <= 0) {
            GmPrintf("failed  to recv errno = %d\n", ETIMEDOUT);
            // Dropping the connection keeps a late answer from being taken as the reply to the
            // next request.
            CloseClient();
            return false;
        }
        pollfd p{s->fd, POLLIN, 0};
        int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        char chunk[4096];
        // At least 1 here because of the size check above, so recv is not asked for zero bytes,
        // whose result would look like a closed connection.
        size_t room = kMaxReply - buffer.size();
        ssize_t n = ::recv(s->fd, chunk, room < sizeof(chunk) ? room : sizeof(chunk), 0);
        GmPrintf("recv ret = %d\n", int(n));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            GmPrintf("failed  to recv errno = %d\n", errno);
            CloseClient();
            return false;
        }
        if (n == 0) {
            GmPrintf("the server closed the socket\n");
            CloseClient();
            return false;
        }
        buffer.append(chunk, size_t(n));
    }
}

void CKeyServerLink::CloseClient()
{
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (!m_client) return;
    // Shut down first: a thread polling the socket wakes; the descriptor closes when the
    // last holder lets go.
    ::shutdown(m_client->fd, SHUT_RDWR);
    // The client socket may already have been replaced as main or sub by SendRequest; the newer
    // sockets are kept.
    if (m_main == m_client) m_main.reset();
    if (m_sub == m_client) m_sub.reset();
    m_client.reset();
    m_link = -1;
}

// Called on each successful connect, but the threads start once. After Shutdown has set m_stop
// they are not started again.
void CKeyServerLink::StartThreads()
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_started || m_stop) return;
    m_started = true;
    m_notify = std::thread([this] { NotifyLoop(); });
    m_reconnect = std::thread([this] { ReconnectLoop(); });
}

// Sleeps for the period and returns true as soon as a stop is requested, so the loops do not delay
// Shutdown by a full period.
bool CKeyServerLink::WaitStop(int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_threadLock);
    return m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_stop; });
}

void CKeyServerLink::NotifyLoop()
{
    for (;;) {
        if (m_reconnecting) {
            if (WaitStop(m_notifyPeriod)) return;
            continue;
        }
        SocketPtr s = Current();
        if (s) {
            pollfd p{s->fd, POLLIN, 0};
            int ready = ::poll(&p, 1, 0);
            // try_lock rather than a wait: if ReceiveReply holds the lock, it handles
            // announcements itself.
            if (ready > 0 && m_receiveLock.try_lock()) {
                std::lock_guard<std::mutex> hold(m_receiveLock, std::adopt_lock);
                char peek[4096];
                // Peeking leaves the bytes in the socket. If they turn out to be a reply,
                // ReceiveReply still finds them whole.
                ssize_t n = ::recv(s->fd, peek, sizeof(peek), MSG_PEEK | MSG_DONTWAIT);
                if (n == 0) {
                    GmPrintf("In notify the connect is closed!\n");
                } else if (n > 0) {
                    std::string bytes = m_pending + std::string(peek, size_t(n));
                    GmNotifyAddress address{};
                    size_t length = NotifyLength(bytes, &address);
                    if (length > m_pending.size()) {
                        GmPrintf("++++++notify buf is %.*s\n", int(length), bytes.data());
                        // Removes just the announcement from the socket; anything after it stays
                        // for ReceiveReply.
                        size_t take = length - m_pending.size();
                        m_pending.clear();
                        std::string sink(take, '\0');
                        size_t got = 0;
                        while (got < take) {
                            ssize_t r = ::recv(s->fd, sink.data() + got, take - got, MSG_DONTWAIT);
                            if (r <= 0) break;
                            got += size_t(r);
                        }
                        ApplyNotify(address);
                    }
                }
            }
        }
        if (WaitStop(m_notifyPeriod)) return;
    }
}

void CKeyServerLink::ReconnectLoop()
{
    int counter = 0;
    for (;;) {
        if (m_reconnecting && guardSet) {
            if (authenticated) {
                SocketPtr main;
                sockaddr_in address;
                {
                    std::lock_guard<std::mutex> lock(m_stateLock);
                    main = m_main;
                    address = m_mainAddress;
                }
                // Connecting can block until the socket timeout, so it runs on copies without
                // m_stateLock held.
                if (main && ConnectTo(main, address)) {
                    {
                        std::lock_guard<std::mutex> lock(m_stateLock);
                        GmPrintf("reconnect successful in threadkank  sockfd = %d\n", main->fd);
                        if (m_sub && m_sub != main) ::shutdown(m_sub->fd, SHUT_RDWR);
                        m_sub.reset();
                        m_client = main;
                        m_link = 0;
                    }
                    m_reconnecting = false;
                    // The new connection has not been authenticated. While the flag is down, a
                    // failed send does not start another reconnect.
                    authenticated = false;
                } else if (main) {
                    std::lock_guard<std::mutex> lock(m_stateLock);
                    // A failed connect calls for a fresh socket, but SendRequest may have
                    // installed one meanwhile, which must not be overwritten. NewSocket takes no
                    // lock, so calling it here is fine.
                    if (m_main == main) m_main = NewSocket();
                }
            }
            ++counter;
            // The sub server gets a turn on every third pass: counts 1 and 2 skip it, 3 tries it
            // and the count restarts.
            if (m_subPending && m_subKnown && counter % 3 == 0) {
                SocketPtr sub;
                sockaddr_in address;
                {
                    std::lock_guard<std::mutex> lock(m_stateLock);
                    if (!m_sub) m_sub = NewSocket();
                    sub = m_sub;
                    address = m_subAddress;
                }
                if (sub && ConnectTo(sub, address)) {
                    GmPrintf("reconnect successful in thread sockfd = %d\n", sub->fd);
                    {
                        std::lock_guard<std::mutex> lock(m_stateLock);
                        m_client = sub;
                    }
                    m_link = 1;
                    m_subPending = false;
                    authenticated = false;
                } else {
                    // A refused connect leaves the socket unusable: the next attempt takes a new one.
                    std::lock_guard<std::mutex> lock(m_stateLock);
                    m_sub.reset();
                }
                counter = 0;
            }
        }
        if (WaitStop(m_reconnectPeriod)) return;
    }
}

// Must not run on either loop's thread, since it joins both. A second call, such as the
// destructor's after an explicit one, finds nothing left to join or release.
void CKeyServerLink::Shutdown()
{
    {
        // Setting the flag under the lock WaitStop uses keeps a thread from checking it and then
        // sleeping through the wake-up.
        std::lock_guard<std::mutex> lock(m_threadLock);
        m_stop = true;
    }
    m_wake.notify_all();
    {
        // Wake anything blocked on a socket before joining.
        std::lock_guard<std::mutex> lock(m_stateLock);
        for (const SocketPtr& s : {m_main, m_sub, m_client})
            if (s) ::shutdown(s->fd, SHUT_RDWR);
    }
    // Joined with no lock held, because the loops take m_threadLock and m_stateLock on their way
    // out.
    if (m_notify.joinable()) m_notify.join();
    if (m_reconnect.joinable()) m_reconnect.join();
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_main.reset();
    m_sub.reset();
    m_client.reset();
    m_link = -1;
}

} // namespace klplay
