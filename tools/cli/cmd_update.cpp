#include <cstdio>

#include "cli.h"

int cmdCheck(const Args&) {
  std::fputs("quillmark: this command is not available in this build yet\n", stderr);
  return 1;
}

int cmdInstall(const Args&) {
  std::fputs("quillmark: this command is not available in this build yet\n", stderr);
  return 1;
}

int cmdRepair(const Args&) {
  std::fputs("quillmark: this command is not available in this build yet\n", stderr);
  return 1;
}

int cmdSelfUpdate(const Args&) {
  std::fputs("quillmark: this command is not available in this build yet\n", stderr);
  return 1;
}

