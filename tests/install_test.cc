// Installation: the manual page renders without a warning, the manual page and the bash
// completion know every command and option of the built tool (and no other), the completion
// completes what it should, and both `cmake --install` and the Debian package give a tool that
// runs from where they put it.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell.h"
#include "support/test_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::shell;
using testsupport::ShellOutcome;
using testsupport::TestDir;
using Names = std::set<std::string>;

const std::string TOOL = ZORVA_SERIAL_BINARY;
const std::string SIM = ZORVA_SIM_BINARY;
const fs::path SOURCE = ZORVA_SOURCE_DIR;
const fs::path BUILD = ZORVA_BUILD_DIR;
const fs::path MAN_PAGE = SOURCE / "share/man/zorva-serial.1";
const fs::path SIM_MAN_PAGE = SOURCE / "share/man/zorva-sim.1";
const fs::path COMPLETION = SOURCE / "share/bash-completion/zorva-serial";

// The first word of each line of the help section `header` ("Options:", "Subcommands:"); of an
// option line, its long names ("-h,--help" gives "--help").
Names helpSection(const std::string& help, const std::string& header) {
  Names names;
  std::istringstream in(help);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line == header) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (!line.starts_with("  ")) break;
    // Every spelling: "--binary_baudrate,--binary-baudrate" gives both.
    std::istringstream words(line.substr(2, line.find(' ', 2) - 2));
    for (std::string word; std::getline(words, word, ',');) {
      if (word.starts_with("--") || !word.starts_with("-")) names.insert(word);
    }
  }
  return names;
}

Names commands() {
  return helpSection(shell(TOOL + " --help").out, "Subcommands:");
}
Names globalOptions() {
  return helpSection(shell(TOOL + " --help").out, "Options:");
}
Names commandOptions(const std::string& command) {
  return helpSection(shell(TOOL + " " + command + " --help").out, "Options:");
}

// The manual page with "\\-" read as "-", cut into its .SH and .SS parts. A part is known by
// its .SH title ("OPTIONS"), or by the command its .SS title names (the first word, unquoted).
struct ManPage {
  std::vector<std::pair<std::string, std::string>> parts;  // (name, text)
  explicit ManPage(const std::string& roff) {
    std::string text = roff;
    for (std::size_t at = 0; (at = text.find("\\-", at)) != std::string::npos; ++at)
      text.erase(at, 1);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(".SH ")) {
        std::string title = line.substr(4);
        title.erase(std::remove(title.begin(), title.end(), '"'), title.end());
        parts.emplace_back(title, "");
      } else if (line.starts_with(".SS ")) {
        std::string title = line.substr(4);
        title.erase(std::remove(title.begin(), title.end(), '"'), title.end());
        parts.emplace_back(title.substr(0, title.find(' ')), "");
      } else if (!parts.empty()) {
        parts.back().second += line + "\n";
      }
    }
  }
  // The commands, in the order of their parts (a command given twice shows twice).
  [[nodiscard]] std::vector<std::string> commandParts() const {
    std::vector<std::string> names;
    bool inCommands = false;
    for (const auto& [name, text] : parts) {
      if (name == "COMMANDS")
        inCommands = true;
      else if (inCommands && std::isupper(static_cast<unsigned char>(name[0])))
        break;
      else if (inCommands)
        names.push_back(name);
    }
    return names;
  }
  // The options part `name` describes: the "--name"s on the line after each .TP.
  [[nodiscard]] Names describedOptions(const std::string& name) const {
    Names names;
    for (const auto& [partName, text] : parts) {
      if (partName != name) continue;
      std::istringstream in(text);
      bool afterTp = false;
      for (std::string line; std::getline(in, line); afterTp = line == ".TP") {
        if (!afterTp) continue;
        // Every spelling the item gives: ".B --new-only\fR,\fP --new_only".
        if (!line.starts_with(".B")) continue;
        for (std::size_t from = line.find("--"); from != std::string::npos;
             from = line.find("--", from + 2)) {
          std::size_t end = from + 2;
          while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) ||
                                       line[end] == '_' || line[end] == '-'))
            ++end;
          names.insert(line.substr(from, end - from));
          from = end - 2;
        }
      }
    }
    return names;
  }
};

