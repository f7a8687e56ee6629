// The Mods screen: mods aren't in the game yet; the three features planned to be
// built in are shown as cards.
#include "app/app.h"
#include "i18n/i18n.h"

using i18n::tr;
using i18n::trf;
using i18n::trn;
using i18n::N_;

namespace {

struct PlannedFeature {
  const char* title;
  const char* description;
};

// The order must match modIcons, since drawMods uses one index for both. N_ leaves the text
// untranslated here; tr looks it up when the card is drawn.
const PlannedFeature kPlanned[3] = {
    {N_("World Editing"), N_("Select an area with a wand and fill, copy, paste, rotate or undo whole builds in one go.")},
    {N_("Schematics"),
     N_("Load a saved build as a see-through ghost in your world, then place it block by block with a material list.")},
    {N_("Talking Villagers"), N_("Villagers who chat back, remember you and react to what happens around their village.")},
};

}  // namespace

void App::drawMods() {
  draw.card(190, 86, 900, 576, 0.86f);
  draw.text(tr("Mods"), 640, 106, 30, colour::White, 1, true);
  draw.fillRect(214, 148, 852, 2, 0xc8787878);
  std::vector<std::string> intro = draw.wrap(
      tr("Mods aren't in Quillmark yet. Here's what is planned first, built right into the game so they work with a "
      "controller:"),
      20, 820);
  for (size_t i = 0; i < intro.size(); i++) {
    draw.text(intro[i], 230, 162 + 23.0f * float(i), 20, 0xffd0d0d0, 0, true);
  }
  // The cards start below however many lines the translated intro wraps to. Two lines give 216, so
  // the last card ends at 216 + 276 + 128 = 620; with four it would end at 666, past the panel's
  // bottom edge at 662.
  float top = 170 + 23.0f * float(intro.size());
  for (int k = 0; k < 3; k++) {
    float e = top + 138.0f * float(k);
    draw.fillRect(230, e, 820, 128, 0x96241e14);
    draw.insetBox(248, e + 25, 80, 80, 0xff8b8b8b);
    draw.image(modIcons[k], 256, e + 33, 64, 64, 1.0f, colour::White);
    draw.text(tr(kPlanned[k].title), 350, e + 20, 20, colour::Yellow, 0, true);
    // Three lines fit: the third ends at e + 119 inside the 128-high card, and a fourth would run
    // out of it.
    std::vector<std::string> lines = draw.wrap(tr(kPlanned[k].description), 20, 680);
    for (size_t i = 0; i < lines.size(); i++) {
      draw.text(lines[i], 350, e + 50 + 23.0f * float(i), 20, colour::White, 0, true);
    }
    draw.text(tr("Planned"), 1032, e + 20, 20, 0xff969696, 2, true);
  }
}
