/*
 * Measures UTF-8 text in terminal cells, wraps and aligns it by that measure, hides typed input
 * and animates a waiting line. Padding, wrapping and column layout take their widths from
 * code_point_width, so they agree with one another. EchoOff and Spinner work from constructor to
 * destructor: one restores the saved terminal settings, the other stops its thread and erases its
 * line.
 */
#include "platform/console.hpp"

#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.hpp"

namespace zenvra::console {
namespace {

constexpr std::array<std::string_view, 10> kWheel = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr std::chrono::milliseconds kFrame{100};
// The carriage return moves to the first column, and the escape sequence clears from there to the
// end of the line.
constexpr std::string_view kEraseLine = "\r\033[K";

// Marks, format and control characters take no cell, so e with a combining accent counts 1, while
// 中 counts 2. Characters of ambiguous East Asian width count 1.
std::size_t code_point_width(char32_t code_point) {
  const auto category = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(code_point)));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR ||
      category == U_CONTROL_CHAR) {
    return 0;
  }
  const auto width =
      static_cast<UEastAsianWidth>(u_getIntPropertyValue(static_cast<UChar32>(code_point), UCHAR_EAST_ASIAN_WIDTH));
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

}  // namespace

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::error_code finish_writing(std::FILE* out) {
  // Clearing errno keeps an older error from being reported as this one; EIO stands in when the
  // flush sets none.
  errno = 0;
  if (std::fflush(out) != 0) return {errno != 0 ? errno : EIO, std::generic_category()};
  // A write that failed earlier has set the stream's error flag, though what was left to flush
  // now went through or was dropped.
  if (std::ferror(out) != 0) return std::make_error_code(std::errc::io_error);
  return {};
}

EchoOff::EchoOff(int fd) : fd_(fd) {
  termios settings{};
  // If fd is no terminal, this fails and saved_ stays empty, so the destructor changes nothing.
  if (::tcgetattr(fd_, &settings) != 0) return;
  saved_ = settings;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // The line break that ends the input is still shown, so the next output starts a new line.
  settings.c_lflag |= ECHONL;
  // TCSAFLUSH waits for pending output and discards input typed but not yet read.
  if (::tcsetattr(fd_, TCSAFLUSH, &settings) != 0) saved_.reset();
}

EchoOff::~EchoOff() {
  if (saved_) ::tcsetattr(fd_, TCSAFLUSH, &*saved_);
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const text::DecodedCodePoint decoded = text::decode_utf8_at(text, at);
    width += code_point_width(decoded.code_point);
    at += decoded.length;
  }
  return width;
}

// Text that already fills the width is returned whole, never cut; "中" padded to 4 gets two spaces.
std::string pad(std::string_view text, std::size_t width) {
  std::string padded(text);
  const std::size_t used = display_width(text);
  if (used < width) padded.append(width - used, ' ');
  return padded;
}

namespace {

// Punctuation a line may not start with, and punctuation it may not end with.
bool is_closing_punctuation(char32_t c) {
  return std::u32string_view(U"，。、；：！？）」』”’》〉】…,.;:!?)]}").find(c) != std::u32string_view::npos;
}
bool is_opening_punctuation(char32_t c) {
  return std::u32string_view(U"（「『“‘《〈【([{").find(c) != std::u32string_view::npos;
}

// A piece of text no line break may split, and whether a space stood before it.
struct Unit {
  std::string text;
  std::size_t width = 0;
  bool spaced = false;
};

// "ab 中文，" becomes three units: "ab", "中" marked as spaced, and "文，" with its comma attached.
std::vector<Unit> break_units(std::string_view text) {
  std::vector<Unit> units;
  bool pending_space = false;
  bool last_was_wide = false;
  char32_t last = 0;
  for (std::size_t at = 0; at < text.size();) {
    const text::DecodedCodePoint decoded = text::decode_utf8_at(text, at);
    const std::string_view bytes = text.substr(at, decoded.length);
    at += decoded.length;
    const char32_t c = decoded.code_point;
    if (c == ' ') {
      // A run of spaces shrinks to one flag, and trailing spaces vanish because no unit follows to
      // carry it.
      pending_space = true;
      continue;
    }
    const std::size_t width = code_point_width(c);
    const bool wide = width == 2;
    const bool joins = !units.empty() && !pending_space &&
                       (is_closing_punctuation(c) || is_opening_punctuation(last) || (!wide && !last_was_wide));
    if (!joins) units.push_back({"", 0, pending_space});
    units.back().text += bytes;
    units.back().width += width;
    pending_space = false;
    last_was_wide = wide;
    last = c;
  }
  return units;
}

}  // namespace

std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t used = 0;
  for (const Unit& unit : break_units(text)) {
    // The space counts only after other text on the line. At width 5, "ab cd ef" fits "ab cd"
    // exactly (2 + 3), and "ef" would reach 8, so it starts a new line.
    const std::size_t needed = (line.empty() ? 0 : unit.spaced ? 1 : 0) + unit.width;
    // An empty line accepts any unit, so one wider than the limit overflows instead of being
    // split.
    if (!line.empty() && used + needed > width) {
      lines.push_back(std::move(line));
      line.clear();
      used = 0;
    }
    if (!line.empty() && unit.spaced) {
      line += ' ';
      ++used;
    }
    line += unit.text;
    used += unit.width;
  }
  // Empty or all-space text still yields one empty line, so the result is never empty.
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string aligned_columns(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; the width list grows to the longest.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], display_width(row[column]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t column = 0; column < row.size(); ++column) {
      const bool last = column + 1 == row.size();
      // A row's last cell stays unpadded, which avoids trailing fill. Rows (a, b) and (abc, d) put
      // b and d both after five cells.
      line += last ? row[column] : pad(row[column], widths[column]) + "  ";
    }
    out += line + "\n";
  }
  return out;
}

Spinner::Spinner(std::FILE* out, std::string label) : out_(out), label_(std::move(label)) {
  // Without a terminal no thread starts, so redirected output gets no frames or escape codes.
  if (is_terminal(::fileno(out_))) drawer_ = std::thread([this] { draw(); });
}

Spinner::~Spinner() {
  if (!drawer_.joinable()) return;
  {
    // Setting the flag under the mutex keeps draw() from missing it between its check and its
    // wait. The lock must be released before join(), because draw() needs it to wake and finish.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  drawer_.join();
  // Erasing after the join ensures that no later frame is drawn over the cleared line.
  std::fputs(kEraseLine.data(), out_);
  std::fflush(out_);
}

void Spinner::draw() {
  std::unique_lock lock(mutex_);
  for (std::size_t frame = 0; !stopping_; ++frame) {
    std::fprintf(out_, "%s%s %s", kEraseLine.data(), kWheel[frame % kWheel.size()].data(), label_.c_str());
    std::fflush(out_);
    // The wait releases the mutex, letting the destructor set the flag, and ends early on its
    // signal instead of running the full 100 ms.
    stop_requested_.wait_for(lock, kFrame, [this] { return stopping_; });
  }
}

}  // namespace zenvra::console
