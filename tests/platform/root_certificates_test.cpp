// The trust store built into the macOS program: the Mozilla root list as Debian
// ships it, and nothing that a build machine's administrator added to its own
// store. The Linux program reads the system's bundle instead; the list is built
// into these tests everywhere so that its embedding is checked here too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace zenvra::platform::http {
extern const unsigned char kRootCertificates[];
extern const std::size_t kRootCertificatesSize;
}  // namespace zenvra::platform::http

namespace zenvra {
namespace {

namespace fs = std::filesystem;

// Each "-----BEGIN CERTIFICATE-----" ... "-----END CERTIFICATE-----" block, sorted.
std::vector<std::string> certificates_in(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string> certificates;
  for (std::size_t begin = pem.find(kBegin); begin != std::string_view::npos; begin = pem.find(kBegin, begin)) {
    const std::size_t end = pem.find(kEnd, begin);
    if (end == std::string_view::npos) break;
    std::string block(pem.substr(begin, end + kEnd.size() - begin));
    std::erase(block, '\r');
    certificates.push_back(std::move(block));
    begin = end;
  }
  std::ranges::sort(certificates);
  return certificates;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Equal lists also mean that a certificate the system store adds to the Mozilla list (a
// corporate root, say, as this machine's own store may hold) is trusted by that machine alone.
TEST(RootCertificates, AreExactlyTheMozillaList) {
  std::string mozilla;
  for (const auto& entry : fs::directory_iterator(ZENVRA_CA_DIR)) {
    if (entry.path().extension() == ".crt") mozilla += read_text(entry.path()) + "\n";
  }
  const std::vector<std::string> expected = certificates_in(mozilla);
  ASSERT_GT(expected.size(), 100u);
  const std::string_view embedded(reinterpret_cast<const char*>(platform::http::kRootCertificates),
                                  platform::http::kRootCertificatesSize);
  const std::vector<std::string> built_in = certificates_in(embedded);
  std::vector<std::string> extra;
  std::vector<std::string> missing;
  std::ranges::set_difference(built_in, expected, std::back_inserter(extra));
  std::ranges::set_difference(expected, built_in, std::back_inserter(missing));
  EXPECT_TRUE(extra.empty()) << extra.size() << " beyond the Mozilla list, the first:\n" << extra.front();
  EXPECT_TRUE(missing.empty()) << missing.size() << " of the Mozilla list missing, the first:\n" << missing.front();
  EXPECT_EQ(built_in.size(), expected.size());
}

}  // namespace
}  // namespace zenvra
