// Sealing for the user: what opens, what doesn't, and who may read the files.
// POSIX only (the key file and its modes); Windows' data protection has
// seal_windows_test.cpp.
#ifndef _WIN32
#include "platform/seal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "storage/paths.h"
#include "support/temp_dir.h"

namespace {

// The explicit length takes in the literal's terminating zero: 20 characters plus that byte make
// 21.
const std::string kEntropy("BrassLanternKeyring1", 21);

// Gives the permission bits alone, so a regular file's 0100600 comes back as 0600. A path that
// can't be read gives -1, which the tests also use to mean that the file is gone.
int modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return -1;
  }
  return int(st.st_mode & 0777);
}

}  // namespace

TEST(Seal, RoundTripKeepsBytesAndDescription) {
  TempDir dir;
  // Neither folder exists yet; the first seal has to create both of them and the key.
  std::string key = dir / "config/Quillmark/seal.key";
  // Zero bytes and high bytes inside: a token is bytes, not a C string.
  std::string secret("M.C5\0\xff refresh\xc3\xa9", 16);
  std::string sealed;
  ASSERT_TRUE(platform::sealForUser(secret, "Quillmark sign-in", kEntropy, sealed, key));
  EXPECT_EQ(sealed.find("refresh"), std::string::npos) << "the secret must not travel in the clear";

  std::string opened;
  std::string description;
  ASSERT_TRUE(platform::unsealForUser(sealed, kEntropy, opened, &description, key));
  // Compares all 16 bytes, including those after the zero at index 4, where a C string comparison
  // would stop.
  EXPECT_EQ(opened, secret);
  EXPECT_EQ(description, "Quillmark sign-in");

  // Two seals of the same secret differ (fresh nonce), and both open.
  std::string again;
  ASSERT_TRUE(platform::sealForUser(secret, "Quillmark sign-in", kEntropy, again, key));
  EXPECT_NE(again, sealed);
  // The description is optional: null opens the token without returning it.
  ASSERT_TRUE(platform::unsealForUser(again, kEntropy, opened, nullptr, key));
  EXPECT_EQ(opened, secret);
}

TEST(Seal, KeyFileAndItsFoldersAreTheUsersAlone) {
  TempDir dir;
  std::string key = dir / "config/Quillmark/seal.key";
  std::string sealed;
  ASSERT_TRUE(platform::sealForUser("x", "d", kEntropy, sealed, key));
  EXPECT_EQ(modeOf(key), 0600);
  EXPECT_EQ(modeOf(dir / "config/Quillmark"), 0700);
  // The outer folder counts too, because sealing had to create every level of this path.
  EXPECT_EQ(modeOf(dir / "config"), 0700);
  struct stat st;
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32);
}

TEST(Seal, EveryChangedByteFailsToOpen) {
  TempDir dir;
  std::string key = dir / "seal.key";
  std::string sealed;
  ASSERT_TRUE(platform::sealForUser("refresh-token-123", "Quillmark sign-in", kEntropy, sealed, key));
  // Flips the lowest bit of one byte at a time, so every part of the token is covered, not just
  // the encrypted text.
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string broken = sealed;
    broken[i] = char(broken[i] ^ 0x01);
    // Filled beforehand to show that a failed open empties the output instead of leaving old text
    // for the caller to use.
    std::string opened = "left over";
    EXPECT_FALSE(platform::unsealForUser(broken, kEntropy, opened, nullptr, key)) << "byte " << i;
    EXPECT_EQ(opened, "");
  }
  std::string opened;
  // Length matters as well: a token one byte short, one byte long or empty is refused.
  EXPECT_FALSE(platform::unsealForUser(sealed.substr(0, sealed.size() - 1), kEntropy, opened, nullptr, key));
  EXPECT_FALSE(platform::unsealForUser(sealed + "x", kEntropy, opened, nullptr, key));
  EXPECT_FALSE(platform::unsealForUser("", kEntropy, opened, nullptr, key));
}

TEST(Seal, OtherEntropyOtherUserOrMissingKeyOpenNothing) {
  TempDir dir;
  std::string mine = dir / "me/seal.key";
  std::string theirs = dir / "them/seal.key";
  std::string sealed;
  ASSERT_TRUE(platform::sealForUser("refresh", "Quillmark sign-in", kEntropy, sealed, mine));
  std::string other;
  // This seal is what creates the second key file. Without it, opening with theirs would fail for
  // a missing key, not a different one.
  ASSERT_TRUE(platform::sealForUser("something", "Quillmark sign-in", kEntropy, other, theirs));

  std::string opened;
  // The entropy's final zero byte counts.
  EXPECT_FALSE(platform::unsealForUser(sealed, kEntropy.substr(0, 20), opened, nullptr, mine));
  EXPECT_FALSE(platform::unsealForUser(sealed, kEntropy, opened, nullptr, theirs));
  EXPECT_FALSE(platform::unsealForUser(sealed, kEntropy, opened, nullptr, dir / "nobody/seal.key"));
  EXPECT_FALSE(fileExists(dir / "nobody/seal.key")) << "opening must never make a key";
  // Opening with the right inputs comes last: it shows that the token was good all along and that
  // the failed attempts left the key usable.
  ASSERT_TRUE(platform::unsealForUser(sealed, kEntropy, opened, nullptr, mine));
  EXPECT_EQ(opened, "refresh");
}

