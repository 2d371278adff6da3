/*
 * Searches the entries in order and returns a view into the matching string, so the caller's
 * vector must outlive it.
 */
#include "startup/environment.h"

namespace molpe {

std::optional<std::string_view> no87_entry(const std::vector<std::string>& environment) {
    constexpr std::string_view prefix = "NO87=";
    for (const std::string& entry : environment) {
        if (entry.starts_with(prefix)) return std::string_view(entry).substr(prefix.size());
    }
    return std::nullopt;
}

}  // namespace molpe
