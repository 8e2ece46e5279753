/*
 * Keeps the table of recorders in step with what adb lists and reports changes through the
 * callback. The detection thread repeats RunPass and Pause: a pass lists devices, marks those that
 * are gone, then forwards a local port to each one not yet accepted and offers it to the callback.
 * A table entry stays after removal, so a returning recorder keeps its id. m_tableLock guards the
 * table and m_configLock the replaceable parts. The parts are set first, then InitLinker starts
 * the thread and DeInitLinker ends it and empties the table.
 */
#include "LinkerCore.h"

#include <cstdlib>
#include <cwctype>
#include <filesystem>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LinkerLog.h"
#include "TextHelpers.h"
#include "netlog/NetLog.h"

namespace vqrlinker {

namespace {

std::string A(const std::u16string& s) { return NET_LOG_PRIVATE::Utf16ToUtf8(s); }

}  // namespace

// The probe socket is closed before returning, so the answer holds for that moment only. RunPass
// still has to handle a forward that fails afterwards.
bool LocalPortBindable(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // As adb binds its listeners: a port left in TIME_WAIT is free.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

bool LinkerCore::PortCheck(int port)
{
    // The function is copied under the lock and called without it, so a slow check does not block
    // the setters. An empty check counts each port as free.
    LocalPortCheck check;
    {
        std::lock_guard<std::mutex> l(m_configLock);
        check = m_portCheck;
    }
    return !check || check(port);
}

LinkerCore::LinkerCore()
    : m_factory(DefaultAdbExecutorFactory())
{
}

LinkerCore::~LinkerCore()
{
    DeInitLinker();
}

LinkerCore& LinkerCore::Instance()
{
    // Never destroyed: the program's own global CVQR9Linker may still call in while the
    // process exits, and its destructor is what ends the detection thread.
    static LinkerCore* core = new LinkerCore;
    return *core;
}

void LinkerCore::SetAdbExecutorFactory(AdbExecutorFactory factory)
{
    std::lock_guard<std::mutex> l(m_configLock);
    m_factory = std::move(factory);
    // Dropping the cached executor makes the next Executor() call use the new factory.
    m_executor.reset();
}

// The clock is not owned and must outlive its use here and in the devices it is passed to. Null
// selects the system clock.
void LinkerCore::SetClock(IClock* clock) { m_clock = clock; }

void LinkerCore::SetMtpBackend(std::shared_ptr<IMtpBackend> backend)
{
    std::lock_guard<std::mutex> l(m_configLock);
    m_mtpBackend = std::move(backend);
}

void LinkerCore::SetLocalPortCheck(LocalPortCheck check)
{
    std::lock_guard<std::mutex> l(m_configLock);
    m_portCheck = std::move(check);
}

void LinkerCore::SetAdbPath(const std::u16string& path)
{
    std::lock_guard<std::mutex> l(m_configLock);
    m_adbPath = path;
}

std::u16string LinkerCore::AdbPath()
{
    std::lock_guard<std::mutex> l(m_configLock);
    return m_adbPath;
}

std::shared_ptr<IAdbExecutor> LinkerCore::Executor()
{
    std::lock_guard<std::mutex> l(m_configLock);
    // The executor is cached for one adb path and rebuilt after SetAdbPath changes it. The factory
    // runs with m_configLock held, so it must not call back into the setters or AdbPath().
    if (!m_executor || m_executorPath != m_adbPath) {
        m_executor = m_factory ? m_factory(m_adbPath) : nullptr;
        m_executorPath = m_adbPath;
    }
    return m_executor;
}

std::shared_ptr<IMtpBackend> LinkerCore::MtpBackendForDevices()
{
    std::lock_guard<std::mutex> l(m_configLock);
    // The choice is made once and kept; later changes to the environment have no effect.
    if (!m_mtpBackend) {
        const char* backend = std::getenv("VQR_MTP_BACKEND");
        if (backend && std::string(backend) == "folder") {
            std::string root;
            // Without VQR_SIM_ROOT the root lies beside adb: /opt/x/adb gives /opt/x/sim.
            // m_adbPath is read directly because AdbPath() would take the lock already held here.
            if (const char* r = std::getenv("VQR_SIM_ROOT"); r && *r) root = r;
            else root = std::filesystem::path(A(m_adbPath)).parent_path().string() + "/sim";
            m_mtpBackend = MakeFolderMtpBackend(root);
        } else {
            m_mtpBackend = MakeLibMtpBackend();
        }
        LINKER_LOG("MTP access: %s", m_mtpBackend->Name());
    }
    return m_mtpBackend;
}

bool LinkerCore::InitWithoutThread(DeviceStatusCallBack callback, unsigned int user)
{
    // A null callback or a second start without DeInitLinker between them is refused and changes
    // nothing.
    if (!callback || m_initialised) return false;
    m_callback = callback;
    m_user = user;
    m_adbFailureStart = 0;
    m_run = true;
    m_initialised = true;
    return true;
}

bool LinkerCore::InitLinker(DeviceStatusCallBack callback, unsigned int user)
{
    if (!InitWithoutThread(callback, user)) return false;
    try {
        m_thread = std::thread([this] { ThreadProc(); });
    } catch (...) {
        // If the thread cannot be created, the flags are put back so that InitLinker can be tried
        // again.
        m_run = false;
        m_initialised = false;
        return false;
    }
    return true;
}

void LinkerCore::DeInitLinker()
{
    if (!m_initialised) return;
    // The thread is told to stop and joined first, so no detection pass is using adb or the table
    // during the steps below.
    m_run = false;
    if (m_thread.joinable()) m_thread.join();
    VQR9LinkerImpl(Executor(), m_clock).KillServer();
    std::map<int, std::shared_ptr<VQRDeviceFactory>> table;
    {
        std::lock_guard<std::mutex> l(m_tableLock);
        table.swap(m_table);
    }
    // Outside the table lock: a device's end waits for its MTP lock. A device that a call
    // still holds goes when that call ends.
    for (auto& [id, dev] : table)
        if (dev->mtp) dev->mtp->Stop();
    table.clear();
    m_initialised = false;
    m_callback = nullptr;
    NET_LOG_PRIVATE::LogOne_Close();
    Clock().SleepMs(100);
}

// Returns 0 when the password is accepted, 1 for an unknown id and 3 when the login fails.
int LinkerCore::LoginDevice(int id, const std::u16string& password)
{
    std::lock_guard<std::mutex> l(m_tableLock);
    auto it = m_table.find(id);
    if (it == m_table.end()) return 1;
    return it->second->Login(password) ? 0 : 3;
}

std::shared_ptr<VQRDeviceFactory> LinkerCore::ById(int id)
{
    std::lock_guard<std::mutex> l(m_tableLock);
    auto it = m_table.find(id);
    return it == m_table.end() ? nullptr : it->second;
}

std::shared_ptr<VQRDeviceFactory> LinkerCore::BySerial(const std::u16string& serial)
{
    std::lock_guard<std::mutex> l(m_tableLock);
    for (auto& [id, dev] : m_table)
        if (dev->GetSerial() == serial) return dev;
    return nullptr;
}

// Returns a copy, so callers can walk the devices and call into them without holding the table
// lock.
std::vector<std::pair<int, std::shared_ptr<VQRDeviceFactory>>> LinkerCore::Devices()
{
    std::lock_guard<std::mutex> l(m_tableLock);
    return {m_table.begin(), m_table.end()};
}

bool LinkerCore::FindDevices(std::map<std::u16string, std::u16string>& list)
{
    list.clear();
    std::u16string text;
    const int r = VQR9LinkerImpl(Executor(), m_clock).EnumAllDevice(&text);
    // Output of a failed run is discarded, so the list is then empty.
    if (r != 0) text.clear();
    const auto pieces = Split(LfToCr(text), u"\r");
    LINKER_LOG_AT(E_LOG_INFO, 0, " ErrorCode %d Find devices: %s!", r, A(text).c_str());
    for (const auto& piece : pieces) {
        // Keeps lines such as "R5<tab>device" and "R5<tab>offline". The heading, empty lines and
        // other states, for example unauthorized, are skipped.
        if (piece.find(u"\tdevice") == std::u16string::npos && piece.find(u"\toffline") == std::u16string::npos)
            continue;
        const auto parts = Split(piece, u"\t");
        if (parts.size() != 2) continue;
        // A serial starts with a letter or digit: "." or ".." never names a folder, and no
        // serial reads as an option.
        if (parts[0].empty() || !(std::iswalnum(wint_t(parts[0][0])) && parts[0][0] < 0x80)) {
            LINKER_LOG("refused serial %s", A(parts[0]).c_str());
            continue;
        }
        list.emplace(parts[0], parts[1]);   // a serial keeps its first entry
    }
    // True with an empty list means that adb ran and found nothing; false means the run failed.
    return r == 0;
}

int LinkerCore::FindFreeLocalPort()
{
    // Ports of removed devices still count as held, since their entries stay in the table. With
    // 37777 held, the search goes on to 37778.
    const auto devices = Devices();
    for (int candidate = kFirstLocalPort; candidate <= 65535; ++candidate) {
        bool held = false;
        for (const auto& [id, dev] : devices)
            if (dev->localPort == candidate) held = true;
        // Another program's listener (another copy of this program, a service) would make
        // every forward to the port fail.
        if (!held && PortCheck(candidate)) return candidate;
    }
    return 0;
}

void LinkerCore::RunPass()
{
    std::map<std::u16string, std::u16string> list;
    const bool listed = FindDevices(list);
    const uint64_t now = Clock().NowMs();
    if (!listed) {
        LINKER_LOG("adb devices run failed");
        if (m_adbFailureStart == 0) m_adbFailureStart = now;
        // The report is repeated on each failing pass once the time is up: with a first failure at
        // 5000 it comes from 15000 on.
        if (now - m_adbFailureStart >= kAdbFailureReportMs && m_callback)
            m_callback(0, 0, u"", 3, m_user);
    }
    // A successful listing leaves the start time in place; it is cleared once it is 1800000 ms
    // old.
    if (m_adbFailureStart != 0 && now - m_adbFailureStart >= kAdbFailureForgetMs) m_adbFailureStart = 0;

    // Removal walk.
    for (const auto& [id, dev] : Devices()) {
        if (!m_run) break;
        const std::u16string serial = dev->GetSerial();
        if (list.count(serial)) continue;
        const uint64_t t = Clock().NowMs();
        // A recorder changing its USB mode drops out of adb for a while. Set at 50000, it is left
        // alone at 57000, while at 60000 the tests below apply.
        if (dev->switching == 1 && t - dev->setMsdcTime < kSwitchGraceMs) {
            LINKER_LOG("now Time %u, setMsdcTme %u", unsigned(t), unsigned(uint64_t(dev->setMsdcTime)));
            continue;
        }
        if (dev->state == 0) continue;
        // A recorder in storage mode may be missing from adb yet still reachable over MTP, and
        // then counts as present.
        if (dev->OpenMtp()) continue;
        LINKER_LOG("device remove %s", A(serial).c_str());
        dev->state = 0;
        if (m_callback) m_callback(id, 0, serial.c_str(), 0, m_user);
    }

    // Offer walk.
    for (const auto& [serial, stateText] : list) {
        if (!m_run) break;
        std::shared_ptr<VQRDeviceFactory> dev = BySerial(serial);
        int id = 0;
        // Already accepted by the callback. Entries in state 0 go on and are offered again on each
        // pass.
        if (dev && dev->state == 1) continue;
        if (dev) {
            for (const auto& [i, d] : Devices())
                if (d == dev) id = i;
        } else {
            LINKER_LOG("create device factory! Dev:%s", A(serial).c_str());
            const int port = FindFreeLocalPort();
            if (port == 0) {
                LINKER_LOG("no free local port for Dev:%s", A(serial).c_str());
                continue;
            }
            auto created = std::make_shared<VQRDeviceFactory>(Executor(), MtpBackendForDevices(), m_clock);
            created->SetSerial(serial);
            created->localPort = port;
            created->remotePort = kRemotePort;
            dev = created;
            // Taken only now, because FindFreeLocalPort locks the same non-recursive mutex through
            // Devices().
            std::lock_guard<std::mutex> l(m_tableLock);
            id = ++m_lastId;
            m_table.emplace(id, std::move(created));
        }
        if (stateText == u"offline") {
            // An offline recorder gets its stored password sent, if there is one, but no forward
            // and no callback in this pass.
            const std::u16string password = dev->Password();
            if (!password.empty()) dev->commandLayer.ChangeConfig(serial, password);
            continue;
        }
        LINKER_LOG("device ADD:%s", A(serial).c_str());
        if (!dev->commandLayer.Forward(serial, dev->localPort, dev->remotePort)) {
            // Left to the next pass, which forwards again with the same port, unless another
            // program has taken that port meanwhile: then with a free one.
            LINKER_LOG("UpdateDeviceStatus: E_MDST_OFFLINE Dev:%s", A(serial).c_str());
            dev->state = 0;
            if (!PortCheck(dev->localPort)) {
                const int port = FindFreeLocalPort();
                LINKER_LOG("local port %d taken, Dev:%s moves to %d", int(dev->localPort), A(serial).c_str(), port);
                if (port != 0) dev->localPort = port;
            }
            continue;
        }
        dev->UpdateModel();
        dev->bootStatus = dev->commandLayer.GetDeviceStatus(serial);
        const int answer = m_callback ? m_callback(id, static_cast<unsigned short>(dev->localPort),
                                                   serial.c_str(), dev->bootStatus, m_user)
                                      : 1;
        // Only the answer 0 accepts the device; after any other the next pass offers it again.
        dev->state = answer == 0 ? 1 : 0;
    }
}

void LinkerCore::Pause()
{
    // Up to 150 sleeps of 10 ms, 1500 ms in all. The short steps let DeInitLinker's join return
    // soon after m_run is cleared.
    for (int i = 0; i < 150 && m_run; ++i) Clock().SleepMs(10);
}

void LinkerCore::ThreadProc()
{
    Clock().SleepMs(1);
    while (m_run) {
        RunPass();
        Pause();
        Clock().SleepMs(1);
    }
    LINKER_LOG("m_bDetectThreadRun is NULL !return");
}

}  // namespace vqrlinker
