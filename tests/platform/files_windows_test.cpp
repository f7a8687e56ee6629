// The Windows side of the careful file calls: what a file held open by another
// program (the game, a virus scanner) does to a replacing move, and moving the
// running program's file aside, which Windows allows while it runs.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/platform.h"
#include "platform/process.h"
#include "storage/paths.h"
#include "support/temp_dir.h"

namespace {

HANDLE holdOpen(const std::string& path, DWORD share) {
  std::wstring wide;
  for (char c : path) {
    wide.push_back(c == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(c)));
  }
  return CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(WindowsFiles, AFileHeldOpenIsInUseAndKeepsItsContent) {
  TempDir dir;
  const std::string dest = dir.write("game.exe", "running game");
  const std::string staged = dir.write("staged.bin", "new game");
  HANDLE held = holdOpen(dest, FILE_SHARE_READ);  // no FILE_SHARE_DELETE: the file can't be replaced
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  int error = 0;
  EXPECT_FALSE(platform::moveReplace(staged, dest, &error));
  EXPECT_TRUE(platform::isInUse(error)) << error << ": " << platform::systemErrorText(error);
  EXPECT_FALSE(platform::isCrossDevice(error));
  EXPECT_FALSE(platform::systemErrorText(error).empty());
  CloseHandle(held);

  EXPECT_EQ(dir.read("game.exe"), "running game");
  ASSERT_TRUE(platform::moveReplace(staged, dest, &error)) << "free again once closed";
  EXPECT_EQ(dir.read("game.exe"), "new game");
}

TEST(WindowsFiles, TheRunningProgramIsMovedAsideAndItsNameFreed) {
  TempDir dir;
  const std::string program = dir.write("quillmark.exe", "old launcher");
  dir.write("quillmark.exe.old", "an aside left from an earlier update");
  // A running program's file is open for execution; renaming it is what Windows allows.
  HANDLE running = holdOpen(program, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(platform::setAsideRunningProgram(program, program + ".old"));
  EXPECT_EQ(dir.read("quillmark.exe.old"), "old launcher");
  const std::string staged = dir.write("staged.bin", "new launcher");
  EXPECT_TRUE(platform::moveReplace(staged, program));
  CloseHandle(running);
  EXPECT_EQ(dir.read("quillmark.exe"), "new launcher");
}

TEST(WindowsFiles, SyncedWritesAndCopiesTakeRegularFilesOnly) {
  TempDir dir;
  const std::string bytes(3 << 20, 'q');  // more than one copy chunk
  ASSERT_TRUE(platform::writeFileSynced(dir / "a.bin", bytes));
  int error = 0;
  ASSERT_TRUE(platform::copyFileSynced(dir / "a.bin", dir / "b.bin", &error));
  EXPECT_EQ(dir.read("b.bin"), bytes);
  EXPECT_TRUE(platform::writeFileSynced(dir / "b.bin", "short")) << "an existing file is emptied first";
  EXPECT_EQ(dir.read("b.bin"), "short");

  ASSERT_TRUE(makeFolders(dir / "folder/"));
  EXPECT_FALSE(platform::copyFileSynced(dir / "folder", dir / "c.bin", &error));
  EXPECT_FALSE(platform::copyFileSynced(dir / "missing.bin", dir / "c.bin", &error));
  EXPECT_NE(error, 0);
  EXPECT_TRUE(platform::syncFolder(dir.path()));
}

}  // namespace
#endif