TEST(ManPage, DescribesEveryOptionOfZorvaSim) {
  Names options = helpSection(shell(SIM + " --help").out, "Options:");
  ASSERT_FALSE(options.empty());
  options.erase("--help");
  options.erase("--version");
  EXPECT_EQ(ManPage(TestDir::read(SIM_MAN_PAGE)).describedOptions("OPTIONS"), options);
}

// What the completion offers for the words `line` (space-separated, the last one being completed;
// "" is an empty word), from `dir`, as a shell with bash-completion (which the bootstrap installs
// for the tests) would offer it: the line split into words at ":" and "=" as bash splits it, and
// each offer as the completed word then reads ("sim://nack=", not what follows the colon).
Names complete(const std::string& line, const fs::path& dir = fs::current_path()) {
  std::vector<std::string> typed;
  std::istringstream in(line);
  for (std::string word; in >> word;)
    typed.push_back(word == "\"\"" ? "" : word);
  std::string commandLine = TOOL;
  std::vector<std::string> words{TOOL};
  for (const std::string& word : typed) {
    commandLine += " " + word;
    words.emplace_back();
    // A run of break characters is a word of its own, as bash splits the line.
    for (std::size_t i = 0; i < word.size(); ++i) {
      const bool breaks = word[i] == ':' || word[i] == '=';
      const bool broke = i > 0 && (word[i - 1] == ':' || word[i - 1] == '=');
      if (i > 0 && breaks != broke) words.emplace_back();
      words.back() += word[i];
    }
  }
  std::string array;
  for (const std::string& word : words)
    array += " '" + word + "'";
  const std::string script = "source /usr/share/bash-completion/bash_completion; source '" +
                             COMPLETION.string() + "'; COMP_WORDS=(" + array +
                             "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; COMP_LINE='" +
                             commandLine +
                             "'; COMP_POINT=${#COMP_LINE}; _zorva_serial; "
                             "printf '%s\\n' \"${COMPREPLY[@]}\"";
  TestDir scratch("completion-script");
  TestDir::write(scratch / "complete.bash", script);
  const ShellOutcome o =
      shell("cd '" + dir.string() + "' && bash '" + (scratch / "complete.bash").string() + "'");
  EXPECT_EQ(o.status, 0) << line << "\n" << o.err;
  EXPECT_EQ(o.err, "") << line;
  const std::string& last = typed.empty() ? std::string() : typed.back();
  const std::string kept = last.substr(0, last.find_last_of(":=") + 1);
  Names names;
  for (const auto& l : o.outLines())
    if (!l.empty()) names.insert(kept + l);
  return names;
}

TEST(ManPage, RendersWithoutAWarning) {
  for (const fs::path& page :
       {MAN_PAGE, SIM_MAN_PAGE, SOURCE / "share/man/zorva-fleet-download.1"}) {
    const ShellOutcome groff = shell("groff -man -Tutf8 -ww -z '" + page.string() + "'");
    EXPECT_EQ(groff.status, 0) << page << groff.err;
    EXPECT_EQ(groff.err, "") << page;
    const ShellOutcome man =
        shell("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l '" + page.string() + "' >/dev/null");
    EXPECT_EQ(man.status, 0) << page << man.err;
    EXPECT_EQ(man.err, "") << page;
  }
}

