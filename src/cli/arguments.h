#pragma once

// The program's arguments in UTF-8, the encoding of every name the tool handles. POSIX passes
// them as they are; Windows hands main() the arguments in the ANSI code page, which loses every
// character outside it, so there they come from the wide command line instead.

#include <string>
#include <vector>

namespace cli {

[[nodiscard]] std::vector<std::string> utf8Arguments(int argc, char** argv);

}  // namespace cli
