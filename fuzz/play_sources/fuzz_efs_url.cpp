// EFS paths: the path kind, the split, the text that may be logged, and an open without
// the EFS access library (parse, then the load failure).
#include "Common/CFileEFS.h"
#include "Common/FilePath.h"
#include "Tools/EfsFile.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path(reinterpret_cast<const char*>(data), size);
    const char* p = path.c_str();
    klplay::GetPathType(p);
    klplay::IsUNCPath(p);
    const std::string logged = klplay::CFileEFS::LoggablePath(p);
    Tarvo::FrameSift::EfsPathParts parts;
    if (Tarvo::FrameSift::SplitEfsPath(p, parts)) {
        // The logged text never carries the password.
        if (!parts.password.empty() && logged.find(parts.password + "@") != std::string::npos) {
            __builtin_trap();
        }
    }
    klplay::CFileEFS file;
    file.Open(p, 1);
    file.Close();
    return 0;
}
