// Makes the launcher's content pack: landscapes, logo, window icon, prompt pictures,
// mod icons and interface sounds. Deterministic: the same build gives the same files.
//
//   make_content DATA_FOLDER                 everything, into the data folder
//   make_content --art DATA_FOLDER           only the small pictures and the sounds
//   make_content --preview NAME OUT.png [X HEIGHT Z YAW PITCH]
//                                            one landscape, small and quick
//   make_content --map NAME OUT.png          a landscape's world from above
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "art.h"
#include "scenes.h"
#include "sounds.h"

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 9) && std::strcmp(argv[1], "--preview") == 0) {
    float view[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < 5 && argc == 9; ++i) {
      view[i] = std::strtof(argv[4 + i], nullptr);
    }
    Image image = renderScene(argv[2], 640, 360, 1, argc == 9 ? view : nullptr);
    return writePng(image, argv[3]) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "--map") == 0) {
    return writePng(sceneMap(argv[2]), argv[3]) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--art") == 0) {
    std::string folder = std::string(argv[2]) + "/";
    return makeArt(folder) && makeSounds(folder) ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_content DATA_FOLDER | --preview NAME OUT.png\n");
    return 2;
  }
  std::string folder = argv[1];
  if (!folder.empty() && folder.back() != '/') {
    folder += '/';
  }
  bool ok = makeArt(folder);
  ok = makeSounds(folder) && ok;
  for (const SceneShot& shot : sceneShots()) {
    std::printf("rendering %s\n", shot.path.c_str());
    std::fflush(stdout);
    Image image = renderScene(shot.name, 1600, 900, 2);
    ok = writeJpg(image, folder + shot.path, 90) && ok;
  }
  ok = writeCaptions(folder) && ok;
  if (!ok) {
    std::fprintf(stderr, "make_content: some files could not be written\n");
    return 1;
  }
  return 0;
}
