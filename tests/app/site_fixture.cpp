/*
 * Packs, hashes and signs a game release, then hands each piece to the fixture's HTTP server. The
 * constructor makes the key pair that publishGame signs with, so a checker accepts only manifests
 * from the instance whose public key it was given. The pieces form a chain: the signed manifest
 * holds the file list's SHA-1, and the list holds the SHA-1 of each file.
 */
#include "site_fixture.h"

#include <sodium.h>
#include <zlib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "util/sha1.h"

namespace {

std::string zlibPack(const std::string& bytes) {
  // compressBound gives the worst-case length, so compress2 can't run out of room; it then
  // overwrites size with the real length.
  uLongf size = compressBound(uLong(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                uLong(bytes.size()), 6) != Z_OK) {
    throw std::runtime_error("zlib failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

TestSite::TestSite() {
  if (sodium_init() < 0) {
    throw std::runtime_error("libsodium failed to start");
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  secretKey_.assign(reinterpret_cast<const char*>(sk), sizeof sk);
  publicKeyHex_ = hexText(pk, sizeof pk);
}

std::string TestSite::publishGame(const std::string& version, const std::map<std::string, std::string>& files) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& [path, bytes] : files) {
    // The hash covers the unpacked bytes, though the object served under it is packed.
    std::string sha1 = sha1Hex(bytes);
    std::string packed = zlibPack(bytes);
    server.addFile("/pc/objects/" + sha1.substr(0, 2) + "/" + sha1, packed);
    entries.push_back({{"p", path}, {"s", bytes.size()}, {"h", sha1}, {"z", packed.size()}});
  }
  std::string list = nlohmann::json{{"version", version}, {"files", entries}}.dump();
  std::string listUrl = "game/" + version + ".json";
  server.addFile("/pc/" + listUrl, list, "application/json");
  // The body travels inside the manifest as a string, so the signature covers its exact bytes and
  // no reader has to reproduce the JSON layout.
  std::string body =
      nlohmann::json{{"windows", {{"game", {{"version", version}, {"sha1", sha1Hex(list)}, {"url", listUrl}}}}}}
          .dump();
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                       reinterpret_cast<const unsigned char*>(secretKey_.data()));
  std::string manifest = nlohmann::json{{"body", body}, {"sig", hexText(sig, sizeof sig)}}.dump();
  server.addFile("/pc/latest.json", manifest, "application/json");
  return list;
}
