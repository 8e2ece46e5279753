// The program and the link library each keep their own trace log in one process.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>

#include "SimFixture.h"
#include "VQR9Linker.h"
#include "netlog/NetLog.h"

// This file's own names, apart from the other test sources built with it.
namespace TwoLogsTest_cpp {
using namespace linker_test;
namespace {

using TraceOutAllFn = void (*)(E_LOG_LEVEL, int, const char*, int, const char*, va_list&);

void Call(TraceOutAllFn fn, const char* file, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fn(E_LOG_INFO, 0, file, 1, format, args);
    va_end(args);
}

}  // namespace

TEST(TwoLogs, EachCopyWritesItsOwnFile)
{
    const auto dir = std::filesystem::temp_directory_path() / ("twologs_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const std::string programLog = (dir / "program.log").string();
    const std::string linkerLog = (dir / "linker.log").string();

    LogOneConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    std::strncpy(cfg.path, programLog.c_str(), sizeof cfg.path - 1);
    ASSERT_EQ(NetLogOpen(&cfg), 0);
    CVQR9Linker linker;
    linker.OpenLog(linkerLog.c_str());   // writes its reset line into its own log

    NetLogSetLocation("program.cpp", 10, E_LOG_INFO);
    NetLogPrintf(0, "line of the program");

    // The library's exported entry point reaches the library's writer.
    void* lib = ::dlopen("libVQR9Linker.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto libTrace = reinterpret_cast<TraceOutAllFn>(
        ::dlsym(lib, "_ZN15NET_LOG_PRIVATE17LogOneTraceOutAllE11E_LOG_LEVELiPKciS2_RA1_13__va_list_tag"));
    ASSERT_NE(libTrace, nullptr);
    EXPECT_NE(reinterpret_cast<void*>(libTrace), reinterpret_cast<void*>(&NET_LOG_PRIVATE::LogOneTraceOutAll));
    Call(libTrace, "library.cpp", "line through the library's export");
    Call(&NET_LOG_PRIVATE::LogOneTraceOutAll, "program.cpp", "line through the program's copy");

    // Closing one leaves the other open.
    linker.CloseLog();
    NetLogSetLocation("program.cpp", 11, E_LOG_INFO);
    NetLogPrintf(0, "after the library closed its log");
    ::dlclose(lib);

    const std::string p = ReadAll(programLog);
    const std::string l = ReadAll(linkerLog);
    EXPECT_NE(p.find("line of the program"), std::string::npos);
    EXPECT_NE(p.find("line through the program's copy"), std::string::npos);
    EXPECT_NE(p.find("after the library closed its log"), std::string::npos);
    EXPECT_EQ(p.find("Log file reset"), std::string::npos);
    EXPECT_EQ(p.find("library's export"), std::string::npos);
    EXPECT_NE(l.find("Log file reset, new log file:" + linkerLog + "-log number:2-log size:10240"), std::string::npos);
    EXPECT_NE(l.find("[library.cpp:1][Info][0] line through the library's export"), std::string::npos);
    EXPECT_EQ(l.find("program"), std::string::npos);
    NetLogClose();
    std::filesystem::remove_all(dir);
}

// Without a path the library's log goes where the program's does: the data folder's
// private run_log (the test binary's folder is writable, so it is the data folder).
TEST(TwoLogs, DefaultLogIsInTheDataFoldersPrivateRunLog)
{
    const std::string folder = vqr::platform::writableDataFolder() + "/run_log";
    CVQR9Linker linker;
    linker.OpenLog(nullptr);
    linker.CloseLog();
    const std::string log = ReadAll(folder + "/VQRlinker.log");
    EXPECT_NE(log.find("new log file:" + folder + "/VQRlinker.log"), std::string::npos) << log.substr(0, 300);
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
}  // namespace TwoLogsTest_cpp
