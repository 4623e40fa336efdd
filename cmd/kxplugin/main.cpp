#include <cstdio>
#include <cstdlib>

#include "cmd/kxplugin/cli.h"
#include "internal/platform/os/console.h"

int main(int argc, char** argv) {
  platform::SetUpConsole();
  const int status = kxplugin::Main(platform::CommandLineArgs(argc, argv));
  // Shared services (the HTTP transport's event thread, timers) may still
  // run; ending here without static destructors keeps them from being torn
  // down under their feet. Everything the tool wrote is flushed first.
  std::fflush(nullptr);
  std::_Exit(status);
}
