#pragma once

// Test helper: a fresh directory under the system's temporary directory, removed with everything
// in it when the helper goes.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace testsupport {

class TestDir {
 public:
  explicit TestDir(const std::string& tag) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("zorva-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }
  // The names of the entries directly inside `dir` (default: this directory).
  [[nodiscard]] std::set<std::string> names(const std::filesystem::path& dir = {}) const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.empty() ? path_ : dir))
      out.insert(e.path().filename().string());
    return out;
  }

  // The files directly inside `dir`, by name, with their content; none when `dir` is missing.
  [[nodiscard]] static std::map<std::string, std::string> contents(
      const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(dir)) return files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      files[e.path().filename().string()] = read(e.path());
    return files;
  }

  [[nodiscard]] static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void write(const std::filesystem::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