TEST(ManPage, DescribesEveryCommandAndOptionOfTheTool) {
  const ManPage page(TestDir::read(MAN_PAGE));
  const Names tool = commands();
  ASSERT_FALSE(tool.empty());
  const std::vector<std::string> described = page.commandParts();
  EXPECT_EQ(Names(described.begin(), described.end()), tool);
  EXPECT_EQ(described.size(), tool.size()) << "a command described twice";
  EXPECT_EQ(page.describedOptions("OPTIONS"), globalOptions());
  for (const std::string& command : tool) {
    Names options = commandOptions(command);
    options.erase("--help");
    EXPECT_EQ(page.describedOptions(command), options) << command;
  }
}

TEST(BashCompletion, KnowsEveryCommandAndOptionOfTheTool) {
  const Names tool = commands();
  EXPECT_EQ(complete("\"\""), tool);
  EXPECT_EQ(complete("--port sim:// --verbose \"\""), tool);
  EXPECT_EQ(complete("--"), globalOptions());
  for (const std::string& command : tool) {
    // The command's options, and the global ones, which are taken after the command too.
    Names options = commandOptions(command);
    options.merge(globalOptions());
    EXPECT_EQ(complete("--speed 115200 " + command + " --"), options) << command;
  }
  EXPECT_EQ(complete("igc-list --j"), Names{"--json"});
  EXPECT_EQ(complete("igc_download --new"), (Names{"--new-only", "--new_only"}));
}

TEST(BashCompletion, PortsRatesFilesAndDirectories) {
  Names ports{"sim://", "rfc2217://", "socket://", "auto"};
  for (const auto& line : shell(TOOL + " list_ports").outLines())
    ports.insert(line.substr(0, line.find(' ')));
  EXPECT_EQ(complete("--port \"\""), ports);
  EXPECT_EQ(complete("--port si"), Names{"sim://"});
  EXPECT_EQ(complete("--port rf"), Names{"rfc2217://"});
  EXPECT_EQ(complete("igc_list --port so"), Names{"socket://"});
  // After sim:// the simulated device's options, from its own table, after those already typed;
  // --port=VALUE as --port VALUE.
  const Names simOptions = complete("--port sim://");
  for (const char* option : {"sim://bootloader", "sim://nack=", "sim://play=", "sim://help"})
    EXPECT_EQ(simOptions.count(option), 1u) << option;
  EXPECT_EQ(complete("--port sim://bo"), Names{"sim://bootloader"});
  EXPECT_EQ(complete("--port sim://nack=3,noi"), Names{"sim://nack=3,noise="});
  EXPECT_EQ(complete("--port=sim://fli"), Names{"--port=sim://flights="});
  EXPECT_EQ(complete("--port=rf"), Names{"--port=rfc2217://"});
  EXPECT_EQ(complete("--speed 1152"), Names{"115200"});
  EXPECT_EQ(complete("igc_download --binary_baudrate 9216"), Names{"921600"});
  EXPECT_EQ(complete("--speed au"), Names{"auto"});

  TestDir dir("completion");
  TestDir::write(dir / "firmware.fw", "");
  TestDir::write(dir / "flights.txt", "");
  fs::create_directory(dir / "flights");
  // The updates take .fw files only (and the folders on the way to one).
  for (const char* update : {"update_fw_safe", "update-fw-recovery"}) {
    EXPECT_EQ(complete(std::string("--port sim:// ") + update + " f", dir.path()),
              (Names{"firmware.fw", "flights"}))
        << update;
  }
  EXPECT_EQ(complete("fw_info f", dir.path()), (Names{"firmware.fw", "flights", "flights.txt"}));
  EXPECT_EQ(complete("--port sim://play=flights.", dir.path()), Names{"sim://play=flights.txt"});
  EXPECT_EQ(complete("igc_download fl", dir.path()), Names{"flights"});
  EXPECT_EQ(complete("device_info Part"), Names{"PartNumber"});
  EXPECT_EQ(complete("reset_device \"\"", dir.path()), Names{});
}

