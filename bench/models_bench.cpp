// Discovery processing of the relay's answer: parse, model ids, display
// names. The listing grows with the model count at about 420 bytes a model,
// so 5000 models make the largest answer accepted (2 MiB).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "models.hpp"

namespace {

using namespace zenvra;

constexpr std::size_t kBytesPerModel = 2097152 / 5000;

std::string listing_text(std::size_t models) {
  std::string text = R"({"object":"list","data":[)";
  for (std::size_t i = 0; i < models; ++i) {
    const std::string id = "model-" + std::to_string(i);
    std::string element = R"({"id":" )" + id + R"( ","object":"model","owned_by":"relay","name":"Model )" +
                          std::to_string(i) + R"(","description":")";
    element.append(kBytesPerModel - element.size() - 4, 'd');
    element += R"("},)";
    text += element;
  }
  if (models > 0) text.pop_back();
  text += "]}";
  return text;
}

void BM_DiscoveryProcessing(benchmark::State& state) {
  const std::size_t models = static_cast<std::size_t>(state.range(0));
  const std::string text = listing_text(models);
  for (auto _ : state) {
    auto listing = json::parse(text);
    auto ids = models::catalog_models(*listing);
    auto names = models::name_for(*listing, *ids);
    benchmark::DoNotOptimize(names);
    if (names.size() != models) state.SkipWithError("wrong model count");
  }
  state.SetComplexityN(static_cast<benchmark::IterationCount>(models));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["listing_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DiscoveryProcessing)
    ->Arg(625)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// Names alone over many ids: the per-id lookup must not scan the array.
void BM_NameFor(benchmark::State& state) {
  const std::size_t models = static_cast<std::size_t>(state.range(0));
  json::Value data = json::Value::array();
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < models; ++i) {
    ids.push_back("m" + std::to_string(i));
    data.push_back(json::Value{{"id", ids.back()}, {"name", "Model " + std::to_string(i)}});
  }
  const json::Value listing{{"data", data}};
  for (auto _ : state) benchmark::DoNotOptimize(models::name_for(listing, ids));
  state.SetComplexityN(static_cast<benchmark::IterationCount>(models));
}
BENCHMARK(BM_NameFor)->Arg(1250)->Arg(5000)->Arg(20000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

}  // namespace
