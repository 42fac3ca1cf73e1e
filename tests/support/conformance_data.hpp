#pragma once
// The public conformance suites (toml-test, JSONTestSuite, the WPT URL data) live outside the repository.
// Under CI (CI=true) a suite that is not there fails its tests; elsewhere they are skipped with a message
// that names the suite that did not run.
//
//   conformance_data(suite)                        the suite's place in the shared test data
//   ZENVRA_REQUIRE_CONFORMANCE_DATA(name, place)   in SetUp or a test body: fail or skip when `place` is missing

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace zenvra::testing {

inline std::filesystem::path conformance_data(std::string_view suite) {
  return std::filesystem::path(ZENVRA_TESTDATA_DIR) / suite;
}

inline bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace zenvra::testing

#define ZENVRA_REQUIRE_CONFORMANCE_DATA(name, place)                                                  \
  do {                                                                                                \
    if (!std::filesystem::exists(place)) {                                                            \
      if (::zenvra::testing::running_under_ci()) FAIL() << "the " << (name) << " data is missing at " \
                                                        << (place);                                   \
      GTEST_SKIP() << "the " << (name) << " conformance suite did not run: no data at " << (place);   \
    }                                                                                                 \
  } while (false)
