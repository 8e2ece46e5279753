// The connection to a component server. A client library implements login, logout, the
// connection check and the user id; the framework keeps the client's state, its status
// procedures and the process-wide list of live clients.
#pragma once

#include <cstdint>
#include <string>

#include "infracore_export.h"
#include "component/ClassID.h"
#include "component/IFactoryUnknown.h"
#include "component/IUnknown.h"
#include "component/ServerInfo.h"
#include "component/TComPtr.h"
#include "vuzaz3/CTime.h"
#include "vuzaz3/TFunction.h"

namespace Tarvo {
namespace Component {

namespace Detail {
struct ClientInternal;
struct ClientAccess;
} // namespace Detail

// Challenge of a server login: five texts and 27 words (zero at construction).
struct INFRACORE_EXPORT ServerChallenge {
    ServerChallenge();
    std::string text[5];
    uint32_t words[27];
};

class INFRACORE_EXPORT IClient : public IUnknown {
public:
    enum Status { statusNone = 0, statusConnected = 1, statusAborted = 2 };
    typedef Tarvo::Vuzaz::TFunction5<void, void*, ClassID, TComPtr<IClient>, Status, int> StatusProc;

    IClient();
    ~IClient() override;

    // True when the connection is found broken.
    virtual bool checkBroken() = 0;
    virtual bool login() = 0;
    // Called before a client is destroyed and by abort().
    virtual bool logout() = 0;
    // Writes the client's user id (-1 when it has none).
    virtual void getUserID(int& userId) = 0;
    // Default operations: set the last error to 0x10030010 and return false.
    virtual bool getCurrentTime(Tarvo::Vuzaz::CTime& time);
    virtual bool setCurrentTime(const Tarvo::Vuzaz::CTime& time, int flags);
    virtual bool getChallenge(ServerChallenge& challenge);
    virtual bool loginAgain(const ServerInfo& server);
    virtual bool loginFirst();
    virtual bool checkAuthorityString(const char* text);
    virtual bool attachStatusProc(StatusProc proc);
    virtual bool detachStatusProc(StatusProc proc);

    // The server this client was made for; the texts stay valid while the client lives.
    bool getServerInfo(ServerInfo& server);
    // Stores the user name once; later calls keep the first one.
    bool saveUserName(const char* userName);
    bool getLoginTime(Tarvo::Vuzaz::CTime& time);
    void setCustomData(void* data);
    void* getCustomData();
    // Runs the status procedures with status 2 and the reason, then logs out.
    bool abort(int reason);

    // The calling thread's current user (0 on a thread that never set one).
    static int getCurrentUserID();

    class INFRACORE_EXPORT IFactory : public IFactoryUnknown {
    public:
        static const char* iid() { return "Client"; }
        virtual IClient* create(const ServerInfo& server) = 0;
        // The first live client of this factory's class with that user id (no reference).
        IClient* instance(int userId);
    };

private:
    friend struct Detail::ClientAccess;
    Detail::ClientInternal* m_clientInternal;
};

} // namespace Component
} // namespace Tarvo
