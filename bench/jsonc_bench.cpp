// JSONC reading and editing of a large VS Code settings file full of comments.
#include <benchmark/benchmark.h>

#include "patch/json_members.hpp"
#include "platform/jsonc.hpp"

namespace {

constexpr std::size_t kEightMiB = 8 * 1024 * 1024;

// VS Code user settings of about `size` bytes: commented settings, block comments,
// trailing commas, and the environment list somewhere in the middle.
std::string vscode_settings(std::size_t size) {
  std::string text = "{\n    // Editor\n";
  for (int i = 0; text.size() < size; ++i) {
    text += "    /* group " + std::to_string(i) + " */\n";
    text += "    \"editor.setting" + std::to_string(i) + "\": " + std::to_string(i) + ", // why " + std::to_string(i) +
            "\n";
    text += "    \"workbench.list" + std::to_string(i) + "\": [\"a\", \"b\", {\"c\": true,},],\n";
    if (i == 1000) text += "    \"claudeCode.environmentVariables\": [{\"name\": \"FOO\", \"value\": \"1\"}],\n";
  }
  return text + "    // end\n}\n";
}

const zenvra::json::Value kList = *zenvra::json::parse(
    R"([{"name":"FOO","value":"1"},{"name":"ANTHROPIC_BASE_URL","value":"https://relay.example"},)"
    R"({"name":"ANTHROPIC_AUTH_TOKEN","value":"sk-test"},{"name":"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC","value":"1"}])");

void BM_JsoncEditSettings(benchmark::State& state) {
  const std::string text = vscode_settings(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto value = zenvra::jsonc::read(text);
    auto tree = zenvra::jsonc::Tree::parse(text);
    const std::size_t count = tree->count_root_properties("claudeCode.environmentVariables");
    const zenvra::patch::json_edit::JsonPatch patch{.set = {{{"claudeCode.environmentVariables"}, kList}},
                                                    .syntax = zenvra::patch::json_edit::JsonSyntax::WithComments,
                                                    .default_indent = "    "};
    auto result = patch.apply("settings.json", text);
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(count);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JsoncEditSettings)
    ->RangeMultiplier(2)
    ->Range(kEightMiB / 8, kEightMiB)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_JsoncReadWideObject(benchmark::State& state) {
  std::string text = "{ // wide\n";
  for (std::int64_t i = 0; i < state.range(0); ++i)
    text += "\"key" + std::to_string(i) + "\": " + std::to_string(i) + ",\n";
  text += "}";
  for (auto _ : state) {
    auto value = zenvra::jsonc::read(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_JsoncReadWideObject)
    ->RangeMultiplier(2)
    ->Range(12'500, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
