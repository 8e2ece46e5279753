// The per-recorder command layer: every recorder command as adb command lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "AdbExecutor.h"
#include "Clock.h"
#include "VQR9Linker.h"

namespace vqrlinker {

// Time-outs of the command lines, in milliseconds.
constexpr int kCommandTimeoutMs = 3000;
constexpr int kInstallTimeoutMs = 90000;
constexpr int kDevicesTimeoutMs = 6000;
// How many times the older recorders' upgrade writes and re-reads its recovery command.
constexpr int kUpgradeConfirmRounds = 3;

// The recorder's service program: the newer or the older one.
const char* ServiceProgram(bool newType);
// The password check's command line, as sent on the standard input of "adb -s S shell"
// (the password already quoted as one shell word).
std::string PasswordCommand(const std::string& quotedPassword);

class VQR9LinkerImpl {
public:
    VQR9LinkerImpl() = default;
    VQR9LinkerImpl(std::shared_ptr<IAdbExecutor> executor, IClock* clock)
        : m_executor(std::move(executor)), m_clock(clock) {}
    void SetExecutor(std::shared_ptr<IAdbExecutor> executor) { m_executor = std::move(executor); }
    void SetClock(IClock* clock) { m_clock = clock; }

    // adb itself.
    int EnumAllDevice(std::u16string* output);                   // 0, 2, 4
    bool Forward(const std::u16string& serial, int localPort, int remotePort);
    bool KillServer();

    // Identity, password and login.
    bool CheckPassword(const std::u16string& serial, const std::u16string& password);
    bool GetProductModel(const std::u16string& serial, char16_t* buffer, int* size);
    int GetDeviceStatus(const std::u16string& serial);           // 0, 1, -1, 2
    int GetDevSerialNo(const std::u16string& serial, std::u16string* text);
    bool getDevPoliceName(const std::u16string& serial, const std::u16string& password,
                          char16_t* buffer, int size, bool newType);
    int GetZFYINFO(const std::u16string& serial, KLZFY_INFO& info, bool newType);
    int SetImplZFYINFO(const std::u16string& serial, const KLZFY_INFO& info, bool newType);

    // Configuration and maintenance.
    bool ChangeConfig(const std::u16string& serial, const std::u16string& password);
    int GetUsbState(const std::u16string& serial);               // 0 storage mode, -1, 2, 4
    int setMsdc(const std::u16string& serial, const std::u16string& password, bool newType);
    bool UpgradeDevice(const std::u16string& serial, const std::u16string& password, bool newType);
    int InstallApk(const std::u16string& serial, const std::u16string& password,
                   const std::u16string& packagePath, char16_t* text, int textSize);
    bool closeDevice(const std::u16string& serial, const std::u16string& password);
    int getDeviceVersion(const std::u16string& serial, char16_t* buffer, int size);
    bool getBatteryLevel(const std::u16string& serial, const std::u16string& password,
                         char16_t* text, int* level, bool newType);
    int GetDevFileSize(const std::u16string& serial, const std::u16string& devicePath,
                       char16_t* buffer, int size);
    int GetImplOSDINFO(const std::u16string& serial, char16_t* osd1, char16_t* osd2, int size);
    int SetImplOSDINFO(const std::u16string& serial, const std::u16string& localPath, bool newType);

    // Parsers of the recorder's answers (any of LF, CR LF, CR CR LF line ends).
    static bool ParseBatteryLevel(const std::u16string& output, int* level);
    static void ParseIdentity(const std::u16string& output, KLZFY_INFO& info);
    static bool ParsePoliceName(const std::u16string& output, std::u16string* value);
    static bool IsLoginAccepted(const std::u16string& output);

private:
    // Runs "adb -s serial shell <command>" with output.
    bool Shell(const std::u16string& serial, const std::string& command, std::u16string* output,
               uint32_t* error, int timeoutMs = kCommandTimeoutMs);
    bool Adb(const std::vector<std::string>& args, std::u16string* output, uint32_t* error,
             int timeoutMs = kCommandTimeoutMs);
    IClock& Clock() { return m_clock ? *m_clock : SystemClock(); }

    std::shared_ptr<IAdbExecutor> m_executor;
    IClock* m_clock = nullptr;
};

}  // namespace vqrlinker
