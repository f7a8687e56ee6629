// The setup's uninstall entry in Windows' list of installed apps, kept up to date by
// the launcher when it updates itself: read back from the registry.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/installed_entry.h"
#include "support/temp_dir.h"

namespace {

// The path ends in a backslash so an entry's name can be appended directly. It is used under
// HKEY_CURRENT_USER, which a user can write without administrator rights.
const std::wstring kUninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::wstring wide(const std::string& utf8) {
  // UTF-16 never needs more units than UTF-8 has bytes, so this buffer is large enough. The length
  // is passed explicitly, so no terminator is counted in n; an empty string converts to 0 units
  // and comes back empty.
  std::wstring out(utf8.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), int(out.size()));
  out.resize(size_t(n));
  return out;
}

// An uninstall entry of this test's own, as the setup writes one; removed at the end.
struct TestEntry {
  std::string name = "Quillmark test " + std::to_string(platform::processId());
  // Built from name, so name has to stay declared above it: members are initialized in declaration
  // order.
  std::wstring key = kUninstall + wide(name);

  TestEntry(const std::wstring& location, const std::wstring& version) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    set(k, L"InstallLocation", location);
    set(k, L"DisplayVersion", version);
    DWORD size = 1234;
    RegSetValueExW(k, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), sizeof(size));
    RegCloseKey(k);
  }
  // RegDeleteKeyW removes a key only when it has no subkeys, which holds here because the entry
  // contains values alone.
  ~TestEntry() { RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str()); }

  static void set(HKEY k, const wchar_t* value, const std::wstring& text) {
    // REG_SZ data is measured in bytes and includes the terminating zero: "0.1.0" is (5 + 1) * 2 =
    // 12 bytes.
    RegSetValueExW(k, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   DWORD((text.size() + 1) * sizeof(wchar_t)));
  }
  std::wstring version() const {
    wchar_t text[128] = {};
    // One character of the zeroed buffer is held back, so the text stays terminated. A missing
    // value reads as an empty string.
    DWORD size = sizeof(text) - sizeof(wchar_t);
    RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"DisplayVersion", RRF_RT_REG_SZ, nullptr, text, &size);
    return text;
  }
  DWORD size() const {
    DWORD kib = 0;
    DWORD bytes = sizeof(kib);
    RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"EstimatedSize", RRF_RT_REG_DWORD, nullptr, &kib, &bytes);
    return kib;
  }
};

// The folder as the setup writes it: '\' separators, no trailing one.
std::wstring setupForm(const std::string& folder) {
  // Expects a folder ending in '/', and cuts that last character whatever it is: "C:/T/installed/"
  // becomes "C:\T\installed".
  std::wstring out = wide(folder.substr(0, folder.size() - 1));
  for (wchar_t& c : out) {
    c = c == L'/' ? L'\\' : c;
  }
  return out;
}

TEST(InstalledEntry, TheSetupsEntryTakesTheNewVersionAndSize) {
  TempDir dir;
  const std::string folder = dir / "Zo\xC3\xAB \xE5\xB1\xB1\xE7\x94\xB0/Quillmark/";  // "Zoë 山田"
  ASSERT_TRUE(platform::makeFolder(dir / "Zo\xC3\xAB \xE5\xB1\xB1\xE7\x94\xB0"));
  TestEntry entry(setupForm(folder), L"0.1.0");

  // The same folder in another case, as Windows compares names.
  std::wstring upper = setupForm(folder);
  // Uppercases in place by length, and not just ASCII: the ë changes too, so the folder comparison
  // has to fold such letters as well.
  CharUpperBuffW(upper.data(), DWORD(upper.size()));
  TestEntry shouted(upper, L"0.1.0");

  // 5 MiB and one byte is 5242881 bytes, just over 5120 KiB, so the stored size has to be 5121.
  ASSERT_TRUE(platform::updateInstalledEntry(entry.name, folder, "0.2.0", 5 * 1024 * 1024 + 1));
  EXPECT_EQ(entry.version(), L"0.2.0");
  EXPECT_EQ(entry.size(), 5u * 1024 + 1) << "in KiB, rounded up";
  EXPECT_TRUE(platform::updateInstalledEntry(shouted.name, folder, "0.2.1", 2048));
  EXPECT_EQ(shouted.version(), L"0.2.1");
  EXPECT_EQ(shouted.size(), 2u);
}

TEST(InstalledEntry, OtherCopiesAndOddVersionsLeaveTheEntryAlone) {
  TempDir dir;
  TestEntry entry(setupForm(dir / "installed/"), L"0.1.0");
  // Each case has one reason to be refused: the first two pair a good version with the wrong
  // folder, the last three the right folder with a bad version.
  struct Case {
    std::string folder;
    std::string version;
    const char* why;
  } cases[] = {
      {dir / "unpacked-zip/", "0.2.0", "a copy elsewhere"},
      {dir / "installed/game/", "0.2.0", "a folder inside it"},
      {dir / "installed/", "0.2.0\n", "a control character"},
      {dir / "installed/", std::string(65, '1'), "longer than a version"},
      {dir / "installed/", "", "no version"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(platform::updateInstalledEntry(entry.name, c.folder, c.version, 4096)) << c.why;
    EXPECT_EQ(entry.version(), L"0.1.0") << c.why;
    // 4096 bytes would have been stored as 4, so 1234 shows that the size wasn't written either.
    EXPECT_EQ(entry.size(), 1234u) << c.why;
  }
  EXPECT_FALSE(platform::updateInstalledEntry(entry.name + " (never made)", dir / "installed/", "0.2.0", 4096));
}

}  // namespace
#endif
