/*
 * Keeps at most one opened recorder and runs searches and copies on it. The entry points that
 * touch the device take m_deviceLock and call the Locked methods, which rely on it being held; the
 * mutex is not recursive, so a Locked method must not call back into those entry points. A search
 * sets m_run and both search and copy watch it, so a copy has to follow a search; Stop and a
 * completed copy clear it. The serial has its own lock and can be changed while a copy runs.
 */
#include "MTPManager.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "LinkerLog.h"
#include "TextHelpers.h"

namespace vqrlinker {

namespace {

constexpr size_t kBatch = 100;

// Recognises the storage by its display name, in Chinese or in English. Both words of one language
// must occur, in any order and any letter case, so "Internal shared storage" matches and "SD card"
// does not. A name that converts to nothing counts as not internal.
bool IsInternalStorage(const std::string& utf8Name)
{
    const std::u16string name = NET_LOG_PRIVATE::Utf8ToUtf16(utf8Name);
    if (name.empty()) return false;
    return (Contains(name, u"\u5185\u90e8", false) && Contains(name, u"\u5b58\u50a8", false)) ||
           (Contains(name, u"Internal", false) && Contains(name, u"storage", false));
}

uint64_t NowMs()
{
    // The steady clock keeps the run time logged by a search right when the wall clock is changed.
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

}  // namespace

MTPManager::MTPManager(std::shared_ptr<IMtpBackend> backend)
    : m_backend(std::move(backend))
{
}

MTPManager::~MTPManager()
{
    // Clearing m_run before taking the lock lets a search or copy that holds the device end at its
    // next check, instead of keeping the destructor waiting for the whole file.
    m_run = false;
    std::lock_guard<std::mutex> lock(m_deviceLock);
    m_device.reset();
    LINKER_LOG("~MTPManager");
}

void MTPManager::SetSerialToFind(const std::u16string& serial)
{
    std::lock_guard<std::mutex> lock(m_serialLock);
    // This does not touch an opened device: the new serial counts from the next OpenLocked on, and
    // Download goes on using a device that is already open.
    m_serialToFind = serial;
}

bool MTPManager::HasDevice()
{
    std::lock_guard<std::mutex> lock(m_deviceLock);
    return m_device != nullptr;
}

void MTPManager::ReleaseDevice()
{
    std::lock_guard<std::mutex> lock(m_deviceLock);
    m_device.reset();
}

bool MTPManager::OpenLocked()
{
    // The old device is let go before the new one is opened, so two handles never exist at once.
    // After a failed open m_device is therefore null, not the former device.
    m_device.reset();
    if (!m_backend) return false;
    std::u16string serial;
    {
        // The serial is copied under its lock and the lock dropped before the open, so
        // SetSerialToFind never waits for a slow device.
        std::lock_guard<std::mutex> lock(m_serialLock);
        serial = m_serialToFind;
    }
    m_device = m_backend->Open(NET_LOG_PRIVATE::Utf16ToUtf8(serial));
    return m_device != nullptr;
}

bool MTPManager::OpenMatchingDevice()
{
    std::lock_guard<std::mutex> lock(m_deviceLock);
    return OpenLocked();
}

bool MTPManager::ProbeAttached()
{
    std::unique_lock<std::mutex> lock(m_deviceLock, std::try_to_lock);
    if (!lock.owns_lock()) return true;   // a download holds it: attached and busy
    return OpenLocked();
}

bool MTPManager::FindObjectByPath(const std::u16string& path, std::string& objectId)
{
    std::lock_guard<std::mutex> lock(m_deviceLock);
    return FindLocked(path, objectId);
}

bool MTPManager::FindLocked(const std::u16string& path, std::string& objectId)
{
    // Set at the start of each search, since a completed copy or an earlier Stop has left it
    // false.
    m_run = true;
    const uint64_t start = NowMs();
    const bool emulated = path.find(u"/emulated/0/") != std::u16string::npos;
    const std::vector<std::u16string> components = Split(path, u"/");
    // Leading components that name the mount point rather than a folder are skipped.
    // "/storage/emulated/0/DCIM/a.mp4" splits into five pieces and the walk starts at index 3,
    // "DCIM"; "/storage/card/DCIM/a.mp4" has four and starts at index 2, also "DCIM".
    const size_t skip = emulated ? 3 : 2;
    bool found = false;

    for (int attempt = 0; attempt < 2; ++attempt) {
        LINKER_LOG("file name : %s; isemulated :%d", U8(path).c_str(), int(emulated));
        if (!m_device) return false;
        std::vector<MtpObject> storages;
        if (!m_device->Storages(storages)) {
            LINKER_LOG("! Failed to get IEnumPortableDeviceObjectIDs from IPortableDeviceContent");
            return found;
        }
        if (storages.size() != 1 && storages.size() != 2) {
            LINKER_LOG("! not find sd cards :%s;sd number: %d", U8(path).c_str(), int(storages.size()));
            return found;
        }
        size_t chosen = 0;
        if (attempt == 0 && storages.size() == 2) {
            // With two storages, an emulated path wants the internal one and other paths want the
            // other one. If the first is internal, an emulated path gives index 0 and a card path
            // index 1; if it is not, the two are swapped.
            const bool firstInternal = IsInternalStorage(storages[0].name);
            chosen = (emulated == firstInternal) ? 0 : 1;
        }
        // objectId doubles as the walk's current folder, so after a failed search it may hold the
        // id of a storage or parent folder. Callers must go by the result, not by the id.
        objectId = storages[chosen].id;
        if (objectId.empty()) return found;
        if (components.size() < skip) {
            LINKER_LOG("! Failed to analysis filepath :%s", U8(path).c_str());
            return found;
        }

        for (size_t index = skip; index < components.size(); ++index) {
            std::vector<MtpObject> children;
            if (!m_device->Children(objectId, children)) {
                LINKER_LOG("! Failed to get file object id! objlist size: %d, now Index : %d",
                           int(components.size()), int(index));
                break;
            }
            const std::string want = NET_LOG_PRIVATE::Utf16ToUtf8(components[index]);
            bool hit = false;
            // Children are looked at in batches, as the device hands them out.
            for (size_t b = 0; b < children.size() && !hit; b += kBatch) {
                for (size_t i = b; i < std::min(children.size(), b + kBatch); ++i) {
                    // Checked for each child, so Stop takes effect inside a large folder; a
                    // listing already being fetched by Children is finished first.
                    if (!m_run) {
                        LINKER_LOG("stop srarch file");
                        return false;
                    }
                    if (children[i].name == want) {
                        objectId = children[i].id;
                        hit = true;
                        // Only the last component can make the search succeed. A path that ends at
                        // the skipped part never enters this loop and is reported as not found.
                        if (index + 1 == components.size()) found = !objectId.empty();
                        break;
                    }
                }
            }
            // A missing component ends the walk: later components are never looked for
            // in the wrong folder, so a file is found only when every component matched.
            if (!hit) break;
        }
        if (found) break;
        // Otherwise the first listed storage is searched on a second attempt.
    }
    LINKER_LOG("func run time %lld", static_cast<long long>(NowMs() - start));
    return found;
}

bool MTPManager::DownloadObject(const std::u16string& path, const std::u16string& localPath,
                                DownloadPosCallBack callback, unsigned int user, const std::string& objectId)
{
    std::lock_guard<std::mutex> lock(m_deviceLock);
    return DownloadLocked(path, localPath, callback, user, objectId);
}

bool MTPManager::DownloadLocked(const std::u16string& path, const std::u16string& localPath,
                                DownloadPosCallBack callback, unsigned int user, const std::string& objectId)
{
    LINKER_LOG("download file : %s,onjectID:%s", U8(path).c_str(), objectId.c_str());
    if (!m_device) {
        LINKER_LOG("not find devices");
        return false;
    }
    // A new local file is the user's own (0600); an existing one keeps its mode.
    const int fd = ::open(NET_LOG_PRIVATE::Utf16ToUtf8(localPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // From here the stream owns fd, and fclose closes both. Only when fdopen fails does the
    // descriptor have to be closed by hand.
    FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!out) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    const std::u16string fileName = path;
    auto report = [&](uint64_t pos) {
        if (callback) callback(fileName.c_str(), pos, user);
    };
    uint64_t total = 0;
    bool writeFailed = false;
    const auto end = m_device->Read(objectId, [&](const uint8_t* data, size_t size) {
        // Each piece is flushed before it is counted, so a full disk shows up here and the
        // progress reported covers only bytes that stdio has handed to the system.
        if (std::fwrite(data, 1, size, out) != size || std::fflush(out) != 0) {
            LINKER_LOG("! Failed to write %u bytes of object data to the destination stream", unsigned(size));
            writeFailed = true;
            report(VQR_DOWNLOAD_POS_ERROR);
            return false;
        }
        total += size;
        report(total);
        // Returning false after Stop ends the read once the current piece is written. That piece
        // is still counted and reported.
        return m_run.load();
    });
    // Closing can fail too, so its result is kept and the end position is reported only for a file
    // that closed without error.
    const bool closed = std::fclose(out) == 0;
    bool ok = false;
    if (writeFailed) {
        // reported already
    } else if (end == IMtpDevice::ReadEnd::Failed) {
        LINKER_LOG("! Failed to read from the source stream after %llu bytes",
                   static_cast<unsigned long long>(total));
        report(VQR_DOWNLOAD_POS_ERROR);
    } else if (end == IMtpDevice::ReadEnd::Complete && m_run) {
        if (!closed) {
            report(VQR_DOWNLOAD_POS_ERROR);
        } else {
            report(VQR_DOWNLOAD_POS_END);
            ok = true;
        }
    }
    if (ok) {
        LINKER_LOG("* Transferred object '%s' to '%s'.", objectId.c_str(), U8(localPath).c_str());
        m_run = false;
    } else {
        LINKER_LOG("! Failed to transfer object from device");
    }
    return ok;
}

bool MTPManager::Download(const std::u16string& path, const std::u16string& localPath,
                          DownloadPosCallBack callback, unsigned int user)
{
    // One hold covers opening, search and copy, so no probe or release can replace the device
    // between finding the object id and reading it.
    std::lock_guard<std::mutex> lock(m_deviceLock);
    if (!m_device) OpenLocked();
    std::string objectId;
    if (!FindLocked(path, objectId) || objectId.empty()) return false;
    return DownloadLocked(path, localPath, callback, user, objectId);
}

}  // namespace vqrlinker
