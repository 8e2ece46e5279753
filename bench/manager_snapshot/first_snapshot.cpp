// Writes the first picture of a recording as a BMP the way the thumbnail loader does:
// a free port, the file opened and played with a decode callback, the first picture
// through SaveYuvAsBmp, then stop and close. Exit 0 only when the BMP was written.
// Usage: bench_first_snapshot <recording> <out.bmp>
#include "SaveYuvAsBmp.h"
#include "klplay/PlayAPI.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

struct Snapshot {
    const char* path = nullptr;
    std::atomic<bool> written{false};
    std::mutex lock;
    std::condition_variable done;
};

void OnDecoded(int, uint8_t* buffer, int size, PLAY_FRAME_INFO* info, void* user, intptr_t)
{
    auto* s = static_cast<Snapshot*>(user);
    if (info == nullptr || info->nType != 3 || s->written.load()) {
        return;
    }
    if (!SaveYuvAsBmp(buffer, size, info, true, s->path)) {
        return;
    }
    std::lock_guard<std::mutex> guard(s->lock);
    s->written.store(true);
    s->done.notify_all();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <recording> <out.bmp>\n", argv[0]);
        return 2;
    }
    Snapshot s;
    s.path = argv[2];
    int port = -1;
    if (!PLAY_GetFreePort(&port) || !PLAY_OpenFile(port, argv[1])) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    PLAY_SetDecCallBackEx(port, &OnDecoded, &s);
    if (PLAY_Play(port, 0)) {
        std::unique_lock<std::mutex> guard(s.lock);
        s.done.wait_for(guard, std::chrono::seconds(10), [&] { return s.written.load(); });
    }
    PLAY_Stop(port);
    PLAY_SetDecCallBackEx(port, nullptr, nullptr);
    PLAY_CloseFile(port);
    PLAY_ReleasePort(port);
    return s.written.load() ? 0 : 1;
}
