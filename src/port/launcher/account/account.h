// The Microsoft account: at most one signed-in player, kept between runs.
//
// What it offers: the `Account` handle the interface holds; sign-in with a
// device code or the stored refresh token, through Xbox Live and XSTS to the
// Minecraft services profile (name, UUID, active skin); skin upload and reset;
// the account file account.dat (refresh token sealed for the user) and the
// cached skin.png, both in the preferences folder.
//
// Threads: every operation below returns at once and is safe from any thread;
// web work runs on detached job threads. The state lives in one shared record
// (`Account::Impl`) guarded by one mutex; the interface only copies snapshots
// out (`status`, `skinStatus`, `skinPicture`). The files are written with that
// mutex free, so a snapshot never waits for the disk; a job publishes a state
// that follows a save (signed in, signed out) only once the files hold it. A
// sign-in job started earlier and overtaken by a cancel, a sign-out or a newer
// sign-in can change nothing.
//
// Ownership: each job holds its own reference to the record, so it outlives the
// `Account` when a job still runs at exit. Tokens never leave the record except
// sealed into account.dat and in requests to the services.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum class AccountState { SignedOut, Refreshing, RequestingCode, ShowingCode, Working, SignedIn, Failed };

// "SignedOut", "Refreshing", ... as written above.
const char* accountStateName(AccountState state);

// What the account screens show.
struct AccountStatus {
  AccountState state = AccountState::SignedOut;
  std::string code;             // the code to type, only while ShowingCode
  std::string verificationUri;  // where to type it
  std::string message;          // the last sentence of a job; may be empty
  std::string name;             // Minecraft profile name
  bool offline = false;         // signed in from the stored profile, not confirmed this run
  int64_t codeDeadline = 0;     // wall-clock seconds when the code stops working
};

// What the skin screen shows.
struct SkinStatus {
  int skinVersion = 0;       // raised whenever the stored skin changes
  int skinUserVersion = -1;  // the skinVersion of the player's own last upload or reset
  bool hasSkin = false;
  bool slim = false;
  bool busy = false;    // a skin upload or reset runs
  bool arriving = false;  // a sign-in's profile skin is being fetched
  bool failed = false;  // the last one failed; message says why
  std::string message;
};

// Where the account's services are and the protocol values they expect.
struct AccountServices {
  std::string identityHost;           // Microsoft identity platform (device code and tokens)
  std::string xblUserHost;            // Xbox Live user authentication
  std::string xstsHost;               // Xbox Live XSTS
  std::string minecraftHost;          // Minecraft services (login, profile, skins)
  std::string clientId;               // the registered application; empty = this build can't sign in
  std::string verificationPage;       // shown when Microsoft names no page
  std::string siteName;               // user authentication "SiteName"
  std::string userRelyingParty;       // user authentication "RelyingParty"
  std::string minecraftRelyingParty;  // XSTS "RelyingParty"
  std::string xboxWebsite;            // named in two XSTS refusal sentences
};

// The build settings. When QM_SERVICES_BASE is set (tests, the local demo), it
// replaces all four hosts, and a build without a client id uses a stand-in one,
// since it then talks to stand-ins, not to Microsoft.
AccountServices defaultAccountServices();

// Everything an Account is built with. The launcher uses defaultAccountSetup();
// tests point it at temporary folders and loopback services.
struct AccountSetup {
  std::string folder;  // folder of account.dat and skin.png, ending in '/'
  AccountServices services;
  std::string sealKeyFile;  // "" = the user's own sealing key
  int waitStepMs = 100;     // one step of the device-code wait (10 steps per second)
  // Called by the device-code job before each wait with the interval in seconds.
  std::function<void(int seconds)> onPollWait;
  // Called on the thread writing account.dat just before it writes, with the
  // account's mutex free (tests hold a save there).
  std::function<void()> beforeFileWrite;
};

// prefsFolder(), defaultAccountServices(), the user's own key.
AccountSetup defaultAccountSetup();

class Account {
 public:
  struct Impl;

  Account();  // defaultAccountSetup()
  explicit Account(AccountSetup setup);

  // Reads account.dat (and skin.png) once at start-up; a stored account starts a
  // sign-in with its refresh token. Unreadable or unsealable files: signed out.
  void loadStored();
  // A sign-in job: with a device code (true) or the stored refresh token (false).
  void start(bool newSignIn);
  void signIn();     // refresh when a token is stored, else device code
  void signInNew();  // device code
  // Stops the sign-in job; back to the stored profile (offline) or signed out.
  void cancel();
  // Forgets the account: every running job made stale, and the files removed
  // before it returns (unless a job is writing them just then: that one removes
  // them before it ends). Never waits for another thread's write.
  void signOut();

  // Snapshots, each a copy taken under the mutex.
  AccountStatus status() const;
  bool isBusy() const;      // Refreshing, RequestingCode, ShowingCode or Working
  bool isSignedIn() const;  // SignedIn, offline or not
  bool hasStoredAccount() const;
  SkinStatus skinStatus() const;
  std::string skinPicture() const;  // PNG bytes of the stored skin, or ""
  std::string profileUuid() const;  // Minecraft profile id, or ""
  // Empties the skin message unless a skin job runs.
  void clearSkinMessage();

  // Skin change jobs; a request while one runs is ignored.
  void uploadSkin(const std::string& png, bool slim);
  void resetSkin();

  // Job threads of this account that have not ended yet (sign-in and skin jobs,
  // stale ones included). Lets a command-line run or a test end only once they're gone.
  int runningJobs() const;

  const std::shared_ptr<Impl>& shared() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// Starts a skin upload (reset false, the PNG bytes, slim) or reset (true) on a
// detached thread; returns at once.
void skinJob(std::shared_ptr<Account::Impl> impl, bool reset, std::string png, bool slim);
