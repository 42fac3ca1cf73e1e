#pragma once
// The process entry: start-up, the shared state, the command dispatcher.
//
//   run(argc, argv)   start-up and the event loop; the process exit status

namespace zenvra::desktop {

int run(int argc, char** argv);

}  // namespace zenvra::desktop
