// Every file the tool writes, onto what a path may name besides a regular file: a device node, a
// FIFO with and without a reader, a pipe, /dev/full, a symbolic link (also one that leads nowhere,
// and for flights one that leaves the download directory). Through the built binary as a user
// runs it, against the simulated device. Device nodes are made with mknod in the scratch folder,
// never the system's own: a fault here must not replace /dev/null of the machine.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "sim/device_content.h"
#include "support/shell.h"

namespace {

using testsupport::ShellOutcome;
using testsupport::TestDir;

// Replaces every "{key}" of `text`.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& keys) {
  for (const auto& [key, value] : keys) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  }
  return text;
}

struct Case {
  const char* what;
  bool needsRoot;  // mknod
  const char* setup;
  // {Z} is the tool on sim://, without a log file unless the row asks for one.
  const char* run;
  int status;
  const char* line;  // a line standard error must hold, or nothing
  // Must succeed after the run. ref.bin is the device's flash image, ref/ its flights and their
  // pictures as a plain download draws them; {first} and {second} name the first two flights'
  // files, {firstsvg} and {secondsvg} their pictures.
  const char* check;
};

// Runs each row in a scratch folder of its own, in which the tool leaves no temporary file.
void expectRows(const std::vector<Case>& cases) {
  const bool root = ::geteuid() == 0;
  const auto& flights = sim::defaultContent().flights;
  const auto picture = [](const std::string& name) {
    return name.substr(0, name.rfind('.')) + ".svg";
  };
  const std::string first = flights.at(0).suggestedFileName;
  const std::string second = flights.at(1).suggestedFileName;
  const std::string tool = "timeout 60 " ZORVA_SERIAL_BINARY " --port sim://";
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) {
      skipped.push_back(c.what);
      continue;
    }
    TestDir dir("output-paths");
    const std::vector<std::pair<std::string, std::string>> keys = {{"{Z}", tool},
                                                                   {"{firstsvg}", picture(first)},
                                                                   {"{secondsvg}", picture(second)},
                                                                   {"{first}", first},
                                                                   {"{second}", second}};
    const std::string in = "cd '" + dir.path().string() + "' && ";
    // What the device serves, written to regular files as a reference.
    ASSERT_EQ(testsupport::shell(in + tool + " flash_download ref.bin && mkdir ref && " + tool +
                                 " igc_download ref --plot")
                  .status,
              0);
    ASSERT_EQ(testsupport::shell(in + fill(c.setup, keys) + " </dev/null").status, 0);
    const ShellOutcome o = testsupport::shell(in + "(" + fill(c.run, keys) + ") </dev/null");
    EXPECT_EQ(o.status, c.status) << o.err;
    if (*c.line) {
      const auto lines = o.errLines();
      const std::string line = fill(c.line, keys);
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
          << "no line " << line << " in:\n"
          << o.err;
    }
    const ShellOutcome checked = testsupport::shell(in + fill(c.check, keys));
    EXPECT_EQ(checked.status, 0) << fill(c.check, keys) << "\n" << checked.err;
    // No temporary file stays anywhere.
    EXPECT_EQ(testsupport::shell(in + "find . -name '.zorva-*' | grep -q .").status, 1);
  }
  if (!skipped.empty()) {
    std::string list;
    for (const auto& s : skipped)
      list += "\n  " + s;
    GTEST_SKIP() << "not root, so no device node can be made; rows left out:" << list;
  }
}

