// A key server on loopback for the client's tests: it speaks the JSON protocol, signs the
// challenge with its own SM2 key, enciphers as the real server does, and can misbehave on
// request (notifications, split or long replies, silence, closing, bad JSON, a wrong key).
#pragma once

#include "Sm4.h"
#include "klplay/klplay_gm.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace klplay::test {

// Runs on one background thread: Loop accepts a connection, Serve cuts its bytes into requests,
// and Handle answers each through Reply, Crypt and Send. Tests steer it from their own thread
// through the atomic settings and the calls that take m_lock.
class FakeKeyServer {
public:
    // kSilent keeps the connection open without an answer, kClose ends it after the request is
    // recorded, and kBadJson sends broken text in place of the reply.
    enum Mode { kNormal, kSilent, kClose, kBadJson };

    FakeKeyServer()
    {
        SM2_Init_ECCParameter();
        SM2_GenerateKeyPair(&serverPub, &serverPriv);
        SM2_GenerateKeyPair(&wrongPub, &wrongPriv);
        // Listening starts before the thread does, so Port() is valid once the constructor
        // returns, and an early client waits in the queue.
        Listen();
        m_thread = std::thread([this] { Loop(); });
    }
    ~FakeKeyServer()
    {
        m_stop = true;
        // Join before closing, as the thread polls m_listen. Its polls last 20 ms, so it sees
        // m_stop soon.
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) ::close(m_listen);
    }

    uint16_t Port() const { return m_port; }
    // Closes the listening socket: later connections are refused.
    void StopListening()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_refuse = true;
        // Only shut down here; Loop closes the descriptor itself, so its number cannot be reused
        // while Loop is still polling it. A connection already being served goes on.
        if (m_listen >= 0) ::shutdown(m_listen, SHUT_RDWR);
    }

    // Behaviour, set before the exchange it concerns.
    std::atomic<int> mode{kNormal};
    // While set, each answered request is preceded by a serverNotify message in plain text.
    std::atomic<bool> notifyFirst{false};
    std::atomic<bool> splitReplies{false};
    std::atomic<bool> longReplies{false};
    // Number of filler characters longReplies adds, to push a reply past a small receive buffer.
    std::atomic<int> padding{3000};
    std::atomic<bool> wrongKey{false};
    std::atomic<int> fourthStepCode{0};
    std::atomic<int> deleteCode{0};
    std::string notifyIp = "127.0.0.1";
    std::atomic<int> notifyPort{1};
    std::string serverCode = "NODE000001";
    // A reply sent in place of the proper one to the request whose "method/name" is the
    // key (enciphered as the proper one would be); an empty reply restores the proper one.
    void ReplaceReply(const std::string& request, const std::string& reply)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (reply.empty()) m_replace.erase(request);
        else m_replace[request] = reply;
    }
    ECCrefPublicKey serverPub, wrongPub;
    ECCrefPrivateKey serverPriv, wrongPriv;

    // Returns a copy, since the server thread may append meanwhile. Enciphered requests are listed
    // in deciphered form.
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    int Connections() const { return m_connections.load(); }
    // Serve clears the flag when it ends a connection, so call this while one is open; otherwise
    // the next connection is dropped at once.
    void DropConnection() { m_drop = true; }

    static std::string Hex(const uint8_t* data, size_t n)
    {
        static const char* d = "0123456789ABCDEF";
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            s += d[data[i] >> 4];
            s += d[data[i] & 15];
        }
        return s;
    }

