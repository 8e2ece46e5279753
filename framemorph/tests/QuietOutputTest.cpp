// Conversions write nothing to standard output, at any log level: the libraries' lines go
// to the log's console (standard error) and only as far as the print level lets them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "FmTestSupport.h"
#include "component/CComponentHelper.h"
#include "component/ClassID.h"
#include "component/ServerInfo.h"
#include "framemorph/FrameMorphAPI.h"
#include "framemorph/FrameMorphComponent.h"
#include "vuzaz3/LogFilter.h"

// This file's own names, apart from the other test sources built with it.
namespace QuietOutputTest_cpp {
using namespace Tarvo::FrameMorph;
using Tarvo::Component::Detail::CComponentHelper;
namespace {

// Standard output and standard error redirected into files while it lives.
class Redirect {
public:
    Redirect(const std::string& out, const std::string& err) {
        std::fflush(stdout);
        std::fflush(stderr);
        m_out = dup(STDOUT_FILENO);
        m_err = dup(STDERR_FILENO);
        into(STDOUT_FILENO, out);
        into(STDERR_FILENO, err);
    }
    ~Redirect() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(m_out, STDOUT_FILENO);
        dup2(m_err, STDERR_FILENO);
        close(m_out);
        close(m_err);
    }

private:
    static void into(int fd, const std::string& path) {
        int f = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        dup2(f, fd);
        close(f);
    }
    int m_out, m_err;
};

void convertFlat(const std::string& in, const std::string& out) {
    FM_HANDLE h = 0;
    if (FM_OpenFile(FM_OUTPUT_MP4, out.c_str(), static_cast<uint32_t>(out.size()), &h) != 0) return;
    auto bytes = fmtest::readFile(in);
    for (size_t i = 0; i < bytes.size(); i += 65536)
        FM_InputData(h, bytes.data() + i, static_cast<uint32_t>(std::min<size_t>(65536, bytes.size() - i)));
    FM_EndInput(h);
    FM_Close(h);
}

bool convertComponent(const std::string& in, const std::string& out) {
    Tarvo::Component::IClient* client = nullptr;
    auto* factory = dynamic_cast<IFileToFile::IFactory*>(CComponentHelper::getComponentFactory(
        "FileToFile", Tarvo::Component::ClassID::local, Tarvo::Component::ServerInfo::none, client));
    if (!factory) return false;
    auto* f = static_cast<IFileToFile*>(CComponentHelper::makeComponentObject(factory->create("UNKNOWN ", "MP4")));
    if (!f) return false;
    bool ok = f->open(in.c_str(), out.c_str()) && f->startTransform(FrameMorphNotice());
    unsigned percent = 0;
    while (ok && f->getProcess(percent) && percent < 100) std::this_thread::yield();
    ok = f->close() && ok;
    CComponentHelper::release(f);
    return ok;
}

}  // namespace

TEST(QuietOutput, ConversionsWriteNothingToStandardOutput) {
    initFrameMorphComponentLibrary();
    if (!fmtest::makeInput("qo_in.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=8000 "
                                       "-t 1 -c:v libx264 -bf 0 -pix_fmt yuv420p -c:a aac -b:a 32k -f mpegts"))
        GTEST_SKIP() << "no ffmpeg";
    const int saved = Tarvo::Vuzaz::getPrintLogLevel();
    struct Case {
        int level;
        bool traced;  // the worker's debug lines show on the console
    };
    for (Case c : {Case{3, false}, Case{6, true}}) {
        SCOPED_TRACE("print level " + std::to_string(c.level));
        bool converted = false;
        {
            Tarvo::Vuzaz::setPrintLogLevel(c.level);
            Redirect r("qo_stdout.txt", "qo_stderr.txt");
            convertFlat("qo_in.ts", "qo_flat.mp4");
            // Random bytes: refused input, a failed conversion and its log lines.
            std::vector<uint8_t> junk(70000, 0x5A);
            fmtest::writeFile("qo_junk.bin", junk);
            convertFlat("qo_junk.bin", "qo_junk.mp4");
            converted = convertComponent("qo_in.ts", "qo_component.mp4");
            Tarvo::Vuzaz::setPrintLogLevel(saved);
        }
        EXPECT_TRUE(converted);
        EXPECT_EQ(fmtest::readFile("qo_stdout.txt").size(), 0u) << "standard output got library lines";
        auto err = fmtest::readFile("qo_stderr.txt");
        const std::string console(err.begin(), err.end());
        EXPECT_EQ(console.find("fread get error"), std::string::npos) << "the end of a file is no error";
        // The filter still works: the worker's own lines show only at the debug level.
        EXPECT_EQ(console.find("name = FileToFileThread") != std::string::npos, c.traced) << console;
    }
}
}  // namespace QuietOutputTest_cpp