TEST(Install, CmakeInstallAndTheDebianPackageGiveAWorkingTool) {
  TestDir prefix("install");
  const ShellOutcome install =
      shell("cmake --install '" + BUILD.string() + "' --prefix '" + prefix.path().string() + "'");
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_TRUE(fs::exists(prefix / "share/man/man1/zorva-serial.1.gz"));
  EXPECT_TRUE(fs::exists(prefix / "share/bash-completion/completions/zorva-serial"));
  EXPECT_EQ(shell("'" + (prefix / "bin/zorva-serial").string() + "' --version").out, "1.4.5\n");
  EXPECT_EQ(shell("'" + (prefix / "bin/zorva-sim").string() + "' --version").out, "1.4.5\n");
  EXPECT_TRUE(fs::exists(prefix / "share/man/man1/zorva-sim.1.gz"));

  TestDir packages("package");
  const ShellOutcome cpack =
      shell("cd '" + BUILD.string() + "' && cpack -G DEB -B '" + packages.path().string() + "'");
  ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
  TestDir root("package-root");
  const ShellOutcome unpack = shell("dpkg-deb -x '" + packages.path().string() +
                                    "'/zorva-serial_*.deb '" + root.path().string() + "'");
  ASSERT_EQ(unpack.status, 0) << unpack.out << unpack.err
                              << shell("ls -l '" + packages.path().string() + "'; df -h /tmp").out;
  const ShellOutcome version =
      shell("'" + (root / "usr/bin/zorva-serial").string() + "' --version");
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "1.4.5\n");
  EXPECT_TRUE(fs::exists(root / "usr/share/man/man1/zorva-serial.1.gz"));
  EXPECT_EQ(shell("'" + (root / "usr/bin/zorva-sim").string() + "' --version").out, "1.4.5\n");
  EXPECT_TRUE(fs::exists(root / "usr/share/man/man1/zorva-sim.1.gz"));
  EXPECT_TRUE(fs::exists(root / "usr/share/bash-completion/completions/zorva-serial"));
  // The package names the shared libraries the tool needs.
  const ShellOutcome depends =
      shell("dpkg-deb -f '" + packages.path().string() + "'/zorva-serial_*.deb Depends");
  EXPECT_NE(depends.out.find("libc6"), std::string::npos) << depends.out << depends.err;

  // The fleet recipe under the package's name, and the documents a Debian package carries.
  const fs::path doc = root / "usr/share/doc/zorva-serial";
  for (const fs::path& file :
       {root / "usr/bin/zorva-fleet-download",
        root / "usr/share/man/man1/zorva-fleet-download.1.gz", doc / "README.md.gz",
        doc / "changelog.gz", doc / "copyright", doc / "examples/ansible/download-flights.yml",
        doc / "examples/zorva7-sample.fw"})
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  EXPECT_TRUE((fs::status(root / "usr/bin/zorva-fleet-download").permissions() &
               fs::perms::owner_exec) != fs::perms::none);
  // The changelog's newest entry is the version the programs say.
  EXPECT_EQ(shell("zcat '" + (doc / "changelog.gz").string() + "' | head -n 1").out,
            "zorva-serial (1.4.5) unstable; urgency=medium\n");
  // The sample firmware is one fw_info reads whole.
  const ShellOutcome info =
      shell(TOOL + " fw_info '" + (doc / "examples/zorva7-sample.fw").string() + "'");
  EXPECT_EQ(info.status, 0) << info.out << info.err;
  // Debian's own checker finds no error in the package (its warnings are not errors).
  // lintian leaves a database file of its ELF check in /tmp at every run (mldbm-elf-*), whatever
  // TMPDIR says: the ones that were not there before it ran are removed after it.
  const ShellOutcome lintian =
      shell("before=$(ls -d /tmp/mldbm-* 2>/dev/null); lintian --no-tag-display-limit '" +
            packages.path().string() +
            "'/zorva-serial_*.deb; status=$?; for f in /tmp/mldbm-*; do case \"$before\" in "
            "*\"$f\"*) ;; *) rm -f \"$f\" ;; esac; done; exit $status");
  EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
}

}  // namespace
