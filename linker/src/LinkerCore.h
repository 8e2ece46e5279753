// The link library's state (one per process behind CVQR9Linker): the device table, the
// detection thread and the members' logic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AdbExecutor.h"
#include "Clock.h"
#include "MtpBackend.h"
#include "VQR9Linker.h"
#include "VQRDeviceFactory.h"

namespace vqrlinker {

constexpr uint64_t kAdbFailureReportMs = 10000;
constexpr uint64_t kAdbFailureForgetMs = 1800000;
constexpr uint64_t kSwitchGraceMs = 10000;
constexpr int kFirstLocalPort = 37777;
constexpr int kRemotePort = 37777;

// Whether a local TCP port can be taken by a forward now.
using LocalPortCheck = std::function<bool(int port)>;
// The real check: a bind to 127.0.0.1 on the port succeeds.
bool LocalPortBindable(int port);

class LinkerCore {
public:
    LinkerCore();
    ~LinkerCore();

    // The process's instance behind CVQR9Linker.
    static LinkerCore& Instance();

    // Replaceable parts (set before InitLinker).
    void SetAdbExecutorFactory(AdbExecutorFactory factory);
    void SetClock(IClock* clock);
    void SetMtpBackend(std::shared_ptr<IMtpBackend> backend);
    void SetLocalPortCheck(LocalPortCheck check);

    bool InitLinker(DeviceStatusCallBack callback, unsigned int user);
    // As InitLinker without starting the thread: passes are then run by RunPass().
    bool InitWithoutThread(DeviceStatusCallBack callback, unsigned int user);
    void DeInitLinker();
    void SetAdbPath(const std::u16string& path);
    std::u16string AdbPath();

    // One pass of the detection thread, and the pause after it.
    void RunPass();
    void Pause();
    bool FindDevices(std::map<std::u16string, std::u16string>& list);
    // The lowest port from 37777 up that no device holds and no other program has bound;
    // 0 when there is none.
    int FindFreeLocalPort();

    // The password check of a device by id, with the table lock held for the whole call.
    int LoginDevice(int id, const std::u16string& password);
    // A device found in the table stays alive while the caller holds it, also when
    // DeInitLinker or a removal takes it out of the table meanwhile.
    std::shared_ptr<VQRDeviceFactory> ById(int id);
    std::shared_ptr<VQRDeviceFactory> BySerial(const std::u16string& serial);
    std::vector<std::pair<int, std::shared_ptr<VQRDeviceFactory>>> Devices();
    std::mutex& TableLock() { return m_tableLock; }
    bool Running() const { return m_run; }
    void StopRunning() { m_run = false; }
    uint64_t AdbFailureStart() const { return m_adbFailureStart; }

private:
    void ThreadProc();
    bool PortCheck(int port);
    IClock& Clock() { return m_clock ? *m_clock : SystemClock(); }
    std::shared_ptr<IAdbExecutor> Executor();
    std::shared_ptr<IMtpBackend> MtpBackendForDevices();

    std::mutex m_tableLock;
    // Lock order: m_tableLock is never held while a device's MTP lock is taken (a download
    // holds its device's MTP lock while its progress callback may look up devices).
    std::map<int, std::shared_ptr<VQRDeviceFactory>> m_table;
    int m_lastId = 0;

    std::mutex m_configLock;
    std::u16string m_adbPath;
    AdbExecutorFactory m_factory;
    std::shared_ptr<IAdbExecutor> m_executor;   // for m_executorPath
    std::u16string m_executorPath;
    std::shared_ptr<IMtpBackend> m_mtpBackend;
    IClock* m_clock = nullptr;
    LocalPortCheck m_portCheck = LocalPortBindable;

    DeviceStatusCallBack m_callback = nullptr;
    unsigned int m_user = 0;
    std::atomic<bool> m_run{false};
    bool m_initialised = false;
    std::thread m_thread;
    uint64_t m_adbFailureStart = 0;
};

}  // namespace vqrlinker
