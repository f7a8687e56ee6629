// A loopback update site for the window's flow tests: a signed manifest naming a
// game release, its file list and its zlib objects, served by HttpServer on
// 127.0.0.1. Written from the site's published format, so it checks the
// launcher's reading of it rather than sharing its code.
#pragma once

#include <map>
#include <string>

#include "support/http_server.h"

class TestSite {
 public:
  TestSite();  // a fresh Ed25519 key pair; nothing published yet

  // Publishes a game release: objects, the list at "game/<version>.json" and a
  // manifest signed with this site's key. Returns the list's text.
  std::string publishGame(const std::string& version, const std::map<std::string, std::string>& files);
  // The base address to hand the launcher (QM_UPDATE_BASE): ends in "/pc/".
  std::string base() const { return server.url("/pc/"); }
  // The public key as 64 hex digits, for the checker's setup.
  const std::string& publicKeyHex() const { return publicKeyHex_; }

  HttpServer server;

 private:
  std::string secretKey_;
  std::string publicKeyHex_;
};
