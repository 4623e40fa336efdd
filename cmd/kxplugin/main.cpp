#include <cstdio>
#include <cstdlib>

#include "cmd/kxplugin/cli.h"

int main(int argc, char** argv) {
  const int status = kxplugin::Main(argc, argv);
  // Shared services (the HTTP transport's event thread, timers) may still
  // run; ending here without static destructors keeps them from being torn
  // down under their feet. Everything the tool wrote is flushed first.
  std::fflush(nullptr);
  std::_Exit(status);
}
