#include <cstdio>

#include "cli.h"

int cmdAccount(const Args&) {
  std::fputs("quillmark: this command is not available in this build yet\n", stderr);
  return 1;
}

int cmdSkinAccount(const Args&) {
  std::fputs("quillmark: this command is not available in this build yet\n", stderr);
  return 1;
}

