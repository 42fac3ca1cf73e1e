/*
 * Builds a throwaway directory tree for a test and gives the means to fill, inspect and compare
 * it. The constructor makes the tree and the destructor deletes it, so paths taken from it are
 * good only while the object lives. Writes create parent directories first, and snapshots map
 * relative names to bytes so that two states can be compared directly.
 */
#include "support/temp_home.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace zenvra::testing {

namespace fs = std::filesystem;

TempHome::TempHome(const fs::path& home_below) {
  std::string pattern = (fs::temp_directory_path() / "zenvra-test-XXXXXX").native();
  // mkdtemp replaces the six X's in place, so `pattern` holds the real directory name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  // `home_below` must be relative: joining an absolute path would discard `root_`, and the
  // destructor would not remove that home.
  home_ = home_below.empty() ? root_ : root_ / home_below;
  fs::create_directories(home_);
}

TempHome::~TempHome() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.native());
}

storage::Contents read_file(const fs::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link still counts as present.
  if (!fs::exists(fs::symlink_status(path, error))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.native());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void set_file(const fs::path& path, const storage::Contents& contents) {
  if (contents) {
    write_file(path, *contents);
  } else {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  // Drops the file type bits: 0100600 becomes 0600.
  return info.st_mode & 07777;
}

std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().native();
    if (name.starts_with(".zenvra-tmp")) names.push_back(name);
  }
  return names;
}

Tree snapshot(const fs::path& under) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(under)) {
    if (entry.is_regular_file()) tree[fs::relative(entry.path(), under).generic_string()] = read_text(entry.path());
  }
  return tree;
}

Tree without_own_directory(Tree tree) {
  // The trailing slash limits this to files inside the top-level directory;
  // "sub/.zenvra-connect/x" stays.
  std::erase_if(tree, [](const auto& file) { return file.first.starts_with(".zenvra-connect/"); });
  return tree;
}

}  // namespace zenvra::testing
