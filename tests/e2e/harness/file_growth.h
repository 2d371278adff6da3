// When a file that another process writes grew, and to what size: for
// placing a moment of the test's own in a stream of samples that a sound
// driver writes through a buffer of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace molpe::e2e {

struct growth_step {
    std::chrono::steady_clock::time_point at;
    std::uintmax_t size = 0;
};

class file_growth {
public:
    // Looks at the file's size every millisecond until the object goes.
    explicit file_growth(std::string path);
    ~file_growth();
    file_growth(const file_growth&) = delete;
    file_growth& operator=(const file_growth&) = delete;

    // Every change of size seen so far, the first sight of the file included.
    std::vector<growth_step> steps() const;

private:
    void watch();

    std::string path_;
    mutable std::mutex mutex_;
    std::vector<growth_step> steps_;
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

// How many bytes the writer had produced at the moment, from the steps
// before it. The writer produces at a steady rate, but the file only shows
// a prefix of it, and each step is seen a little late: the rate is fitted
// over all the steps, and the line is then raised to the step that lies
// highest above it, the one least held back. The result is therefore at most
// a buffer's remainder below the truth, and never far above it. Uses the
// steps of the last 0.6 s before the moment, and needs two of them; returns
// -1 otherwise.
double bytes_produced_at(const std::vector<growth_step>& steps,
                         std::chrono::steady_clock::time_point moment);

}  // namespace molpe::e2e