TEST(OutputPaths, NothingButARegularFileIsReplacedAndEveryWriteThatFailsSaysSo) {
  expectRows({
      {"a character device", true, "mknod null c 1 3", "{Z} flash_download null", 0, "",
       "test -c null"},
      {"a device whose every write fails", true, "mknod full c 1 7", "{Z} flash_download full", 1,
       "ERROR:root:Unable to write full: No space left on device", "test -c full"},
      {"a FIFO with a reader", false, "mkfifo fifo",
       // The shell's own writer opens once cat has the FIFO open, so that the tool never comes
       // before its reader; closing it after the tool lets cat see the end.
       "cat fifo >read.bin & exec 3>fifo; {Z} flash_download fifo; rc=$?; exec 3>&-; wait; "
       "exit $rc",
       0, "", "test -p fifo && cmp ref.bin read.bin"},
      {"a FIFO without a reader", false, "mkfifo fifo", "{Z} flash_download fifo", 2,
       "ERROR:root:Unable to create fifo: no program is reading from this FIFO; start the reader "
       "first",
       "test -p fifo"},
      // Standard output named as /dev/stdout names it, by a link of the scratch folder, so that a
      // fault replaces that link and not the machine's /dev/stdout.
      {"standard output, a pipe", false, "ln -s /proc/self/fd/1 stdout",
       "{ {Z} flash_download stdout; echo $? >rc; } | cat >piped.bin; exit $(cat rc)", 0, "",
       "test -L stdout && cmp ref.bin piped.bin"},
      {"a symbolic link", false, "echo old >target.bin && ln -s target.bin link.bin",
       "{Z} flash_download link.bin", 0, "", "test -L link.bin && cmp ref.bin target.bin"},
      {"a symbolic link that leads nowhere yet", false, "ln -s made.bin link.bin",
       "{Z} flash_download link.bin", 0, "", "test -L link.bin && cmp ref.bin made.bin"},
      {"a symbolic link to a device", true, "mknod full c 1 7 && ln -s full link.bin",
       "{Z} flash_download link.bin", 1,
       "ERROR:root:Unable to write link.bin: No space left on device",
       "test -L link.bin && test -c full"},
      {"standard output onto a device whose every write fails", true, "mknod full c 1 7",
       "{Z} igc_list --json >full", 1,
       "ERROR:root:Unable to write standard output: No space left on device", "test -c full"},
      {"--record onto a FIFO without a reader", false, "mkfifo fifo",
       "{Z} --record fifo reset_device", 2,
       "ERROR:root:Unable to create fifo: no program is reading from this FIFO; start the reader "
       "first",
       "test -p fifo"},
      {"--record onto a device whose every write fails", true, "mknod full c 1 7",
       "{Z} --record full reset_device", 2,
       "ERROR:root:Unable to write full: No space left on device", "test -c full"},
      {"--record through a symbolic link", false, "ln -s run.rec link.rec",
       "{Z} --record link.rec reset_device", 0, "",
       "test -L link.rec && head -1 run.rec | grep -qx 'zorva-serial recording 1'"},
      {"--log-file onto a FIFO without a reader", false, "mkfifo fifo",
       "env -u ZORVA_NO_LOG_FILE {Z} --log-file fifo reset_device", 0,
       "WARNING:root:No log file for this run: could not create fifo: no program is reading from "
       "this FIFO; start the reader first",
       "test -p fifo"},
      {"--log-file onto a device whose every write fails", true, "mknod full c 1 7",
       "env -u ZORVA_NO_LOG_FILE {Z} --log-file full reset_device", 0,
       "WARNING:root:No log file for this run: could not write full: No space left on device",
       "test -c full"},
      {"--log-file onto a character device", true, "mknod null c 1 3",
       "env -u ZORVA_NO_LOG_FILE {Z} --log-file null reset_device", 0, "", "test -c null"},
      // A flight's name comes from the device: a link of that name may lead within the directory,
      // never out of it.
      {"a flight's name, a link within the directory", false,
       "mkdir flights && ln -s kept.igc flights/{first}", "{Z} igc_download flights", 0, "",
       "test -L flights/{first} && cmp ref/{first} flights/kept.igc && cmp ref/{second} "
       "flights/{second}"},
      {"a flight's name, a link out of the directory", false,
       "mkdir flights && ln -s ../outside.igc flights/{second}", "{Z} igc_download flights", 1,
       "ERROR:root:Flight record 1 could not be written to flights/{second}: it is a symbolic link "
       "to flights/../outside.igc, outside the directory; not followed",
       "test ! -e outside.igc && test -L flights/{second} && cmp ref/{first} flights/{first}"},
  });
}

