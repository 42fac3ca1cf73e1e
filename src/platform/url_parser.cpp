// The basic URL parser (no state override): one member function per state of the standard's state machine.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/url.hpp"

namespace zenvra::url {

namespace {

// Stands for the standard's EOF code point; no scalar value is this large.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_ascii_tab_or_newline(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// A Windows drive letter: an ASCII alpha followed by ':' or '|'.
template <class Text>
bool is_windows_drive_letter(const Text& text) {
  return text.size() == 2 && is_ascii_alpha(static_cast<char32_t>(text[0])) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// Starts with a Windows drive letter: the letter, then nothing or one of / \ ? #.
bool starts_with_windows_drive_letter(std::u32string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char32_t third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ascii_ignoring_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::ranges::equal(text, lower, [](char a, char b) {
           return static_cast<char>(ascii_lower(static_cast<unsigned char>(a))) == b;
         });
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ascii_ignoring_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ascii_ignoring_case(segment, ".%2e") ||
         equals_ascii_ignoring_case(segment, "%2e.") || equals_ascii_ignoring_case(segment, "%2e%2e");
}

std::u32string preprocess(std::string_view input) {
  std::u32string code_points = decode_utf8(input);
  // Remove any leading and trailing C0 control or space from input.
  const auto first = std::ranges::find_if_not(code_points, is_c0_control_or_space);
  const auto last = std::find_if_not(code_points.rbegin(), code_points.rend(), is_c0_control_or_space).base();
  std::u32string trimmed = first < last ? std::u32string(first, last) : std::u32string();
  // Remove all ASCII tab or newline from input.
  std::erase_if(trimmed, is_ascii_tab_or_newline);
  return trimmed;
}

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

enum class Step { kContinue, kFailure };

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(preprocess(input)), base_(base) {}

  std::optional<Url> run() {
    // Keep running the state machine. If after a run pointer points to the EOF code point, stop; otherwise
    // increase pointer by 1 and continue.
    while (true) {
      if (run_state() == Step::kFailure) return std::nullopt;
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
      ++pointer_;
    }
    return std::move(url_);
  }

 private:
  [[nodiscard]] char32_t c() const {
    return pointer_ >= 0 && pointer_ < static_cast<std::ptrdiff_t>(input_.size())
               ? input_[static_cast<std::size_t>(pointer_)]
               : kEof;
  }

  [[nodiscard]] std::u32string_view remaining() const {
    const auto start = static_cast<std::size_t>(pointer_ + 1);
    return start >= input_.size() ? std::u32string_view() : std::u32string_view(input_).substr(start);
  }

  [[nodiscard]] bool remaining_starts_with(char32_t code_point) const {
    const std::u32string_view rest = remaining();
    return !rest.empty() && rest.front() == code_point;
  }

  // The code point substring from pointer to the end of input.
  [[nodiscard]] std::u32string_view from_pointer() const {
    const auto start = static_cast<std::size_t>(pointer_);
    return start >= input_.size() ? std::u32string_view() : std::u32string_view(input_).substr(start);
  }

  [[nodiscard]] bool is_special() const { return is_special_scheme(url_.scheme); }

  // c is '\' in a special URL, which the parser treats like '/'.
  [[nodiscard]] bool is_special_backslash() const { return is_special() && c() == '\\'; }

  void shorten_path() {
    // 3. If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows drive letter, return.
    if (url_.scheme == "file" && url_.path.size() == 1 && is_normalized_windows_drive_letter(url_.path[0])) return;
    // 4. Remove path's last item, if any.
    if (!url_.path.empty()) url_.path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  void start_query() {
    url_.query = "";
    state_ = State::kQuery;
  }

  void start_fragment() {
    url_.fragment = "";
    state_ = State::kFragment;
  }

  Step run_state() {
    switch (state_) {
      case State::kSchemeStart: return scheme_start_state();
      case State::kScheme: return scheme_state();
      case State::kNoScheme: return no_scheme_state();
      case State::kSpecialRelativeOrAuthority: return special_relative_or_authority_state();
      case State::kPathOrAuthority: return path_or_authority_state();
      case State::kRelative: return relative_state();
      case State::kRelativeSlash: return relative_slash_state();
      case State::kSpecialAuthoritySlashes: return special_authority_slashes_state();
      case State::kSpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes_state();
      case State::kAuthority: return authority_state();
      case State::kHost: return host_state();
      case State::kPort: return port_state();
      case State::kFile: return file_state();
      case State::kFileSlash: return file_slash_state();
      case State::kFileHost: return file_host_state();
      case State::kPathStart: return path_start_state();
      case State::kPath: return path_state();
      case State::kOpaquePath: return opaque_path_state();
      case State::kQuery: return query_state();
      case State::kFragment: return fragment_state();
    }
    return Step::kFailure;
  }

  Step scheme_start_state() {
    // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme state.
    if (is_ascii_alpha(c())) {
      buffer_ += ascii_lower(c());
      state_ = State::kScheme;
      return Step::kContinue;
    }
    // 2. Otherwise, if state override is not given, set state to no scheme state and decrease pointer by 1.
    state_ = State::kNoScheme;
    --pointer_;
    return Step::kContinue;
  }

  Step scheme_state() {
    // 1. If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.), append c, lowercased, to buffer.
    if (is_ascii_alphanumeric(c()) || c() == '+' || c() == '-' || c() == '.') {
      buffer_ += ascii_lower(c());
      return Step::kContinue;
    }
    if (c() == ':') {
      // 2.2. Set url's scheme to buffer. 2.4. Set buffer to the empty string.
      url_.scheme = encode_utf8(buffer_);
      buffer_.clear();
      if (url_.scheme == "file") {
        // 2.5. If url's scheme is "file", set state to file state.
        state_ = State::kFile;
      } else if (is_special() && base_ != nullptr && base_->scheme == url_.scheme) {
        // 2.6. Special, with a base of the same scheme: special relative or authority state.
        state_ = State::kSpecialRelativeOrAuthority;
      } else if (is_special()) {
        // 2.7. Otherwise, if url is special, set state to special authority slashes state.
        state_ = State::kSpecialAuthoritySlashes;
      } else if (remaining_starts_with('/')) {
        // 2.8. Otherwise, if remaining starts with an U+002F (/), path or authority state, skip the slash.
        state_ = State::kPathOrAuthority;
        ++pointer_;
      } else {
        // 2.9. Otherwise, set url's path to the empty string and set state to opaque path state.
        url_.has_opaque_path = true;
        url_.opaque_path.clear();
        state_ = State::kOpaquePath;
      }
      return Step::kContinue;
    }
    // 3. Otherwise, if state override is not given, set buffer to the empty string, state to no scheme state,
    //    and start over (from the first code point in input).
    buffer_.clear();
    state_ = State::kNoScheme;
    pointer_ = -1;
    return Step::kContinue;
  }

  Step no_scheme_state() {
    // 1. If base is null, or base has an opaque path and c is not U+0023 (#), ... return failure.
    if (base_ == nullptr || (base_->has_opaque_path && c() != '#')) return Step::kFailure;
    if (base_->has_opaque_path && c() == '#') {
      // 2. Otherwise, if base has an opaque path and c is U+0023 (#): copy scheme, path and query; empty fragment.
      url_.scheme = base_->scheme;
      url_.has_opaque_path = true;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      start_fragment();
    } else if (base_->scheme != "file") {
      // 3. Otherwise, if base's scheme is not "file", set state to relative state and decrease pointer by 1.
      state_ = State::kRelative;
      --pointer_;
    } else {
      // 4. Otherwise, set state to file state and decrease pointer by 1.
      state_ = State::kFile;
      --pointer_;
    }
    return Step::kContinue;
  }

  Step special_relative_or_authority_state() {
    // 1. If c is U+002F (/) and remaining starts with U+002F (/): special authority ignore slashes state.
    if (c() == '/' && remaining_starts_with('/')) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      // 2. Otherwise, ... set state to relative state and decrease pointer by 1.
      state_ = State::kRelative;
      --pointer_;
    }
    return Step::kContinue;
  }

  Step path_or_authority_state() {
    // 1. If c is U+002F (/), then set state to authority state.
    if (c() == '/') {
      state_ = State::kAuthority;
    } else {
      // 2. Otherwise, set state to path state, and decrease pointer by 1.
      state_ = State::kPath;
      --pointer_;
    }
    return Step::kContinue;
  }

  Step relative_state() {
    // 2. Set url's scheme to base's scheme.
    url_.scheme = base_->scheme;
    // 3-4. If c is U+002F (/), or url is special and c is U+005C (\), set state to relative slash state.
    if (c() == '/' || is_special_backslash()) {
      state_ = State::kRelativeSlash;
      return Step::kContinue;
    }
    // 5.1. Set url's username, password, host, port, path and query to base's.
    copy_authority_from_base();
    url_.path = base_->path;
    url_.query = base_->query;
    if (c() == '?') {
      // 5.2. If c is U+003F (?), then set url's query to the empty string, and state to query state.
      start_query();
    } else if (c() == '#') {
      // 5.3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state to fragment state.
      start_fragment();
    } else if (c() != kEof) {
      // 5.4. Otherwise, if c is not the EOF code point: set url's query to null, shorten url's path, set state
      //      to path state and decrease pointer by 1.
      url_.query.reset();
      shorten_path();
      state_ = State::kPath;
      --pointer_;
    }
    return Step::kContinue;
  }

  Step relative_slash_state() {
    // 1. If url is special and c is U+002F (/) or U+005C (\): special authority ignore slashes state.
    if (is_special() && (c() == '/' || c() == '\\')) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
    } else if (c() == '/') {
      // 2. Otherwise, if c is U+002F (/), then set state to authority state.
      state_ = State::kAuthority;
    } else {
      // 3. Otherwise, take base's username, password, host and port; path state; decrease pointer by 1.
      copy_authority_from_base();
      state_ = State::kPath;
      --pointer_;
    }
    return Step::kContinue;
  }

