// JSON patching of a large settings file and parsing of wide objects.
#include <benchmark/benchmark.h>

#include "patch/json_members.hpp"
#include "platform/json.hpp"

namespace {

using zenvra::patch::KeyPath;
using zenvra::patch::json_edit::JsonPatch;

constexpr std::size_t kEightMiB = 8 * 1024 * 1024;

// A Claude Code settings file grown to `size` bytes with permission rules and
// nested hook entries, written in its own four-space style with CRLF breaks.
std::string settings_file(std::size_t size) {
  zenvra::json::Value document = zenvra::json::Value::object();
  document["model"] = "old-model";
  document["env"] = {{"ANTHROPIC_BASE_URL", "https://old.example"}, {"MY_VAR", "1"}};
  zenvra::json::Value& allow = document["permissions"]["allow"] = zenvra::json::Value::array();
  zenvra::json::Value& hooks = document["hooks"] = zenvra::json::Value::object();
  std::size_t approx = 0;
  for (int i = 0; approx < size; ++i) {
    allow.push_back("Bash(tool-" + std::to_string(i) + " --flag:*)");
    hooks["hook" + std::to_string(i)] = {{"matcher", "Edit"}, {"timeout", i}, {"ratio", i / 8.0}, {"on", true}};
    approx += 180;
  }
  std::string text = zenvra::json::dump_pretty(document, "    ");
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf + "\r\n";
}

JsonPatch claude_like_patch() {
  return JsonPatch{.prune = {{KeyPath(), [](std::string_view n) { return n == "apiKey" || n == "model"; }},
                             {KeyPath{"env"}, [](std::string_view n) { return n.starts_with("ANTHROPIC_"); }}},
                   .set = {{{"model"}, "relay-model"},
                           {{"env", "ANTHROPIC_BASE_URL"}, "https://relay.example"},
                           {{"env", "ANTHROPIC_AUTH_TOKEN"}, "sk-test"}}};
}

void BM_JsonPatchSettings(benchmark::State& state) {
  const std::string live = settings_file(static_cast<std::size_t>(state.range(0)));
  const JsonPatch patch = claude_like_patch();
  for (auto _ : state) {
    auto result = patch.apply("/bench/settings.json", live);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * live.size()));
  state.SetComplexityN(static_cast<std::int64_t>(live.size()));
}
BENCHMARK(BM_JsonPatchSettings)
    ->RangeMultiplier(2)
    ->Range(kEightMiB / 8, kEightMiB)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_JsonParseWideObject(benchmark::State& state) {
  std::string text = "{";
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    if (i > 0) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  text += '}';
  for (auto _ : state) {
    auto value = zenvra::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_JsonParseWideObject)
    ->RangeMultiplier(2)
    ->Range(12'500, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
