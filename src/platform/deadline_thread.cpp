// The tick thread: a condition variable wait to an absolute deadline of the
// monotonic clock, so that the end can wake it at once.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/posix_sound_platform.h"
#include "platform/posix_threads.h"

namespace molpe {

namespace {

// steady_clock is CLOCK_MONOTONIC, with the same zero.
std::chrono::steady_clock::time_point monotonic_time_point(std::int64_t ns) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

class posix_deadline_thread final : public deadline_thread {
public:
    explicit posix_deadline_thread(std::function<std::int64_t()> job) : job_(std::move(job)) {
        // Lives to the end of the constructor, so it covers the creation of the thread, which
        // inherits its creator's signal mask.
        const main_thread_signals_blocked blocked;
        thread_ = std::thread([this] { run(); });
    }

    ~posix_deadline_thread() override {
        {
            std::lock_guard<std::mutex> inside(mutex_);
            stopping_ = true;
        }
        woken_up_.notify_one();
        // Waits for a job still in progress, so the job must not destroy this object itself.
        thread_.join();
    }

    void wake() override {
        {
            std::lock_guard<std::mutex> inside(mutex_);
            // Set under the mutex, so it cannot slip in between the wait's test of the flag and
            // its sleep, where the notification would be lost.
            woken_ = true;
        }
        woken_up_.notify_one();
    }

private:
    void run() {
        wake_on_time();
        for (;;) {
            {
                std::lock_guard<std::mutex> inside(mutex_);
                if (stopping_) return;
                // Cleared before the job, not after: a wake during the job then makes the next
                // wait return at once. Several such wakes merge into one more run.
                woken_ = false;
            }
            // Runs without the mutex, so the job itself may call wake. A deadline already past
            // brings the next run at once.
            const std::int64_t deadline_ns = job_();
            std::unique_lock<std::mutex> inside(mutex_);
            if (deadline_ns == no_deadline) {
                woken_up_.wait(inside, [this] { return stopping_ || woken_; });
            } else {
                woken_up_.wait_until(inside, monotonic_time_point(deadline_ns),
                                     [this] { return stopping_ || woken_; });
            }
        }
    }

    std::function<std::int64_t()> job_;
    std::mutex mutex_;
    std::condition_variable woken_up_;
    bool woken_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<deadline_thread> posix_sound_platform::start_deadline_thread(
    std::function<std::int64_t()> job) {
    // The job may run on the new thread before this returns.
    return std::make_unique<posix_deadline_thread>(std::move(job));
}

}  // namespace molpe
