#pragma once

// "Did you mean ...?" for a command line the parser refused: the nearest command or option names
// by edit distance.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

// Edit distance with adjacent transpositions counting as one edit ("igc_lsit" is one slip from
// "igc_list"); hyphens and underscores are the same letter and case is ignored, so that a
// spelling the parser accepts never counts as a slip.
[[nodiscard]] std::size_t editDistance(std::string_view a, std::string_view b);

// The names in `candidates` nearest to `word`, or none when even the nearest is too far to be a
// slip.
[[nodiscard]] std::vector<std::string> nearestNames(std::string_view word,
                                                    const std::vector<std::string>& candidates);

// The line that suggests what the user meant by the first word of `args` (the arguments after the
// program name) that is neither a command nor an option known to `app`, e.g. "Did you mean
// igc_list?"; nothing when every word is known or nothing is near.
[[nodiscard]] std::optional<std::string> suggestionFor(const CLI::App& app,
                                                       const std::vector<std::string>& args);

// The sentence for an option of one value that the command line gives more than once, e.g.
// "--port is given 2 times (sim:// and /dev/ttyUSB0): give it once", in place of the parser's
// "At Most 1 required"; nothing when there is none.
[[nodiscard]] std::optional<std::string> repeatedOptionSentence(const CLI::App& app);

}  // namespace cli
