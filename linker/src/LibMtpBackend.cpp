// Real recorders over MTP through libmtp.
#include "MtpBackend.h"


#include <libmtp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "LinkerLog.h"

namespace vqrlinker {

namespace {

// Gives the first line without its newline, or an empty string when the file cannot be read.
std::string ReadLine(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

// The USB serial number of the device at this bus and address, from sysfs.
std::string UsbSerial(uint32_t bus, uint8_t devnum)
{
    std::error_code ec;
    // With the error code given, a missing sysfs folder makes the loop run zero times instead of
    // throwing.
    for (const auto& e : std::filesystem::directory_iterator("/sys/bus/usb/devices", ec)) {
        const auto dir = e.path();
        const std::string b = ReadLine(dir / "busnum");
        const std::string d = ReadLine(dir / "devnum");
        // Interface entries in this folder have no busnum or devnum. Without this test their empty
        // text would be parsed as 0.
        if (b.empty() || d.empty()) continue;
        if (std::strtoul(b.c_str(), nullptr, 10) == bus && std::strtoul(d.c_str(), nullptr, 10) == devnum)
            return ReadLine(dir / "serial");
    }
    // An empty result cannot match in Open, which refuses an empty serial at its start.
    return std::string();
}

// Object ids: "s<storage>" for a storage, "o<storage>:<item>" for a file or folder.
bool ParseId(const std::string& id, uint32_t& storage, uint32_t& item)
{
    // Numbers are decimal and must reach the end of the id: "s65537" gives storage 65537 and the
    // root item, "o65537:42" gives storage 65537 and item 42, "s65537x" fails.
    char* end = nullptr;
    if (id.size() > 1 && id[0] == 's') {
        storage = uint32_t(std::strtoul(id.c_str() + 1, &end, 10));
        // The root constant lets Children list the top level of a storage with the same call as
        // any folder.
        item = LIBMTP_FILES_AND_FOLDERS_ROOT;
        return end && *end == 0;
    }
    if (id.size() > 1 && id[0] == 'o') {
        storage = uint32_t(std::strtoul(id.c_str() + 1, &end, 10));
        if (!end || *end != ':') return false;
        item = uint32_t(std::strtoul(end + 1, &end, 10));
        return end && *end == 0;
    }
    return false;
}

// Owns the opened device from construction on and releases it in the destructor, so the code that
// passes the pointer in must not release it as well.
class LibMtpDevice : public IMtpDevice {
public:
    explicit LibMtpDevice(LIBMTP_mtpdevice_t* device) : m_device(device) {}
    ~LibMtpDevice() override { LIBMTP_Release_Device(m_device); }

    bool Storages(std::vector<MtpObject>& out) override
    {
        out.clear();
        // This call fills the storage list that hangs on the device. The list belongs to the
        // device, so the walk below frees nothing.
        if (LIBMTP_Get_Storage(m_device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) return false;
        for (LIBMTP_devicestorage_t* s = m_device->storage; s; s = s->next) {
            const char* name = s->StorageDescription ? s->StorageDescription : s->VolumeIdentifier;
            out.push_back({"s" + std::to_string(s->id), name ? name : ""});
        }
        return true;
    }

    bool Children(const std::string& parentId, std::vector<MtpObject>& out) override
    {
        out.clear();
        uint32_t storage = 0, item = 0;
        if (!ParseId(parentId, storage, item)) return false;
        LIBMTP_file_t* files = LIBMTP_Get_Files_And_Folders(m_device, storage, item);
        for (LIBMTP_file_t* f = files; f;) {
            // The storage number goes into the id as well, because listing a subfolder later needs
            // both numbers.
            out.push_back({"o" + std::to_string(f->storage_id) + ":" + std::to_string(f->item_id),
                           f->filename ? f->filename : ""});
            // The link is read before its node is destroyed. The walk frees the whole list as it
            // goes.
            LIBMTP_file_t* next = f->next;
            LIBMTP_destroy_file_t(f);
            f = next;
        }
        return true;
    }

    ReadEnd Read(const std::string& objectId,
                 const std::function<bool(const uint8_t*, size_t)>& sink) override
    {
        uint32_t storage = 0, item = 0;
        // A storage id parses correctly but names no file, hence the extra test for 'o'.
        if (!ParseId(objectId, storage, item) || objectId[0] != 'o') return ReadEnd::Failed;
        // libmtp takes a plain function pointer, so the lambda cannot capture; the sink and the
        // stop flag travel through the priv pointer. The struct may live on the stack because the
        // transfer ends before Read returns.
        struct Ctx {
            const std::function<bool(const uint8_t*, size_t)>* sink;
            bool stopped = false;
        } ctx{&sink};
        auto put = [](void*, void* priv, uint32_t sendlen, unsigned char* data, uint32_t* putlen) -> uint16_t {
            auto* c = static_cast<Ctx*>(priv);
            *putlen = sendlen;
            if (!(*c->sink)(data, sendlen)) {
                // Remembered here because a cancelled transfer and a broken one both come back
                // from libmtp as a non-zero result. The flag is therefore tested before that
                // result.
                c->stopped = true;
                return LIBMTP_HANDLER_RETURN_CANCEL;
            }
            return LIBMTP_HANDLER_RETURN_OK;
        };
        const int r = LIBMTP_Get_File_To_Handler(m_device, item, put, &ctx, nullptr, nullptr);
        if (ctx.stopped) return ReadEnd::Stopped;
        return r == 0 ? ReadEnd::Complete : ReadEnd::Failed;
    }

private:
    LIBMTP_mtpdevice_t* m_device;
};

class LibMtpBackend : public IMtpBackend {
public:
    LibMtpBackend()
    {
        // Several backends may be made in one process; the library is still initialised once.
        static std::once_flag once;
        std::call_once(once, [] { LIBMTP_Init(); });
    }

    std::unique_ptr<IMtpDevice> Open(const std::string& serial) override
    {
        if (serial.empty()) return nullptr;
        // libmtp allocates this array and the caller frees it, on the early return as well as at
        // the end.
        LIBMTP_raw_device_t* raw = nullptr;
        int count = 0;
        const LIBMTP_error_number_t err = LIBMTP_Detect_Raw_Devices(&raw, &count);
        if (err != LIBMTP_ERROR_NONE || !raw || count <= 0) {
            std::free(raw);
            return nullptr;
        }
        LINKER_LOG("find device count: %u", unsigned(count));
        // Both loops stop as soon as this is set, so the first match wins. Devices are opened
        // uncached, which the folder by folder listing in Children requires.
        std::unique_ptr<IMtpDevice> found;
        // First the device whose USB serial is the recorder's, without opening the others.
        for (int i = 0; i < count && !found; ++i)
            if (UsbSerial(raw[i].bus_location, raw[i].devnum) == serial)
                if (LIBMTP_mtpdevice_t* d = LIBMTP_Open_Raw_Device_Uncached(&raw[i]))
                    found = std::make_unique<LibMtpDevice>(d);
        // Then by the MTP serial number of each device.
        for (int i = 0; i < count && !found; ++i) {
            // This loop opens each device in turn to ask for its serial, and is reached with
            // nothing found when no USB serial matched or the matching device did not open.
            LIBMTP_mtpdevice_t* d = LIBMTP_Open_Raw_Device_Uncached(&raw[i]);
            if (!d) {
                LINKER_LOG("! Failed to Open the device, index %d", i);
                continue;
            }
            char* sn = LIBMTP_Get_Serialnumber(d);
            // The comparison comes before the string is freed. A device that reports no serial
            // does not match.
            const bool match = sn && serial == sn;
            std::free(sn);
            // A match hands the device over to the wrapper; otherwise it is released at once,
            // before the next one is opened.
            if (match) found = std::make_unique<LibMtpDevice>(d);
            else LIBMTP_Release_Device(d);
        }
        std::free(raw);
        return found;
    }
    const char* Name() const override { return "libmtp"; }
};

}  // namespace

std::shared_ptr<IMtpBackend> MakeLibMtpBackend()
{
    return std::make_shared<LibMtpBackend>();
}

}  // namespace vqrlinker

