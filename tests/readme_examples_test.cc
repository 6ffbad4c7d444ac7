// Every example of the README that shows what the tool prints is run and its output compared, so
// that the README cannot drift from the tool. The examples are read from README.md itself: in a
// fenced block, a line "$ zorva-serial ..." is a command line, and the lines after it, up to the
// next "$ " line or the end of the block, are what the terminal shows (standard output and error
// as they come; a line "..." stands for any number of lines). A command line that shows no output
// is not run, and neither is a block right after the line "<!-- illustrative -->": it depends on
// the machine (its USB adapters, the files of a flying day).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shape.h"
#include "support/shell.h"
#include "support/test_dir.h"

namespace {

constexpr const char* PROMPT = "$ zorva-serial ";
constexpr const char* ILLUSTRATIVE = "<!-- illustrative -->";

struct Example {
  int line = 0;  // of README.md, from 1
  std::string arguments;
  std::vector<std::string> output;
};

std::vector<Example> harvest(std::istream& readme) {
  std::vector<Example> examples;
  bool inBlock = false;
  bool illustrative = false;  // the block, or the last line before a block
  bool reading = false;       // the lines are the output of examples.back()
  int number = 0;
  for (std::string line; std::getline(readme, line);) {
    ++number;
    if (line.starts_with("```")) {
      inBlock = !inBlock;
      if (!inBlock) illustrative = false;
      reading = false;
    } else if (!inBlock) {
      if (!line.empty()) illustrative = line == ILLUSTRATIVE;
    } else if (illustrative) {
      continue;
    } else if (line.starts_with(PROMPT)) {
      examples.push_back({number, line.substr(std::string(PROMPT).size()), {}});
      reading = true;
    } else if (reading) {
      examples.back().output.push_back(line);
    }
  }
  return examples;
}

// Whether `actual` is `expected`, where an expected line "..." takes any run of lines. The time a
// job took, in its closing line, differs from run to run and is not compared.
bool matches(const std::vector<std::string>& expected, std::size_t e,
             const std::vector<std::string>& actual, std::size_t a) {
  if (e == expected.size()) return a == actual.size();
  if (expected[e] == "...") {
    for (std::size_t skip = a; skip <= actual.size(); ++skip)
      if (matches(expected, e + 1, actual, skip)) return true;
    return false;
  }
  return a < actual.size() &&
         testsupport::withoutJobTime(expected[e]) == testsupport::withoutJobTime(actual[a]) &&
         matches(expected, e + 1, actual, a + 1);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines)
    out += line + "\n";
  return out;
}

TEST(ReadmeExamples, EveryExampleWithItsOutputPrintsWhatTheReadmeShows) {
  std::ifstream readme(ZORVA_SOURCE_DIR "/README.md");
  ASSERT_TRUE(readme) << ZORVA_SOURCE_DIR "/README.md";
  std::vector<Example> examples = harvest(readme);
  std::erase_if(examples, [](const Example& example) { return example.output.empty(); });
  // A harvest that finds nothing would pass whatever the README says.
  ASSERT_GE(examples.size(), 5u);

  // The examples run from the top of a checkout: build/examples/ is where the sample firmware is,
  // flights/ the folder that scripts/run downloads into.
  const testsupport::TestDir top("readme");
  std::filesystem::create_directories(top / "build/examples");
  std::filesystem::create_directories(top / "flights");
  std::filesystem::create_symlink(ZORVA_SAMPLE_FIRMWARE, top / "build/examples/zorva7-sample.fw");
  for (const Example& example : examples) {
    SCOPED_TRACE("README.md:" + std::to_string(example.line) + ": zorva-serial " +
                 example.arguments);
    const testsupport::ShellOutcome o = testsupport::shell(
        "cd '" + top.path().string() + "' && env -u ZORVA_PORT ZORVA_NO_LOG_FILE=1 " +
        ZORVA_SERIAL_BINARY + " " + example.arguments + " </dev/null 2>&1");
    EXPECT_TRUE(matches(example.output, 0, o.outLines(), 0))
        << "the README shows:\n"
        << joined(example.output) << "the tool prints:\n"
        << o.out;
  }
}

}  // namespace
