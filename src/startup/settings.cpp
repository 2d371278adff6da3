#include "startup/settings.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

namespace molpe {

namespace {

constexpr std::string_view no87_name = "NO87";
constexpr std::string_view esc_delay_name = "ESCDELAY";
constexpr std::string_view term_name = "TERM";
constexpr std::string_view no_color_name = "NO_COLOR";
constexpr int max_esc_delay_ms = 10'000;
constexpr std::string_view volume_name = "MOLPE_VOLUME";
constexpr int max_volume_percent = 400;

// The value of the first entry named exactly so, case and all.
std::optional<std::string_view> value_of(const std::vector<std::string>& environment,
                                         std::string_view name) {
    for (const std::string& entry : environment) {
        const std::string_view text(entry);
        if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
            return text.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// Whole milliseconds. A value that is no number leaves the default; a huge
// one is held to a delay that still lets Esc through.
int esc_delay_of(std::optional<std::string_view> value) {
    if (!value) return default_esc_delay_ms;
    const char* const value_end = value->data() + value->size();
    int delay_ms = 0;
    const auto [parsed_end, error] = std::from_chars(value->data(), value_end, delay_ms);
    if (error == std::errc::result_out_of_range && !value->starts_with('-')) {
        return max_esc_delay_ms;
    }
    if (error != std::errc{} || parsed_end != value_end || delay_ms < 0) {
        return default_esc_delay_ms;
    }
    return std::min(delay_ms, max_esc_delay_ms);
}

// Whole percent; anything else (empty, no number, out of range) is the
// default, and nothing is said about it.
int volume_of(std::optional<std::string_view> value) {
    if (!value) return default_volume_percent;
    const char* const value_end = value->data() + value->size();
    int percent = 0;
    const auto [parsed_end, error] = std::from_chars(value->data(), value_end, percent);
    if (error != std::errc{} || parsed_end != value_end || value->empty() || percent < 0 ||
        percent > max_volume_percent) {
        return default_volume_percent;
    }
    return percent;
}

}  // namespace

display_settings settings::display() const {
    // Without TERM, or with "dumb", the bytes flow as they would to a file.
    return {term && !term->empty() && *term != "dumb", !no_color};
}

settings read_settings(const std::vector<std::string>& environment) {
    settings s;
    if (const auto no87 = value_of(environment, no87_name)) s.no87 = std::string(*no87);
    s.esc_delay_ms = esc_delay_of(value_of(environment, esc_delay_name));
    if (const auto term = value_of(environment, term_name)) s.term = std::string(*term);
    const auto no_color = value_of(environment, no_color_name);
    s.no_color = no_color && !no_color->empty();
    s.volume_percent = volume_of(value_of(environment, volume_name));
    return s;
}

}  // namespace molpe
