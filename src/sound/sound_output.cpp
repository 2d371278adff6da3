#include "sound/sound_output.h"

namespace molpe {

sound_output::sound_output(clock_source& clock, sound_platform& os, tone_wait& wait,
                           tone_device_source open_device)
    : time_(clock),
      os_(os),
      open_device_(std::move(open_device)),
      clock_(clock, wait),
      driver_{{}, &silent_, clock_, nullptr} {
    clock_.attach(driver_);
}

sound_output::~sound_output() {
    // Whatever end came, the thread must not outlive the driver it ticks.
    clock_.wake_with(nullptr);
    thread_.reset();
}

status sound_output::take_queue_block(queue_block_source allocate) {
    if (driver_.block) return status::ok();
    MOLPE_PASS_UP(molpe::take_queue_block(driver_, allocate));
    clock_.start_time_base();
    return status::ok();
}

void sound_output::open_device_once() {
    if (!device_pending()) return;
    device_ = open_device_(os_, clock_.t0_ns());
    {
        critical_section inside(clock_);
        driver_.device = device_.get();
    }
    // Nothing needs the ticks on time when nothing is heard: the driver then
    // brings them up to date whenever it looks, and no thread wakes per tone.
    // A device with a clock of its own runs them as it reads; a tick thread
    // serves only one without.
    if (device_->sounds() &&
        !device_->run_ticks_before_reading([this] { clock_.run_fallen_ticks(); })) {
        thread_ = os_.start_deadline_thread([this] { return clock_.run_due_ticks(); });
    }
    clock_.wake_with(thread_.get());
}

void sound_output::shut_down() {
    sound_shut_down(driver_);
    clock_.wake_with(nullptr);
    thread_.reset();
    {
        critical_section inside(clock_);
        driver_.device = &silent_;
    }
    device_.reset();
}

sound_state sound_output::current_state() {
    critical_section inside(clock_);
    return driver_.state;
}

}  // namespace molpe
