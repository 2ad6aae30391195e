#pragma once

#include <filesystem>
#include <string>

namespace zunavo::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The whole content of a file, bytes as they are; empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);

}  // namespace zunavo::testing
