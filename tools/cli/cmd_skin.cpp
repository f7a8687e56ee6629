// quillmark skin pack: writes a skin picture into the game's Java skin pack, as
// the launcher does when the account's skin changes.
#include <cstdio>

#include "cli.h"
#include "skins/skin_pack.h"
#include "skins/skin_picture.h"
#include "storage/paths.h"

int cmdSkinPack(const Args& given) {
  Args args = given;
  bool slim = takeFlag(args, "--slim");
  bool force = takeFlag(args, "--force");
  std::string error;
  if (!rejectUnknownOptions(args, error)) {
    return usageError(error);
  }
  if (args.size() != 1) {
    return usageError(tr("skin pack takes one picture file"));
  }
  // A reference into args, so args must not change from here on.
  const std::string& file = args[0];
  const std::string folder = gameFolder();
  // Checked before the picture is read, so a missing game is reported first, with the place where
  // it will be.
  if (!folderExists(folder)) {
    std::fprintf(stderr, trf("quillmark: There is no game folder yet. It will be at:\n%s\n"), folder.c_str());
    return 1;
  }
  std::string bytes;
  if (!readSkinFile(file, bytes)) {
    std::fprintf(stderr, trf("quillmark: The launcher couldn't read %s\n"), file.c_str());
    return 1;
  }
  GameSkinWrite result;
  // error carries the reason on failure; result is read only after success and tells what was
  // really done, which can differ from the flags.
  if (!writeGameSkin(folder, bytes, slim, force, error, &result)) {
    std::fprintf(stderr, "quillmark: %s\n", error.c_str());
    return 1;
  }
  if (slim && !result.slim) {
    std::printf("%s\n", tr("An old 64 x 32 skin always has wide arms; --slim was left out."));
  }
  // Finding the same skin already in place counts as success, so running the command again still
  // returns 0.
  if (!result.written) {
    std::printf(trf("The game's skin pack already holds this skin (%s); nothing was written.\n"),
                result.skinName.c_str());
    return 0;
  }
  // The wording follows result.slim and not the flag, as --slim may have been dropped. Folder,
  // pack folder and file name are printed with nothing between them, so the separators must come
  // from the strings themselves.
  std::printf(result.slim ? trf("Wrote %s (slim arms) into %s%s%s\n") : trf("Wrote %s (wide arms) into %s%s%s\n"), result.skinName.c_str(),
              folder.c_str(), kSkinPackFolder, kSkinPackFile);
  return 0;
}