  Step special_authority_slashes_state() {
    // 1. If c is U+002F (/) and remaining starts with U+002F (/): ignore slashes state, skip one.
    if (c() == '/' && remaining_starts_with('/')) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      // 2. Otherwise, ... set state to special authority ignore slashes state and decrease pointer by 1.
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      --pointer_;
    }
    return Step::kContinue;
  }

  Step special_authority_ignore_slashes_state() {
    // 1. If c is neither U+002F (/) nor U+005C (\), then set state to authority state and decrease pointer by 1.
    if (c() != '/' && c() != '\\') {
      state_ = State::kAuthority;
      --pointer_;
    }
    // 2. Otherwise, special-scheme-missing-following-solidus validation error.
    return Step::kContinue;
  }

  Step authority_state() {
    if (c() == '@') {
      // 1.1. If atSignSeen is true, then prepend "%40" to buffer.
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      // 1.2. Set atSignSeen to true.
      at_sign_seen_ = true;
      // 1.3. For each codePoint in buffer: the first ':' switches to the password; the rest is percent-encoded
      //      with the userinfo percent-encode set.
      for (const char32_t code_point : buffer_) {
        if (code_point == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        const std::string encoded = percent_encode(std::u32string_view(&code_point, 1), EncodeSet::kUserinfo);
        (password_token_seen_ ? url_.password : url_.username) += encoded;
      }
      // 1.4. Set buffer to the empty string.
      buffer_.clear();
      return Step::kContinue;
    }
    if (c() == kEof || c() == '/' || c() == '?' || c() == '#' || is_special_backslash()) {
      // 2.1. If atSignSeen is true and buffer is the empty string, host-missing validation error, return failure.
      if (at_sign_seen_ && buffer_.empty()) return Step::kFailure;
      // 2.2. Decrease pointer by buffer's code point length + 1, set buffer to the empty string, host state.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::kHost;
      return Step::kContinue;
    }
    // 3. Otherwise, append c to buffer.
    buffer_ += c();
    return Step::kContinue;
  }

  Step host_state() {
    if (c() == ':' && !inside_brackets_) {
      // 2.1. If buffer is the empty string, host-missing validation error, return failure.
      if (buffer_.empty()) return Step::kFailure;
      // 2.3. Let host be the result of host parsing buffer with url is not special.
      std::optional<std::string> host = parse_host(encode_utf8(buffer_), !is_special());
      if (!host) return Step::kFailure;
      // 2.5. Set url's host to host, buffer to the empty string, and state to port state.
      url_.host = std::move(host);
      buffer_.clear();
      state_ = State::kPort;
      return Step::kContinue;
    }
    if (c() == kEof || c() == '/' || c() == '?' || c() == '#' || is_special_backslash()) {
      // 3. ... then decrease pointer by 1, and then:
      --pointer_;
      // 3.1. If url is special and buffer is the empty string, host-missing validation error, return failure.
      if (is_special() && buffer_.empty()) return Step::kFailure;
      // 3.3. Let host be the result of host parsing buffer with url is not special.
      std::optional<std::string> host = parse_host(encode_utf8(buffer_), !is_special());
      if (!host) return Step::kFailure;
      // 3.5. Set url's host to host, buffer to the empty string, and state to path start state.
      url_.host = std::move(host);
      buffer_.clear();
      state_ = State::kPathStart;
      return Step::kContinue;
    }
    // 4. Otherwise: '[' and ']' track brackets, so the ':' of an IPv6 address is not taken for a port.
    if (c() == '[') inside_brackets_ = true;
    if (c() == ']') inside_brackets_ = false;
    buffer_ += c();
    return Step::kContinue;
  }

  Step port_state() {
    // 1. If c is an ASCII digit, append c to buffer.
    if (is_ascii_digit(c())) {
      buffer_ += c();
      return Step::kContinue;
    }
    if (c() == kEof || c() == '/' || c() == '?' || c() == '#' || is_special_backslash()) {
      if (!buffer_.empty()) {
        // 2.1.1. Let port be the mathematical integer value that is represented by buffer in radix-10.
        std::uint32_t port = 0;
        for (const char32_t digit : buffer_) {
          port = port * 10 + (digit - '0');
          // 2.1.2. If port is greater than 2^16 − 1, port-out-of-range validation error, return failure.
          if (port > 0xFFFF) return Step::kFailure;
        }
        // 2.1.3. Set url's port to null, if port is url's scheme's default port; otherwise to port.
        const auto value = static_cast<std::uint16_t>(port);
        url_.port = special_default_port(url_.scheme) == value ? std::nullopt : std::optional(value);
        buffer_.clear();
      }
      // 2.3. Set state to path start state and decrease pointer by 1.
      state_ = State::kPathStart;
      --pointer_;
      return Step::kContinue;
    }
    // 3. Otherwise, port-invalid validation error, return failure.
    return Step::kFailure;
  }

  Step file_state() {
    // 1. Set url's scheme to "file". 2. Set url's host to the empty string.
    url_.scheme = "file";
    url_.host = "";
    // 3. If c is U+002F (/) or U+005C (\), then set state to file slash state.
    if (c() == '/' || c() == '\\') {
      state_ = State::kFileSlash;
      return Step::kContinue;
    }
    if (base_ != nullptr && base_->scheme == "file") {
      // 4.1. Set url's host to base's host, url's path to a clone of base's path, and url's query to base's query.
      url_.host = base_->host;
      url_.path = base_->path;
      url_.query = base_->query;
      if (c() == '?') {
        start_query();
      } else if (c() == '#') {
        start_fragment();
      } else if (c() != kEof) {
        // 4.4.1. Set url's query to null.
        url_.query.reset();
        // 4.4.2-3. Shorten the path, unless the rest starts with a Windows drive letter, which replaces it.
        if (!starts_with_windows_drive_letter(from_pointer())) {
          shorten_path();
        } else {
          url_.path.clear();
        }
        // 4.4.4. Set state to path state and decrease pointer by 1.
        state_ = State::kPath;
        --pointer_;
      }
      return Step::kContinue;
    }
    // 5. Otherwise, set state to path state, and decrease pointer by 1.
    state_ = State::kPath;
    --pointer_;
    return Step::kContinue;
  }

  Step file_slash_state() {
    // 1. If c is U+002F (/) or U+005C (\), then set state to file host state.
    if (c() == '/' || c() == '\\') {
      state_ = State::kFileHost;
      return Step::kContinue;
    }
    if (base_ != nullptr && base_->scheme == "file") {
      // 2.1.1. Set url's host to base's host.
      url_.host = base_->host;
      // 2.1.2. Keep base's drive letter unless the rest brings its own.
      if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
          is_normalized_windows_drive_letter(base_->path[0])) {
        url_.path.push_back(base_->path[0]);
      }
    }
    // 2.2. Set state to path state, and decrease pointer by 1.
    state_ = State::kPath;
    --pointer_;
    return Step::kContinue;
  }

