/*
 * Public face of the library: each member checks its arguments, looks the recorder up by id or
 * serial in the one LinkerCore and hands the work to the device or its command layer. Results are
 * then mapped to the small codes or booleans that callers see. The objects hold no state of their
 * own, so destroying any CVQR9Linker shuts the linker down for all of them. Commands that need a
 * password take the one stored with the device, not one from the caller.
 */
#include "VQR9Linker.h"

#include <cstring>
#include <string>

#include "LinkerCore.h"
#include "LinkerLog.h"
#include "TextHelpers.h"
#include "netlog/NetLog.h"
#include "platform/PrivateFiles.h"
#include "platform/ProgramPaths.h"

using namespace vqrlinker;

namespace {

LinkerCore& Core() { return LinkerCore::Instance(); }

// Turns null into an empty text, since building a std::u16string from a null pointer is undefined.
std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace

CVQR9Linker::CVQR9Linker() = default;

CVQR9Linker& CVQR9Linker::operator=(const CVQR9Linker&) { return *this; }

CVQR9Linker::~CVQR9Linker() { DeInitLinker(); }

bool CVQR9Linker::InitLinker(DeviceStatusCallBack callback, unsigned int user)
{
    return Core().InitLinker(callback, user);
}

void CVQR9Linker::DeInitLinker() { Core().DeInitLinker(); }

void CVQR9Linker::setAdbPath(const char16_t* path)
{
    // Null leaves the path set before in force.
    if (path) Core().SetAdbPath(path);
}

// Works out the path, closes the current log and then opens the new one. A path from the caller is
// used as given; only the default folder is created and made private here.
void CVQR9Linker::OpenLog(const char* path)
{
    LogOneConfig config;
    std::memset(&config, 0, sizeof config);
    // By default the log goes where the program's own does: run_log in the data folder (the
    // program folder when writable, else the user's private data folder), made private.
    std::string defaultPath;
    if (!path) {
        const std::string folder = vqr::platform::writableDataFolder();
        if (!folder.empty() && vqr::platform::makePrivateFolder(folder + "/run_log"))
            defaultPath = folder + "/run_log/VQRlinker.log";
    }
    // defaultPath is still empty when no data folder was found or it could not be made private;
    // the check for an empty path below catches that.
    const char* p = path ? path : defaultPath.c_str();
    // The zeroed structure and the copy of one byte less than the field keep the path terminated;
    // a longer path is cut.
    std::strncpy(config.path, p, sizeof config.path - 1);
    config.maxSizeKB = 10240;
    config.fileCount = 2;
    config.strategy = LOG_STRATEGY_FILE;
    NET_LOG_PRIVATE::LogOne_SetDefaultPath("./run_log/VQRlinker.log");
    NET_LOG_PRIVATE::LogOne_Close();
    // 0 means that the configured log opened, -2 that only the call without a configuration
    // succeeded, and -3 that neither opened or there was no path to try.
    int result = 0;
    if (config.path[0] == '\0') result = -3;   // no private folder for it
    else if (!NET_LOG_PRIVATE::LogOne_Open(&config)) result = NET_LOG_PRIVATE::LogOne_Open(nullptr) ? -2 : -3;
    LINKER_LOG("-------------------Log file reset, new log file:%s-log number:%d-log size:%d------------------",
               config.path, 2, 10240);
    if (result != 0) LINKER_LOG_AT(E_LOG_ERROR, result, "Failed to set log info file!");
}

void CVQR9Linker::CloseLog() { NET_LOG_PRIVATE::LogOne_Close(); }

void CVQR9Linker::SetValidDeviceInfo(int, const char16_t*, const char16_t*) {}

int CVQR9Linker::EnumAllFiles(int) { return -1; }

int CVQR9Linker::LoginDevice(int id, const char16_t* password)
{
    return Core().LoginDevice(id, Text(password));
}

int CVQR9Linker::setMSDC(int id)
{
    auto dev = Core().ById(id);
    if (!dev) return 1;
    // Any non-zero result of the switch is reported as 6, so its own code is not visible to the
    // caller.
    return dev->SwitchToStorage() == 0 ? 0 : 6;
}

int CVQR9Linker::ForwordDevice(int id)
{
    auto dev = Core().ById(id);
    if (!dev) return 1;
    // Uses the port pair already stored with the device, so a repeated call asks for the same
    // forwarding.
    return dev->commandLayer.Forward(dev->GetSerial(), dev->localPort, dev->remotePort) ? 0 : -1;
}

bool CVQR9Linker::DownloadFile(int id, const char16_t* devicePath, const char16_t* localPath,
                               DownloadPosCallBack callback, unsigned int user)
{
    // The callback is required, not optional. False can also mean an unknown id or a copy that did
    // not succeed.
    if (!devicePath || !localPath || !callback) return false;
    auto dev = Core().ById(id);
    if (!dev) return false;
    return dev->Download(devicePath, localPath, callback, user);
}

// True says that the device exists and the stop was requested, not that a copy was running.
bool CVQR9Linker::StopDownLoadFile(int id)
{
    auto dev = Core().ById(id);
    if (!dev) return false;
    dev->mtp->Stop();
    return true;
}

void CVQR9Linker::UnconnectedDev(int id)
{
    // Changes only the state field; an unknown id is ignored.
    if (auto dev = Core().ById(id)) dev->state = 0;
}

// Checks the id and writes both texts to the log; nothing is sent to the recorder. Null texts are
// logged as empty.
int CVQR9Linker::InitCollectInfo(int id, const char16_t* validType, const char16_t* parentName)
{
    if (!Core().ById(id)) return 1;
    LINKER_LOG("SetVqrManagerInfo strValidType:%s\tstrParentName:%s", U8(Text(validType)).c_str(),
               U8(Text(parentName)).c_str());
    return 0;
}

int CVQR9Linker::InstallApk(int id, const char16_t* packagePath, char16_t* text, int textSize)
{
    // Arguments are checked before the lookup, so a null pointer gives 2 even when the id is
    // unknown too.
    if (!packagePath || !text) return 2;
    auto dev = Core().ById(id);
    if (!dev) return 1;
    return dev->commandLayer.InstallApk(dev->GetSerial(), dev->Password(), packagePath, text, textSize);
}

int CVQR9Linker::GetDevFileSize(int id, const char16_t* devicePath, char16_t* result, int resultSize)
{
    if (!devicePath || !result) return 2;
    auto dev = Core().ById(id);
    if (!dev) return 1;
    return dev->commandLayer.GetDevFileSize(dev->GetSerial(), devicePath, result, resultSize);
}

int CVQR9Linker::GetDevProductNo(int id, char16_t* buffer, int size)
{
    // A size of 0 counts as a missing argument, since not even a terminator would fit.
    if (!buffer || size == 0) return 2;
    auto dev = Core().ById(id);
    if (!dev) return 1;
    return dev->GetProductNo(buffer, size);
}

int CVQR9Linker::GetZFYINFO(int id, KLZFY_INFO& info)
{
    auto dev = Core().ById(id);
    if (!dev) return 1;
    // newType is the value stored with the device and is passed along so that the command layer
    // can tell the two kinds of recorder apart.
    return dev->commandLayer.GetZFYINFO(dev->GetSerial(), info, dev->newType);
}

int CVQR9Linker::SetZFYINFO(int id, const KLZFY_INFO& info)
{
    auto dev = Core().ById(id);
    if (!dev) return 1;
    return dev->commandLayer.SetImplZFYINFO(dev->GetSerial(), info, dev->newType);
}

int CVQR9Linker::GetDevOsdInfo(int id, char16_t* osd1, char16_t* osd2, int size)
{
    if (!osd1 || !osd2 || size == 0) return 2;
    auto dev = Core().ById(id);
    if (!dev) return 1;
    return dev->commandLayer.GetImplOSDINFO(dev->GetSerial(), osd1, osd2, size);
}

int CVQR9Linker::SetDevOsdInfo(int id, const char16_t* osdFilePath)
{
    auto dev = Core().ById(id);
    if (!dev) return 1;
    // A null path is passed on as an empty text instead of being refused with 2.
    return dev->commandLayer.SetImplOSDINFO(dev->GetSerial(), Text(osdFilePath), dev->newType);
}

bool CVQR9Linker::IsRunNewType(int id)
{
    auto dev = Core().ById(id);
    // An unknown id also gives true, so the answer does not prove that the recorder is attached.
    if (!dev) return true;
    return dev->IsNewType();
}

int CVQR9Linker::CheckPassword(const char16_t* serial, const char16_t* password)
{
    if (!serial || !password) return 2;
    auto dev = Core().BySerial(serial);
    if (!dev) return 1;
    // Login reports only success or failure, so each failure becomes 3, whatever its cause.
    return dev->Login(password) ? 0 : 3;
}

void CVQR9Linker::UpgradeDevice(const char16_t* serial, const char16_t*)
{
    // The unnamed second argument is ignored. With no result to return, a null or unknown serial
    // ends silently.
    if (!serial) return;
    if (auto dev = Core().BySerial(serial))
        dev->commandLayer.UpgradeDevice(dev->GetSerial(), dev->Password(), dev->newType);
}

void CVQR9Linker::ChangeConfig(const char16_t* serial, const char16_t*)
{
    if (!serial) return;
    auto dev = Core().BySerial(serial);
    // Nothing is sent when bootStatus is 0 or no password is stored for the recorder.
    if (!dev || dev->bootStatus == 0 || dev->Password().empty()) return;
    dev->commandLayer.ChangeConfig(dev->GetSerial(), dev->Password());
}

void CVQR9Linker::closeDevice(const char16_t* serial, const char16_t*)
{
    if (!serial) return;
    if (auto dev = Core().BySerial(serial))
        dev->commandLayer.closeDevice(dev->GetSerial(), dev->Password());
}

int CVQR9Linker::getDeviceVersion(const char16_t* serial, char16_t* buffer, int size)
{
    if (!serial) return 2;
    auto dev = Core().BySerial(serial);
    // An unknown serial gives 0 here, not 1, and the buffer is left unwritten.
    if (!dev) return 0;
    return dev->commandLayer.getDeviceVersion(dev->GetSerial(), buffer, size);
}

bool CVQR9Linker::getBatteryLevel(const char16_t* serial, const char16_t*, char16_t* text, int* level)
{
    // A null or unknown serial gives false with text and level untouched, so callers should read
    // them only after true.
    if (!serial) return false;
    auto dev = Core().BySerial(serial);
    if (!dev) return false;
    return dev->commandLayer.getBatteryLevel(dev->GetSerial(), dev->Password(), text, level, dev->newType);
}

bool CVQR9Linker::getDevPoliceName(const char16_t* serial, const char16_t*, char16_t* buffer, int size)
{
    if (!serial) return false;
    auto dev = Core().BySerial(serial);
    if (!dev) return false;
    // Passes the stored password and recorder kind along with the buffer; on the early returns
    // above, the buffer keeps its old content.
    return dev->commandLayer.getDevPoliceName(dev->GetSerial(), dev->Password(), buffer, size, dev->newType);
}
