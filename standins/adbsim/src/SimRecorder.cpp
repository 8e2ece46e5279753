/*
 * Answers for a simulated recorder out of small text files in its folder. Nothing is cached: each
 * query reads its file again, so a change made by a test or another process shows at the next
 * call. State, properties, password and line end fall back to built-in defaults when their file is
 * missing. SetProp writes through WriteText, which swaps whole files, while Event only appends to
 * a log.
 */
#include "SimRecorder.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace adbsim {

// A file that can't be opened gives an empty text; found tells that apart from a file that is
// empty.
std::string ReadText(const fs::path& p, bool* found)
{
    std::ifstream in(p, std::ios::binary);
    if (found) *found = bool(in);
    std::ostringstream s;
    if (in) s << in.rdbuf();
    return s.str();
}

bool WriteText(const fs::path& p, const std::string& text)
{
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // The process id keeps two processes from sharing a temporary file. It lies beside the target,
    // so the rename replaces the target in one step and a reader sees the old text or the new one,
    // not half of it.
    const fs::path tmp = p.string() + ".tmp" + std::to_string(::getpid());
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        if (!out) return false;
    }
    fs::rename(tmp, p, ec);
    return !ec;
}

std::string Trim(std::string s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

SimRecorder::SimRecorder(fs::path folder, std::string serial)
    : m_folder(std::move(folder)), m_serial(std::move(serial))
{
}

bool SimRecorder::Exists() const
{
    std::error_code ec;
    return fs::is_directory(m_folder, ec);
}

std::string SimRecorder::State() const
{
    bool found = false;
    std::string s = Trim(ReadText(m_folder / "state", &found));
    return found && !s.empty() ? s : "device";
}

std::string SimRecorder::Prop(const std::string& name) const
{
    // A property file wins over the defaults below even when it is empty. Only line ends are
    // stripped, so other trailing blanks belong to the value.
    bool found = false;
    std::string v = ReadText(m_folder / "props" / name, &found);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    if (found) return v;
    if (name == "ro.product.model") return "VQR9";
    if (name == "sys.boot_completed") return "1";
    if (name == "sys.usb.state" || name == "sys.usb.config") return "adb";
    if (name == "ro.build.display.id") return "VQR9_V1.0.0_20240101";
    if (name == "tarvo.rur.serialno") return m_serial;
    return "";
}

void SimRecorder::SetProp(const std::string& name, const std::string& value)
{
    WriteText(m_folder / "props" / name, value + "\n");
}

std::string SimRecorder::Password() const
{
    bool found = false;
    std::string pw = ReadText(m_folder / "password", &found);
    // Only the first line counts. An empty file means an empty password, not the default.
    const size_t nl = pw.find_first_of("\r\n");
    if (nl != std::string::npos) pw.resize(nl);
    return found ? pw : "888888";
}

bool SimRecorder::NewType() const
{
    std::string m = Prop("ro.product.model");
    // Upper-casing first lets a model such as "vqr7-a" match too.
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return m.find("VQR7") != std::string::npos || m.find("VQR5") != std::string::npos;
}

std::string SimRecorder::ServiceProgram() const
{
    return NewType() ? "vovadazodivivi" : "rediriziza";
}

std::string SimRecorder::LineEnd() const
{
    const std::string s = Trim(ReadText(m_folder / "line_end"));
    if (s == "lf") return "\n";
    if (s == "crcrlf") return "\r\r\n";
    return "\r\n";
}

void SimRecorder::Event(const std::string& text)
{
    std::ofstream out(m_folder / "events.log", std::ios::app | std::ios::binary);
    out << text << "\n";
}

fs::path SimRecorder::Map(const std::string& devicePath) const
{
    std::vector<std::string> parts;
    std::stringstream ss(devicePath);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty() || part == ".") continue;
        // Any ".." refuses the path, even one that would stay inside, such as "/a/../b".
        if (part == "..") return fs::path();
        parts.push_back(part);
    }
    fs::path base;
    size_t skip = 0;
    if (parts.size() >= 3 && parts[0] == "storage" && parts[1] == "emulated" && parts[2] == "0") {
        base = m_folder / "storage";
        skip = 3;
    } else if (!parts.empty() && parts[0] == "sdcard") {
        base = m_folder / "storage";
        skip = 1;
    } else if (parts.size() >= 2 && parts[0] == "storage" && parts[1] != "emulated" && parts[1] != "self") {
        // "/storage/CARD/a" becomes extsd/a whatever the card is called, while "/storage/self/a"
        // goes on to fs/storage/self/a.
        base = m_folder / "extsd";
        skip = 2;
    } else {
        base = m_folder / "fs";
    }
    for (size_t i = skip; i < parts.size(); ++i) base /= parts[i];
    return base;
}

}  // namespace adbsim
