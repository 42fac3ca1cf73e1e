// TOML document and patcher on generated config.toml files of growing size (thousands of tables with
// comments); the time per byte must stay flat as the files grow.

#include <benchmark/benchmark.h>

#include <string>

#include "patch/toml_keys.hpp"
#include "platform/json.hpp"
#include "platform/toml.hpp"

namespace {

// About `target_bytes` of configuration: profiles, providers with comments, arrays, inline tables.
std::string generated_config(std::size_t target_bytes) {
  std::string text = "# generated configuration\nmodel = \"o3\"  # default model\nmodel_provider = \"openai\"\n";
  for (std::size_t i = 0; text.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "\n# provider " + n + "\n[model_providers.p" + n + "]  # note\n";
    text += "name = \"Provider " + n + "\"\nbase_url = 'https://relay" + n + ".example/v1'\n";
    text += "retries = " + n + "\ntimeout = 1.5e3\nheaders = { x-id = \"" + n + "\", trace = true }\n";
    text += "\n[profiles.work" + n + "]\nmodel = \"gpt-" + n + "\"\n";
    text += "args = [\n  \"--flag\", # first\n  \"--other\",\n]\nsince = 2024-01-02T03:04:05Z\n";
  }
  return text;
}

void BM_ParsePrint(benchmark::State& state) {
  const std::string text = generated_config(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto document = zenvra::toml::parse(text);
    std::string printed = zenvra::toml::print(*document);
    benchmark::DoNotOptimize(printed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_Patch(benchmark::State& state) {
  const std::string text = generated_config(static_cast<std::size_t>(state.range(0)));
  namespace patch = zenvra::patch;
  patch::toml_edit::TomlPatch codex;
  codex.remove = {{"model_reasoning_effort"}, {"agents", "default_subagent_model"}, {"wire_api"}};
  codex.set = {
      {{"model"}, zenvra::json::Value("gpt-5")},
      {{"model_provider"}, zenvra::json::Value("zenvra-connect")},
      {{"model_providers", "zenvra-connect"}, *zenvra::json::parse(R"({"name": "Z", "base_url": "u"})")},
      {{"model_providers", "p7"}, *zenvra::json::parse(R"({"name": "replaced"})")},
  };
  for (auto _ : state) {
    auto result = codex.apply("/bench/config.toml", std::string_view(text));
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_ParsePrint)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Patch)->RangeMultiplier(4)->Range(16 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
