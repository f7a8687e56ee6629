// The Windows build of quillmark-publish makes sites but does not serve them yet:
// the loopback file server is written on POSIX sockets and sendfile.
#include <cstdio>

#include "publish.h"

int serveSite(const std::string&, int, const std::string&, long) {
  std::fprintf(stderr, "quillmark-publish: serve is not available in the Windows build; serve the site "
                       "folder with the Linux build or any static web server.\n");
  return 2;
}
