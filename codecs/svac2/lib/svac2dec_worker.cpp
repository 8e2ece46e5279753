/*
 * Hands superblock positions to one filtering thread through a two-entry ring guarded by mu_;
 * enqueue() and finish() rely on that thread, since only run() raises processed_.
 */
#include "svac2dec_worker.h"

#include "svac2dec_context.h"

Svac2PostFilterWorker::Svac2PostFilterWorker(SVAC2_Context* ctx) : ctx_(ctx) {
    try {
        // thread_ is declared last, so the mutex, conditions and counters exist before run() uses
        // them.
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        // No thread: the caller filters inline.
    }
}

Svac2PostFilterWorker::~Svac2PostFilterWorker() {
    {
        std::lock_guard<std::mutex> hold(mu_);
        stop_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Svac2PostFilterWorker::begin(svac2dec_layer* layer) {
    std::lock_guard<std::mutex> hold(mu_);
    layer_ = layer;
    // Needs an idle worker: a reset during filtering would leave processed_ at 1 with queued_ at
    // 0.
    read_ = write_ = queued_ = processed_ = 0;
}

void Svac2PostFilterWorker::enqueue(int mi_row, int mi_col) {
    std::unique_lock<std::mutex> lock(mu_);
    // With 5 queued and 3 processed, this waits until processed_ reaches 4.
    slot_free_.wait(lock, [this] { return queued_ - processed_ < 2; });
    entries_[write_][0] = mi_row;
    entries_[write_][1] = mi_col;
    write_ = (write_ + 1) % 2;
    ++queued_;
    lock.unlock();
    work_.notify_one();
}

void Svac2PostFilterWorker::finish() {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return processed_ == queued_; });
}

void Svac2PostFilterWorker::run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        work_.wait(lock, [this] { return stop_ || processed_ < queued_; });
        // A stop still drains the queued entries first.
        if (processed_ == queued_ && stop_) return;
        const int row = entries_[read_][0], col = entries_[read_][1];
        svac2dec_layer* layer = layer_;
        // The entry stays counted while unlocked, so enqueue() cannot overwrite it and finish()
        // keeps waiting.
        lock.unlock();
        svac2dec_loop_filter_sb(ctx_, layer, row, col);
        lock.lock();
        read_ = (read_ + 1) % 2;
        ++processed_;
        slot_free_.notify_one();
        if (processed_ == queued_) done_.notify_all();
    }
}
