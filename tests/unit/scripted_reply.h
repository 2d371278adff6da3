// An answer to the cursor query that the test gives, in place of the
// keyboard's read of the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "console/cursor_report.h"

namespace molpe::testing {

class scripted_reply final : public cursor_reply_reader {
public:
    std::optional<screen_position> cursor;   // what every read answers
    std::vector<std::int64_t> deadlines_ns;  // of every read

    std::optional<screen_position> read_cursor_reply(std::int64_t deadline_ns) override {
        deadlines_ns.push_back(deadline_ns);
        return cursor;
    }
};

}  // namespace molpe::testing
