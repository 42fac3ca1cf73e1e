// Parsing cost of the URL shapes the program meets: plain https roots, relative references, and hosts that
// need IDNA or IPv6 work.

#include <benchmark/benchmark.h>

#include <optional>
#include <string_view>

#include "platform/url.hpp"

namespace {

void BM_ParseAsciiHttps(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zenvra::url::parse("https://api.example.com:8443/openai/v1/models?limit=20#top"));
  }
}
BENCHMARK(BM_ParseAsciiHttps);

void BM_ParseRelativeAgainstBase(benchmark::State& state) {
  const std::optional<zenvra::url::Url> base = zenvra::url::parse("https://api.example.com/a/b/c/d");
  for (auto _ : state) benchmark::DoNotOptimize(zenvra::url::parse("../../x/./y/%2e%2E/z?q", &*base));
}
BENCHMARK(BM_ParseRelativeAgainstBase);

void BM_ParseInternationalHost(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        zenvra::url::parse("https://b\xC3\xBC"
                           "cher.\xE4\xBE\x8B\xE5\xAD\x90/"));
}
BENCHMARK(BM_ParseInternationalHost);

void BM_ParseIpv6Host(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zenvra::url::parse("http://[2001:db8:0:0:1:0:0:1]:8080/"));
}
BENCHMARK(BM_ParseIpv6Host);

void BM_Href(benchmark::State& state) {
  const std::optional<zenvra::url::Url> url = zenvra::url::parse("https://u:p@api.example.com:8443/a/b/c?q=1#f");
  for (auto _ : state) benchmark::DoNotOptimize(url->href());
}
BENCHMARK(BM_Href);

}  // namespace
