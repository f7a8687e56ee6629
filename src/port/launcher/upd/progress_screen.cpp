// The update Progress screen: one card naming the job, with the installer's phase,
// a bar and the figures behind it, read from the installer's snapshot every frame.
#include "app/app.h"
#include "util/text.h"
#include "i18n/i18n.h"

using i18n::tr;
using i18n::trf;
using i18n::trn;

namespace {

// A total of zero, as before the installer has counted anything, gives 0 instead of a division by
// zero; 3 of 12 gives 0.25.
float share(double done, double total) { return total > 0 ? float(done / total) : 0.0f; }

std::string filesLine(const upd::InstallStatus& s) {
  return formatText(trf("%d of %d files"), int(s.filesDone), int(s.filesTotal));
}

}  // namespace

// Works from its arguments alone, apart from the translation lookups. The kind picks the title
// and, in most phases, the status; freshInstall matters only when the kind is neither Launcher nor
// Repair. Whatever a phase leaves unset keeps JobText's default.
JobText progressText(const upd::InstallStatus& s, upd::Installer::Kind kind, bool freshInstall) {
  JobText t;
  if (kind == upd::Installer::Launcher) {
    t.title = tr("Updating the Launcher");
  } else if (kind == upd::Installer::Repair) {
    t.title = tr("Checking the Game Files");
  } else {
    t.title = freshInstall ? tr("Installing Quillmark") : tr("Updating Quillmark");
  }
  switch (s.phase) {
    case upd::InstallPhase::Idle:
    case upd::InstallPhase::Comparing:
      t.status = kind == upd::Installer::Repair ? tr("Checking every file…") : tr("Looking at what's changed…");
      t.fraction = share(double(s.filesDone), double(s.filesTotal));
      // Until the total is known the detail stays unset, so the card never reads "0 of 0 files"
      // here.
      if (s.filesTotal > 0) {
        t.detail = filesLine(s);
      }
      break;
    case upd::InstallPhase::Downloading:
      // A retry outranks the kind's own wording, but the fraction and the megabytes below are
      // still set, so the bar keeps its place while the connection is down.
      if (s.retrying > 0) {
        t.status = tr("The connection dropped. Trying again…");
      } else if (kind == upd::Installer::Launcher) {
        t.status = tr("Downloading the new launcher");
      } else if (kind == upd::Installer::Repair) {
        t.status = tr("Downloading the damaged files");
      } else {
        t.status = formatText(trf("Downloading Quillmark %s"), s.version.c_str());
      }
      t.fraction = share(double(s.bytesDone), double(s.bytesTotal));
      // A megabyte here is 1024 * 1024 bytes: 5242880 bytes read as 5.0 MB.
      t.detail = formatText(trf("%.1f MB of %.1f MB"), double(s.bytesDone) / 1048576.0, double(s.bytesTotal) / 1048576.0);
      break;
    case upd::InstallPhase::Placing:
      t.status = tr("Putting the new files in place…");
      // Unlike share(), a total of zero counts as full: with no files to place, this step has
      // nothing left to wait for.
      t.fraction = s.filesTotal > 0 ? float(double(s.filesDone) / double(s.filesTotal)) : 1.0f;
      t.detail = filesLine(s);
      break;
    case upd::InstallPhase::Done:
      if (kind == upd::Installer::Launcher) {
        t.status = tr("Done. Starting the new launcher…");
      } else if (kind == upd::Installer::Repair) {
        t.status = tr("Done.");
      } else {
        t.status = formatText(trf("Quillmark %s is ready."), s.version.c_str());
      }
      t.fraction = 1;
      break;
    case upd::InstallPhase::Failed:
      // The installer's message is shown as it stands, with no fraction or detail set beside it.
      t.status = s.message;
      break;
    default:
      break;
  }
  return t;
}

void App::drawProgress() { drawProgressPanel(installer.status(), installer.kind(), checker.status().freshInstall); }

void App::drawProgressPanel(const upd::InstallStatus& s, upd::Installer::Kind kind, bool freshInstall) {
  drawJobPanel(progressText(s, kind, freshInstall), 28);
  // Only the kind decides this, not the phase, so the line also stays up when a game update or
  // repair has failed.
  if (kind != upd::Installer::Launcher) {
    draw.text(tr("Your worlds and settings are kept."), 640, 434, 20, 0xff6e6e6e, 1, false);
  }
}
