#include "cli/arguments.h"

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace cli {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
  // The wide command line splits as the runtime split argv; should it not, argv is all there is.
  if (!wide || count != argc) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  try {
    for (int i = 0; i < count; ++i) {
      const std::u8string text = std::filesystem::path(wide.get()[i]).u8string();
      arguments.emplace_back(text.begin(), text.end());
    }
  } catch (const std::exception&) {  // a lone surrogate, which no UTF-8 can say
    return std::vector<std::string>(argv, argv + argc);
  }
  return arguments;
}

}  // namespace cli
