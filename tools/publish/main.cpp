// quillmark-publish: makes and serves the update site the launcher installs from.
//
//   keygen  --secret FILE        a new Ed25519 signing key; prints the public key
//   make-root-key --secret FILE  the same, for a root key (kept offline, one per file)
//   keys-draft --site DIR [changes]   the next key document, unsigned
//   keys-sign --site DIR --secret ROOT  adds one root key's signature to the draft
//   keys-publish --site DIR      publishes the draft once enough roots signed it
//   pubkey  --secret FILE        prints the public key of an existing secret key
//   release --secret FILE --site DIR --from DIR --channel game|launcher --version X.Y.Z [options]
//   refresh --secret FILE --site DIR [--valid-days N]
//   cache-rules [--location /pc/] [--out FILE]
//   serve   --site DIR [--port N] [--log FILE] [--rate KIB]
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_mode.h"
#include "publish.h"
#include "tool_args.h"
#include "storage/paths.h"
#include "upd/site.h"
#include "util/text.h"

namespace {

using tool::Args;
using tool::takeFlag;

// Turns the tool's command line into checked values and hands them to the upd functions or to
// serveSite. main picks a command from a table; the command strips its options from its own copy
// of the arguments, refuses whatever is left, checks ranges, and only then reads key files and
// starts the work. The key document passes through keysDraft, keysSign (once per root) and
// keysPublish in that order, and these share only the site folder. The ranges and defaults quoted
// in this text are typed separately from the checks in the commands, so a change to one needs the
// same change to the other.
const char kUsage[] =
    "usage: quillmark-publish <command> [options]\n"
    "\n"
    "commands:\n"
    "  keygen --secret FILE         write a new signing key to FILE (readable only by you)\n"
    "                               and print its public key (the launcher's QM_UPDATE_PUBLIC_KEY)\n"
    "  pubkey --secret FILE         print the public key of a secret key file\n"
    "  make-root-key --secret FILE  write a new root key to FILE and print its public key (one of the\n"
    "                               launcher's QM_UPDATE_ROOT_KEYS); keep each root key offline, apart\n"
    "  keys-draft --site DIR [--add-root HEX]... [--drop-root HEX]... [--threshold N]\n"
    "          [--add-key HEX]... [--valid-days N] [--revoke HEX]...\n"
    "                               draft the next version of the site's key document (keys.json):\n"
    "                               roots added or dropped, the roots' threshold, manifest keys listed\n"
    "                               for --valid-days (default 365) or revoked for good\n"
    "  keys-sign --site DIR --secret ROOT-FILE\n"
    "                               sign the draft with one root key (run once per root key, on the\n"
    "                               machine that keeps it; the draft carries the signatures)\n"
    "  keys-publish --site DIR      publish the draft once it is signed by the threshold of the current\n"
    "                               roots and of its own; the next release or refresh carries it\n"
    "  release --secret FILE --site DIR --from DIR --channel game|launcher --version X.Y.Z\n"
    "          [--level 0-9] [--chunk-level 1-19] [--no-chunks] [--patches N] [--patch-level 1-19]\n"
    "          [--serial N] [--valid-days N] [--legacy-secret FILE] [--mirror URL]...\n"
    "                               publish every file of --from as the channel's current release:\n"
    "                               zlib objects (--level), content-defined chunks (zstd, --chunk-level),\n"
    "                               patches from the last N releases' files of 64 KiB and more (default 3,\n"
    "                               at --patch-level, default 19),\n"
    "                               and a manifest with the next serial (or --serial, which must be\n"
    "                               higher) that expires after --valid-days (default 30)\n"
    "                               on a site with keys.json, --secret must be a manifest key it lists;\n"
    "                               --legacy-secret (the single key of launchers built before the roots)\n"
    "                               signs beside it, so those launchers keep updating;\n"
    "                               --mirror (once per mirror, https or loopback http, ending in /)\n"
    "                               names the servers that copy the site's lists, objects, chunks and\n"
    "                               patches (not latest.json); without it the manifest keeps its mirrors\n"
    "  refresh --secret FILE --site DIR [--valid-days N] [--legacy-secret FILE]\n"
    "                               sign the manifest again with the next serial and a new expiry,\n"
    "                               changing nothing else (run it before the manifest expires)\n"
    "  cache-rules [--location /pc/] [--out FILE]\n"
    "                               the nginx cache rules of a site served at --location: latest.json\n"
    "                               revalidated, everything else immutable\n"
    "  serve --site DIR [--port N] [--log FILE] [--rate KIB]\n"
    "                               serve the site on 127.0.0.1 (port 0 picks one); --log\n"
    "                               appends a line per answer, --rate slows each answer to\n"
    "                               KIB kibibytes a second\n";

// Returns the exit code, so a command can leave with "return usage(...)". Code 2 means the command
// line was wrong; commands return 1 when the line was fine but the work failed, which lets a
// script tell the two apart.
int usage(const std::string& message) {
  std::fprintf(stderr, "quillmark-publish: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// Takes "--name VALUE" out of args; false when the option is there without a value.
bool take(Args& args, const std::string& name, std::string& value) { return tool::takeValue(args, name, value); }

// Prints its own reason for either failure, so callers just return 1 without a second message. The
// key must not be used after false.
bool readKey(const std::string& path, upd::SigningKey& key) {
  std::string text;
  if (!readFile(path, text, kFileMiB)) {
    std::fprintf(stderr, "quillmark-publish: can't read the key file %s\n", path.c_str());
    return false;
  }
  std::string error;
  // The parser's reason is printed behind the path, because release and refresh may read two key
  // files and the reader has to know which one was refused.
  if (!upd::readSigningKey(text, key, error)) {
    std::fprintf(stderr, "quillmark-publish: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

// Serves three commands: with existing set it only reads the file and prints the public half
// (pubkey), otherwise it makes a new key (keygen and make-root-key, which run exactly the same
// code). The public key is the only thing written to stdout, so a script can capture it.
int keygen(Args args, bool existing) {
  std::string secret;
  if (!take(args, "--secret", secret) || secret.empty()) {
    return usage("--secret FILE is needed");
  }
  // Checked before any key is made, so a mistyped option can't leave a key file behind.
  if (!args.empty()) {
    return usage("unexpected " + args[0]);
  }
  upd::SigningKey key;
  if (existing) {
    if (!readKey(secret, key)) {
      return 1;
    }
  } else {
    // A signing key can't be made again: never write over one.
    if (fileExists(secret)) {
      std::fprintf(stderr, "quillmark-publish: %s already exists; it was left as it is\n", secret.c_str());
      return 1;
    }
    key = upd::newSigningKey();
    // An empty secret is how a failed key generation shows. It is tested first, so the || stops
    // there and no file is written for a key that doesn't exist.
    if (key.secret.empty() || !platform::writePrivateFile(secret, upd::signingKeyText(key))) {
      std::fprintf(stderr, "quillmark-publish: couldn't write %s\n", secret.c_str());
      return 1;
    }
  }
  // Reached only once the secret is on disk or was read from it, so a public key is not handed out
  // for a secret that failed to be saved.
  std::printf("%s\n", key.publicHex.c_str());
  return 0;
}

// A whole number from text within [low, high]; false for anything else.
bool numberIn(const std::string& text, long long low, long long high, long long& value) {
  char* end = nullptr;
  // strtoll stops at the first character that isn't part of the number and leaves end there: for
  // "12x" it gives 12 with end at "x", which the test below refuses.
  value = std::strtoll(text.c_str(), &end, 10);
  // The empty test is needed because empty text leaves end on the terminator with value 0, which
  // would pass as a number wherever low is 0 or less. value is overwritten even when the result is
  // false, so callers copy it only after success.
  return !text.empty() && *end == '\0' && value >= low && value <= high;
}

// Takes every "--name VALUE" out of args, in order; false when one has no value.
bool takeAll(Args& args, const std::string& name, std::vector<std::string>& values) {
  for (;;) {
    std::string value;
    // take returns true both when it took a value and when the option isn't there; only the size
    // of args tells the two apart. With "--add-key A --add-key B" the size goes 4, 2, 0, and the
    // third round leaves it at 0, which ends the loop with A and B collected.
    size_t before = args.size();
    if (!take(args, name, value)) {
      // Values gathered before the faulty option stay in the vector, so a caller has to give up on
      // false, as the commands here do.
      return false;
    }
    if (args.size() == before) {
      return true;
    }
    values.push_back(value);
  }
}

// Reads --legacy-secret when given (key stays empty otherwise).
bool readLegacy(const std::string& path, upd::SigningKey& key) { return path.empty() || readKey(path, key); }

// Shared by the three key document commands, so their output differs only in the leading word. The
// signature count shows how far a draft has come towards its threshold.
void printDocument(const char* what, const upd::KeyDocument& doc) {
  std::printf("%s key document version %llu: %zu roots (threshold %d), %zu manifest keys, %zu revoked, %zu signatures\n",
              what, (unsigned long long)doc.version, doc.roots.keys.size(), doc.roots.threshold, doc.keys.size(),
              doc.revoked.size(), doc.sigs.size());
}

int keysDraft(Args args) {
  std::string site;
  std::string threshold;
  std::string validDays;
  upd::KeyChange change;
  // Every known option is taken out here, which is what makes the leftover test below work: an
  // option added later must be taken before that test or it will be reported as unexpected.
  if (!take(args, "--site", site) || !take(args, "--threshold", threshold) || !take(args, "--valid-days", validDays) ||
      !takeAll(args, "--add-root", change.addRoots) || !takeAll(args, "--drop-root", change.dropRoots) ||
      !takeAll(args, "--add-key", change.addKeys) || !takeAll(args, "--revoke", change.revokeKeys)) {
    return usage("an option is missing its value");
  }
  if (!args.empty()) {
    return usage("unexpected " + args[0]);
  }
  if (site.empty()) {
    return usage("keys-draft needs --site");
  }
  // One scratch variable serves both numbers. An option that wasn't given skips its block, leaving
  // the field as KeyChange initialises it.
  long long value = 0;
  if (!threshold.empty()) {
    if (!numberIn(threshold, 1, 16, value)) return usage("--threshold must be 1 to 16");
    // The cast can't lose anything, since numberIn has already held the value to 1 to 16.
    change.threshold = int(value);
  }
  if (!validDays.empty()) {
    if (!numberIn(validDays, 1, 3650, value)) return usage("--valid-days must be 1 to 3650");
    change.validDays = int(value);
  }
  upd::KeyDocument draft;
  std::string error;
  // The change is handed over whole, so whether it fits the site's current document is decided
  // there, and the reason for a refusal comes back in error.
  if (!upd::draftKeyDocument(site, change, draft, error)) {
    std::fprintf(stderr, "quillmark-publish: %s\n", error.c_str());
    return 1;
  }
  printDocument("drafted", draft);
  return 0;
}

// Adds one signature per run. The draft in the site folder carries the signatures between runs, so
// root keys never need to be on the same machine.
int keysSign(Args args) {
  std::string site;
  std::string secret;
  if (!take(args, "--site", site) || !take(args, "--secret", secret)) {
    return usage("an option is missing its value");
  }
  if (!args.empty()) {
    return usage("unexpected " + args[0]);
  }
  if (site.empty() || secret.empty()) {
    return usage("keys-sign needs --site and --secret");
  }
  upd::SigningKey key;
  if (!readKey(secret, key)) {
    return 1;
  }
  upd::KeyDocument draft;
  std::string error;
  // draft is filled by the call and printed afterwards, so the person signing sees the version and
  // the counts that the signature went to.
  if (!upd::signKeyDraft(site, key, draft, error)) {
    std::fprintf(stderr, "quillmark-publish: %s\n", error.c_str());
    return 1;
  }
  printDocument("signed", draft);
  return 0;
}

// Takes no key: the signatures were already collected in the draft by keysSign, and
// publishKeyDraft decides whether there are enough.
int keysPublish(Args args) {
  std::string site;
  if (!take(args, "--site", site)) {
    return usage("an option is missing its value");
  }
  if (!args.empty()) {
    return usage("unexpected " + args[0]);
  }
  if (site.empty()) {
    return usage("keys-publish needs --site");
  }
  upd::KeyDocument doc;
  std::string error;
  if (!upd::publishKeyDraft(site, doc, error)) {
    std::fprintf(stderr, "quillmark-publish: %s\n", error.c_str());
    return 1;
  }
  printDocument("published", doc);
  return 0;
}

int release(Args args) {
  std::string secret;
  std::string legacy;
  upd::ReleaseOptions options;
  std::string level;
  std::string chunkLevel;
  std::string patches;
  std::string patchLevel;
  std::string serial;
  std::string validDays;
  // A flag has no value, so it is taken with takeFlag; its presence turns chunks off, hence the
  // negation.
  options.chunks = !takeFlag(args, "--no-chunks");
  if (!takeAll(args, "--mirror", options.mirrors)) {
    return usage("an option is missing its value");
  }
  // Each mirror is checked before anything is published, and the message names the one refused,
  // since the option can be repeated.
  for (const std::string& mirror : options.mirrors) {
    if (!upd::mirrorAllowed(mirror)) {
      return usage("--mirror " + mirror + " isn't an https address (or http on this computer) ending in /");
    }
  }
  if (options.mirrors.size() > upd::kMaxMirrors) {
    return usage("at most " + std::to_string(upd::kMaxMirrors) + " mirrors");
  }
  if (!take(args, "--secret", secret) || !take(args, "--site", options.site) || !take(args, "--from", options.from) ||
      !take(args, "--channel", options.channel) || !take(args, "--version", options.version) ||
      !take(args, "--level", level) || !take(args, "--chunk-level", chunkLevel) || !take(args, "--patches", patches) ||
      !take(args, "--patch-level", patchLevel) || !take(args, "--serial", serial) ||
      !take(args, "--valid-days", validDays) || !take(args, "--legacy-secret", legacy)) {
    return usage("an option is missing its value");
  }
  // The numeric options are read as text first, so that empty can mean "not given" and leave the
  // field as ReleaseOptions sets it.
  long long value = 0;
  if (!chunkLevel.empty()) {
    if (!numberIn(chunkLevel, 1, 19, value)) return usage("--chunk-level must be 1 to 19");
    options.chunkLevel = int(value);
  }
  if (!patchLevel.empty()) {
    if (!numberIn(patchLevel, 1, 19, value)) return usage("--patch-level must be 1 to 19");
    options.patchLevel = int(value);
  }
  if (!patches.empty()) {
    // Unlike the levels, 0 is accepted here: it asks for patches from no earlier release.
    if (!numberIn(patches, 0, 16, value)) return usage("--patches must be 0 to 16");
    options.patchReleases = int(value);
  }
  if (!serial.empty()) {
    // The lower bound of 1 keeps negative numbers out, which the cast to an unsigned type would
    // otherwise turn into huge serials.
    if (!numberIn(serial, 1, INT64_MAX, value)) return usage("--serial must be a whole number above 0");
    options.serial = uint64_t(value);
  }
  if (!validDays.empty()) {
    if (!numberIn(validDays, 1, 3650, value)) return usage("--valid-days must be 1 to 3650");
    options.validDays = int(value);
  }
  if (!args.empty()) {
    return usage("unexpected " + args[0]);
  }
  if (secret.empty() || options.site.empty() || options.from.empty() || options.channel.empty() ||
      options.version.empty()) {
    return usage("release needs --secret, --site, --from, --channel and --version");
  }
  if (!level.empty()) {
    char* end = nullptr;
    long value = std::strtol(level.c_str(), &end, 10);
    // No empty test is needed beside the end test, because this block runs only when level has
    // text.
    if (*end != '\0' || value < 0 || value > 9) {
      return usage("--level must be 0 to 9");
    }
    options.level = int(value);
  }
  upd::SigningKey key;
  // Both key files are read before publishRelease is called, so an unreadable one stops the run
  // before the release is begun. Without --legacy-secret, readLegacy succeeds and
  // options.legacyKey stays empty.
  if (!readKey(secret, key) || !readLegacy(legacy, options.legacyKey)) {
    return 1;
  }
  upd::ReleaseResult result;
  std::string error;
  if (!upd::publishRelease(options, key, result, error)) {
    std::fprintf(stderr, "quillmark-publish: %s\n", error.c_str());
    return 1;
  }
  // Sizes are divided by 1048576, so 1572864 bytes print as "1.5 MB". The strings from formatText
  // are temporaries that live until the whole printf call ends, which keeps their c_str() pointers
  // valid.
  std::printf("published %s %s: %zu files, %s (%s packed, %zu new objects)\nlist: %s (sha1 %s)\n",
              options.channel.c_str(), options.version.c_str(), result.files,
              formatText("%.1f MB", double(result.bytes) / 1048576.0).c_str(),
              formatText("%.1f MB", double(result.packedBytes) / 1048576.0).c_str(), result.newObjects,
              result.listUrl.c_str(), result.listSha1.c_str());
  std::printf("chunks: %zu listed, %zu new; patches: %zu (%s); manifest serial %llu, expires %lld\n", result.chunks,
              result.newChunks, result.patches, formatText("%.1f MB", double(result.patchBytes) / 1048576.0).c_str(),
              (unsigned long long)result.serial, (long long)result.expires);
  return 0;
}

int refresh(Args args) {
  std::string secret;
  std::string site;
  std::string legacy;
  // The default is text so that it goes through the same range check as a given value. An empty
  // value is therefore refused here, while release treats it as not given.
  std::string validDays = "30";
  if (!take(args, "--secret", secret) || !take(args, "--site", site) || !take(args, "--valid-days", validDays) ||
      !take(args, "--legacy-secret", legacy)) {
    return usage("an option is missing its value");
  }
  if (!args.empty()) {
    return usage("unexpected " + args[0]);
  }
  long long days = 0;
  if (secret.empty() || site.empty()) {
    return usage("refresh needs --secret and --site");
  }
  if (!numberIn(validDays, 1, 3650, days)) {
    return usage("--valid-days must be 1 to 3650");
  }
  upd::SigningKey key;
  upd::SigningKey legacyKey;
  if (!readKey(secret, key) || !readLegacy(legacy, legacyKey)) {
    return 1;
  }
  upd::ReleaseResult result;
  std::string error;
  // The legacy key comes last, after the two output arguments, and is empty when no
  // --legacy-secret was given.
  if (!upd::refreshManifest(site, key, int(days), result, error, legacyKey)) {
    std::fprintf(stderr, "quillmark-publish: %s\n", error.c_str());
    return 1;
  }
  std::printf("manifest signed again: serial %llu, expires %lld\n", (unsigned long long)result.serial,
              (long long)result.expires);
  return 0;
}

int cacheRules(Args args) {
  std::string location = "/pc/";
  std::string out;
  if (!take(args, "--location", location) || !take(args, "--out", out)) {
    return usage("an option is missing its value");
  }
  if (!args.empty()) {
    return usage("unexpected " + args[0]);
  }
  // The empty test must come first, as location[0] and back() need a character to look at. The
  // listed characters have a meaning in nginx configuration, such as ending a directive or opening
  // a block, and the location is written into one: "/pc/" passes, "/my files/" is refused for its
  // space.
  if (location.empty() || location[0] != '/' || location.back() != '/' ||
      location.find_first_of(" ;{}\"'\\\r\n\t") != std::string::npos) {
    return usage("--location must be a path that starts and ends with '/'");
  }
  std::string rules = upd::cacheRulesNginx(location, "");
  // Without --out the rules go to stdout with nothing around them, so they can be piped into a
  // file.
  if (out.empty()) {
    std::fputs(rules.c_str(), stdout);
    return 0;
  }
  if (!writeFileAtomic(out, rules)) {
    std::fprintf(stderr, "quillmark-publish: couldn't write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

int serve(Args args) {
  std::string site;
  // Both numbers start as "0", which serveSite takes as "pick a free port" and "no rate limit".
  std::string port = "0";
  std::string log;
  std::string rate = "0";
  if (!take(args, "--site", site) || !take(args, "--port", port) || !take(args, "--log", log) ||
      !take(args, "--rate", rate)) {
    return usage("an option is missing its value");
  }
  if (!args.empty()) {
    return usage("unexpected " + args[0]);
  }
  if (site.empty()) {
    return usage("serve needs --site DIR");
  }
  char* end = nullptr;
  long value = std::strtol(port.c_str(), &end, 10);
  // The upper bound matters because serveSite narrows the port to 16 bits: 65536 would become 0
  // there and silently pick another port.
  if (port.empty() || *end != '\0' || value < 0 || value > 65535) {
    return usage("--port must be 0 to 65535");
  }
  long kib = std::strtol(rate.c_str(), &end, 10);
  // end was set again by the second strtol, so this tests the rate's text and not the port's.
  if (rate.empty() || *end != '\0' || kib < 0) {
    return usage("--rate must be a number of KiB a second");
  }
  if (!folderExists(site)) {
    std::fprintf(stderr, "quillmark-publish: there's no folder %s\n", site.c_str());
    return 1;
  }
  // The option is in KiB and serveSite wants bytes, so --rate 512 becomes 524288 bytes a second.
  // serveSite joins the folder and the request path with no separator, so the folder has to arrive
  // ending in one. The call blocks until a stop signal, and its result is the exit code.
  return serveSite(normalizeFolder(site), int(value), log, kib * 1024);
}

}  // namespace

int main(int argc, char** argv) {
  // The commands take Args by value, so each can strip options from its own copy. The lambdas
  // exist only to fix keygen's second argument.
  const std::vector<tool::Command> commands = {
      {"keygen", [](const Args& args) { return keygen(args, false); }},
      {"pubkey", [](const Args& args) { return keygen(args, true); }},
      {"make-root-key", [](const Args& args) { return keygen(args, false); }},
      {"keys-draft", keysDraft},
      {"keys-sign", keysSign},
      {"keys-publish", keysPublish},
      {"release", release},
      {"refresh", refresh},
      {"cache-rules", cacheRules},
      {"serve", serve},
  };
  // argv + 1 leaves out the program's name, so the first argument is the command.
  return tool::runCommand(Args(argv + 1, argv + argc), kUsage, commands,
                          [](const std::string& first) { return usage("unknown command " + first); });
}
