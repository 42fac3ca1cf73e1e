#include "desktop.hpp"

#include <cstdio>

#include "storage.hpp"

namespace zenvra::desktop {

int run(int, char**) {
  auto paths = storage::Paths::discover();
  if (!paths) {
    std::fprintf(stderr, "%s\n", paths.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace zenvra::desktop
