// The status report inspects the five clients at the same time: with every probe hanging until
// it is killed, a report should take about as long as the slowest client's chain of probes
// (Claude desktop: a version probe and two managed-preferences probes), not the sum of all.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "compatibility.hpp"
#include "desktop/status.hpp"

namespace {

namespace fs = std::filesystem;
using zenvra::Client;
using zenvra::compatibility::Places;

constexpr std::string_view kHang = "#!/bin/sh\nexec sleep 30\n";

void write(const fs::path& file, std::string_view content, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << content;
  fs::permissions(file, perms);
}

// A home where every client looks installed and every program it takes to tell hangs.
class HangingMachine {
 public:
  HangingMachine() {
    std::string pattern = (fs::temp_directory_path() / "zenvra-status-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    write(bin() / "claude", kHang, fs::perms(0755));
    write(bin() / "codex", kHang, fs::perms(0755));
    write(root_ / "PlistBuddy", kHang, fs::perms(0755));
    for (const fs::path& apps : {root_ / "Applications", home() / "Applications"}) {
      fs::create_directories(apps / "ChatGPT.app/Contents");
    }
    fs::create_directories(root_ / "Applications/Claude.app/Contents");
    write(root_ / "Managed/com.anthropic.claudefordesktop.plist", "");
    write(root_ / "Managed/alice/com.anthropic.claudefordesktop.plist", "");
    write(home() / ".vscode/extensions/anthropic.claude-code-2.0.0/package.json", R"({"version":"2.0.0"})");
  }
  HangingMachine(const HangingMachine&) = delete;
  HangingMachine& operator=(const HangingMachine&) = delete;
  ~HangingMachine() { fs::remove_all(root_); }

  [[nodiscard]] fs::path home() const { return root_ / "home/alice"; }
  [[nodiscard]] fs::path bin() const { return root_ / "bin"; }

  [[nodiscard]] zenvra::storage::Paths paths() const {
    auto paths = zenvra::storage::Paths::for_home(home());
    paths.isolated = false;
    return paths;
  }

  [[nodiscard]] Places places() const {
    Places places;
    places.search_path = bin().string();
    places.fallback_bin_dirs = {};
    places.applications = root_ / "Applications";
    places.managed_preferences = root_ / "Managed";
    places.plist_buddy = root_ / "PlistBuddy";
    return places;
  }

 private:
  fs::path root_;
};

void BM_StatusReportEveryProbeHangs(benchmark::State& state) {
  const HangingMachine machine;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zenvra::desktop::status_report(machine.paths(), machine.places()));
  }
  state.counters["probes_if_sequential"] = 7;  // claude 1, codex 1, codex-desktop 2, claude-desktop 3
}
BENCHMARK(BM_StatusReportEveryProbeHangs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The slowest client on its own: the figure the whole report should stay close to.
void BM_InspectClaudeDesktopEveryProbeHangs(benchmark::State& state) {
  const HangingMachine machine;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zenvra::compatibility::inspect(machine.paths(), Client::ClaudeDesktop, machine.places()));
  }
}
BENCHMARK(BM_InspectClaudeDesktopEveryProbeHangs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The real places of this machine, with hanging command-line tools first on PATH.
void BM_StatusReportSystemPlacesCommandLineHangs(benchmark::State& state) {
  const HangingMachine machine;
  const char* saved = std::getenv("PATH");
  const std::optional<std::string> original = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("PATH", (machine.bin().string() + ":" + original.value_or("")).c_str(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(zenvra::desktop::status_report(machine.paths()));
  if (original) ::setenv("PATH", original->c_str(), 1);
}
BENCHMARK(BM_StatusReportSystemPlacesCommandLineHangs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Nothing installed: the cost of the report itself (five threads, file tests, no probes).
void BM_StatusReportNothingInstalled(benchmark::State& state) {
  const HangingMachine machine;
  Places places;
  places.search_path = "";
  places.fallback_bin_dirs = {};
  places.applications = machine.home() / "none";
  places.managed_preferences = machine.home() / "none";
  places.plist_buddy = machine.home() / "none";
  auto paths = zenvra::storage::Paths::for_home(machine.home() / "empty");
  paths.isolated = false;
  for (auto _ : state) benchmark::DoNotOptimize(zenvra::desktop::status_report(paths, places));
}
BENCHMARK(BM_StatusReportNothingInstalled)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
