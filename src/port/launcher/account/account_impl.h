// The account's shared record and what its two halves share: account.cpp (the
// operations the interface calls, loading and saving account.dat and skin.png)
// and account_jobs.cpp (the sign-in and skin jobs on their own threads).
// Private to the account subsystem.
#pragma once

#include <atomic>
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

  // Job threads that have not ended; not guarded by the mutex.
  std::atomic<int> jobs{0};
};

// With the mutex held: writes account.dat from the record (or deletes it when no
// refresh token is kept). Sealing and writing happen under the mutex so that two
// jobs' saves can't interleave; the file is small.
void saveLocked(Account::Impl& impl);
// With the mutex held: deletes skin.png.
void removeSkinFileLocked(const Account::Impl& impl);
// With the mutex held: no skin stored, in memory or on disk; the skin screen and
// the game's skin pack follow through the raised skinVersion.
void clearSkinLocked(Account::Impl& impl);

// Starts a sign-in job (device code when newSignIn, else the stored refresh
// token) of this generation and cancel flag on a detached thread; when no thread
// can be had the job's state becomes Failed at once.
void startSignInJob(const std::shared_ptr<Account::Impl>& impl, int generation,
                    std::shared_ptr<std::atomic<bool>> cancel, bool newSignIn);