TEST(Seal, AKeyOthersCanReadIsRefused) {
  TempDir dir;
  std::string key = dir / "seal.key";
  std::string sealed;
  ASSERT_TRUE(platform::sealForUser("refresh", "d", kEntropy, sealed, key));
  // Adds read permission for the group and everyone else; the key's bytes don't change.
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  std::string opened;
  EXPECT_FALSE(platform::unsealForUser(sealed, kEntropy, opened, nullptr, key));
  std::string resealed;
  EXPECT_FALSE(platform::sealForUser("refresh", "d", kEntropy, resealed, key)) << "nor replaced behind the user's back";
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  // The old token still opens once the mode is restored, so neither refused call replaced the key.
  EXPECT_TRUE(platform::unsealForUser(sealed, kEntropy, opened, nullptr, key));
}

TEST(Seal, ThreadsSealingFirstAtOnceShareOneKey) {
  TempDir dir;
  std::string key = dir / "config/seal.key";
  const int kThreads = 8;
  std::vector<std::string> sealed(kThreads);
  // Not std::vector<bool>, which packs its elements into shared words: each thread writes its own
  // element here without a lock.
  std::vector<int> ok(kThreads, 0);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    threads.emplace_back([&, i] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      ok[size_t(i)] = platform::sealForUser("token " + std::to_string(i), "d", kEntropy, sealed[size_t(i)], key);
    });
  }
  // Releases the threads together, so they meet while no key file exists yet.
  go = true;
  for (std::thread& t : threads) {
    t.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(ok[size_t(i)]) << i;
    std::string opened;
    // All the tokens are opened with the one key left on disk. A thread that had sealed with a key
    // of its own that lost the race would fail here.
    ASSERT_TRUE(platform::unsealForUser(sealed[size_t(i)], kEntropy, opened, nullptr, key)) << i;
    EXPECT_EQ(opened, "token " + std::to_string(i));
  }
  // No temporary key files left behind.
  std::vector<std::string> names;
  ASSERT_TRUE(platform::folderEntries(dir / "config", names));
  EXPECT_EQ(names, std::vector<std::string>{"seal.key"});
}

TEST(Seal, DefaultKeyFollowsTheXdgConfigFolder) {
  {
    // The trailing slash must not be doubled in the result.
    ScopedEnv config("XDG_CONFIG_HOME", "/home/pat/.cfg/");
    EXPECT_EQ(platform::defaultSealKeyFile(), "/home/pat/.cfg/Quillmark/seal.key");
  }
  {
    // The XDG rules accept absolute paths only, so a relative one falls back to .config under
    // HOME.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/ignored");
    ScopedEnv home("HOME", "/home/pat");
    EXPECT_EQ(platform::defaultSealKeyFile(), "/home/pat/.config/Quillmark/seal.key");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(platform::defaultSealKeyFile(), "");
    std::string sealed;
    // No key path is passed and there is no default to use, so sealing has to fail instead of
    // picking some other place for the key.
    EXPECT_FALSE(platform::sealForUser("x", "d", kEntropy, sealed));
  }
}

TEST(UserOnlyFile, IsWrittenWholeWithMode0600) {
  TempDir dir;
  std::string path = dir / "account.dat";
  // A stray world-readable temporary file from a crash must not lend its mode.
  dir.write("account.dat.tmp", "old");
  ASSERT_EQ(::chmod((dir / "account.dat.tmp").c_str(), 0644), 0);
  ASSERT_TRUE(platform::writeUserOnlyFile(path, "{\"v\": 1}"));
  EXPECT_EQ(dir.read("account.dat"), "{\"v\": 1}");
  EXPECT_EQ(modeOf(path), 0600);
  // The temporary file must be gone after a successful write.
  EXPECT_EQ(modeOf(dir / "account.dat.tmp"), -1);
  // Empty content is a valid write and has to replace the longer text, not be taken for a failure.
  ASSERT_TRUE(platform::writeUserOnlyFile(path, ""));
  EXPECT_EQ(dir.read("account.dat"), "");
  // A missing folder is an error here, unlike for the seal key, whose folders are created on
  // demand.
  EXPECT_FALSE(platform::writeUserOnlyFile(dir / "missing/account.dat", "x"));
}

#endif  // _WIN32