private:
    void Listen()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // The port stays 0, so the system picks a free one and getsockname below reads it back;
        // tests running side by side do not collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(m_listen, 8);
        socklen_t len = sizeof(a);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }

    // OFB XORs the text with a key stream, so this one call both enciphers and deciphers, in
    // place. Each message starts again from the same IV, so no cipher state passes from one
    // message to the next.
    void Crypt(std::string& text)
    {
        sm4_context ctx;
        sm4_set_encrypt_key(m_random, &ctx);
        static const uint8_t iv[16] = {};
        sm4_ofb(text.size(), &ctx, iv, reinterpret_cast<const uint8_t*>(text.data()),
                reinterpret_cast<uint8_t*>(text.data()));
    }

    void Send(int fd, const std::string& bytes)
    {
        if (splitReplies && bytes.size() > 3) {
            // A 100-byte reply goes out as 33, 33 and 34 bytes, so the client has to join the
            // pieces.
            size_t third = bytes.size() / 3;
            ::send(fd, bytes.data(), third, MSG_NOSIGNAL);
            ::send(fd, bytes.data() + third, third, MSG_NOSIGNAL);
            ::send(fd, bytes.data() + 2 * third, bytes.size() - 2 * third, MSG_NOSIGNAL);
        } else {
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
    }

    // Takes ownership of params: it becomes part of root and is freed with it. The returned text
    // is bare JSON, without the terminator that ends requests.
    std::string Reply(const char* method, const char* name, cJSON* params)
    {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "method", method);
        cJSON_AddStringToObject(root, "name", name);
        // The notification passes an array as params, which cannot take a named member and so is
        // not padded.
        if (longReplies && cJSON_IsObject(params)) cJSON_AddStringToObject(params, "padding", std::string(size_t(padding.load()), 'p').c_str());
        cJSON_AddItemToObject(root, "params", params);
        char* text = cJSON_PrintUnformatted(root);
        std::string s(text);
        cJSON_free(text);
        cJSON_Delete(root);
        return s;
    }

    // Handles one request; false closes the connection.
    bool Handle(int fd, std::string request)
    {
        // Accepts only a JSON object that fills the whole text and has a string "method". The test
        // is strict because its failure is what marks a request as enciphered.
        auto parse = [](const std::string& text) -> cJSON* {
            const char* end = nullptr;
            cJSON* r = cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, 0);
            if (r && (!cJSON_IsObject(r) || end != text.data() + text.size() ||
                      !cJSON_IsString(cJSON_GetObjectItem(r, "method")))) {
                cJSON_Delete(r);
                r = nullptr;
            }
            return r;
        };
        cJSON* root = parse(request);
        bool enciphered = false;
        if (!root) {
            // Not plain JSON, so decipher with the current key and try once more.
            Crypt(request);
            root = parse(request);
            enciphered = true;
        }
        {
            // Recorded before the modes are looked at, so a test can see requests that got no
            // answer.
            std::lock_guard<std::mutex> lock(m_lock);
            m_requests.push_back(request);
        }
        // Unreadable both ways: false makes Serve close the connection.
        if (!root) return false;
        if (mode == kClose) {
            cJSON_Delete(root);
            return false;
        }
        if (mode == kSilent) {
            cJSON_Delete(root);
            return true;
        }
        if (notifyFirst) {
            cJSON* list = cJSON_CreateArray();
            cJSON* e = cJSON_CreateObject();
            cJSON_AddStringToObject(e, "IP", notifyIp.c_str());
            cJSON_AddNumberToObject(e, "Port", notifyPort);
            cJSON_AddItemToArray(list, e);
            Send(fd, Reply("serverNotify", "notify", list));
        }
        std::string method = cJSON_GetObjectItem(root, "method")->valuestring;
        // The name is optional, as parse insists only on the method.
        std::string name = cJSON_IsString(cJSON_GetObjectItem(root, "name"))
                               ? cJSON_GetObjectItem(root, "name")->valuestring
                               : "";
        cJSON* in = cJSON_GetObjectItem(root, "params");
        cJSON* params = cJSON_CreateObject();
        std::string out;
        // The reply follows the form of its request, apart from the checkServer branch and
        // kBadJson.
        bool encipherReply = enciphered;
        if (method == "getServerNodeCode") {
            cJSON_AddStringToObject(params, "serverCode", serverCode.c_str());
            out = Reply(method.c_str(), "second", params);
        } else if (method == "syncSign.checkServer") {
            const char* hex = cJSON_GetObjectItem(in, "rand")->valuestring;
            // The client's 32 hex digits become the 16-byte key that Crypt uses from here on:
            // "0A1B..." gives 0x0A, 0x1B and so on.
            for (int i = 0; i < 16; ++i) {
                unsigned v;
                std::sscanf(hex + 2 * i, "%2x", &v);
                m_random[i] = uint8_t(v);
            }
            uint8_t e[32];
            // The digest covers the identity, the server's public key and the client's random
            // bytes, so the signature answers this challenge only.
            SM2_Sm3Hash(m_random, 16, reinterpret_cast<const uint8_t*>("0527841340120717"), 16, &serverPub, e);
            ECCSignature sig;
            // The digest still names serverPub, so a signature made with wrongPriv does not verify
            // against it.
            SM2_Sign(1, wrongKey ? &wrongPriv : &serverPriv, e, 32, &sig);
            cJSON_AddNumberToObject(params, "errorCode", 0);
            cJSON_AddStringToObject(params, "sign", (Hex(sig.r, 64) + Hex(sig.s, 64)).c_str());
            out = Reply(method.c_str(), "secondStep", params);
            // Enciphered even if the request came in plain, with the key received a moment ago.
            encipherReply = true;
        } else if (method == "syncSign.checkClient" && name == "firstStep") {
            cJSON_AddNumberToObject(params, "errorCode", 0);
            // A fixed text of the expected length, not a computed value.
            cJSON_AddStringToObject(params, "sign2", std::string(192, '0').c_str());
            out = Reply(method.c_str(), "secondStep", params);
        } else if (method == "syncSign.checkClient") {
            cJSON_AddNumberToObject(params, "errorCode", fourthStepCode);
            out = Reply(method.c_str(), "fourthStep", params);
        } else if (method == "syncSign.sign") {
            cJSON_AddNumberToObject(params, "errorCode", 0);
            cJSON_AddStringToObject(params, "sign2", std::string(192, 'A').c_str());
            out = Reply(method.c_str(), "secondStep", params);
        } else if (method == "syncSign.getPubKey") {
            cJSON_AddNumberToObject(params, "errorCode", 0);
            cJSON_AddStringToObject(params, "P", (Hex(serverPub.x, 64) + Hex(serverPub.y, 64)).c_str());
            out = Reply(method.c_str(), "secondStep", params);
        } else if (method == "syncDelete") {
            cJSON_AddNumberToObject(params, "errorCode", deleteCode);
            out = Reply(method.c_str(), "secondStep", params);
        } else {
            // No Reply took params over, so it is freed here. The reply stays empty unless
            // ReplaceReply set one for this request.
            cJSON_Delete(params);
        }
        // method and name were copied into strings, so they outlive the tree; in does not.
        cJSON_Delete(root);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Looked up by the request's name, not the reply's, for example
            // "syncSign.checkClient/firstStep".
            auto replaced = m_replace.find(method + "/" + name);
            if (replaced != m_replace.end()) out = replaced->second;
        }
        if (mode == kBadJson) {
            out = "{\"method\": oops\r\n\r\n\t";
            encipherReply = false;
        }
        if (encipherReply) {
            Crypt(out);
            // Added after Crypt, so the closing zero byte goes out in plain.
            out += '\0';
        }
        Send(fd, out);
        return true;
    }

    void Serve(int fd)
    {
        // Keeps what follows the last terminator, since a request may arrive in several pieces.
        std::string buffer;
        const std::string terminator("\r\n\r\n\t");
        while (!m_stop && !m_drop) {
            pollfd p{fd, POLLIN, 0};
            // The short wait lets the loop look at m_stop and m_drop about every 20 ms.
            if (::poll(&p, 1, 20) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) break;
            buffer.append(chunk, size_t(n));
            size_t at;
            bool keep = true;
            // One receive may bring several requests; they are answered in order until Handle
            // returns false.
            while (keep && (at = buffer.find(terminator)) != std::string::npos) {
                std::string request = buffer.substr(0, at);
                buffer.erase(0, at + terminator.size());
                keep = Handle(fd, request);
            }
            if (!keep) break;
        }
        m_drop = false;
        ::close(fd);
    }

    void Loop()
    {
        while (!m_stop) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // Reached only between connections, as Serve runs on this same thread.
                if (m_refuse && m_listen >= 0) {
                    ::close(m_listen);
                    m_listen = -1;
                }
            }
            if (m_listen < 0) {
                ::poll(nullptr, 0, 20);
                continue;
            }
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++m_connections;
            // One client at a time: a second one waits in the listen queue until this connection
            // ends.
            Serve(fd);
        }
    }

    int m_listen = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false}, m_drop{false};
    std::atomic<int> m_connections{0};
    bool m_refuse = false;
    // Guards m_refuse, m_requests and m_replace, which both the tests and the server thread use.
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::map<std::string, std::string> m_replace;
    // The SM4 key taken from the last checkServer request. Only the server thread touches it, so
    // it needs no lock.
    uint8_t m_random[16] = {};
};

} // namespace klplay::test
