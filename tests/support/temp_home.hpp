#pragma once
// A fresh home per test, and the file helpers the tests share.
//
//   TempHome temp                   a new directory under the system's temporary one, removed afterwards;
//                                   it is the home too
//   TempHome temp("home/alice")     the same with the home at that place below it
//   temp.root(), temp.home()        the directory and the home in it
//   temp.paths(), temp.target(k)    the program's locations for that home
//
//   write_file(path, bytes)         the file holds exactly `bytes` (its directories made first)
//   read_file(path)                 the file's bytes; nothing when there is no file
//   read_text(path)                 the file's bytes; throws when it cannot be read
//   set_file(path, contents)        the file holds `contents`, or is gone when that is nothing
//   mode_of(path)                   the permission bits (0 when missing)
//   temporary_files(dir)            leftovers of interrupted writes in `dir`
//   snapshot(under)                 every file below `under` with its bytes, by relative path
//   without_own_directory(tree)     the tree without the program's own directory

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage.hpp"

namespace zenvra::testing {

class TempHome {
 public:
  explicit TempHome(const std::filesystem::path& home_below = {});
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome();

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] const std::filesystem::path& home() const { return home_; }
  [[nodiscard]] storage::Paths paths() const { return storage::Paths::for_home(home_); }
  [[nodiscard]] std::filesystem::path target(storage::FileKind kind) const { return paths().target(kind); }

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] storage::Contents read_file(const std::filesystem::path& path);
[[nodiscard]] std::string read_text(const std::filesystem::path& path);
void set_file(const std::filesystem::path& path, const storage::Contents& contents);
[[nodiscard]] mode_t mode_of(const std::filesystem::path& path);
[[nodiscard]] std::vector<std::string> temporary_files(const std::filesystem::path& dir);

using Tree = std::map<std::string, std::string>;
[[nodiscard]] Tree snapshot(const std::filesystem::path& under);
[[nodiscard]] Tree without_own_directory(Tree tree);

}  // namespace zenvra::testing
