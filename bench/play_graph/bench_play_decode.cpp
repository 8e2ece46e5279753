// Decodes a file through the playback API as a host does without a window: open,
// decode callback, PLAY_Play (port, 0), wait for the file end. Prints the frames and the
// rate. Usage: bench_play_decode <file> <decode threads> [dec|decode]
//   dec: the picture callback (0x2082, one contiguous copy per picture)
//   decode: the decoded-data callback (0x2083, the planes as decoded; the default)
#include "klplay/PlayAPI.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::atomic<int> g_frames{0};
// The file end, waited for without polling: a poll every millisecond costs the process
// about a tenth of a core here, which ffmpeg's figures do not carry.
std::mutex g_endLock;
std::condition_variable g_endSignal;
bool g_end = false;

void OnDec(int, uint8_t*, int, PLAY_FRAME_INFO* info, void*, intptr_t)
{
    if (info && info->nType == 3) {
        g_frames.fetch_add(1);
    }
}

void OnDecode(int, PLAY_DECODE_INFO* info, PLAY_FRAME_INFO_EX*, void*)
{
    if (info && info->nType == 0) {
        g_frames.fetch_add(1);
    }
}

void OnEnd(int, void*)
{
    {
        std::lock_guard<std::mutex> guard(g_endLock);
        g_end = true;
    }
    g_endSignal.notify_all();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <file> <decode threads> [dec|decode]\n", argv[0]);
        return 2;
    }
    const int threads = std::atoi(argv[2]);
    const bool copy = argc > 3 && std::strcmp(argv[3], "dec") == 0;
    int port = -1;
    if (!PLAY_GetFreePort(&port)) {
        return 1;
    }
    PLAY_SetDecodeThreadNum(port, threads);
    if (copy) {
        PLAY_SetDecCallBackEx(port, OnDec, nullptr);
    } else {
        PLAY_SetDecodeCallBack(port, OnDecode, nullptr);
    }
    PLAY_SetFileEndCallBack(port, OnEnd, nullptr);
    if (!PLAY_OpenFile(port, argv[1])) {
        std::fprintf(stderr, "open failed: %u\n", PLAY_GetLastErrorEx());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!PLAY_Play(port, 0)) {
        return 1;
    }
    {
        std::unique_lock<std::mutex> guard(g_endLock);
        g_endSignal.wait(guard, [] { return g_end; });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PLAY_Stop(port);
    PLAY_CloseFile(port);
    std::printf("FRAMES %d\nSECONDS %.3f\nFPS %.1f\n", g_frames.load(), seconds, g_frames.load() / seconds);
    return 0;
}
