// An X server of the test's own (Xvfb), on the first free display number,
// for the terminals that need one. It goes when the object goes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "background_process.h"

namespace molpe::e2e {

class xvfb_display {
public:
    // Starts Xvfb and waits until it names its display. Throws when it does
    // not start or says nothing within the timeout.
    xvfb_display();
    ~xvfb_display();
    xvfb_display(const xvfb_display&) = delete;
    xvfb_display& operator=(const xvfb_display&) = delete;

    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }
    std::string log() const { return server_->log(); }

private:
    std::string name_;
    std::unique_ptr<background_process> server_;
};

}  // namespace molpe::e2e
