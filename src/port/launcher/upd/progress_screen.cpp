// The update Progress screen: one card naming the job, with the installer's phase,
// a bar and the figures behind it, read from the installer's snapshot every frame.
#include "app/app.h"
#include "util/text.h"

namespace {

constexpr uint32_t kStatus = 0xff303030;
constexpr uint32_t kDetail = 0xff505050;
constexpr uint32_t kKept = 0xff6e6e6e;

float share(double done, double total) { return total > 0 ? float(done / total) : 0.0f; }

std::string filesLine(const upd::InstallStatus& s) { return formatText("%d of %d files", int(s.filesDone), int(s.filesTotal)); }

}  // namespace

void App::drawProgress() {
  upd::InstallStatus s = installer.status();
  upd::Installer::Kind kind = installer.kind();
  draw.panel(320, 230, 640, 250);

  std::string title;
  if (kind == upd::Installer::Launcher) {
    title = "Updating the Launcher";
  } else if (kind == upd::Installer::Repair) {
    title = "Checking the Game Files";
  } else {
    title = checker.status().freshInstall ? "Installing Quillmark" : "Updating Quillmark";
  }
  draw.text(title, 640, 252, 30, colour::Text, 1, false);

  std::string status;
  std::string detail;
  float fraction = 0;
  switch (s.phase) {
    case upd::InstallPhase::Idle:
    case upd::InstallPhase::Comparing:
      status = kind == upd::Installer::Repair ? "Checking every file…" : "Looking at what's changed…";
      fraction = share(double(s.filesDone), double(s.filesTotal));
      if (s.filesTotal > 0) {
        detail = filesLine(s);
      }
      break;
    case upd::InstallPhase::Downloading:
      if (s.retrying > 0) {
        status = "The connection dropped. Trying again…";
      } else if (kind == upd::Installer::Launcher) {
        status = "Downloading the new launcher";
      } else if (kind == upd::Installer::Repair) {
        status = "Downloading the damaged files";
      } else {
        status = "Downloading Quillmark " + s.version;
      }
      fraction = share(double(s.bytesDone), double(s.bytesTotal));
      detail = formatText("%.1f MB of %.1f MB", double(s.bytesDone) / 1048576.0, double(s.bytesTotal) / 1048576.0);
      break;
    case upd::InstallPhase::Placing:
      status = "Putting the new files in place…";
      fraction = s.filesTotal > 0 ? float(double(s.filesDone) / double(s.filesTotal)) : 1.0f;
      detail = filesLine(s);
      break;
    case upd::InstallPhase::Done:
      if (kind == upd::Installer::Launcher) {
        status = "Done. Starting the new launcher…";
      } else if (kind == upd::Installer::Repair) {
        status = "Done.";
      } else {
        status = "Quillmark " + s.version + " is ready.";
      }
      fraction = 1;
      break;
    case upd::InstallPhase::Failed:
      status = s.message;
      break;
    default:
      break;
  }
  draw.text(status, 640, 312, 20, kStatus, 1, false);
  draw.progressBar(370, 350, 540, 28, fraction, 0.7 * time);
  draw.text(detail, 640, 396, 20, kDetail, 1, false);
  if (kind != upd::Installer::Launcher) {
    draw.text("Your worlds and settings are kept.", 640, 434, 20, kKept, 1, false);
  }
}
