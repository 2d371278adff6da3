// The one setting molpe reads: the environment entry NO87.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace molpe {

// What follows "NO87=" in the first entry that begins with it; the name is
// matched exactly, case and all.
std::optional<std::string_view> no87_entry(const std::vector<std::string>& environment);

}  // namespace molpe
