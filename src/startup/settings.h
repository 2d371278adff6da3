// What molpe takes from its environment, read once at start-up and handed to
// the parts that need it. Nothing else in the program looks at the
// environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/keyboard/key_decoder.h"
#include "console/screen/find_display.h"
#include "sound/tone_renderer.h"

namespace molpe {

struct settings {
    // The value of the first entry that begins with exactly "NO87=": its
    // presence selects the integer arithmetic, and its text is echoed.
    std::optional<std::string> no87;
    // ESCDELAY, as ncurses reads it: how long a lone ESC waits to be the Esc
    // key.
    int esc_delay_ms = default_esc_delay_ms;
    // TERM, when it is set.
    std::optional<std::string> term;
    // NO_COLOR set and not empty.
    bool no_color = false;
    // MOLPE_VOLUME: the sound's level in percent of the default, 0 to 400;
    // 0 opens no sound device at all.
    int volume_percent = default_volume_percent;

    display_settings display() const;
};

settings read_settings(const std::vector<std::string>& environment);

}  // namespace molpe
