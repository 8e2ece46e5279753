// Device link library: finds the recorders attached over USB through adb, forwards their
// service port, runs the recorders' shell commands and copies their files over MTP.
//
// Texts are NUL-terminated UTF-16 (char16_t). All state is library-global: every
// CVQR9Linker instance works on the same device table.
#pragma once

#include <cstdint>

#include "vqr9linker_export.h"

// Identity record of a recorder: five zero-terminated fields of at most 33 UTF-16 units.
struct KLZFY_INFO {
    char16_t serialno[34];   // the recorder's serial number
    char16_t policeno[34];   // the officer's number
    char16_t username[34];   // the user's name
    char16_t unitno[34];     // the unit's number
    char16_t unitname[34];   // the unit's name
};
static_assert(sizeof(KLZFY_INFO) == 340, "KLZFY_INFO keeps its 340-byte layout");

// Device report, called on the detection thread.
//   offer:   devId, localPort (37777 and up), serial, boot status (0 booted, 1 not yet,
//            -1 no answer, 2 not queried); return 0 to accept, anything else to refuse
//            (the recorder is offered again on a later pass)
//   removal: devId, port 0, serial, status 0 (return value ignored)
//   adb failure: devId 0, port 0, empty serial, status 3 (return value ignored)
typedef int (*DeviceStatusCallBack)(int devId, unsigned short localPort, const char16_t* serial,
                                    int status, unsigned int user);

// Download progress, called on the thread that called DownloadFile: the number of bytes
// written to the local file so far, or one of the two sentinels below. Byte counts are
// 64-bit so that files of 4 GiB and more report true counts that never meet a sentinel.
typedef void (*DownloadPosCallBack)(const char16_t* fileName, uint64_t position, unsigned int user);

// The copy reached the end of the recorder file (the last report of a complete copy).
constexpr uint64_t VQR_DOWNLOAD_POS_END = ~uint64_t(0);
// Reading the recorder or writing the local file failed (the copy ends).
constexpr uint64_t VQR_DOWNLOAD_POS_ERROR = ~uint64_t(0) - 1;

// Member results (int members): 0 done, 1 no such device, 2 missing argument or no
// runner, 3 password refused, 4 command failed, 6 storage-mode switch failed, -1 forward
// failed; others as documented per member.
class VQR9LINKER_EXPORT CVQR9Linker {
public:
    CVQR9Linker();
    CVQR9Linker(const CVQR9Linker&) = delete;
    CVQR9Linker& operator=(const CVQR9Linker& other);   // copies nothing
    ~CVQR9Linker();                                     // DeInitLinker

    // Life cycle and log.
    bool InitLinker(DeviceStatusCallBack callback, unsigned int user);
    void DeInitLinker();
    void setAdbPath(const char16_t* path);
    void OpenLog(const char* path);                     // null: "run_log/VQRlinker.log" in the data
                                                        // folder (the program folder when writable,
                                                        // else the user's private data folder)
    void CloseLog();
    void SetValidDeviceInfo(int id, const char16_t* first, const char16_t* second);
    int EnumAllFiles(int id);                           // always -1

    // Device by id.
    int LoginDevice(int id, const char16_t* password);
    int setMSDC(int id);
    int ForwordDevice(int id);
    bool DownloadFile(int id, const char16_t* devicePath, const char16_t* localPath,
                      DownloadPosCallBack callback, unsigned int user);
    bool StopDownLoadFile(int id);
    void UnconnectedDev(int id);
    int InitCollectInfo(int id, const char16_t* validType, const char16_t* parentName);
    int InstallApk(int id, const char16_t* packagePath, char16_t* text, int textSize);
    int GetDevFileSize(int id, const char16_t* devicePath, char16_t* result, int resultSize);
    int GetDevProductNo(int id, char16_t* buffer, int size);
    int GetZFYINFO(int id, KLZFY_INFO& info);
    int SetZFYINFO(int id, const KLZFY_INFO& info);
    int GetDevOsdInfo(int id, char16_t* osd1, char16_t* osd2, int size);
    int SetDevOsdInfo(int id, const char16_t* osdFilePath);
    bool IsRunNewType(int id);

    // Device by serial.
    int CheckPassword(const char16_t* serial, const char16_t* password);
    void UpgradeDevice(const char16_t* serial, const char16_t* unused);
    void ChangeConfig(const char16_t* serial, const char16_t* unused);
    void closeDevice(const char16_t* serial, const char16_t* unused);
    int getDeviceVersion(const char16_t* serial, char16_t* buffer, int size);
    bool getBatteryLevel(const char16_t* serial, const char16_t* unused, char16_t* text, int* level);
    bool getDevPoliceName(const char16_t* serial, const char16_t* unused, char16_t* buffer, int size);
};

// Settings read when InitLinker starts (environment variables):
//   VQR_MTP_BACKEND  "libmtp" (default) or "folder": how recorders in USB storage mode are
//                    reached; "folder" serves them from the simulated recorder's folders
//   VQR_SIM_ROOT     root of the simulated recorders (default: <adb folder>/sim)
