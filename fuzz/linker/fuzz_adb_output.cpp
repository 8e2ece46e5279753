// adb's and the recorder's output, as the link library reads it: the device list, the
// identity record, the officer number, the battery level, the login answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "AdbExecutor.h"
#include "CSEXecCmd.h"
#include "LinkerCore.h"
#include "TextHelpers.h"
#include "VQR9LinkerImpl.h"
#include "netlog/Utf16.h"

namespace {

// Stands in for adb: whatever the arguments, a command ends normally with exit code 0 and prints
// the fuzz input, so callers go on to parse it instead of stopping at a failed command.
class Replay : public vqrlinker::IAdbExecutor {
public:
    explicit Replay(std::string out) : m_out(std::move(out)) {}
    vqrlinker::AdbResult Run(const std::vector<std::string>&, int) override
    {
        vqrlinker::AdbResult r;
        r.end = vqrlinker::AdbResult::End::Exited;
        r.exitCode = 0;
        r.output = m_out;
        return r;
    }
    vqrlinker::AdbResult RunWithInput(const std::vector<std::string>& args, const std::string&, int t) override
    {
        return Run(args, t);
    }

private:
    std::string m_out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto replay = std::make_shared<Replay>(bytes);

    // Decoded as the command runner decodes it.
    vqrlinker::CSEXecCmd cmd(replay);
    std::u16string text;
    uint32_t err = 0;
    cmd.ExecAdbCommand({"-s", "S", "shell", "x"}, &text, &err, true, 1000);

    KLZFY_INFO info{};
    vqrlinker::VQR9LinkerImpl::ParseIdentity(text, info);
    // info starts zeroed, so a nonzero unit at index 33 means that a field was filled beyond 33
    // characters and has lost its terminator there.
    for (const char16_t* f : {info.serialno, info.policeno, info.username, info.unitno, info.unitname})
        if (f[33] != 0) __builtin_trap();
    std::u16string police;
    vqrlinker::VQR9LinkerImpl::ParsePoliceName(text, &police);
    int level = 0;
    vqrlinker::VQR9LinkerImpl::ParseBatteryLevel(text, &level);
    vqrlinker::VQR9LinkerImpl::IsLoginAccepted(text);

    // The command layer's copies into callers' buffers.
    vqrlinker::VQR9LinkerImpl impl(replay, nullptr);
    // Deliberately tiny, so that replies longer than the buffer are common; a write past its 8
    // units is left to the sanitizer to report.
    char16_t small[8];
    int sz = 8;
    impl.GetProductModel(u"S", small, &sz);
    impl.getDeviceVersion(u"S", small, 8);
    impl.GetImplOSDINFO(u"S", small, small, 8);
    char16_t apkText[5];
    impl.InstallApk(u"S", u"p", u"/x.apk", apkText, 5);

    // The device list.
    vqrlinker::LinkerCore core;
    // Each serial gets the same executor; the lambda's own shared_ptr copy keeps it alive as long
    // as the factory exists.
    core.SetAdbExecutorFactory([replay](const std::u16string&) { return replay; });
    std::map<std::u16string, std::u16string> list;
    core.FindDevices(list);
    // adb separates serial and state with a tab, as in "emulator-5554", tab, "device". An empty
    // half or a tab left in the serial means that a line was split wrongly.
    for (const auto& [serial, state] : list)
        if (serial.empty() || state.empty() || serial.find(u'\t') != std::u16string::npos) __builtin_trap();
    return 0;
}
