/*
 * Holds the state of one recorder and routes its work: adb commands go to the command layer, file
 * downloads and device lookup to the MTP manager. Serial, password and model are shared under one
 * mutex, which is released before each adb or MTP call. Login stores the password that
 * SwitchToStorage later sends, and UpdateModel sets the type flag passed with it.
 */
#include "VQRDeviceFactory.h"

#include "LinkerLog.h"
#include "TextHelpers.h"

namespace vqrlinker {

VQRDeviceFactory::VQRDeviceFactory(std::shared_ptr<IAdbExecutor> executor,
                                   std::shared_ptr<IMtpBackend> mtpBackend, IClock* clock)
    : commandLayer(std::move(executor), clock)
    , mtp(std::make_unique<MTPManager>(std::move(mtpBackend)))
    , m_clock(clock)
{
}

VQRDeviceFactory::~VQRDeviceFactory()
{
    mtp.reset();
}

void VQRDeviceFactory::SetSerial(const std::u16string& serial)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_serial = serial;
}

std::u16string VQRDeviceFactory::GetSerial() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_serial;
}

std::u16string VQRDeviceFactory::Password() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_password;
}

void VQRDeviceFactory::SetPassword(const std::u16string& password)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_password = password;
}

std::u16string VQRDeviceFactory::Model() const
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_model;
}

// Asks the recorder only while no model is stored, so a failed query is tried again on the next
// call. Model() takes the non-recursive m_lock itself, so the lock must not be held here.
std::u16string VQRDeviceFactory::UpdateModel()
{
    if (Model().empty()) {
        char16_t buffer[260] = {};
        int size = 260;
        if (commandLayer.GetProductModel(GetSerial(), buffer, &size)) {
            std::u16string model = RemoveChar(RemoveChar(buffer, u'\r'), u'\n');
            std::lock_guard<std::mutex> l(m_lock);
            m_model = model;
        }
    }
    newType = IsNewType();
    return Model();
}

// Matches in upper case, so "vqr7-pro" counts as newer; an unknown (empty) model counts as older.
bool VQRDeviceFactory::IsNewTypeModel(const std::u16string& model)
{
    if (model.empty()) return false;
    const std::u16string upper = ToUpper(model);
    return upper.find(u"VQR7") != std::u16string::npos || upper.find(u"VQR5") != std::u16string::npos;
}

bool VQRDeviceFactory::IsNewType() const
{
    return IsNewTypeModel(Model());
}

bool VQRDeviceFactory::Login(const std::u16string& password)
{
    switching = 1;
    const bool accepted = commandLayer.CheckPassword(GetSerial(), password);
    switching = 0;
    // A refused password leaves the stored one in place.
    if (accepted) SetPassword(password);
    return accepted;
}

int VQRDeviceFactory::SwitchToStorage()
{
    switching = 1;
    setMsdcTime = Clock().NowMs();
    const int r = commandLayer.setMsdc(GetSerial(), Password(), newType);
    if (r != 0) {
        switching = 0;
        setMsdcTime = 0;
    }
    const uint64_t start = Clock().NowMs();
    mtp->SetSerialToFind(GetSerial());
    // Tries every 100 ms and gives up with 6 once more than 10,000 ms have passed.
    while (!mtp->OpenMatchingDevice()) {
        Clock().SleepMs(100);
        if (Clock().NowMs() - start > 10000) return 6;
    }
    return r;
}

bool VQRDeviceFactory::OpenMtp()
{
    mtp->SetSerialToFind(GetSerial());
    return mtp->ProbeAttached();
}

bool VQRDeviceFactory::Download(const std::u16string& devicePath, const std::u16string& localPath,
                                DownloadPosCallBack callback, unsigned int user)
{
    mtp->SetSerialToFind(GetSerial());
    return mtp->Download(devicePath, localPath, callback, user);
}

// The buffer is written only when the result is 0.
int VQRDeviceFactory::GetProductNo(char16_t* buffer, int size)
{
    std::u16string text;
    const int r = commandLayer.GetDevSerialNo(GetSerial(), &text);
    if (r == 0) CopyOut(text, buffer, size);
    return r;
}

}  // namespace vqrlinker
