#pragma once
// A small bounded queue that hands items from one thread to another.
//
// push() waits while the queue is full and pop() while it is empty, so a fast
// producer cannot run ahead of its consumer by more than `capacity` items.
// close() ends the stream: pop() still drains what was queued and then
// answers false. cancel() is the consumer's way out: every waiting or later
// push() answers false at once and the queued items are dropped.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace zep {

template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity ? capacity : 1) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    bool push(T item) {
        std::unique_lock<std::mutex> lock(mutex_);
        not_full_.wait(lock, [&] { return cancelled_ || closed_ || items_.size() < capacity_; });
        if (cancelled_ || closed_) return false;
        items_.push_back(std::move(item));
        const bool full = items_.size() >= capacity_;
        lock.unlock();
        not_empty_.notify_one();
        if (full) full_.notify_all();
        return true;
    }

    bool pop(T* item) {
        std::unique_lock<std::mutex> lock(mutex_);
        not_empty_.wait(lock, [&] { return cancelled_ || closed_ || !items_.empty(); });
        if (cancelled_ || items_.empty()) return false;
        *item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        not_full_.notify_one();
        return true;
    }

    // Waits until the queue holds `capacity` items (its consumer has given
    // everything back); false once cancelled or closed.
    bool wait_full() {
        std::unique_lock<std::mutex> lock(mutex_);
        full_.wait(lock, [&] { return cancelled_ || closed_ || items_.size() >= capacity_; });
        return !cancelled_ && !closed_;
    }

    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        not_empty_.notify_all();
        not_full_.notify_all();
        full_.notify_all();
    }

    void cancel() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
            items_.clear();
        }
        not_empty_.notify_all();
        not_full_.notify_all();
        full_.notify_all();
    }

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable not_empty_, not_full_, full_;
    std::deque<T> items_;
    bool closed_ = false;
    bool cancelled_ = false;
};

}  // namespace zep
