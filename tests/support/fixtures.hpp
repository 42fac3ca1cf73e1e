#pragma once
// The fixture files under tests/fixtures, read as bytes.
//
//   fixture_path("e2e")                       where a fixture (or a folder of them) lies
//   const FixtureReader fixture("adapter");   one folder's reader: fixture("x.json") is that file's bytes

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_home.hpp"

namespace zenvra::testing {

inline std::filesystem::path fixture_path(std::string_view relative) {
  return std::filesystem::path(ZENVRA_SOURCE_DIR) / "tests" / "fixtures" / relative;
}

class FixtureReader {
 public:
  explicit FixtureReader(std::string_view folder) : folder_(fixture_path(folder)) {}
  // A missing fixture throws: an empty text would pass for an empty file.
  [[nodiscard]] std::string operator()(std::string_view name) const { return read_text(folder_ / name); }

 private:
  std::filesystem::path folder_;
};

}  // namespace zenvra::testing