  Step file_host_state() {
    if (c() == kEof || c() == '/' || c() == '\\' || c() == '?' || c() == '#') {
      --pointer_;
      if (is_windows_drive_letter(buffer_)) {
        // 1.1. If buffer is a Windows drive letter, file-invalid-Windows-drive-letter-host validation error,
        //      set state to path state. The buffer is kept: it becomes the first path segment.
        path_buffer_ = encode_utf8(buffer_);
        buffer_.clear();
        state_ = State::kPath;
      } else if (buffer_.empty()) {
        // 1.2. Otherwise, if buffer is the empty string: url's host is the empty string; path start state.
        url_.host = "";
        state_ = State::kPathStart;
      } else {
        // 1.3.1. Let host be the result of host parsing buffer with url is not special.
        std::optional<std::string> host = parse_host(encode_utf8(buffer_), !is_special());
        if (!host) return Step::kFailure;
        // 1.3.3. If host is "localhost", then set host to the empty string.
        if (*host == "localhost") host = "";
        url_.host = std::move(host);
        buffer_.clear();
        state_ = State::kPathStart;
      }
      return Step::kContinue;
    }
    // 2. Otherwise, append c to buffer.
    buffer_ += c();
    return Step::kContinue;
  }

  Step path_start_state() {
    if (is_special()) {
      // 1. If url is special: path state; decrease pointer by 1 if c is neither U+002F (/) nor U+005C (\).
      state_ = State::kPath;
      if (c() != '/' && c() != '\\') --pointer_;
    } else if (c() == '?') {
      // 2. Otherwise, if state override is not given and c is U+003F (?): empty query, query state.
      start_query();
    } else if (c() == '#') {
      // 3. Otherwise, if state override is not given and c is U+0023 (#): empty fragment, fragment state.
      start_fragment();
    } else if (c() != kEof) {
      // 4. Otherwise, if c is not the EOF code point: path state; decrease pointer by 1 if c is not U+002F (/).
      state_ = State::kPath;
      if (c() != '/') --pointer_;
    }
    return Step::kContinue;
  }

