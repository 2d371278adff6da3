/*
 * Keeps driver.device on a live device throughout: silent_ until a tone opens another, and silent_
 * again before that one is destroyed.
 */
#include "sound/sound_output.h"

namespace molpe {

sound_output::sound_output(clock_source& time, sound_platform& os, tone_device_source open_device)
    : time_(time),
      os_(os),
      open_device_(std::move(open_device)),
      clock(time),
      driver{{}, &silent_, clock, nullptr} {
    clock.attach(driver);
}

status sound_output::take_queue_block(queue_block_source allocate) {
    if (driver.block) return status::ok();
    MOLPE_PASS_UP(molpe::take_queue_block(driver, allocate));
    clock.start_time_base();
    return status::ok();
}

void sound_output::open_device_once() {
    if (!device_pending()) return;
    device_ = open_device_(os_, clock.t0_ns());
    {
        // Ticks that fell during the open go to silent_ on entry, before the swap.
        critical_section inside(clock);
        driver.device = device_.get();
    }
    device_->run_ticks_before_reading([this] { clock.run_fallen_ticks(); });
}

void sound_output::shut_down() {
    sound_shut_down(driver);
    {
        critical_section inside(clock);
        driver.device = &silent_;
    }
    // Outside the section: a stream device's destructor waits for a running callback, which may
    // itself be waiting for the section to run its ticks.
    device_.reset();
}

}  // namespace molpe
