// The Files screen: Minecraft's sounds, music and textures arriving and being set
// up for the game, read from the asset builder's snapshot every frame.
#include "app/app.h"
#include "util/text.h"
#include "i18n/i18n.h"

using i18n::tr;
using i18n::trf;
using i18n::trn;

// Works from the snapshot alone and keeps nothing between frames. The status set before the switch
// is what Idle, or a phase without a case, shows.
JobText filesText(const mojang::BuilderStatus& s) {
  JobText t;
  t.title = tr("Getting Minecraft's Files");
  t.status = tr("Getting ready…");
  switch (s.phase) {
    case mojang::BuilderPhase::Downloading:
      t.status = s.retrying > 0 ? tr("The connection dropped. Trying again…")
                                : tr("Downloading sounds, music and textures from Mojang");
      // The total can still be 0 here, so the division is guarded. With 5242880 of 20971520 bytes
      // the fraction is 0.25 and the detail reads 5.0 MB of 20.0 MB.
      t.fraction = s.bytesTotal > 0 ? float(double(s.bytesDone) / double(s.bytesTotal)) : 0.0f;
      t.detail = formatText(trf("%.1f MB of %.1f MB"), double(s.bytesDone) / 1048576.0, double(s.bytesTotal) / 1048576.0);
      break;
    case mojang::BuilderPhase::SettingUp:
      t.status = tr("Setting them up for the game");
      // Work units drive the bar when there are any, and file counts stand in otherwise. The
      // detail counts files either way, so bar and text can differ.
      if (s.workTotal > 0) {
        t.fraction = float(double(s.workDone) / double(s.workTotal));
      } else if (s.filesTotal > 0) {
        t.fraction = float(double(s.filesDone) / double(s.filesTotal));
      }
      t.detail = formatText(trf("%d of %d files"), int(s.filesDone), int(s.filesTotal));
      break;
    case mojang::BuilderPhase::Done:
      t.status = tr("All done.");
      t.fraction = 1;
      break;
    case mojang::BuilderPhase::Failed:
      t.status = tr("Stopped.");
      break;
    default:
      break;
  }
  return t;
}

// One status() call per draw, so the figures shown together come from the same moment.
void App::drawFilesScreen() { drawFilesPanel(builder.status()); }

void App::drawFilesPanel(const mojang::BuilderStatus& s) {
  drawJobPanel(filesText(s), 30);
  draw.text(tr("This only happens once per update."), 640, 494, 20, 0xffe6e6e6, 1, true);
}
