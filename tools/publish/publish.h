// quillmark-publish: the maker's side of the update site.
#pragma once

#include <string>
#include <vector>

// Serves the files of site on 127.0.0.1:port (0 picks a free port) until SIGINT
// or SIGTERM. Prints the address on stdout once listening. With a log path, one
// line per answer is appended there: "GET /path STATUS BODY-BYTES-SENT". A rate
// above 0 limits every answer's body to that many bytes a second (to watch the
// launcher's progress, or to stop it at a chosen moment in a test).
int serveSite(const std::string& site, int port, const std::string& logPath, long rate);
