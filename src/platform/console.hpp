#pragma once
// The terminal a command-line program talks to: whether there is one, input without echo,
// text laid out in columns, and a spinner while something takes time.
//
//   is_terminal(fd)            whether the descriptor is a terminal
//   EchoOff(fd)                while it lives, what is typed on that terminal is not shown
//   display_width(text)        columns a UTF-8 text takes: wide (East Asian) characters two,
//                              combining marks none
//   pad(text, width)           the text followed by spaces up to `width` columns
//   wrapped(text, width)       the text as lines of at most `width` columns where it can be
//                              broken: at spaces and between wide characters, never before closing
//                              or after opening punctuation; a longer word stands on its own line
//   aligned_columns(rows)      rows of cells, each column as wide as its widest cell,
//                              columns two spaces apart, one line per row
//   finish_writing(out)        flushes `out`; the error of a write to it that failed, now or
//                              earlier (nothing when every write went through)
//   Spinner(out, label)        redraws a small wheel and the label on `out` until destroyed,
//                              then erases its line; draws nothing when `out` is no terminal

#include <termios.h>

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace zenvra::console {

[[nodiscard]] bool is_terminal(int fd);

class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  std::optional<termios> saved_;
};

[[nodiscard]] std::size_t display_width(std::string_view text);
[[nodiscard]] std::string pad(std::string_view text, std::size_t width);
[[nodiscard]] std::vector<std::string> wrapped(std::string_view text, std::size_t width);
[[nodiscard]] std::string aligned_columns(const std::vector<std::vector<std::string>>& rows);

[[nodiscard]] std::error_code finish_writing(std::FILE* out);

class Spinner {
 public:
  Spinner(std::FILE* out, std::string label);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

 private:
  void draw();

  std::FILE* out_;
  std::string label_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::thread drawer_;
};

}  // namespace zenvra::console
