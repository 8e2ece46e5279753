// Optional post-filter worker of an SVAC 2.0 decoder context: the deblocking of each decoded
// superblock runs on it, one superblock behind the decoding thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

struct SVAC2_Context;
struct svac2dec_layer;

class Svac2PostFilterWorker {
public:
    explicit Svac2PostFilterWorker(SVAC2_Context* ctx);
    ~Svac2PostFilterWorker();
    Svac2PostFilterWorker(const Svac2PostFilterWorker&) = delete;
    Svac2PostFilterWorker& operator=(const Svac2PostFilterWorker&) = delete;

    bool started() const { return thread_.joinable(); }
    // Before the first superblock of a unit.
    void begin(svac2dec_layer* layer);
    // Queues one superblock; waits while both entries are pending.
    void enqueue(int mi_row, int mi_col);
    // Waits until every queued superblock is filtered.
    void finish();

private:
    void run();

    SVAC2_Context* ctx_;
    svac2dec_layer* layer_ = nullptr;
    std::mutex mu_;
    std::condition_variable work_;
    std::condition_variable slot_free_;
    std::condition_variable done_;
    int entries_[2][2] = {};
    int read_ = 0;
    int write_ = 0;
    int queued_ = 0;
    int processed_ = 0;
    bool stop_ = false;
    std::thread thread_;
};
