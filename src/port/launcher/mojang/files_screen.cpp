// The Files screen: Minecraft's sounds, music and textures arriving and being set
// up for the game, read from the asset builder's snapshot every frame.
#include "app/app.h"
#include "util/text.h"

void App::drawFilesScreen() {
  mojang::BuilderStatus s = builder.status();
  draw.panel(320, 230, 640, 250);
  draw.text("Getting Minecraft's Files", 640, 252, 30, colour::Text, 1, false);

  std::string status = "Getting ready…";
  std::string detail;
  float fraction = 0;
  switch (s.phase) {
    case mojang::BuilderPhase::Downloading:
      status = s.retrying > 0 ? "The connection dropped. Trying again…"
                              : "Downloading sounds, music and textures from Mojang";
      fraction = s.bytesTotal > 0 ? float(double(s.bytesDone) / double(s.bytesTotal)) : 0.0f;
      detail = formatText("%.1f MB of %.1f MB", double(s.bytesDone) / 1048576.0, double(s.bytesTotal) / 1048576.0);
      break;
    case mojang::BuilderPhase::SettingUp:
      status = "Setting them up for the game";
      if (s.workTotal > 0) {
        fraction = float(double(s.workDone) / double(s.workTotal));
      } else if (s.filesTotal > 0) {
        fraction = float(double(s.filesDone) / double(s.filesTotal));
      }
      detail = formatText("%d of %d files", int(s.filesDone), int(s.filesTotal));
      break;
    case mojang::BuilderPhase::Done:
      status = "All done.";
      fraction = 1;
      break;
    case mojang::BuilderPhase::Failed:
      status = "Stopped.";
      break;
    default:
      break;
  }
  draw.text(status, 640, 312, 20, 0xff303030, 1, false);
  draw.progressBar(370, 350, 540, 30, fraction, 0.7 * time);
  draw.text(detail, 640, 396, 20, 0xff505050, 1, false);
  draw.text("This only happens once per update.", 640, 494, 20, 0xffe6e6e6, 1, true);
}
