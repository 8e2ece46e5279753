// Internal blocks of threads and of the thread manager.
#pragma once

#include "vuzaz3/CThread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>

namespace Tarvo {
namespace Vuzaz {

struct ThreadManagerInternal;

struct ThreadInfoInternal {
    pthread_t handle{};
    bool hasHandle = false;
    int running = 0;
    int policy = 0;
    int priority = 64;
    int stackSize = 0;
    int threadId = -1;
    char name[32] = {0};
    ThreadInfoInternal* prev = nullptr;
    ThreadInfoInternal* next = nullptr;
    uint64_t deadline = 0; // milliseconds of CTime::getCurrentMilliSecond; 0: none
    bool looping = false;
    bool destroying = false;
    ThreadManagerInternal* manager = nullptr;
    CThread* owner = nullptr;
    std::mutex lock;
    std::condition_variable changed; // signalled when the body ends

    void setName(const char* text);
    static void* body(void* arg);
};

struct ThreadManagerInternal {
    std::mutex lock;
    ThreadInfoInternal* head = nullptr;
    int mainThreadId = -1;

    void add(ThreadInfoInternal* t);
    void remove(ThreadInfoInternal* t);
    static ThreadManagerInternal* instance();
};

} // namespace Vuzaz
} // namespace Tarvo