  Step path_state() {
    const bool slash = c() == '/' || is_special_backslash();
    if (c() == kEof || slash || c() == '?' || c() == '#') {
      if (is_double_dot_segment(path_buffer_)) {
        // 1.2. If buffer is a double-dot URL path segment: shorten url's path; then, unless c is a slash,
        //      append the empty string to url's path.
        shorten_path();
        if (!slash) url_.path.emplace_back();
      } else if (is_single_dot_segment(path_buffer_)) {
        // 1.3. Otherwise, if buffer is a single-dot URL path segment and c is not a slash, append "".
        if (!slash) url_.path.emplace_back();
      } else {
        // 1.4.1. If url's scheme is "file", url's path is empty, and buffer is a Windows drive letter, then
        //        replace the second code point in buffer with U+003A (:).
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(path_buffer_)) {
          path_buffer_[1] = ':';
        }
        // 1.4.2. Append buffer to url's path.
        url_.path.push_back(path_buffer_);
      }
      // 1.5. Set buffer to the empty string.
      path_buffer_.clear();
      if (c() == '?') start_query();
      if (c() == '#') start_fragment();
      return Step::kContinue;
    }
    // 2.3. UTF-8 percent-encode c using the path percent-encode set and append the result to buffer.
    const char32_t code_point = c();
    path_buffer_ += percent_encode(std::u32string_view(&code_point, 1), EncodeSet::kPath);
    return Step::kContinue;
  }

  // Trailing spaces of an opaque path would otherwise be lost on reparsing once the query or fragment that
  // protects them is removed, so they are dropped when the path ends.
  void strip_trailing_spaces_from_opaque_path() {
    const std::size_t end = url_.opaque_path.find_last_not_of(' ');
    url_.opaque_path.erase(end == std::string::npos ? 0 : end + 1);
  }

  Step opaque_path_state() {
    if (c() == '?') {
      // 1. If c is U+003F (?), then set url's query to the empty string and state to query state.
      strip_trailing_spaces_from_opaque_path();
      start_query();
    } else if (c() == '#') {
      // 2. Otherwise, if c is U+0023 (#), then set url's fragment to the empty string and state to fragment state.
      strip_trailing_spaces_from_opaque_path();
      start_fragment();
    } else if (c() != kEof) {
      // 3.3. If c is not the EOF code point, UTF-8 percent-encode c using the C0 control percent-encode set and
      //      append the result to url's path.
      const char32_t code_point = c();
      url_.opaque_path += percent_encode(std::u32string_view(&code_point, 1), EncodeSet::kC0Control);
    }
    return Step::kContinue;
  }

  Step query_state() {
    // 2. If c is U+0023 (#) or the EOF code point, the query ends. The encoding is always UTF-8, so each code
    //    point can be percent-encoded as it arrives rather than from a buffer at the end.
    if (c() == '#') {
      start_fragment();
    } else if (c() != kEof) {
      const char32_t code_point = c();
      const EncodeSet set = is_special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
      *url_.query += percent_encode(std::u32string_view(&code_point, 1), set);
    }
    return Step::kContinue;
  }

  Step fragment_state() {
    // 1. If c is not the EOF code point: UTF-8 percent-encode c using the fragment percent-encode set and append
    //    the result to url's fragment.
    if (c() != kEof) {
      const char32_t code_point = c();
      *url_.fragment += percent_encode(std::u32string_view(&code_point, 1), EncodeSet::kFragment);
    }
    return Step::kContinue;
  }

  std::u32string input_;
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  std::ptrdiff_t pointer_ = 0;
  std::u32string buffer_;    // scheme, authority, host, port and file host text
  std::string path_buffer_;  // the path segment being read, already percent-encoded
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

std::optional<Url> parse(std::string_view input, const Url* base) { return Parser(input, base).run(); }

}  // namespace zenvra::url
