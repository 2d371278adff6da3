// The end with the last cell of the stream in the last column or before it,
// on libvterm: the shell's next character must land in column 1 of the next
// row and leave the last cell as the stream wrote it.
#include <gtest/gtest.h>

#include <string>

#include "console/screen/terminal_console.h"
#include "fake_platform.h"
#include "pty_terminal.h"
#include "scripted_reply.h"

namespace molpe::e2e {
namespace {

// What the console sends for a run that writes the text from (10, 1) on an
// 80 x 25 terminal, and then ends.
std::string console_bytes(const std::string& text) {
    testing::fake_platform os;
    os.terminals = {{0, true}, {1, true}};
    testing::scripted_reply reply;
    reply.cursor = screen_position{10, 1};
    terminal_console console(os);
    console.take_over({}, reply);
    console.set_output_redirected();
    EXPECT_TRUE(console.set_foreground(7).is_ok());
    EXPECT_TRUE(
        console
            .write_text(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
            .result.is_ok());
    EXPECT_TRUE(console.end_screen().ok());
    const std::string sent = os.written[1];
    return sent.substr(sent.find('c') + 1);  // after the cursor query
}

TEST(pending_wrap, the_shell_goes_on_below_the_last_column) {
    struct wrap_case {
        std::string text;
        int shell_row;
        int shell_column;
    };
    const std::vector<wrap_case> cases = {
        {std::string(79, 'a') + "z", 11, 1},
        {std::string(70, 'a') + "z", 11, 1},
    };
    for (const wrap_case& c : cases) {
        SCOPED_TRACE(c.text.size());
        pty_terminal t;
        t.move_cursor(10, 1);
        t.feed(console_bytes(c.text));
        t.feed("Q");
        EXPECT_EQ(t.text(10, static_cast<int>(c.text.size()), 1), "z");
        EXPECT_EQ(t.text(c.shell_row, c.shell_column, 1), "Q") << t.report();
    }
}

}  // namespace
}  // namespace molpe::e2e
