#include "cmd/kxplugin/frontend.h"

int main(int argc, char** argv) { return kxplugin::Main(argc, argv); }
