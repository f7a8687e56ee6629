// The account's shared record and what its two halves share: account.cpp (the
// operations the interface calls, loading and saving account.dat and skin.png)
// and account_jobs.cpp (the sign-in and skin jobs on their own threads).
// Private to the account subsystem.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "account/account.h"

// Wipes a secret's bytes before emptying it.
void wipe(std::string& secret);

struct Account::Impl {
  explicit Impl(AccountSetup s) : setup(std::move(s)) {}
  ~Impl() {
    wipe(refreshToken);
    wipe(minecraftToken);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Fixed when the account is made; read without the mutex.
  const AccountSetup setup;

  // Every field below is read and written with `mutex` held. `generation` is
  // only changed with it held but may be read without it, as a hint.
  std::mutex mutex;
  AccountStatus status;  // what the account screens see, copied out whole
  SkinStatus skin;       // what the skin screen sees, copied out whole
  std::string refreshToken;
  std::string uuid;
  std::atomic<int> generation{0};
  std::shared_ptr<std::atomic<bool>> currentCancel;
  std::string minecraftToken;
  int64_t minecraftTokenTime = 0;
  std::string skinPng;
  std::string skinUrl;

  // The files (account.dat, skin.png) follow the record: a change raises
  // recordVersion (and skinFileVersion when skin.png is to change too) under the
  // mutex, and saveAccountFiles writes them with the mutex released. One thread
  // writes at a time (`writing`), always the newest record, so two saves never
  // interleave and an older record never lands over a newer one. `saved` is
  // notified whenever filesVersion moves.
  int recordVersion = 0;
  int filesVersion = 0;  // the record version the files hold
  int skinFileVersion = 0;
  int skinFileWritten = 0;
  bool writing = false;
  std::condition_variable saved;

  // Job threads that have not ended; not guarded by the mutex.
  std::atomic<int> jobs{0};
};

// With the mutex held: the record has changed in what account.dat keeps.
void recordChangedLocked(Account::Impl& impl);
// With the mutex held: skin.png is to hold skinPng now (or go, when it is empty).
void skinFileChangedLocked(Account::Impl& impl);
// With the mutex held: no skin stored, in memory or on disk; the skin screen and
// the game's skin pack follow through the raised skinVersion. The two halves:
// forgetSkinFilesLocked (the record's picture and address, the files to follow)
// and skinGoneLocked (what the skin status shows).
void clearSkinLocked(Account::Impl& impl);
void forgetSkinFilesLocked(Account::Impl& impl);
void skinGoneLocked(Account::Impl& impl);

// With the mutex NOT held: brings account.dat (deleted when no refresh token is
// kept) and skin.png up to the record. When another thread is writing, that one
// writes this change too after its own; untilSaved then waits (on `saved`, the
// mutex free meanwhile) until the files hold it, else returns at once.
void saveAccountFiles(Account::Impl& impl, bool untilSaved);

// Starts a sign-in job (device code when newSignIn, else the stored refresh
// token) of this generation and cancel flag on a detached thread; when no thread
// can be had the job's state becomes Failed at once.
void startSignInJob(const std::shared_ptr<Account::Impl>& impl, int generation,
                    std::shared_ptr<std::atomic<bool>> cancel, bool newSignIn);
