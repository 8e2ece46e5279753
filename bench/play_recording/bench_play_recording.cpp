// Records a file while it plays, as a host does without a window: open, PLAY_StartDataRecord
// with the record type, PLAY_Play (port, 0), wait for the file end, stop the recording.
// Prints the time from the play to the closed recording.
// Usage: bench_play_recording <file> <output> [record type, default 5 (MP4)]
#include "klplay/PlayAPI.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> g_end{0};

void OnEnd(int, void*)
{
    g_end.store(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <file> <output> [record type]\n", argv[0]);
        return 2;
    }
    const int type = argc > 3 ? std::atoi(argv[3]) : 5;
    int port = -1;
    if (!PLAY_GetFreePort(&port)) {
        return 1;
    }
    PLAY_SetFileEndCallBack(port, OnEnd, nullptr);
    if (!PLAY_OpenFile(port, argv[1])) {
        std::fprintf(stderr, "open failed: %u\n", PLAY_GetLastErrorEx());
        return 1;
    }
    if (!PLAY_StartDataRecord(port, argv[2], type)) {
        std::fprintf(stderr, "record failed: %u\n", PLAY_GetLastErrorEx());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!PLAY_Play(port, 0)) {
        return 1;
    }
    while (!g_end.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    PLAY_StopDataRecord(port);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PLAY_Stop(port);
    PLAY_CloseFile(port);
    std::printf("SECONDS %.4f\n", seconds);
    return 0;
}
