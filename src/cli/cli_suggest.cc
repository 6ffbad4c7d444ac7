#include "cli/cli_suggest.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <algorithm>

#include "zorva/text.h"

namespace cli {
namespace {

char folded(char c) {
  return c == '-' ? '_' : zorva::asciiLower(c);
}

// How far a word may be from a name and still be taken for a slip: two edits for a short word,
// one more for every four letters beyond eight.
std::size_t slipLimit(std::string_view word) {
  return word.size() <= 8 ? 2 : 2 + (word.size() - 8) / 4;
}

// The long names of `app`'s options with their dashes ("--port"), and whether each takes a value.
struct OptionName {
  std::string name;
  bool takesValue = false;
};

void addOptions(const CLI::App& app, std::vector<OptionName>& out) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional()) continue;
    for (const std::string& name : option->get_lnames()) {
      out.push_back({"--" + name, option->get_type_size_max() > 0});
    }
  }
}

const OptionName* findOption(const std::vector<OptionName>& options, std::string_view name) {
  for (const OptionName& option : options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

const CLI::App* findCommand(const CLI::App& app, std::string_view word) {
  for (const CLI::App* sub : app.get_subcommands(std::function<bool(const CLI::App*)>{})) {
    if (sub->check_name(std::string(word))) return sub;
  }
  return nullptr;
}

// The names of which `word` is a whole part between underscores ("download" of igc_download and
// flash_download): a command named by what it does, without what it does it to.
std::vector<std::string> namesWithPart(std::string_view word,
                                       const std::vector<std::string>& names) {
  std::string part = "_";
  for (char c : word)
    part += folded(c);
  part += '_';
  std::vector<std::string> out;
  if (part.size() < 4) return out;  // a letter or two is part of too much
  for (const std::string& name : names) {
    if (("_" + name + "_").find(part) != std::string::npos) out.push_back(name);
  }
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment: the Levenshtein table with one more case for a swapped pair.
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i)
    d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j)
    d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) &&
          folded(a[i - 2]) == folded(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

std::vector<std::string> nearestNames(std::string_view word,
                                      const std::vector<std::string>& candidates) {
  std::vector<std::string> nearest;
  std::size_t best = slipLimit(word) + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = editDistance(word, candidate);
    if (distance < best) {
      best = distance;
      nearest.clear();
    }
    // One spelling of each name: "--dry-run" and "--dry_run" are one suggestion.
    const bool known = std::any_of(nearest.begin(), nearest.end(), [&](const std::string& name) {
      return editDistance(name, candidate) == 0;
    });
    if (distance == best && !known) nearest.push_back(candidate);
  }
  return nearest;
}

namespace {

// The commands nearest to `word`, the unknown command.
std::optional<std::string> commandSuggestion(const CLI::App& app, const std::string& word) {
  if (editDistance(word, "help") <= 1) return "Did you mean --help?";
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands(std::function<bool(const CLI::App*)>{})) {
    names.push_back(sub->get_name());
  }
  std::vector<std::string> nearest = nearestNames(word, names);
  if (nearest.empty()) nearest = namesWithPart(word, names);
  if (nearest.empty()) return std::nullopt;
  return fmt::format("Did you mean {}?", joined(nearest));
}

// The options of `options` nearest to `name`, an unknown long option.
std::optional<std::string> optionSuggestion(const std::vector<OptionName>& options,
                                            const std::string& name) {
  // "-port" for "--port": compare without the dashes.
  const std::string bare = name.substr(name.find_first_not_of('-'));
  std::vector<std::string> names;
  for (const OptionName& option : options) {
    if (option.name != "--help" && option.name != "--version") {
      names.push_back(option.name.substr(2));
    }
  }
  std::vector<std::string> nearest = nearestNames(bare, names);
  for (std::string& candidate : nearest)
    candidate.insert(0, "--");
  if (nearest.empty()) return std::nullopt;
  return fmt::format("Did you mean {}?", joined(nearest));
}

}  // namespace

std::optional<std::string> suggestionFor(const CLI::App& app,
                                         const std::vector<std::string>& args) {
  std::vector<OptionName> globalOptions;
  addOptions(app, globalOptions);

  // First the command, so that an option is compared with the options it may have wherever it
  // stands. Global options are taken before and after the command.
  const CLI::App* command = nullptr;
  bool afterUnknownOption = false;
  for (std::size_t i = 0; i < args.size() && !command; ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (word.starts_with("-")) {
      const bool joinedValue = word.find('=') != std::string::npos;
      const OptionName* option = findOption(globalOptions, word.substr(0, word.find('=')));
      if (option && option->takesValue && !joinedValue) ++i;  // its value follows
      afterUnknownOption = !option && !joinedValue;
      continue;
    }
    command = findCommand(app, word);
    // A word after a mistyped option may be that option's value ("--prot sim://").
    if (!command && afterUnknownOption) {
      afterUnknownOption = false;
      continue;
    }
    // The first bare word is where the command belongs.
    if (!command) return commandSuggestion(app, word);
  }

  std::vector<OptionName> options = globalOptions;
  if (command) addOptions(*command, options);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") break;
    if (!word.starts_with("-") || word == "-") continue;
    const std::string name = word.substr(0, word.find('='));
    if (const OptionName* option = findOption(options, name)) {
      if (option->takesValue && name.size() == word.size()) ++i;
      continue;
    }
    if (name.size() == 2) continue;  // a short option: too short to guess from
    return optionSuggestion(options, name);
  }
  return std::nullopt;
}

std::optional<std::string> repeatedOptionSentence(const CLI::App& app) {
  std::vector<const CLI::App*> apps{&app};
  for (const CLI::App* sub : app.get_subcommands())
    apps.push_back(sub);
  for (const CLI::App* each : apps) {
    for (const CLI::Option* option : each->get_options()) {
      if (option->get_positional() || option->get_expected_max() != 1 || option->count() < 2)
        continue;
      const std::vector<std::string>& values = option->results();
      std::string listed;
      for (std::size_t i = 0; i < values.size(); ++i)
        listed += (i == 0 ? "" : i + 1 == values.size() ? " and " : ", ") + values[i];
      const std::size_t times = option->count();
      return fmt::format("{} is given {} ({}): give it once", option->get_name(),
                         times == 2 ? std::string("twice") : fmt::format("{} times", times),
                         listed);
    }
  }
  return std::nullopt;
}

}  // namespace cli
