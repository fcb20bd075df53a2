#include <cstdio>
#include <cstring>

#include "core/assets/assets.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("pendrel %s\n", PENDREL_VERSION);
    return 0;
  }
  std::printf("pendrel %s (%zu embedded files)\n", PENDREL_VERSION, pendrel::assets::list().size());
  return 0;
}
