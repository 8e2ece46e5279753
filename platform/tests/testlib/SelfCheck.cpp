// Helper for the process-list tests: "terminate" ends the other processes running this
// same file and exits with how many it ended; any other argument just sleeps.
#include "platform/ProcessList.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "terminate") == 0) {
        const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
        return vqr::platform::terminateProcessesByExe(self, 2);
    }
    ::sleep(60);
    return 0;
}
