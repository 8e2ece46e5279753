// One recorder that adb has listed: what the library knows about it, its command layer
// and its MTP access.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Clock.h"
#include "MTPManager.h"
#include "VQR9LinkerImpl.h"

namespace vqrlinker {

class VQRDeviceFactory {
public:
    VQRDeviceFactory(std::shared_ptr<IAdbExecutor> executor, std::shared_ptr<IMtpBackend> mtpBackend,
                     IClock* clock);
    ~VQRDeviceFactory();

    // -1 created and never offered; 0 not connected; 1 connected.
    std::atomic<int> state{-1};
    VQR9LinkerImpl commandLayer;
    std::unique_ptr<MTPManager> mtp;
    // Set before the object enters the table; moved by detection only when another program
    // has taken it and a forward failed.
    std::atomic<int> localPort{0};
    int remotePort = 0;
    std::atomic<int> bootStatus{0};
    std::atomic<uint32_t> switching{0};
    std::atomic<uint64_t> setMsdcTime{0};
    std::atomic<bool> newType{false};

    void SetSerial(const std::u16string& serial);
    std::u16string GetSerial() const;
    std::u16string Password() const;
    void SetPassword(const std::u16string& password);
    std::u16string Model() const;

    std::u16string UpdateModel();
    bool IsNewType() const;
    static bool IsNewTypeModel(const std::u16string& model);
    bool Login(const std::u16string& password);
    int SwitchToStorage();
    // For the detection thread: whether the recorder is attached over MTP. A device that
    // a download holds counts as attached and is not reopened.
    bool OpenMtp();
    bool Download(const std::u16string& devicePath, const std::u16string& localPath,
                  DownloadPosCallBack callback, unsigned int user);
    int GetProductNo(char16_t* buffer, int size);

private:
    IClock& Clock() { return m_clock ? *m_clock : SystemClock(); }

    mutable std::mutex m_lock;   // guards the texts below
    std::u16string m_serial;
    std::u16string m_password;
    std::u16string m_model;
    IClock* m_clock;
};

}  // namespace vqrlinker
