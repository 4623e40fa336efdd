#include "cmd/kxplugin/cli.h"

int main(int argc, char** argv) { return kxplugin::Main(argc, argv); }
