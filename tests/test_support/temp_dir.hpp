#pragma once
// A fresh folder under the system's temporary directory, removed with everything in it when the
// object is destroyed.

#include <filesystem>
#include <string_view>

namespace korvel::test {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "korvel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

}  // namespace korvel::test
