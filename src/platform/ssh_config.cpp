#include "platform/ssh_config.hpp"

#include <glob.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "platform/fs.hpp"

namespace zenvra::ssh_config {

namespace {

constexpr std::string_view kWhitespace = " \t\r\n";
// A glob over a large folder could name any number of files; past this many the rest is not read.
constexpr std::size_t kMaxFilesRead = 1024;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

struct Directive {
  std::string keyword;  // lowercase
  std::vector<std::string> arguments;
};

// The arguments after the keyword, split as ssh splits them: on spaces and tabs, with single and
// double quotes, backslash escapes of quotes, backslashes and spaces, and a '#' that starts an
// argument ending the line. An unterminated quote makes the whole line invalid.
std::optional<std::vector<std::string>> split_arguments(std::string_view text) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  while (true) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at == text.size() || text[at] == '#') return arguments;
    std::string argument;
    char quote = 0;
    for (; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '\\' && at + 1 < text.size()) {
        const char next = text[at + 1];
        if (next == '\'' || next == '"' || next == '\\' || (quote == 0 && next == ' ')) {
          argument += next;
          ++at;
        } else {
          argument += c;
        }
      } else if (quote == 0 && (c == ' ' || c == '\t')) {
        break;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else {
        argument += c;
      }
    }
    if (quote != 0) return std::nullopt;
    arguments.push_back(std::move(argument));
  }
}

// One configuration line as ssh reads it: a keyword ended by whitespace or '=', then at most one '='
// among the whitespace before the arguments. Blank lines, comments and invalid lines give nothing.
std::optional<Directive> parse_line(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  while (!line.empty() && (kWhitespace.find(line.back()) != std::string_view::npos || line.back() == '\f')) {
    line.remove_suffix(1);
  }
  std::size_t at = line.find_first_not_of(kWhitespace);
  if (at == std::string_view::npos || line[at] == '#') return std::nullopt;

  std::string_view keyword;
  if (line[at] == '"') {
    const std::size_t close = line.find('"', at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    keyword = line.substr(at + 1, close - at - 1);
    at = close + 1;
  } else {
    const std::size_t end = std::min(line.find_first_of(" \t\r\n\"=", at), line.size());
    keyword = line.substr(at, end - at);
    at = end;
  }
  if (keyword.empty()) return std::nullopt;
  while (at < line.size() && kWhitespace.find(line[at]) != std::string_view::npos) ++at;
  if (at < line.size() && line[at] == '=') ++at;

  std::optional<std::vector<std::string>> arguments = split_arguments(line.substr(at));
  if (!arguments) return std::nullopt;
  return Directive{ascii_lowercase(keyword), std::move(*arguments)};
}

// A Host argument that names one host the user can type.
bool is_single_host(std::string_view name) {
  return !name.empty() && name.front() != '!' && name.find_first_of("*?") == std::string_view::npos;
}

// Backslashes before glob's special characters, so that a folder's own name matches only itself.
std::string glob_escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

class Reader {
 public:
  explicit Reader(const std::filesystem::path& ssh_folder) : ssh_folder_(ssh_folder), home_(ssh_folder.parent_path()) {}

  void read(const std::filesystem::path& file, int depth) {
    if (depth > kMaxIncludeDepth || files_read_ >= kMaxFilesRead) return;
    const std::optional<std::string> text = contents_once(file);
    if (!text) return;
    std::size_t start = 0;
    while (start < text->size()) {
      const std::size_t end = std::min(text->find('\n', start), text->size());
      if (const std::optional<Directive> directive = parse_line(std::string_view(*text).substr(start, end - start))) {
        apply(*directive, depth);
      }
      start = end + 1;
    }
  }

  [[nodiscard]] std::vector<std::string> take_aliases() { return std::move(aliases_); }

 private:
  void apply(const Directive& directive, int depth) {
    if (directive.keyword == "host") {
      for (const std::string& name : directive.arguments) {
        if (is_single_host(name) && seen_aliases_.insert(name).second) aliases_.push_back(name);
      }
    } else if (directive.keyword == "include") {
      for (const std::string& argument : directive.arguments) include(argument, depth);
    }
  }

  void include(const std::string& argument, int depth) {
    if (argument.empty()) return;
    std::string pattern;
    int flags = 0;
    if (argument == "~" || argument.starts_with("~/")) {
      pattern = glob_escaped(home_.string()) + argument.substr(1);
    } else if (argument.front() == '~') {
      // Another user's home, which only the password database knows.
      pattern = argument;
      flags = GLOB_TILDE;
    } else if (argument.front() == '/') {
      pattern = argument;
    } else {
      pattern = glob_escaped(ssh_folder_.string()) + "/" + argument;
    }
    glob_t matches{};
    if (::glob(pattern.c_str(), flags, nullptr, &matches) == 0) {
      const std::vector<std::filesystem::path> files(matches.gl_pathv, matches.gl_pathv + matches.gl_pathc);
      ::globfree(&matches);
      for (const std::filesystem::path& file : files) read(file, depth + 1);
      return;
    }
    ::globfree(&matches);
  }

  // The file's text the first time it is met (by device and inode, whatever the path); nothing when it
  // was read before or cannot be read whole.
  std::optional<std::string> contents_once(const std::filesystem::path& file) {
    const auto metadata = posix::stat_entry(file);
    if (!metadata || !S_ISREG(metadata->st_mode)) return std::nullopt;
    if (!files_seen_.emplace(metadata->st_dev, metadata->st_ino).second) return std::nullopt;
    ++files_read_;
    auto text = posix::read_regular_file(file, kMaxConfigBytes, posix::FinalLink::Follow);
    if (!text || text->size() > kMaxConfigBytes) return std::nullopt;
    return std::move(*text);
  }

  std::filesystem::path ssh_folder_;
  std::filesystem::path home_;
  std::set<std::pair<dev_t, ino_t>> files_seen_;
  std::size_t files_read_ = 0;
  std::set<std::string> seen_aliases_;
  std::vector<std::string> aliases_;
};

bool is_destination_character(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || std::string_view("@._-:[]%").find(c) != std::string_view::npos;
}

}  // namespace

std::vector<std::string> host_aliases(const std::filesystem::path& config, const std::filesystem::path& ssh_folder) {
  Reader reader(ssh_folder);
  reader.read(config, 0);
  return reader.take_aliases();
}

bool is_safe_destination(std::string_view text) {
  if (text.empty() || text.size() > kMaxDestinationBytes || text.front() == '-') return false;
  // ssh://[user@]host[:port], the URI form ssh takes as its destination too; what follows the
  // scheme is held to the same characters.
  constexpr std::string_view kScheme = "ssh://";
  std::string_view rest = text;
  if (rest.starts_with(kScheme)) {
    rest.remove_prefix(kScheme.size());
    if (rest.empty() || rest.front() == '-') return false;
  }
  return std::ranges::all_of(rest, is_destination_character);
}

}  // namespace zenvra::ssh_config
