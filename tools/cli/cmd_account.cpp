// account sign-in | status [--json] | sign-out, and skin upload FILE [--slim] | reset.
//
// The same Account the launcher holds, driven from a terminal: the commands
// print each state change as it happens, Ctrl-C cancels, and nothing here ever
// prints a token (they never leave the account record).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "account/account.h"
#include "cli.h"
#include "skins/skin_picture.h"
#include "storage/paths.h"
#include "util/text.h"

namespace {

// The commands poll the account as the launcher's frames do; a state that passes
// quicker than this may go unprinted, which costs nothing but a line.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// A job that has been told to stop still finishes its current request; the
// files it may write must be complete before the program ends.
void waitForJobs(const Account& account) {
  while (account.runningJobs() > 0) {
    pause();
  }
}

// Ctrl-C while a job runs: stop it the way the launcher's Cancel does.
bool cancelOnInterrupt(Account& account, bool& cancelled) {
  if (!interrupted().load() || cancelled) {
    return false;
  }
  cancelled = true;
  account.cancel();
  std::fprintf(stderr, "%s\n", tr("Cancelled."));
  return true;
}

std::string remainingText(int64_t deadline) {
  int64_t left = deadline - int64_t(std::time(nullptr));
  if (left <= 0) {
    return std::string();
  }
  return formatText(trf("The code works for %d:%02d more minutes."), int(left / 60), int(left % 60));
}

// Prints one line for each new state or sentence of a sign-in to `to`.
void reportSignIn(std::FILE* to, const AccountStatus& now, const AccountStatus& before, bool first) {
  bool changed = first || now.state != before.state || now.message != before.message || now.code != before.code;
  if (!changed) {
    return;
  }
  switch (now.state) {
    case AccountState::ShowingCode:
      std::fprintf(to, trf("To sign in, open %s and type the code %s\n"), now.verificationUri.c_str(), now.code.c_str());
      if (!remainingText(now.codeDeadline).empty()) {
        std::fprintf(to, trf("%s Waiting for you to finish on that page (Ctrl-C cancels).\n"),
                     remainingText(now.codeDeadline).c_str());
      }
      break;
    case AccountState::RequestingCode:
    case AccountState::Refreshing:
    case AccountState::Working:
      if (!now.message.empty()) {
        std::fprintf(to, "%s\n", now.message.c_str());
      }
      break;
    case AccountState::SignedIn:
    case AccountState::SignedOut:
    case AccountState::Failed:
      break;
  }
  std::fflush(to);
}

bool isBusyState(AccountState state) {
  return state == AccountState::Refreshing || state == AccountState::RequestingCode ||
         state == AccountState::ShowingCode || state == AccountState::Working;
}

// Follows a sign-in job until it settles, reporting to `to` (null: quietly); returns the last status.
AccountStatus followSignIn(Account& account, bool& cancelled, std::FILE* to) {
  AccountStatus before;
  bool first = true;
  for (;;) {
    (void)cancelOnInterrupt(account, cancelled);  // the state change is what ends the loop
    AccountStatus now = account.status();
    if (to != nullptr) {
      reportSignIn(to, now, before, first);
    }
    first = false;
    before = now;
    if (!isBusyState(now.state)) {
      return now;
    }
    pause();
  }
}

std::string signedInLine(const AccountStatus& status) {
  const char* name = status.name.c_str();
  const char* why = status.message.c_str();
  if (!status.offline) {
    return status.name.empty() ? std::string(tr("Signed in.")) : formatText(trf("Signed in as %s."), name);
  }
  if (status.name.empty()) {
    return status.message.empty() ? std::string(tr("Signed in, offline.")) : formatText(trf("Signed in, offline: %s"), why);
  }
  return status.message.empty() ? formatText(trf("Signed in as %s, offline."), name)
                                : formatText(trf("Signed in as %s, offline: %s"), name, why);
}

int signIn() {
  catchInterrupt();
  Account account;
  bool cancelled = false;
  account.signInNew();
  AccountStatus end = followSignIn(account, cancelled, stdout);
  // The profile's skin is fetched after the state turns SignedIn; let it land.
  while (account.runningJobs() > 0) {
    (void)cancelOnInterrupt(account, cancelled);  // stops a skin download too
    pause();
  }
  if (cancelled) {
    return 1;
  }
  if (end.state == AccountState::SignedIn && !end.offline) {
    std::printf("%s\n", signedInLine(end).c_str());
    return 0;
  }
  std::fprintf(stderr, "%s\n", end.message.empty() ? tr("The sign-in didn't finish.") : end.message.c_str());
  return 1;
}

int status(bool asJson) {
  catchInterrupt();
  Account account;
  account.loadStored();
  bool cancelled = false;
  AccountStatus end = account.status();
  if (account.hasStoredAccount()) {
    if (!asJson) {
      std::fprintf(stderr, "%s\n", tr("Checking the stored account with Microsoft…"));
    }
    end = followSignIn(account, cancelled, asJson ? nullptr : stderr);
    waitForJobs(account);
    end = account.status();
  }
  SkinStatus skin = account.skinStatus();
  bool signedIn = end.state == AccountState::SignedIn;
  if (asJson) {
    nlohmann::json out = {{"state", accountStateName(end.state)},
                          {"signedIn", signedIn},
                          {"offline", end.offline},
                          {"name", end.name},
                          {"uuid", account.profileUuid()},
                          {"message", end.message},
                          {"hasSkin", skin.hasSkin},
                          {"skinSlim", skin.slim}};
    std::printf("%s\n", out.dump(1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return signedIn ? 0 : 1;
  }
  if (!signedIn) {
    std::printf("%s%s%s\n", tr("Not signed in."), end.message.empty() ? "" : " ", end.message.c_str());
    return 1;
  }
  std::printf("%s\n", signedInLine(end).c_str());
  if (!account.profileUuid().empty()) {
    std::printf(trf("Minecraft profile: %s\n"), account.profileUuid().c_str());
  }
  std::printf("%s\n", !skin.hasSkin ? tr("Skin: none stored") : (skin.slim ? tr("Skin: slim arms") : tr("Skin: classic arms")));
  return 0;
}

int signOut() {
  bool stored = fileExists(prefsFolder() + "account.dat");
  Account account;
  account.signOut();
  std::printf("%s\n", stored ? tr("Signed out.") : tr("Not signed in; nothing to do."));
  return 0;
}

// Signs in with the stored account, then runs one skin job to its end.
int skinChange(bool reset, const std::string& png, bool slim) {
  catchInterrupt();
  Account account;
  account.loadStored();
  if (!account.hasStoredAccount()) {
    std::fprintf(stderr, "%s\n", tr("Sign in first: quillmark account sign-in"));
    return 1;
  }
  bool cancelled = false;
  AccountStatus signedIn = followSignIn(account, cancelled, stderr);
  if (cancelled || signedIn.state != AccountState::SignedIn) {
    waitForJobs(account);
    if (!cancelled) {
      std::fprintf(stderr, "%s\n", signedIn.message.empty() ? tr("Not signed in.") : signedIn.message.c_str());
    }
    return 1;
  }
  if (reset) {
    account.resetSkin();
  } else {
    account.uploadSkin(png, slim);
  }
  std::string shown;
  SkinStatus skin = account.skinStatus();
  for (;;) {
    (void)cancelOnInterrupt(account, cancelled);  // the skin job then ends with "Stopped."
    skin = account.skinStatus();
    if (skin.busy && skin.message != shown) {
      shown = skin.message;
      std::printf("%s\n", shown.c_str());
      std::fflush(stdout);
    }
    if (!skin.busy) {
      break;
    }
    pause();
  }
  waitForJobs(account);
  if (skin.failed) {
    std::fprintf(stderr, "%s\n", skin.message.c_str());
    return 1;
  }
  std::printf("%s\n", skin.message.c_str());
  return 0;
}

}  // namespace

int cmdAccount(const Args& given) {
  Args args = given;
  bool asJson = takeFlag(args, "--json");
  std::string error;
  if (!rejectUnknownOptions(args, error)) {
    return usageError(error);
  }
  if (args.size() != 1) {
    return usageError(tr("account needs one of sign-in, status, sign-out"));
  }
  const std::string& what = args[0];
  if (asJson && what != "status") {
    return usageError(tr("--json goes with account status"));
  }
  if (what == "sign-in") {
    return signIn();
  }
  if (what == "status") {
    return status(asJson);
  }
  if (what == "sign-out") {
    return signOut();
  }
  return usageError(formatText(trf("unknown account command %s"), what.c_str()));
}

int cmdSkinAccount(const Args& given) {
  Args args = given;
  bool slim = takeFlag(args, "--slim");
  std::string error;
  if (!rejectUnknownOptions(args, error)) {
    return usageError(error);
  }
  if (args.empty()) {
    return usageError(tr("skin needs one of upload, reset, pack"));
  }
  if (args[0] == "reset") {
    if (args.size() != 1 || slim) {
      return usageError(tr("skin reset takes no arguments"));
    }
    return skinChange(true, std::string(), false);
  }
  if (args[0] != "upload") {
    return usageError(formatText(trf("unknown skin command %s"), args[0].c_str()));
  }
  if (args.size() != 2) {
    return usageError(tr("skin upload needs one picture file"));
  }
  std::string bytes;
  if (!readSkinFile(args[1], bytes)) {
    std::fprintf(stderr, trf("quillmark: can't read %s (or it is larger than 4 MB)\n"), args[1].c_str());
    return 1;
  }
  SkinPicture picture;
  if (!loadSkinPicture(bytes, picture, error)) {
    std::fprintf(stderr, "quillmark: %s\n", error.c_str());
    return 1;
  }
  // As the skin screen does: an old 64 x 32 skin goes up in the 64 x 64 layout.
  std::string png = encodeSkinPng(toSquareLayout(picture));
  return skinChange(false, png, slim);
}