// A picture goes where its flight's rules let it, and replaces only a picture the tool drew: a
// flight's picture in the download folder follows no link out of it, and no picture takes a file
// the tool did not draw, a flight of the run or another flight's picture of the run. The flight
// itself is written and counted all the same. An older picture of the tool is made by changing
// the title of one from ref/.
TEST(OutputPaths, APictureReplacesOnlyAPictureTheToolDrew) {
  expectRows({
      {"a flight's picture, a link out of the directory", false,
       "mkdir flights && echo mine >outside.svg && ln -s ../outside.svg flights/{firstsvg}",
       "{Z} igc_download flights --plot --json >out.json", 0,
       "ERROR:root:Unable to write the picture flights/{firstsvg}: it is a symbolic link to "
       "flights/../outside.svg, outside the directory; not followed",
       "grep -qx mine outside.svg && test -L flights/{firstsvg} && cmp ref/{first} "
       "flights/{first} && cmp ref/{secondsvg} flights/{secondsvg} && "
       "test $(grep -o '\"status\":\"new\"' out.json | wc -l) = 3 && "
       "test $(grep -o '\"plot\":null' out.json | wc -l) = 1"},
      {"a flight's picture, a link within the directory", false,
       "mkdir flights && ln -s kept.svg flights/{firstsvg}", "{Z} igc_download flights --plot", 0,
       "", "test -L flights/{firstsvg} && cmp ref/{firstsvg} flights/kept.svg"},
      {"a flight's picture onto a file the tool did not draw", false,
       "mkdir flights && echo notes >flights/{firstsvg}", "{Z} igc_download flights --plot", 0,
       "ERROR:root:Unable to write the picture flights/{firstsvg}: it is no picture this tool "
       "drew; left as it is (move it away to have the picture drawn)",
       "grep -qx notes flights/{firstsvg} && cmp ref/{first} flights/{first} && cmp "
       "ref/{secondsvg} flights/{secondsvg}"},
      {"a flight's picture onto the tool's own", false,
       "mkdir flights && sed s/Demo/Older/ ref/{firstsvg} >flights/{firstsvg} && ! cmp -s "
       "ref/{firstsvg} flights/{firstsvg}",
       "{Z} igc_download flights --plot", 0, "", "cmp ref/{firstsvg} flights/{firstsvg}"},
      {"igc_check's picture onto a file the tool did not draw", false,
       "cp ref/{first} t.igc && echo notes >t.svg", "{Z} igc_check --plot t.igc", 2,
       "ERROR:root:Unable to write the picture t.svg: it is no picture this tool drew; left as it "
       "is (move it away to have the picture drawn)",
       "grep -qx notes t.svg && cmp ref/{first} t.igc"},
      {"igc_check's picture onto the tool's own", false,
       "cp ref/{first} t.igc && sed s/Demo/Older/ ref/{firstsvg} >t.svg && ! cmp -s "
       "ref/{firstsvg} t.svg",
       "{Z} igc_check --plot t.igc", 0, "", "cmp ref/{firstsvg} t.svg"},
      {"igc_check's picture, a link to the tool's own elsewhere", false,
       "cp ref/{first} t.igc && mkdir old && sed s/Demo/Older/ ref/{firstsvg} >old/t.svg && ln -s "
       "old/t.svg t.svg",
       "{Z} igc_check --plot t.igc", 0, "", "test -L t.svg && cmp ref/{firstsvg} old/t.svg"},
      {"igc_check's picture, a link to the flight itself", false,
       "cp ref/{first} t.igc && ln -s t.igc t.svg", "{Z} igc_check --plot t.igc", 2,
       "ERROR:root:Unable to write the picture t.svg: it is the flight t.igc of this run; left as "
       "it is",
       "test -L t.svg && cmp ref/{first} t.igc"},
      {"igc_check's picture onto another file it checks, the tool's own picture", false,
       "cp ref/{first} t.igc && cp ref/{firstsvg} t.svg", "{Z} igc_check --plot t.igc t.svg", 2,
       "ERROR:root:Unable to write the picture t.svg: it is the flight t.svg of this run; left as "
       "it is",
       "cmp ref/{firstsvg} t.svg && cmp ref/{first} t.igc"},
      {"igc_check's pictures of two flights with one name but for its case", false,
       "cp ref/{first} t.igc && cp ref/{second} T.IGC", "{Z} igc_check --plot t.igc T.IGC", 2,
       "ERROR:root:Unable to write the picture T.svg: it is the picture of t.igc, drawn in this "
       "run; left as it is",
       "cmp ref/{firstsvg} t.svg && test ! -e T.svg"},
      {"igc_check of one flight given twice", false, "cp ref/{first} t.igc",
       "{Z} igc_check --plot t.igc ./t.igc", 0, "", "cmp ref/{firstsvg} t.svg"},
      {"igc_check of a flight named .svg", false, "cp ref/{first} x.svg",
       "{Z} igc_check --plot x.svg", 0, "",
       "cmp ref/{first} x.svg && cmp ref/{firstsvg} x.svg.svg"},
  });
}

}  // namespace
