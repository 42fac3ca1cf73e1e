#pragma once
// A named pipe that nobody writes to, for the tests that a pipe at a file's place
// holds nothing up. A reader that opens it without O_NONBLOCK waits for a writer
// that never comes; `run` plays that writer once its time limit has passed, so
// that such a fault fails the test instead of hanging the whole run.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace zenvra::testing {

class NamedPipe {
 public:
  explicit NamedPipe(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_.parent_path());
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_.native());
  }
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  // Runs `work` on a thread of its own and returns its result; nothing when the
  // work was still waiting after `limit` and had to be let go.
  template <class Work>
  std::optional<std::invoke_result_t<Work>> run(Work work, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::packaged_task<std::invoke_result_t<Work>()> task(std::move(work));
    auto result = task.get_future();
    std::thread runner(std::move(task));
    const bool answered = result.wait_for(limit) == std::future_status::ready;
    if (!answered) release_until(result);
    runner.join();
    if (!answered) return std::nullopt;
    return result.get();
  }

 private:
  // Opening the write end completes a reader's blocked open; closing it at once
  // then gives that reader an end of file.
  template <class Future>
  void release_until(Future& result) {
    while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
  }

  std::filesystem::path path_;
};

}  // namespace zenvra::testing
