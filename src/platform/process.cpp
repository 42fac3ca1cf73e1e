/*
 * Starts child programs with posix_spawn and talks to them through pipes. run waits for one child:
 * supervise alternates between reading its output and polling for its exit, and kills it when the
 * output or the time passes its limit. A Conversation keeps a child going with all three standard
 * streams piped; send and receive_line exchange text with it, and finish drains the pipes and
 * collects the exit code. The input and the kept error text have a mutex each, while receive_line
 * and finish share the other state without one and so must not overlap.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/fs.hpp"

extern char** environ;

namespace zenvra::process {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  posix::Fd read_end;
  posix::Fd write_end;
};

// Which end of a pipe is ours: the child's end blocks as its standard streams do, ours is
// non-blocking when we read from it, so that a poll loop never stalls on it.
enum class OurEnd { Reads, Writes };

// Both ends are close-on-exec, so children started by other threads at the same moment never
// inherit them (an inherited write end would hold this pipe open for as long as they live).
Result<Pipe> make_pipe(OurEnd ours) {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return fail("cannot create a pipe");
  Pipe pipe{posix::Fd(fds[0]), posix::Fd(fds[1])};
  if (ours == OurEnd::Reads) {
    const int flags = ::fcntl(pipe.read_end.get(), F_GETFL);
    // Adds the flag to those already set. It applies to the read end alone, so the child's writes
    // to the other end still block while the pipe is full.
    if (flags < 0 || ::fcntl(pipe.read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      return fail("cannot configure a pipe");
    }
  }
  return pipe;
}

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }

  // Standard input and standard error go to /dev/null, so the child reads end-of-file at once and
  // its messages vanish. The copy made by dup2 is not close-on-exec, so it survives the exec while
  // the original pipe end closes.
  [[nodiscard]] bool configure(int stdout_fd) {
    return ok_ && ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
           ::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO) == 0 &&
           ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
  }
  [[nodiscard]] bool configure(int stdin_fd, int stdout_fd, int stderr_fd) {
    return ok_ && ::posix_spawn_file_actions_adddup2(&actions_, stdin_fd, STDIN_FILENO) == 0 &&
           ::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO) == 0 &&
           ::posix_spawn_file_actions_adddup2(&actions_, stderr_fd, STDERR_FILENO) == 0;
  }
  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }

  // A group of its own lets a time-out kill whatever the child started too. The signal mask of
  // the calling thread and an ignored SIGPIPE must not leak into the child.
  [[nodiscard]] bool configure() { return configure(Group::Own); }

  enum class Group { Own, Callers };
  [[nodiscard]] bool configure(Group group) {
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    const short flags = static_cast<short>((group == Group::Own ? POSIX_SPAWN_SETPGROUP : 0) |
                                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group id 0 makes the child the leader of a new group whose id is its own pid, which
    // kill_and_reap relies on. For Callers the SETPGROUP flag is absent, and the value set here
    // has no effect.
    return ok_ && ::posix_spawnattr_setflags(&attributes_, flags) == 0 &&
           ::posix_spawnattr_setpgroup(&attributes_, 0) == 0 &&
           ::posix_spawnattr_setsigmask(&attributes_, &empty) == 0 &&
           ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0;
  }
  [[nodiscard]] const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

// Owns a started child until it has been reaped; an owner that unwinds early kills it first.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!reaped_) kill_and_reap();
  }

  enum class State { Running, Exited, Lost };

  // Looks without blocking whether the child has ended; `wait_status()` then tells how.
  // Lost means the status went elsewhere (SIGCHLD ignored by the process reaps on its own).
  State poll_exit() {
    pid_t result = 0;
    do {
      result = ::waitpid(pid_, &wait_status_, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return State::Running;
    // Set for Lost too: the pid may by then belong to another process, and the destructor must not
    // signal it.
    reaped_ = true;
    return result == pid_ ? State::Exited : State::Lost;
  }
  [[nodiscard]] int wait_status() const { return wait_status_; }

  void kill_and_reap() {
    // A negative pid addresses the whole group; if that fails, the child alone is signalled.
    // SIGKILL cannot be caught, so the blocking wait below is for a process that is already
    // ending.
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  pid_t pid_;
  int wait_status_ = 0;
  bool reaped_ = false;
};

std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool is_overridden(std::string_view entry, const Command& command) {
  for (const auto& [name, value] : command.added_environment) {
    if (variable_name(entry) == name) return true;
  }
  return false;
}

bool is_removed(std::string_view entry, const Command& command) {
  return std::ranges::find(command.removed_environment, variable_name(entry)) != command.removed_environment.end();
}

// Copies the inherited entries that are neither overridden nor removed, then appends the added
// ones. A name that is both removed and added therefore reaches the child with its added value.
std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!is_overridden(*entry, command) && !is_removed(*entry, command)) entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : command.added_environment) entries.push_back(name + "=" + value);
  return entries;
}

// A NULL-terminated pointer array over `strings`, which must outlive it.
std::vector<char*> pointer_array(std::vector<std::string>& strings) {
  // The pointers lead into the strings' own buffers, so `strings` must not be changed either while
  // the array is in use.
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

enum class Stream { Open, Closed };

struct Available {
  std::string bytes;
  Stream stream = Stream::Open;
};

// Reads what the pipe holds now, stopping once `wanted` bytes are in: a child that writes
// without end must not keep us reading forever.
Available read_available(int fd, std::size_t wanted) {
  // `fd` must be non-blocking, or the read after the last available byte would wait. With 5000
  // wanted, the chunks are at most 4096 and then 904 bytes. End-of-file and errors other than
  // EINTR and EAGAIN both count as Closed; reaching `wanted` leaves the stream Open.
  Available available;
  std::array<char, 4096> buffer{};
  while (available.bytes.size() < wanted) {
    const std::size_t chunk = std::min(buffer.size(), wanted - available.bytes.size());
    const ssize_t count = ::read(fd, buffer.data(), chunk);
    if (count > 0) {
      available.bytes.append(buffer.data(), static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      const bool drained = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      available.stream = drained ? Stream::Open : Stream::Closed;
      break;
    }
  }
  return available;
}

void wait_readable(int fd, std::chrono::milliseconds interval) {
  pollfd entry{fd, POLLIN, 0};
  ::poll(&entry, 1, static_cast<int>(interval.count()));
}

Finished finished_from(int wait_status, std::string output) {
  Finished finished;
  // A child ended by a signal has no exit code, so the field keeps its initial value.
  if (WIFEXITED(wait_status)) finished.exit_code = WEXITSTATUS(wait_status);
  finished.output = std::move(output);
  return finished;
}

// Collects the child's output until it exits, the output passes its limit or time runs out.
Result<Finished> supervise(Child& child, int read_fd, const Command& command) {
  const auto start = Clock::now();
  // Leaves space for one byte past the limit, which is how an excess is noticed: with a limit of
  // 10, ten bytes are accepted and an eleventh fails. Reads are capped by this, so the output
  // stays within limit + 1 and the subtraction does not wrap.
  const auto room = [&](const std::string& output) { return command.output_limit + 1 - output.size(); };
  std::string output;
  Stream stream = Stream::Open;
  while (true) {
    if (stream == Stream::Open) {
      wait_readable(read_fd, command.poll_interval);
      Available available = read_available(read_fd, room(output));
      output += available.bytes;
      stream = available.stream;
    } else {
      // Polling a closed pipe would return at once and spin, so from here on the loop sleeps
      // between looks at the child. A child can close its output long before it exits.
      std::this_thread::sleep_for(command.poll_interval);
    }
    if (output.size() > command.output_limit) {
      child.kill_and_reap();
      return fail("output over the limit");
    }
    // Looked at before the clock, so a child that has just finished counts as finished even if the
    // time limit passed in the same round.
    if (const Child::State state = child.poll_exit(); state != Child::State::Running) {
      if (state == Child::State::Lost) return fail("exit status unavailable");
      // Whatever the child wrote before exiting is in the pipe now; a grandchild that still
      // holds the pipe open must not keep us waiting, hence no blocking read here.
      if (stream == Stream::Open) output += read_available(read_fd, room(output)).bytes;
      if (output.size() > command.output_limit) return fail("output over the limit");
      return finished_from(child.wait_status(), std::move(output));
    }
    if (Clock::now() - start >= command.time_limit) {
      child.kill_and_reap();
      return fail("time limit reached");
    }
  }
}

// argv[0] is the program path as given. The text vectors own what argv and envp point to, so they
// must live until posix_spawn returns. The path is used as it is, without a search through PATH;
// find_program does that separately.
Result<pid_t> spawn(const Command& command, const FileActions& actions, const SpawnAttributes& attributes) {
  std::vector<std::string> argument_texts;
  argument_texts.reserve(command.arguments.size() + 1);
  argument_texts.push_back(command.program.native());
  argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> environment_texts = child_environment(command);
  const std::vector<char*> argv = pointer_array(argument_texts);
  const std::vector<char*> envp = pointer_array(environment_texts);

  pid_t pid = 0;
  // posix_spawn returns the error number itself, so the result is compared with zero and errno is
  // not consulted.
  if (::posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data()) != 0) {
    return fail("cannot start the program");
  }
  return pid;
}

}  // namespace

Result<Finished> run(const Command& command) {
  auto pipe = make_pipe(OurEnd::Reads);
  if (!pipe) return fail(pipe.error());

  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.configure(pipe->write_end.get()) || !attributes.configure()) return fail("cannot prepare the child");
  TRY_ASSIGN(const pid_t pid, spawn(command, actions, attributes));
  Child child(pid);
  // Our copy of the write end must go, or the end of the child's output would never show.
  pipe->write_end.reset();
  return supervise(child, pipe->read_end.get(), command);
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* search_path = std::getenv("PATH");
  std::string_view directories = search_path != nullptr ? search_path : "/bin:/usr/bin";
  while (true) {
    const std::size_t colon = directories.find(':');
    const std::filesystem::path directory(std::string(directories.substr(0, colon)));
    // Empty and relative entries are skipped, so the current directory is not searched by way of
    // PATH: for ":/usr/bin" the first entry is empty and just /usr/bin is tried. The first
    // executable match wins.
    if (directory.is_absolute()) {
      std::filesystem::path candidate = directory / std::string(name);
      if (posix::is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    directories.remove_prefix(colon + 1);
  }
}

// ---- Conversation ----

namespace {

// Writing to a child that is gone raises SIGPIPE, which would end the whole program unless it
// ignores the signal; this thread holds it back for one write and takes the pending one away.
class HeldBackPipeSignal {
 public:
  HeldBackPipeSignal() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Standard signals do not queue, so a SIGPIPE already pending before the write merges with the
    // new one. Remembering it keeps the destructor from swallowing a signal that was not caused
    // here.
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  HeldBackPipeSignal(const HeldBackPipeSignal&) = delete;
  HeldBackPipeSignal& operator=(const HeldBackPipeSignal&) = delete;
  ~HeldBackPipeSignal() {
    // The signal has to be taken while still blocked; restoring the mask first would deliver it.
    // The zero timeout makes the call return at once if nothing is pending.
    if (raised_ && !already_pending_) {
      const timespec now{0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void note_raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool already_pending_ = false;
  bool raised_ = false;
};

}  // namespace

// State behind a Conversation, kept on the heap because mutexes cannot be moved while a
// Conversation can. input_mutex guards `input` and error_mutex guards `error_tail`; `unread` and
// `output_open` belong to the thread that calls receive_line.
struct Conversation::Channel {
  pid_t pid = 0;
  bool reaped = false;
  std::mutex input_mutex;
  posix::Fd input;
  posix::Fd output;
  posix::Fd errors;
  posix::Fd wake;  // an eventfd that hang_up() signals
  std::string unread;
  // Turns false at the end of the output or after a hang-up. The descriptor itself stays open, and
  // finish goes on draining it.
  bool output_open = true;
  mutable std::mutex error_mutex;
  std::string error_tail;

  ~Channel() {
    if (reaped) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // Moves what standard error holds now into the kept tail; false once it has ended.
  bool drain_errors() {
    if (!errors.valid()) return false;
    // The read happens outside the lock, so error_text is held up just for the append. After it,
    // the oldest bytes are cut so that the last kKeptErrorText remain.
    Available available = read_available(errors.get(), kKeptErrorText);
    {
      const std::lock_guard lock(error_mutex);
      error_tail += available.bytes;
      if (error_tail.size() > kKeptErrorText) error_tail.erase(0, error_tail.size() - kKeptErrorText);
    }
    if (available.stream == Stream::Closed) errors.reset();
    return errors.valid();
  }
};

Conversation::Conversation(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
Conversation::Conversation(Conversation&&) noexcept = default;
Conversation& Conversation::operator=(Conversation&&) noexcept = default;
Conversation::~Conversation() = default;

Result<Conversation> Conversation::start(const Command& command) {
  TRY_ASSIGN(Pipe input, make_pipe(OurEnd::Writes));
  TRY_ASSIGN(Pipe output, make_pipe(OurEnd::Reads));
  TRY_ASSIGN(Pipe errors, make_pipe(OurEnd::Reads));
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail("cannot create an event");

  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.configure(input.read_end.get(), output.write_end.get(), errors.write_end.get()) ||
      !attributes.configure(SpawnAttributes::Group::Callers)) {
    ::close(wake);
    return fail("cannot prepare the child");
  }
  auto channel = std::make_unique<Channel>();
  channel->wake = posix::Fd(wake);
  TRY_ASSIGN(channel->pid, spawn(command, actions, attributes));
  channel->input = std::move(input.write_end);
  channel->output = std::move(output.read_end);
  channel->errors = std::move(errors.read_end);
  return Conversation(std::move(channel));
}

Status Conversation::send(std::string_view text) {
  // Held for the whole text, so lines from two threads cannot mix and close_input cannot close the
  // descriptor in the middle of a write.
  const std::lock_guard lock(channel_->input_mutex);
  if (!channel_->input.valid()) return fail("the input is closed");
  HeldBackPipeSignal held;
  while (!text.empty()) {
    // The write end is blocking, so this waits while the pipe is full. A write may take just part
    // of the text, and the loop sends the rest.
    const ssize_t written = ::write(channel_->input.get(), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      if (errno == EPIPE) held.note_raised();
      return fail("the program no longer reads its input");
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::optional<std::string>> Conversation::receive_line() {
  Channel& channel = *channel_;
  while (true) {
    // Buffered lines are handed out before anything is read, without their newline. At the end of
    // the output a last line without a newline is returned as it is, and the call after that gives
    // an empty optional.
    if (const std::size_t end = channel.unread.find('\n'); end != std::string::npos) {
      std::string line = channel.unread.substr(0, end);
      channel.unread.erase(0, end + 1);
      return line;
    }
    if (channel.unread.size() > kLongestLine) return fail("a line over the limit");
    if (!channel.output_open) {
      if (channel.unread.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(channel.unread, {}));
    }
    // poll ignores an entry whose descriptor is -1, so an ended error stream takes no further
    // part.
    std::array<pollfd, 3> entries{pollfd{channel.wake.get(), POLLIN, 0}, pollfd{channel.output.get(), POLLIN, 0},
                                  pollfd{channel.errors.valid() ? channel.errors.get() : -1, POLLIN, 0}};
    if (::poll(entries.data(), entries.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return fail("cannot wait for the program");
    }
    // Checked before the output, so a hang-up wins over data that arrived with it, and a partial
    // line is dropped. Clearing output_open makes later calls report the end without polling.
    if (entries[0].revents != 0) {
      channel.output_open = false;
      channel.unread.clear();
      continue;
    }
    // Draining standard error here keeps a child from blocking on a full error pipe while this
    // side waits for its output.
    if (entries[2].revents != 0) channel.drain_errors();
    if (entries[1].revents != 0) {
      // `unread` holds at most kLongestLine bytes at this point, so at least one byte is asked
      // for. The extra byte leaves room for the newline of a line of full length.
      Available available = read_available(channel.output.get(), kLongestLine + 1 - channel.unread.size());
      channel.unread += available.bytes;
      if (available.stream == Stream::Closed) channel.output_open = false;
    }
  }
}

std::string Conversation::error_text() const {
  const std::lock_guard lock(channel_->error_mutex);
  return channel_->error_tail;
}

void Conversation::close_input() {
  const std::lock_guard lock(channel_->input_mutex);
  channel_->input.reset();
}

void Conversation::stop() {
  // Signals the child alone, because it shares the caller's process group and a group signal would
  // hit the caller too. The child still has to be reaped by finish or the destructor.
  if (!channel_->reaped) ::kill(channel_->pid, SIGKILL);
}

std::optional<int> Conversation::finish() {
  Channel& channel = *channel_;
  // Comes first, so that a child that reads until end-of-file can finish; otherwise the loop below
  // could wait forever.
  close_input();
  // Its output is read and dropped meanwhile: a child blocked writing it would never exit.
  while (channel.errors.valid() || channel.output.valid()) {
    std::array<pollfd, 2> entries{pollfd{channel.errors.valid() ? channel.errors.get() : -1, POLLIN, 0},
                                  pollfd{channel.output.valid() ? channel.output.get() : -1, POLLIN, 0}};
    if (::poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR) break;
    if (entries[0].revents != 0) channel.drain_errors();
    if (entries[1].revents != 0 && read_available(channel.output.get(), kKeptErrorText).stream == Stream::Closed) {
      channel.output.reset();
    }
  }
  int status = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(channel.pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  // From here on the pid may be reused, and this flag keeps stop and the destructor from
  // signalling it.
  channel.reaped = true;
  // No exit code when a signal ended the child or its status could not be collected.
  if (result != channel.pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// Unlike stop, this sends no signal: the child sees its input end, and a receive_line waiting in
// another thread wakes up. The event is not read back, so a hang-up that comes before the next
// poll is noticed as well.
void Conversation::hang_up() {
  close_input();
  const std::uint64_t one = 1;
  (void)!::write(channel_->wake.get(), &one, sizeof one);
}

}  // namespace zenvra::process
