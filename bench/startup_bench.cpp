// Whole-process start-up of the terminal program: `--version`, and `status` in an empty home
// with no client installed. Each run is a fresh process; "max_rss_kib" is the child's peak
// resident memory. ZENVRA_BENCH_PROGRAM measures another build of the program instead (for
// example one that still loads the window's libraries on every start).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string program() {
  if (const char* chosen = std::getenv("ZENVRA_BENCH_PROGRAM")) return chosen;
  return (fs::path(ZENVRA_BINARY_DIR) / "zenvra-connect").string();
}

// Runs the program to its end with output discarded; its peak resident memory in KiB.
long run_once(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
  return usage.ru_maxrss;
}

void run_program(benchmark::State& state, const std::vector<std::string>& arguments) {
  const fs::path root = fs::temp_directory_path() / ("zenvra-startup-" + std::to_string(::getpid()));
  fs::create_directories(root / "home");
  fs::create_directories(root / "bin");
  const std::vector<std::string> environment{"HOME=" + (root / "home").string(), "PATH=" + (root / "bin").string(),
                                             "LANG=C.UTF-8"};
  std::vector<std::string> command{program()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  long peak = 0;
  for (auto _ : state) peak = std::max(peak, run_once(command, environment));
  state.counters["max_rss_kib"] = static_cast<double>(peak);
  fs::remove_all(root);
}

void BM_StartVersion(benchmark::State& state) { run_program(state, {"--version"}); }
void BM_StartStatusNothingInstalled(benchmark::State& state) { run_program(state, {"status"}); }

BENCHMARK(BM_StartVersion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartStatusNothingInstalled)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
