/*
 * Carries out each recorder operation as one or more adb runs and turns the printed text into a
 * result. Adb passes an argument list to the executor through CSEXecCmd, and Shell adds the serial
 * and the recorder-side command to it. Operations that take a password run CheckPassword first and
 * go no further when it is refused. Replies are then parsed or searched, because a run that
 * succeeded says nothing about what the recorder answered. Among the int results, 2 covers
 * unusable arguments and an absent executor, and 3 a refused password.
 */
#include "VQR9LinkerImpl.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "CSEXecCmd.h"
#include "LinkerLog.h"
#include "ShellQuote.h"
#include "TextHelpers.h"

namespace vqrlinker {

namespace {

// Uses the steady clock because callers subtract two readings to measure a wait; a changed wall
// clock would cut such a wait short or stretch it.
class RealClock : public IClock {
public:
    uint64_t NowMs() override
    {
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    }
    void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

std::string A(const std::u16string& text) { return NET_LOG_PRIVATE::Utf16ToUtf8(text); }

// A host path that the caller may have put in double quotes for a command line: the quotes
// are not part of the name, since adb gets it as one argument.
std::string HostPath(const std::u16string& path)
{
    std::string p = A(path);
    // Two characters are the least that can form a pair: in a name that is a single quote mark,
    // front and back are the same character. Only one pair is removed, and a quote on one side
    // alone stays part of the name.
    if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
    return p;
}

// adb echoes the host file's name in what it prints; the name is taken out before the
// output is searched for "error" or "SUCCESS", so a file called error.txt or success.apk
// does not decide the result.
std::u16string WithoutName(std::u16string output, const std::string& hostPath)
{
    const std::u16string name = NET_LOG_PRIVATE::Utf8ToUtf16(hostPath);
    // An empty name would be found at every position without anything being erased, and the loop
    // below would never end.
    if (name.empty()) return output;
    for (size_t at = output.find(name); at != std::u16string::npos; at = output.find(name, at))
        output.erase(at, name.size());
    return output;
}

// A field holds 33 units and the closing zero, so a value of 40 units is cut to its first 33.
// Units after the zero keep what they held; GetZFYINFO clears the whole structure beforehand.
void CopyField(char16_t (&field)[34], const std::u16string& value)
{
    const size_t n = std::min<size_t>(value.size(), 33);
    value.copy(field, n);
    field[n] = 0;
}

std::u16string FieldText(const char16_t (&field)[34])
{
    // The bound comes before the read, so a field that the caller filled to all 34 units without a
    // zero is still read only to its end.
    size_t n = 0;
    while (n < 34 && field[n]) ++n;
    return std::u16string(field, n);
}

}  // namespace

IClock& SystemClock()
{
    // Built on the first call, which C++ guarantees happens once even with several threads, and
    // shared by all callers afterwards.
    static RealClock clock;
    return clock;
}

// The argument must already have been through ShellWord. The line break at the end is what makes
// the recorder's shell run the line, and it has to be the only one in the text.
std::string PasswordCommand(const std::string& quotedPassword)
{
    return "password " + quotedPassword + "\n";
}

const char* ServiceProgram(bool newType)
{
    // The recorder-side program differs between the two types, while the subcommands put after it,
    // such as getInfo or writeInfo, are the same for both.
    return newType ? "vovadazodivivi" : "rediriziza";
}

// All adb runs without standard input pass through here. error must not be null, as it is written
// when there is no executor; output may be null when the caller does not need the text.
bool VQR9LinkerImpl::Adb(const std::vector<std::string>& args, std::u16string* output,
                         uint32_t* error, int timeoutMs)
{
    if (!m_executor) {
        LINKER_LOG("create CSEXecCmd failed!");
        *error = kRunNotStarted;
        return false;
    }
    CSEXecCmd cmd(m_executor);
    std::u16string ignored;
    // The local string takes the printed text for callers that passed null, so ExecAdbCommand gets
    // a string to fill in either case.
    return cmd.ExecAdbCommand(args, output ? output : &ignored, error, true, timeoutMs);
}

// The command is a single adb argument, but the recorder's shell splits it into words again. Any
// value from a caller must therefore go through ShellWord before it is joined to the command; the
// serial is an argument of its own and needs no quoting.
bool VQR9LinkerImpl::Shell(const std::u16string& serial, const std::string& command,
                           std::u16string* output, uint32_t* error, int timeoutMs)
{
    return Adb({"-s", A(serial), "shell", command}, output, error, timeoutMs);
}

// ---- adb itself ----

int VQR9LinkerImpl::EnumAllDevice(std::u16string* output)
{
    if (!output) {
        LINKER_LOG("EnumAllDevice failed!");
        return 2;
    }
    if (!m_executor) return 2;
    std::u16string text;
    uint32_t err = 0;
    if (!Adb({"devices"}, &text, &err, kDevicesTimeoutMs)) return 4;
    // adb can print a failure and still count as having run, so its text is searched as well. The
    // caller's output is assigned only when neither phrase occurs and stays as it was on any other
    // result.
    if (Contains(text, u"failed to start daemon", false) || Contains(text, u"error:", false)) return 4;
    *output = text;   // whole: a long list is never cut short of its last recorders
    return 0;
}

bool VQR9LinkerImpl::Forward(const std::u16string& serial, int localPort, int remotePort)
{
    if (serial.empty()) {
        LINKER_LOG("Forward failed!");
        return false;
    }
    // This string serves the log lines only. The run below gets the same values as separate
    // arguments: ports 5000 and 6000 become "tcp:5000" on the host and "tcp:6000" on the recorder.
    const std::string text = " -s " + A(serial) + " forward tcp:" + std::to_string(localPort) +
                             " tcp:" + std::to_string(remotePort);
    LINKER_LOG("Forward %s", text.c_str());
    uint32_t err = 0;
    std::u16string out;
    const bool ok = Adb({"-s", A(serial), "forward", "tcp:" + std::to_string(localPort),
                         "tcp:" + std::to_string(remotePort)},
                        &out, &err, kCommandTimeoutMs);
    if (!ok) LINKER_LOG("Forward failed! Dev:%s", A(serial).c_str());
    LINKER_LOG("Forward %s Finish!", text.c_str());
    return ok;
}

bool VQR9LinkerImpl::KillServer()
{
    uint32_t err = 0;
    return Adb({"kill-server"}, nullptr, &err, kCommandTimeoutMs);
}

// ---- identity, password and login ----

bool VQR9LinkerImpl::IsLoginAccepted(const std::u16string& output)
{
    // The whole line has to be equal, so an echoed command or a longer message that merely
    // contains the words is not taken for a login. Lines has already removed the line ends,
    // whichever kind the recorder sends.
    for (const auto& line : Lines(output))
        if (line == u"Login OK") return true;
    return false;
}

bool VQR9LinkerImpl::CheckPassword(const std::u16string& serial, const std::u16string& password)
{
    if (serial.empty() || password.empty()) {
        LINKER_LOG("CheckPassword failed!");
        return false;
    }
    std::string word;
    // A line break inside the password would end the command early and make the rest a command of
    // its own, so such a password is refused before anything is sent.
    if (!ShellWord(password, word)) {
        LINKER_LOG("CheckPassword failed! refused password text Dev:%s", A(serial).c_str());
        return false;
    }
    // The password itself is kept out of the log, here and in the messages for refusal and
    // failure.
    LINKER_LOG("CheckPassword start %s: password ******", A(serial).c_str());
    // The command line reaches the recorder's shell on adb's standard input, never in an
    // argument list that other users' ps could read.
    std::u16string out;
    uint32_t err = 0;
    if (!m_executor) {
        LINKER_LOG("create CSEXecCmd failed!");
        return false;
    }
    CSEXecCmd cmd(m_executor);
    // True here means only that the shell session ran. Whether the password was right is decided
    // from the printed text by IsLoginAccepted.
    if (!cmd.ExecAdbCommandWithInput({"-s", A(serial), "shell"}, PasswordCommand(word), &out, &err,
                                     kCommandTimeoutMs)) {
        LINKER_LOG("CheckPassword failed ! Dev:%s", A(serial).c_str());
        return false;
    }
    const bool accepted = IsLoginAccepted(out);
    LINKER_LOG("checkpassword end %s: %s", A(serial).c_str(), accepted ? "accepted" : "refused");
    return accepted;
}

// size is used both ways: on entry the units that buffer can hold, on success the units used with
// the closing zero, so a reply of 6 units sets it to 7. When the reply does not fit, the result is
// false, buffer holds the empty text and size is unchanged.
bool VQR9LinkerImpl::GetProductModel(const std::u16string& serial, char16_t* buffer, int* size)
{
    if (serial.empty() || !buffer || !size) {
        LINKER_LOG("GetProductModel failed!");
        return false;
    }
    std::u16string out;
    uint32_t err = 0;
    if (!Shell(serial, "getprop ro.product.model", &out, &err)) {
        LINKER_LOG("GetProductModel  failed! %s", A(serial).c_str());
        return false;
    }
    if (StartsWith(out, u"error:", false)) return false;
    if (!CopyOut(out, buffer, *size)) return false;
    *size = int(out.size() + 1);
    LINKER_LOG("GetProductModel %s", A(serial).c_str());
    return true;
}

int VQR9LinkerImpl::GetDeviceStatus(const std::u16string& serial)
{
    if (serial.empty()) {
        LINKER_LOG("GetDeviceStatus failed!");
        return 2;
    }
    if (!m_executor) return 2;
    LINKER_LOG("GetDeviceStatus! Dev :%s  ;Run start", A(serial).c_str());
    std::u16string out;
    uint32_t err = 0;
    if (!Shell(serial, "getprop sys.boot_completed", &out, &err)) {
        LINKER_LOG("GetDeviceStatus %s ;Run failed", A(serial).c_str());
        return -1;
    }
    LINKER_LOG("GetDeviceStatus %s ;Run finish", A(serial).c_str());
    // 0 means the boot has completed, 1 that it has not, and -1 above that the question could not
    // be asked. Only the first character is compared, so a line end after the "1" does no harm; an
    // empty reply gives 1.
    return StartsWith(out, u"1", true) ? 0 : 1;
}

int VQR9LinkerImpl::GetDevSerialNo(const std::u16string& serial, std::u16string* text)
{
    if (serial.empty() || !text) return 2;
    if (!m_executor) return 2;
    LINKER_LOG("GetDevSerialNo start %s", A(serial).c_str());
    std::u16string out;
    uint32_t err = 0;
    if (!Shell(serial, "getprop tarvo.rur.serialno", &out, &err)) return 4;
    *text = out;
    return 0;
}

bool VQR9LinkerImpl::ParsePoliceName(const std::u16string& output, std::u16string* value)
{
    // The "policeno:" line where there is one; otherwise the text after the second ':'.
    for (const auto& line : Lines(output)) {
        // The key counts only as the first thing on its line after blanks, so a value elsewhere
        // that contains the same text is passed over. The 9 below is the length of "policeno:".
        const size_t at = line.find(u"policeno:");
        if (at != std::u16string::npos && line.find_first_not_of(u" \t") == at) {
            *value = line.substr(at + 9);
            return true;
        }
    }
    // Without such a line, the text up to the next line end after the second colon is the value,
    // looked for in the first 254 units. In "serialno:77", CR LF, "id:42", CR LF the colons are at
    // 8 and 15, the line ends at 18, and the value is the two units "42". A single colon gives an
    // empty value and true; no colon gives false.
    std::u16string text = output.substr(0, 254);
    const size_t first = text.find(u':');
    if (first == std::u16string::npos) return false;
    const size_t second = text.find(u':', first + 1);
    if (second == std::u16string::npos) {
        value->clear();
        return true;
    }
    size_t end = text.find_first_of(u"\r\n", second + 1);
    if (end == std::u16string::npos) end = text.size();
    *value = text.substr(second + 1, end - second - 1);
    return true;
}

bool VQR9LinkerImpl::getDevPoliceName(const std::u16string& serial, const std::u16string& password,
                                      char16_t* buffer, int size, bool newType)
{
    if (serial.empty() || password.empty() || !buffer) {
        LINKER_LOG("getDevPoliceName failed! Dev: %s", A(serial).c_str());
        return false;
    }
    if (!CheckPassword(serial, password)) {
        LINKER_LOG("getDevPoliceName failed! BY CheckPassword Dev: %s", A(serial).c_str());
        return false;
    }
    LINKER_LOG("getDevPoliceName start %s", A(serial).c_str());
    std::u16string out;
    uint32_t err = 0;
    if (!Shell(serial, std::string(ServiceProgram(newType)) + " getInfo", &out, &err)) return false;
    if (Contains(out, u"process FAILED", true)) return false;
    std::u16string value;
    if (!ParsePoliceName(out, &value)) return false;
    // buffer is written only for a non-empty value of at most 255 units that fits with its zero;
    // otherwise it keeps its content although the result is true. A negative size is turned into 0
    // first, since the cast to size_t would make it huge.
    if (!value.empty() && value.size() <= 255 && value.size() + 1 <= size_t(size > 0 ? size : 0))
        CopyOut(value, buffer, size);
    LINKER_LOG("getDevPoliceName end Dev: %s", A(serial).c_str());
    return true;
}

void VQR9LinkerImpl::ParseIdentity(const std::u16string& output, KLZFY_INFO& info)
{
    static const char16_t* const kKeys[5] = {u"serialno:", u"policeno:", u"username:", u"unitno:",
                                            u"unitname:"};
    char16_t (*fields[5])[34] = {&info.serialno, &info.policeno, &info.username, &info.unitno,
                                 &info.unitname};
    for (const auto& piece : Lines(output)) {
        // A key at the start of the line wins, so a value that holds another key's text
        // never lands in that other field; otherwise the first key found anywhere.
        int chosen = -1;
        size_t valueAt = 0;
        const size_t lead = piece.find_first_not_of(u" \t");
        for (int k = 0; k < 5 && chosen < 0; ++k) {
            const std::u16string key(kKeys[k]);
            // The first pass accepts a key only at the start. "username:unitno:5" therefore goes
            // to username with the value "unitno:5", although the text of another key occurs in
            // it.
            if (lead != std::u16string::npos && piece.compare(lead, key.size(), key) == 0) {
                chosen = k;
                valueAt = lead + key.size();
            }
        }
        // The second pass runs only when no key leads the line, and takes keys in table order, not
        // by position. For "x policeno:12" the key is found at 2, the value starts at 2 + 9 = 11,
        // and "12" is stored.
        for (int k = 0; k < 5 && chosen < 0; ++k) {
            const size_t at = piece.find(kKeys[k]);
            if (at != std::u16string::npos) {
                chosen = k;
                valueAt = at + std::u16string(kKeys[k]).size();
            }
        }
        // When two lines carry the same key, the later one overwrites the earlier. Blanks after
        // the colon stay in the value.
        if (chosen >= 0) CopyField(*fields[chosen], piece.substr(valueAt));
    }
}

int VQR9LinkerImpl::GetZFYINFO(const std::u16string& serial, KLZFY_INFO& info, bool newType)
{
    if (serial.empty()) {
        LINKER_LOG("GetZFYINFO failed! Dev: %s", A(serial).c_str());
        return 2;
    }
    if (!m_executor) return 2;
    LINKER_LOG("GetZFYINFO start %s", A(serial).c_str());
    std::u16string out;
    uint32_t err = 0;
    if (!Shell(serial, std::string(ServiceProgram(newType)) + " getInfo", &out, &err)) return 4;
    if (Contains(out, u"process FAILED", true)) return 4;
    // Cleared only once the reply is known to be usable, so results 2 and 4 leave the caller's
    // structure as it was. Fields that the reply does not mention come back empty.
    info = KLZFY_INFO{};
    ParseIdentity(out, info);
    // An empty reply has its own code, 12; info is blank in that case.
    return out.empty() ? 12 : 0;
}

int VQR9LinkerImpl::SetImplZFYINFO(const std::u16string& serial, const KLZFY_INFO& info, bool newType)
{
    if (serial.empty()) return 2;
    if (!m_executor) return 2;
    LINKER_LOG("SetImplZFYINFO start %s", A(serial).c_str());
    const std::pair<const char*, std::u16string> values[5] = {
        {"serialno:", FieldText(info.serialno)}, {"policeno:", FieldText(info.policeno)},
        {"username:", FieldText(info.username)}, {"unitno:", FieldText(info.unitno)},
        {"unitname:", FieldText(info.unitname)}};
    // All five keys are sent each time, an empty field as its bare key, so a caller that wants to
    // change one field has to fill in the others with their present values.
    std::string command = std::string(ServiceProgram(newType)) + " writeInfo";
    for (const auto& [key, value] : values) {
        std::string word;
        // Key and value are quoted together: a unit name "A B" becomes 'unitname:A B' and reaches
        // the program as one argument. One refused value stops the write before anything is sent.
        if (!ShellWord(key + A(value), word)) {
            LINKER_LOG("SetImplZFYINFO refused a value with a line break or NUL Dev:%s", A(serial).c_str());
            return 2;
        }
        command += " " + word;
    }
    std::u16string out;
    uint32_t err = 0;
    if (!Shell(serial, command, &out, &err)) return 4;
    // The program's answer decides: "OK" in any letter case anywhere in it gives 0, anything else
    // 11.
    return Contains(out, u"OK", false) ? 0 : 11;
}

// ---- configuration and maintenance ----

bool VQR9LinkerImpl::ChangeConfig(const std::u16string& serial, const std::u16string& password)
{
    if (serial.empty() || password.empty()) {
        LINKER_LOG("ChangeConfig failed! %s", A(serial).c_str());
        return false;
    }
    LINKER_LOG("ChangeConfig %s", A(serial).c_str());
    if (!CheckPassword(serial, password)) return false;
    uint32_t err = 0;
    // True says that the command ran; the property is not read back to see whether the change took
    // effect.
    const bool ok = Shell(serial, "setprop sys.usb.config adb", nullptr, &err);
    LINKER_LOG("ChangeConfig finish %s", A(serial).c_str());
    return ok;
}

int VQR9LinkerImpl::GetUsbState(const std::u16string& serial)
{
    if (serial.empty()) {
        LINKER_LOG("GetUsbState failed!");
        return 2;
    }
    if (!m_executor) return 2;
    std::u16string out;
    uint32_t err = 0;
    if (!Shell(serial, "getprop sys.usb.state", &out, &err)) return 4;
    // The state may list several functions, so "mtp,adb" also gives 0. Another state is -1, while
    // 4 means that it could not be read.
    return Contains(out, u"mtp", false) ? 0 : -1;
}

int VQR9LinkerImpl::setMsdc(const std::u16string& serial, const std::u16string& password, bool newType)
{
    if (serial.empty() || password.empty()) {
        LINKER_LOG("setMsdc failed!");
        return 2;
    }
    if (!m_executor) return 2;
    if (!CheckPassword(serial, password)) {
        LINKER_LOG("setMsdc failed! BY CheckPassword Dev: %s", A(serial).c_str());
        return 3;
    }
    // A recorder that is already in the wanted state is not switched again. A failed read does not
    // stop the operation here; the switch is then tried anyway.
    if (GetUsbState(serial) == 0) return 0;
    LINKER_LOG("setMsdc start %s", A(serial).c_str());
    uint32_t err = 0;
    if (!Shell(serial, std::string(ServiceProgram(newType)) + " setMSDC", nullptr, &err)) return 4;
    LINKER_LOG("setMsdc end %s", A(serial).c_str());
    int result = 0;
    const uint64_t start = Clock().NowMs();
    // Polls about every 100 ms until the state is mtp. A read that fails counts as not there yet,
    // so an adb connection lost for a while during the switch does not end the wait. The limit of
    // 10000 ms is checked only between reads, so a slow read can carry the wait beyond it before 7
    // is returned.
    while (GetUsbState(serial) != 0) {
        Clock().SleepMs(100);
        if (Clock().NowMs() - start > 10000) {
            result = 7;
            break;
        }
    }
    LINKER_LOG("setMsdc end %s", A(serial).c_str());
    return result;
}

// Starts an upgrade from a package that must already be on the recorder, as nothing here copies it
// there. The newer type is told by a broadcast; the other gets a recovery command file and a
// reboot into recovery.
bool VQR9LinkerImpl::UpgradeDevice(const std::u16string& serial, const std::u16string& password, bool newType)
{
    if (serial.empty() || password.empty()) {
        LINKER_LOG("UpgradeDevice failed! %s", A(serial).c_str());
        return false;
    }
    if (!m_executor) return false;
    if (!CheckPassword(serial, password)) return false;
    uint32_t err = 0;
    std::u16string out;
    if (newType) {
        const bool ok = Shell(serial,
                              "am broadcast -a \"com.tarvotech.ota.Action_Fernix_udpate\" --es path "
                              "\"/cache/update.zip\"",
                              &out, &err);
        LINKER_LOG("UpgradeDevice %s output %s", A(serial).c_str(), A(out).c_str());
        // For this type the result tells only that the broadcast command ran, not that an upgrade
        // began; the reply goes to the log.
        return ok;
    }
    if (!Shell(serial, "ls /cache/update.zip ", &out, &err)) return false;
    LINKER_LOG("UpgradeDevice %s", A(serial).c_str());
    // The listing serves only to choose the path. When the package is not in /cache, /data is
    // taken without looking whether the file is there.
    const std::string file = Contains(out, u"No such file or directory", true) ? "/data/update.zip"
                                                                               : "/cache/update.zip";
    const std::string echo = "echo --update_package=" + file + "  >  /cache/recovery/command";
    // The redirection in echo creates the file but not its folder, so the folder has to exist
    // first; -p makes an existing one no error.
    if (!Shell(serial, "mkdir -p /cache/recovery/", nullptr, &err)) return false;
    bool confirmed = false;
    // Each round writes the file anew and reads it back up to three times. The single ">" replaces
    // the content, so repeated rounds do not pile up lines. A failed write ends the upgrade at
    // once, a failed read only costs one try.
    for (int round = 0; round < kUpgradeConfirmRounds && !confirmed; ++round) {
        if (!Shell(serial, echo, nullptr, &err)) return false;
        for (int i = 0; i < 3 && !confirmed; ++i) {
            out.clear();
            if (Shell(serial, "cat /cache/recovery/command", &out, &err) &&
                Contains(out, u"--update_package=", true))
                confirmed = true;
        }
    }
    // Without the confirmed file the reboot is not sent, since the recorder would enter recovery
    // with no package named.
    if (!confirmed) {
        LINKER_LOG("UpgradeDevice %s: recovery command not confirmed", A(serial).c_str());
        return false;
    }
    Clock().SleepMs(1000);
    return Adb({"-s", A(serial), "reboot", "recovery"}, nullptr, &err);
}

int VQR9LinkerImpl::InstallApk(const std::u16string& serial, const std::u16string& password,
                               const std::u16string& packagePath, char16_t* text, int textSize)
{
    if (serial.empty() || password.empty() || packagePath.empty() || !text) return 2;
    if (!m_executor) return 2;
    if (!CheckPassword(serial, password)) return 3;
    LINKER_LOG("DEV %s InstallApk %s start!", A(serial).c_str(), A(packagePath).c_str());
    std::u16string out;
    uint32_t err = 0;
    const std::string apk = HostPath(packagePath);
    const bool ran = Adb({"-s", A(serial), "install", apk}, &out, &err, kInstallTimeoutMs);
    int result = -1;
    // Both conditions are needed: adb must have run and its text, with the package's own name
    // removed, must contain "success" in any letter case. On success text is not written.
    if (ran && Contains(WithoutName(out, apk), u"SUCCESS", false)) {
        result = 0;
    } else if (textSize > 0) {
        // The last textSize - 1 units of what adb said.
        const size_t keep = size_t(textSize - 1);
        // The end of the output is kept rather than its start. With textSize 256 and 1000 units of
        // output, keep is 255 and the copy starts at unit 745, so CopyOut always has room for the
        // zero.
        const std::u16string tail = out.size() > keep ? out.substr(out.size() - keep) : out;
        CopyOut(tail, text, textSize);
    }
    LINKER_LOG("DEv : %s InstallApk end", A(serial).c_str());
    return result;
}

bool VQR9LinkerImpl::closeDevice(const std::u16string& serial, const std::u16string& password)
{
    if (serial.empty() || password.empty()) {
        LINKER_LOG("closeDevice failed!");
        return false;
    }
    LINKER_LOG("closeDevice  start %s", A(serial).c_str());
    if (!CheckPassword(serial, password)) return false;
    uint32_t err = 0;
    // The -p option powers the recorder off instead of restarting it. True means that adb ran the
    // command.
    const bool ok = Shell(serial, "reboot -p", nullptr, &err);
    LINKER_LOG("closeDevice  end %s ! return %d", A(serial).c_str(), int(ok));
    return ok;
}

int VQR9LinkerImpl::getDeviceVersion(const std::u16string& serial, char16_t* buffer, int size)
{
    if (serial.empty() || !buffer) {
        LINKER_LOG("getDeviceVersion failed!");
        return 2;
    }
    if (!m_executor) return 2;
    LINKER_LOG("getDeviceVersion start %s", A(serial).c_str());
    std::u16string out;
    uint32_t err = 0;
    int result = 0;
    // A failed command gives 4 and leaves buffer alone. A reply too long for buffer gives 2 with
    // the empty text in it, the same code as for unusable arguments.
    if (!Shell(serial, "getprop ro.build.display.id", &out, &err)) result = 4;
    else if (!CopyOut(out, buffer, size)) result = 2;
    LINKER_LOG("getDeviceVersion end Dev: %s! return Code %d", A(serial).c_str(), result);
    return result;
}

bool VQR9LinkerImpl::ParseBatteryLevel(const std::u16string& output, int* level)
{
    // Only the first 62 units are looked at, and the number must be followed by a line end within
    // them, so a number cut off at the limit is refused rather than read short. In
    // "batterylevel:85" with CR LF the colon is at 12 and the line end at 15, which leaves the two
    // units "85". Text that does not start with a number gives level 0.
    const std::u16string text = output.substr(0, 62);
    const size_t at = text.find(u"batterylevel");
    if (at == std::u16string::npos) return false;
    const size_t colon = text.find(u':', at);
    if (colon == std::u16string::npos) return false;
    const size_t end = text.find_first_of(u"\r\n", colon + 1);
    if (end == std::u16string::npos) return false;
    const std::string digits = A(text.substr(colon + 1, end - colon - 1));
    *level = std::atoi(digits.c_str());
    return true;
}

bool VQR9LinkerImpl::getBatteryLevel(const std::u16string& serial, const std::u16string& password,
                                     char16_t* text, int* level, bool newType)
{
    if (serial.empty() || password.empty() || !text || !level) {
        LINKER_LOG("getBatteryLevel failed!");
        return false;
    }
    if (!CheckPassword(serial, password)) {
        LINKER_LOG("getBatteryLevel failed By check pwd failed ! DEV :%s", A(serial).c_str());
        return false;
    }
    LINKER_LOG("getBatteryLevel start %s", A(serial).c_str());
    std::u16string out;
    uint32_t err = 0;
    if (!Shell(serial, std::string(ServiceProgram(newType)) + " getBatteryLevel", &out, &err)) {
        LINKER_LOG("getBatteryLevel failed! Dev:%s", A(serial).c_str());
        return false;
    }
    if (!ParseBatteryLevel(out, level)) return false;
    // The level is returned through level alone; text comes back empty on success and is not
    // touched on failure.
    text[0] = 0;
    LINKER_LOG("getBatteryLevel end %s", A(serial).c_str());
    return true;
}

int VQR9LinkerImpl::GetDevFileSize(const std::u16string& serial, const std::u16string& devicePath,
                                   char16_t* buffer, int size)
{
    if (serial.empty() || devicePath.empty() || !buffer) return 2;
    if (!m_executor) return 2;
    std::string word;
    if (!ShellWord(devicePath, word)) return 2;
    LINKER_LOG("GetDevFileSize start %s", A(serial).c_str());
    std::u16string out;
    uint32_t err = 0;
    // The path is quoted, so one with blanks stays a single word. The reply of du is handed over
    // unparsed: the size in units of 1024 bytes, followed by the path.
    if (!Shell(serial, "du -k " + word, &out, &err)) return 4;
    return CopyOut(out, buffer, size) ? 0 : 2;
}

int VQR9LinkerImpl::GetImplOSDINFO(const std::u16string& serial, char16_t* osd1, char16_t* osd2, int size)
{
    if (serial.empty() || !osd1 || !osd2 || size <= 0) return 2;
    if (!m_executor) return 2;
    LINKER_LOG("GetImplOSD1INFO start %s", A(serial).c_str());
    std::u16string out1, out2;
    uint32_t err = 0;
    // Both texts are asked for even when the first fails, so with result 4 one of the buffers may
    // still have been filled.
    const bool ok1 = Shell(serial, "getprop tarvo.osd.custom1", &out1, &err);
    if (ok1) CopyOut(out1, osd1, size);
    const bool ok2 = Shell(serial, "getprop tarvo.osd.custom2", &out2, &err);
    if (ok2) CopyOut(out2, osd2, size);
    if (!ok1 || !ok2) return 4;
    // This is the condition CopyOut applies, with size counting each buffer separately. With a
    // size of 10, nine units fit; ten give 2, and the buffer concerned holds the empty text.
    return (out1.size() < size_t(size) && out2.size() < size_t(size)) ? 0 : 2;
}

int VQR9LinkerImpl::SetImplOSDINFO(const std::u16string& serial, const std::u16string& localPath, bool newType)
{
    if (serial.empty() || localPath.empty()) return 2;
    if (!m_executor) return 2;
    LINKER_LOG("SetImplOSD1INFO start %s", A(serial).c_str());
    std::u16string out;
    uint32_t err = 0;
    const std::string file = HostPath(localPath);
    // The file goes to the recorder first and the service program is then told to load it, so this
    // path and the one in the setOsdFile command must stay the same.
    const bool pushed = Adb({"-s", A(serial), "push", file, "sdcard/osd.txt"}, &out, &err);
    // The text is judged before the run's own result, so a push that printed an error gives 13
    // whether or not adb reported failure.
    if (Contains(WithoutName(out, file), u"error", false)) return 13;
    if (!pushed) {
        LINKER_LOG("SetImplOSD1INFO push failed %s code %u", A(serial).c_str(), err);
        // A failed push that left no error code is reported as 13, since 0 would read as success.
        return int(err ? err : 13);
    }
    out.clear();
    int result;
    if (Shell(serial, std::string(ServiceProgram(newType)) + " setOsdFile sdcard/osd.txt", &out, &err))
        result = Contains(out, u"OK", false) ? 0 : 13;
    else
        result = int(err);
    LINKER_LOG("SetImplOSD1INFO end %s %s", A(serial).c_str(), A(out).c_str());
    return result;
}

}  // namespace vqrlinker
