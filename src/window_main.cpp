#include "desktop.hpp"

int main(int argc, char** argv) { return zenvra::desktop::run_window(argc, argv); }
