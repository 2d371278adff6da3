/*
 * Records when a growing file changed size, and estimates from those records how many bytes its
 * writer had produced at a given moment. A background thread polls the file and appends a step
 * under a mutex for each change it sees; steps() copies the list under the same mutex.
 * bytes_produced_at() works on such a copy and touches no shared state.
 */
#include "file_growth.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace molpe::e2e {

namespace {

constexpr int look_interval_ms = 1;
// Only the recent steps count: a writer's rate at its start may differ.
constexpr auto fit_window = std::chrono::milliseconds(600);

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// The thread starts here and uses the other members at once, which works because watcher_ is
// declared last and so is built last.
file_growth::file_growth(std::string path)
    : path_(std::move(path)), watcher_([this] { watch(); }) {}

file_growth::~file_growth() {
    stop_ = true;
    watcher_.join();
}

std::vector<growth_step> file_growth::steps() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
}

void file_growth::watch() {
    bool seen = false;
    std::uintmax_t last = 0;
    while (!stop_) {
        struct stat info {};
        // A file that does not exist yet adds no step; one that exists but is empty does, with
        // size 0.
        if (::stat(path_.c_str(), &info) == 0) {
            const auto size = static_cast<std::uintmax_t>(info.st_size);
            if (!seen || size != last) {
                const std::lock_guard<std::mutex> lock(mutex_);
                steps_.push_back({std::chrono::steady_clock::now(), size});
                seen = true;
                last = size;
            }
        }
        ::poll(nullptr, 0, look_interval_ms);
    }
}

double bytes_produced_at(const std::vector<growth_step>& steps,
                         std::chrono::steady_clock::time_point moment) {
    std::vector<growth_step> before;
    for (const growth_step& step : steps) {
        if (step.at <= moment && step.at >= moment - fit_window && step.size > 0) {
            before.push_back(step);
        }
    }
    if (before.size() < 2) return -1;
    const auto origin = before.front().at;
    double mean_t = 0;
    double mean_size = 0;
    for (const growth_step& step : before) {
        mean_t += seconds_between(origin, step.at);
        mean_size += static_cast<double>(step.size);
    }
    mean_t /= static_cast<double>(before.size());
    mean_size /= static_cast<double>(before.size());
    double covariance = 0;
    double variance = 0;
    for (const growth_step& step : before) {
        const double dt = seconds_between(origin, step.at) - mean_t;
        covariance += dt * (static_cast<double>(step.size) - mean_size);
        variance += dt * dt;
    }
    // Steps that all share one time stamp give no slope, and the division would be by zero.
    if (variance <= 0) return -1;
    const double rate = covariance / variance;
    // Steps of 100, 180 and 300 bytes at 0, 0.1 and 0.2 s fit a rate of 1000 bytes/s; the offsets
    // are 100, 80 and 100, so 100 is kept and the moment 0.25 s gives 350.
    double offset = -std::numeric_limits<double>::infinity();
    for (const growth_step& step : before) {
        offset = std::max(offset,
                          static_cast<double>(step.size) - rate * seconds_between(origin, step.at));
    }
    return offset + rate * seconds_between(origin, moment);
}

}  // namespace molpe::e2e
