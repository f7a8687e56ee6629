#include <cstdio>

#include "cli.h"

int cmdSkinPack(const Args&) {
  std::fputs("quillmark: this command is not available in this build yet\n", stderr);
  return 1;
}

