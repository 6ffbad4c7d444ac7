/*
 * Copies the `argc` argument strings byte for byte, in order.
 */
#include "cli/arguments.h"

namespace cli {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace cli
