/*
 * Draws the launcher's pictures in code and writes them out as PNG files. makeArt drives it: it
 * loads the font, then passes each finished Image to its save lambda. The logo turns words into
 * grids of cells and paints them cell by cell. The pad buttons test points against shapes on a
 * canvas kSuper times too large, which is shrunk at the end. Key caps and some of the icons are
 * rows of letters that a colour function maps to pixels. The pictures share no changing state, so
 * one can be altered without touching the others.
 */
#include "art.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "canvas.h"
#include "voxels.h"

namespace {

// ---------------------------------------------------------------------------
// Pixel fonts: 5 x 7 letters for the logo, 3 x 5 ones for key caps.

const std::map<char, std::vector<std::string>>& bigLetters() {
  static const std::map<char, std::vector<std::string>> letters = {
      {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
      {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'I', {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"}},
      {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
      {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
      {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
      {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
      {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
      {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
      {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
      {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
      {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
      {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
      {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
      {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
      {' ', {"...", "...", "...", "...", "...", "...", "..."}},
  };
  return letters;
}

const std::map<char, std::vector<std::string>>& smallLetters() {
  // Five rows per letter, and just the letters that ENTER, ESC and TAB use. A new label needs its
  // letters added here first.
  static const std::map<char, std::vector<std::string>> letters = {
      {'E', {"###", "#..", "##.", "#..", "###"}}, {'N', {"#..#", "##.#", "#.##", "#..#", "#..#"}},
      {'T', {"###", ".#.", ".#.", ".#.", ".#."}}, {'R', {"##.", "#.#", "##.", "#.#", "#.#"}},
      {'S', {".##", "#..", ".#.", "..#", "##."}}, {'C', {".##", "#..", "#..", "#..", ".##"}},
      {'A', {".#.", "#.#", "###", "#.#", "#.#"}}, {'B', {"##.", "#.#", "##.", "#.#", "##."}},
  };
  return letters;
}

// The cells of a word in a pixel font: one row string per line, letters one cell apart.
std::vector<std::string> spell(const std::map<char, std::vector<std::string>>& font, const std::string& word) {
  // The first letter in the map sets the height for the whole font, so its letters must all have
  // the same number of rows.
  size_t rows = font.begin()->second.size();
  std::vector<std::string> out(rows);
  for (size_t i = 0; i < word.size(); ++i) {
    // at throws std::out_of_range for a character the font lacks.
    const std::vector<std::string>& letter = font.at(word[i]);
    for (size_t r = 0; r < rows; ++r) {
      out[r] += letter[r];
      if (i + 1 < word.size()) {
        out[r] += '.';
      }
    }
  }
  return out;
}

// Cells outside the grid count as empty. drawBlockWord relies on that when it asks for the
// neighbours of cells in the outermost rows and columns.
bool cellSet(const std::vector<std::string>& cells, int x, int y) {
  if (y < 0 || y >= int(cells.size()) || x < 0 || x >= int(cells[y].size())) {
    return false;
  }
  return cells[y][x] == '#';
}

// ---------------------------------------------------------------------------
// Logo: the name in stone blocks with grass on their upper edges, standing out of the
// picture with a dark extrusion, and the edition underneath.

void drawBlockWord(Image& image, const std::vector<std::string>& cells, int left, int top, int cell, int depth,
                   bool grassy, Rgba face) {
  // The width comes from the first row, so there must be one and the others must be as long. The
  // passes below paint from back to front: outline, extrusion, faces. Each covers part of the one
  // before, so their order matters.
  int columns = int(cells[0].size());
  int rows = int(cells.size());
  auto covered = [&](int px, int py) {
    int cx = (px - left) / cell;
    int cy = (py - top) / cell;
    // Integer division rounds towards zero, so a pixel just left of or above the word would land
    // in cell 0: with left 10 and cell 20, px 5 gives -5 / 20 = 0. This test keeps such pixels
    // out.
    if (px < left || py < top) {
      return false;
    }
    return cellSet(cells, cx, cy);
  };
  // Extrusion towards the bottom right, then a dark outline around everything.
  Image shape(image.width, image.height);
  // Each layer is the word moved d pixels down and d / 2 to the right. The farthest is drawn
  // first, so nearer layers overwrite it.
  for (int d = depth; d >= 1; --d) {
    // Brightness rises towards the face: with depth 12, the layer at d = 12 gets 0.22 of the face
    // colour and the one at d = 1 gets 0.385.
    float k = 0.22f + 0.18f * (1 - float(d) / depth);
    for (int py = 0; py < image.height; ++py) {
      for (int px = 0; px < image.width; ++px) {
        if (covered(px - d / 2, py - d)) {
          shape.at(px, py) = scaled(face, k);
          // The passes below read alpha above 0 as "part of the shape", so it is set whatever
          // scaled made of it.
          shape.at(px, py).a = 1;
        }
      }
    }
  }
  // Adds the faces to the shape, so the outline is measured round word and extrusion together. The
  // black itself isn't seen: the extrusion pass skips these pixels and the faces are painted over
  // them.
  for (int py = 0; py < image.height; ++py) {
    for (int px = 0; px < image.width; ++px) {
      if (covered(px, py)) {
        shape.at(px, py) = {0, 0, 0, 1};
      }
    }
  }
  // Both words of the logo get 2 pixels: 20 / 8 is 2, and 7 / 8 is 0, which the minimum raises.
  int outline = std::max(2, cell / 8);
  for (int py = 0; py < image.height; ++py) {
    for (int px = 0; px < image.width; ++px) {
      // Looks for a shape pixel in the square of outline pixels to each side, which keeps the
      // outline's corners square. The search stops at the first hit, and inside guards the
      // picture's borders.
      bool near = false;
      for (int dy = -outline; dy <= outline && !near; ++dy) {
        for (int dx = -outline; dx <= outline && !near; ++dx) {
          int x = px + dx;
          int y = py + dy;
          near = shape.inside(x, y) && shape.at(x, y).a > 0;
        }
      }
      if (near) {
        blend(image, px, py, rgb(12, 12, 14));
      }
    }
  }
  // Comes after the outline, which was also laid over the shape's own pixels and would otherwise
  // hide the extrusion.
  for (int py = 0; py < image.height; ++py) {
    for (int px = 0; px < image.width; ++px) {
      if (shape.at(px, py).a > 0 && !covered(px, py)) {
        blend(image, px, py, shape.at(px, py));
      }
    }
  }
  // Faces: stone texture in texels of a sixth of a cell.
  int texel = std::max(1, cell / 6);
  int bevel = std::max(1, cell / 9);
  for (int cy = 0; cy < rows; ++cy) {
    for (int cx = 0; cx < columns; ++cx) {
      if (!cellSet(cells, cx, cy)) {
        continue;
      }
      // Grass grows only where no cell lies directly above, so a vertical stroke has it on its top
      // cell alone.
      bool grassTop = grassy && !cellSet(cells, cx, cy - 1);
      for (int y = 0; y < cell; ++y) {
        for (int x = 0; x < cell; ++x) {
          int tu = x / texel;
          int tv = y / texel;
          // Pixels of one texel pass the same numbers and so share one shade. The factor 16 gives
          // each cell its own range of texel numbers, so neighbouring cells don't repeat a
          // pattern.
          float n = hashUnit(cx * 16 + tu, cy * 16 + tv, 5);
          // Runs over the whole word, not each cell: 1.08 at the top row of pixels down to about
          // 0.86 at the bottom.
          float shade = 1.08f - 0.22f * float(cy * cell + y) / float(rows * cell);
          Rgba c = scaled(face, shade * (0.86f + 0.22f * n));
          // The depth of the grass in texels. It leaves out tv, so a column of texels has one
          // depth and the lower edge is ragged from column to column: a hash of 0.5 gives 2, one
          // of 0.7 gives 3.
          int fringe = 2 + int(hashUnit(cx * 16 + tu, cy, 9) * 1.6f);
          if (grassTop && tv < fringe) {
            c = scaled(rgb(104, 172, 62), 0.86f + 0.24f * n);
          }
          // Bevels only where the letter ends, so each stroke reads as one solid slab.
          bool lightEdge = (y < bevel && !cellSet(cells, cx, cy - 1)) || (x < bevel && !cellSet(cells, cx - 1, cy));
          bool darkEdge = (y >= cell - bevel && !cellSet(cells, cx, cy + 1)) ||
                          (x >= cell - bevel && !cellSet(cells, cx + 1, cy));
          // Dark is tested first, so it wins where both edges meet, as in the lower left corner of
          // a free-standing cell.
          if (darkEdge) {
            c = scaled(c, 0.62f);
          } else if (lightEdge) {
            c = scaled(c, 1.25f);
          }
          c.a = 1;
          // Written directly rather than blended, hence the full alpha above, and without a bounds
          // test: the caller must make the image large enough for the word.
          image.at(left + cx * cell + x, top + cy * cell + y) = c;
        }
      }
    }
  }
}

// Works out the picture's size from the two words, then draws them one below the other. QUILLMARK
// is 51 cells wide, so 1020 pixels, and the picture is 1050 x 241. The edition's 81 cells take 567
// pixels.
Image makeLogo() {
  std::vector<std::string> title = spell(bigLetters(), "QUILLMARK");
  std::vector<std::string> edition = spell(bigLetters(), "WINDOWS EDITION");
  const int cell = 20;
  const int small = 7;
  const int margin = 8;
  int titleWidth = int(title[0].size()) * cell;
  int editionWidth = int(edition[0].size()) * small;
  // The extra 14 leaves room on the right, where the title's extrusion reaches 6 pixels and its
  // outline 2 more.
  int width = titleWidth + 2 * margin + 14;
  int titleHeight = 7 * cell;
  int height = margin + titleHeight + 16 + 14 + 7 * small + 6 + margin;
  Image image(width, height);
  // The 2 added to the margin is the width of the outline, which thus starts exactly at the
  // margin.
  drawBlockWord(image, title, margin + 2, margin + 2, cell, 12, true, rgb(178, 178, 182));
  // The 30 is the 16 + 14 in height. The title ends at 150, its extrusion and outline at 164, and
  // the edition starts at 178, so the two don't touch.
  int editionTop = margin + titleHeight + 30;
  drawBlockWord(image, edition, (width - editionWidth) / 2, editionTop, small, 4, false, rgb(255, 236, 120));
  return image;
}

// ---------------------------------------------------------------------------
// Controller prompts: round pad buttons with their symbols, drawn large and boxed down.

const int kPad = 64;
// Shapes given to paint are in units of the final picture, while text is placed in pixels of the
// large canvas. That is why text sizes and positions are multiplied by kSuper and shape
// coordinates are not.
const int kSuper = 4;

bool inCircle(float x, float y, float cx, float cy, float r) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Finds the nearest point of the segment from a to b and compares its distance with r. Clamping t
// to 0..1 gives the stroke round ends. The two ends must differ, as the squared length is the
// divisor.
bool nearSegment(float x, float y, float ax, float ay, float bx, float by, float r) {
  float vx = bx - ax;
  float vy = by - ay;
  float t = std::clamp(((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
  float dx = x - (ax + t * vx);
  float dy = y - (ay + t * vy);
  return dx * dx + dy * dy <= r * r;
}

// Moves the point to the nearest spot of the rectangle shrunk by r, then measures from there,
// which rounds the corners. For 22..42 by 5..59 with r 4, the corner (22, 5) is measured from (26,
// 9): 32 is more than 16, so it is outside. Each side must be at least 2 * r long, or clamp gets
// its limits the wrong way round.
bool inRoundedRect(float x, float y, float x0, float y0, float x1, float y1, float r) {
  float cx = std::clamp(x, x0 + r, x1 - r);
  float cy = std::clamp(y, y0 + r, y1 - r);
  return inCircle(x, y, cx, cy, r) && x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

// The dark round button every face symbol sits on.
Image padButton(int width = kPad, int height = kPad) {
  // Returned at the large size, so that callers can paint a symbol on it before they call
  // downsample. The radii are fixed and fit the default 64 x 64.
  Image big(width * kSuper, height * kSuper);
  float cx = width / 2.0f;
  float cy = height / 2.0f;
  paint(big, kSuper, [&](float x, float y) { return inCircle(x, y, cx, cy, 31); }, rgb(14, 14, 16));
  paint(big, kSuper, [&](float x, float y) { return inCircle(x, y, cx, cy, 29); }, rgb(58, 58, 64));
  // The face sits 1.5 units higher than the ring behind it, so more of the ring shows at the
  // bottom and the button looks raised. The last layer is a faint sheen over the top part.
  paint(big, kSuper, [&](float x, float y) { return inCircle(x, y, cx, cy - 1.5f, 26.5f); }, rgb(46, 46, 52));
  paint(big, kSuper, [&](float x, float y) { return inCircle(x, y, cx, cy, 26.5f) && y < cy - 8; },
        rgb(255, 255, 255, 14));
  return big;
}

// Paints the symbol twice: first as a half-transparent shadow, then in its colour on top.
// Subtracting from x and y moves the shadow 0.8 right and 1.2 down. The symbol is given in units
// of the 64 x 64 button, whose centre is (32, 32).
Image faceButton(const std::function<bool(float, float)>& symbol, Rgba colour) {
  Image big = padButton();
  paint(big, kSuper, [&](float x, float y) { return symbol(x - 0.8f, y - 1.2f); }, rgb(0, 0, 0, 150));
  paint(big, kSuper, symbol, colour);
  return downsample(big, kSuper);
}

Image crossGlyph() {
  return faceButton([](float x, float y) {
    return nearSegment(x, y, 22, 22, 42, 42, 3) || nearSegment(x, y, 42, 22, 22, 42, 3);
  }, rgb(124, 178, 240));
}

Image circleGlyph() {
  return faceButton([](float x, float y) {
    // A ring 4.4 units thick, the same as the sides of the square's frame.
    return inCircle(x, y, 32, 32, 13) && !inCircle(x, y, 32, 32, 8.6f);
  }, rgb(255, 104, 104));
}

Image squareGlyph() {
  return faceButton([](float x, float y) {
    bool outer = x >= 21 && x <= 43 && y >= 21 && y <= 43;
    bool inner = x > 25.4f && x < 38.6f && y > 25.4f && y < 38.6f;
    return outer && !inner;
  }, rgb(222, 150, 198));
}

Image triangleGlyph() {
  return faceButton([](float x, float y) {
    // Three strokes along the sides. Their round ends overlap at the corners, so no notch is left
    // there.
    const float ax = 32, ay = 19, bx = 45, by = 41, cx = 19, cy = 41;
    return nearSegment(x, y, ax, ay, bx, by, 2.3f) || nearSegment(x, y, bx, by, cx, cy, 2.3f) ||
           nearSegment(x, y, cx, cy, ax, ay, 2.3f);
  }, rgb(70, 226, 164));
}

// Shoulder buttons: a wide rounded key with its name.
Image shoulderGlyph(const std::string& font, const std::string& name) {
  const int w = 96;
  const int h = 64;
  Image big(w * kSuper, h * kSuper);
  paint(big, kSuper, [&](float x, float y) { return inRoundedRect(x, y, 3, 10, 93, 58, 14); }, rgb(14, 14, 16));
  paint(big, kSuper, [&](float x, float y) { return inRoundedRect(x, y, 5, 12, 91, 56, 12); }, rgb(58, 58, 64));
  // The face ends at 53 and the layer behind it at 56, which leaves a lip along the bottom.
  paint(big, kSuper, [&](float x, float y) { return inRoundedRect(x, y, 7, 12.5f, 89, 53, 10); }, rgb(46, 46, 52));
  float px = 30 * kSuper;
  float textWidth = measureText(font, name, px);
  // Centred by the measured width, so another name needs no new position; top is fixed and suits
  // this text size.
  float left = (w * kSuper - textWidth) / 2;
  float top = 15.5f * kSuper;
  // The shadow goes first, kSuper canvas pixels off, which is one pixel of the final picture.
  drawText(big, font, name, left + kSuper, top + kSuper, px, rgb(0, 0, 0, 150));
  drawText(big, font, name, left, top, px, rgb(236, 236, 240));
  return downsample(big, kSuper);
}

Image stickGlyph(const std::string& font) {
  Image big = padButton();
  paint(big, kSuper, [](float x, float y) { return inCircle(x, y, 32, 32, 20) && !inCircle(x, y, 32, 32, 17); },
        rgb(112, 112, 120));
  float px = 26 * kSuper;
  float textWidth = measureText(font, "R", px);
  float left = (kPad * kSuper - textWidth) / 2;
  float top = 18.5f * kSuper;
  drawText(big, font, "R", left, top, px, rgb(236, 236, 240));
  // Little up and down arrows: the stick scrolls.
  auto arrow = [](float x, float y, float tipY, float baseY) {
    // t is 0 at the tip and 1 at the base, whichever way the arrow points, since both differences
    // change sign together. Halfway, at y = 8 for the upper arrow or 56 for the lower one, t is
    // 0.5 and the arrow reaches 2.25 units to each side.
    float t = (y - tipY) / (baseY - tipY);
    return t >= 0 && t <= 1 && std::fabs(x - 32) <= t * 4.5f;
  };
  paint(big, kSuper, [&](float x, float y) { return arrow(x, y, 5.5f, 10.5f) || arrow(x, y, 58.5f, 53.5f); },
        rgb(236, 236, 240));
  return downsample(big, kSuper);
}

Image dpadGlyph() {
  Image big(kPad * kSuper, kPad * kSuper);
  // Two crossed bars. Growing the corner radius along with the sides keeps the dark border 2 units
  // wide all the way round.
  auto plus = [](float x, float y, float grow) {
    return inRoundedRect(x, y, 22 - grow, 5 - grow, 42 + grow, 59 + grow, 4 + grow) ||
           inRoundedRect(x, y, 5 - grow, 22 - grow, 59 + grow, 42 + grow, 4 + grow);
  };
  paint(big, kSuper, [&](float x, float y) { return plus(x, y, 2); }, rgb(14, 14, 16));
  paint(big, kSuper, [&](float x, float y) { return plus(x, y, 0); }, rgb(58, 58, 64));
  paint(big, kSuper, [&](float x, float y) { return inCircle(x, y, 32, 32, 6); }, rgb(40, 40, 46));
  auto arrow = [](float x, float y, float cx, float cy, float dx, float dy) {
    // A small triangle pointing along (dx, dy) with its tip 5 units from (cx, cy).
    float along = (x - cx) * dx + (y - cy) * dy;
    float across = std::fabs((x - cx) * dy - (y - cy) * dx);
    // The triangle runs from -2.5 at its base to 4 at its tip and narrows evenly: 5.2 units to
    // each side at the base, 0 at the tip. The direction must have length 1 for these to be true
    // distances.
    return along <= 4 && along >= -2.5f && across <= (4 - along) * 0.8f;
  };
  paint(big, kSuper, [&](float x, float y) {
    return arrow(x, y, 32, 13, 0, -1) || arrow(x, y, 32, 51, 0, 1) || arrow(x, y, 13, 32, -1, 0) ||
           arrow(x, y, 51, 32, 1, 0);
  }, rgb(200, 200, 208));
  return downsample(big, kSuper);
}

// ---------------------------------------------------------------------------
// Key caps: pixel art 15 pixels high, drawn with nearest filtering at 2x and 3x.

Rgba keyColour(char key) {
  switch (key) {
    case 'K':
      return rgb(22, 22, 26);  // outline
    case 'F':
      return rgb(226, 226, 230);  // key face
    case 'H':
      return rgb(250, 250, 252);  // face highlight
    case 'S':
      return rgb(140, 140, 150);  // key side
    case 'L':
      return rgb(40, 40, 48);  // label
    case 'W':
      return rgb(255, 214, 64);  // mouse wheel
    default:
      // Magenta makes a letter without a colour stand out in the picture.
      return rgb(255, 0, 255);
  }
}

// A cap of the given inner width with a label in the middle of its face.
Image keyCap(const std::vector<std::string>& label) {
  // The label's rows must be as long as its first one, as they are all read up to that width. Six
  // more columns hold the outline and two columns of face on each side: ENTER is 20 cells wide, so
  // its cap is 26.
  int labelWidth = int(label[0].size());
  int width = labelWidth + 6;
  std::vector<std::string> rows(15, std::string(size_t(width), 'F'));
  for (int y = 0; y < 15; ++y) {
    for (int x = 0; x < width; ++x) {
      char& c = rows[y][x];
      bool edgeX = x == 0 || x == width - 1;
      bool edgeY = y == 0 || y == 14;
      // Corners are tested first because they lie on both edges and would otherwise become
      // outline. Inside the outline, row 1 is the highlight, rows 2 to 10 the face and rows 11 to
      // 13 the side.
      if (edgeX && edgeY) {
        c = '.';
      } else if (edgeX || edgeY) {
        c = 'K';
      } else if (y >= 11) {
        c = 'S';
      } else if (y == 1) {
        c = 'H';
      }
    }
  }
  // Centres the label on the face, not on the whole cap: five rows start at 6 - 2 = 4 and end at
  // 8.
  int labelTop = 6 - int(label.size()) / 2;
  for (size_t r = 0; r < label.size(); ++r) {
    for (int x = 0; x < labelWidth; ++x) {
      if (label[r][x] == '#') {
        rows[labelTop + r][3 + x] = 'L';
      }
    }
  }
  return pixelArt(rows, keyColour);
}

// As high as the key caps, 15 rows, and coloured by the same function, so the two match side by
// side.
Image mouseGlyph() {
  return pixelArt({"...KKKKK...",
                   "..KFFKFFK..",
                   ".KHFFWFFHK.",
                   "KFFFFWFFFFK",
                   "KFFFFWFFFFK",
                   "KFFFFKFFFFK",
                   "KKKKKKKKKKK",
                   "KFFFFFFFFFK",
                   "KFFFFFFFFFK",
                   "KFFFFFFFFFK",
                   "KFFFFFFFFFK",
                   "KSFFFFFFFSK",
                   ".KSSSSSSSK.",
                   "..KSSSSSK..",
                   "...KKKKK..."},
                  keyColour);
}

// ---------------------------------------------------------------------------
// Mod icons: 16 x 16 pixel art, drawn at 64 x 64.

Image worldEditIcon() {
  // The wooden axe a world editor's selection wand has always been: a handle on the
  // diagonal and a broad blade on its upper-left side.
  Image icon(16, 16);
  // Measured from the handle: depth across it, along its length.
  auto blade = [](int x, int y) {
    // Depth is 0 on the handle's diagonal and grows towards the upper left; along grows towards
    // the upper right.
    int depth = 16 - (x + y);
    int along = x - y;
    // From depth 4 on, the blade is one step longer at each end. So (6, 6), with depth 4 and along
    // 0, is blade, while (7, 7), with depth 2 and along 0, is not.
    int flare = depth >= 4 ? 1 : 0;
    return depth >= 1 && depth <= 6 && along >= 1 - flare && along <= 8 + flare;
  };
  auto handle = [](int x, int y) { return x + y == 16 && x >= 3 && x <= 13; };
  auto filled = [&](int x, int y) { return blade(x, y) || handle(x, y); };
  // First the outline: an empty pixel turns dark when one of its four direct neighbours is filled.
  // Diagonal neighbours don't count, which keeps the line thin. Filled pixels are skipped here and
  // coloured by the second pass.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      if (filled(x, y)) {
        continue;
      }
      bool edge = false;
      for (int d = 0; d < 4; ++d) {
        int nx = x + (d == 0) - (d == 1);
        int ny = y + (d == 2) - (d == 3);
        edge = edge || (nx >= 0 && ny >= 0 && nx < 16 && ny < 16 && filled(nx, ny));
      }
      if (edge) {
        icon.at(x, y) = rgb(40, 30, 18);
      }
    }
  }
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      if (handle(x, y)) {
        // Every third pixel of the handle is darker, for a grain.
        icon.at(x, y) = (x % 3 == 0) ? rgb(96, 68, 36) : rgb(128, 94, 50);
      } else if (blade(x, y)) {
        // Depth 6 is the blade's outermost row, drawn light as its cutting edge. The rest is
        // speckled by the hash.
        bool sharp = 16 - (x + y) >= 6;
        icon.at(x, y) = sharp ? rgb(222, 190, 128) : (hashUnit(x, y, 3) < 0.3f ? rgb(150, 118, 70) : rgb(176, 142, 88));
      }
    }
  }
  return icon;
}

Image schematicIcon() {
  // A rolled blueprint with a house drawn on it.
  Image icon = pixelArt({"dddddddddddddddd",
                         "dLLLLLLLLLLLLLLd",
                         "dbbbbbbgbbbbbbbd",
                         "dbbbbbbwbbbbbbbd",
                         "dgggggwgwggggggd",
                         "dbbbbwbgbwbbbbbd",
                         "dbbbwbbgbbwbbbbd",
                         "dbbwwwwwwwwwbbbd",
                         "dgggwgggggwggggd",
                         "dbbbwbbgbbwbbbbd",
                         "dbbbwbwwbbwbbbbd",
                         "dbbbwbwwbbwbbbbd",
                         "dgggwwwwwwwggggd",
                         "dbbbbbbgbbbbbbbd",
                         "dLLLLLLLLLLLLLLd",
                         "dddddddddddddddd"},
                        [](char c) {
                          // The g cells are grid lines, on rows 4, 8 and 12 counted from 0 and
                          // down column 7; the white drawing covers them where they meet.
                          switch (c) {
                            case 'd':
                              return rgb(20, 40, 84);
                            case 'L':
                              return rgb(58, 104, 184);
                            case 'b':
                              return rgb(38, 82, 160);
                            case 'g':
                              return rgb(62, 112, 190);
                            case 'w':
                              return rgb(236, 244, 255);
                            default:
                              return rgb(255, 0, 255);
                          }
                        });
  return icon;
}

Image villagerIcon() {
  return pixelArt({"hhhhhhhhhhhhhhhh",
                   "hhhhhhhhhhhhhhhh",
                   "hsssssssssssssss",
                   "ssssssssssssssss",
                   "ssssssssssssssss",
                   "ssssssssssssssss",
                   "ssbbbbbbbbbbbbss",
                   "sswgssssssssgwss",
                   "ssssssSnnSssssss",
                   "ssssssSnnSssssss",
                   "ssssssSnnSssssss",
                   "ssssssSnnSssssss",
                   "ssssssSnnSssssss",
                   "sssssssSSsssssss",
                   "ssssmmmmmmmmssss",
                   "ssssssssssssssss"},
                  [](char c) {
                    // The S cells are a darker skin tone that edges the nose, so it stands out
                    // from the face around it.
                    switch (c) {
                      case 'h':
                        return rgb(84, 56, 36);
                      case 's':
                        return rgb(188, 138, 112);
                      case 'S':
                        return rgb(160, 112, 88);
                      case 'n':
                        return rgb(176, 124, 100);
                      case 'b':
                        return rgb(64, 42, 30);
                      case 'w':
                        return rgb(240, 240, 240);
                      case 'g':
                        return rgb(40, 140, 60);
                      case 'm':
                        return rgb(120, 76, 60);
                      default:
                        return rgb(255, 0, 255);
                    }
                  });
}

// Appends to out and reports whether it holds anything at the end, so pass an empty string; an
// empty file then counts as a failure. Binary mode keeps Windows from translating line ends inside
// the data.
bool readWholeFile(const std::string& path, std::string& out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    out.append(buffer, n);
  }
  std::fclose(file);
  return !out.empty();
}

}  // namespace

// The folder must end with a separator, because file names are simply appended to it. Without the
// font nothing is written at all, although just the shoulder and stick buttons use it.
bool makeArt(const std::string& folder) {
  // Labels are set in the pack's own font, so the pictures match the launcher's text.
  std::string font;
  if (!readWholeFile(folder + "font.ttf", font)) {
    std::fprintf(stderr, "make_content: %sfont.ttf is missing\n", folder.c_str());
    return false;
  }
  bool ok = true;
  // A failed write is reported and remembered but doesn't stop the run, so one pass names every
  // picture that couldn't be written, and makeArt still returns false.
  auto save = [&](const Image& image, const std::string& path) {
    if (!writePng(image, folder + path)) {
      std::fprintf(stderr, "make_content: can't write %s\n", path.c_str());
      ok = false;
    }
  };
  save(makeLogo(), "logo-windows.png");
  save(renderBlockIcon(Grass, 128, 4), "icon.png");

  save(crossGlyph(), "glyphs/cross.png");
  save(circleGlyph(), "glyphs/circle.png");
  save(squareGlyph(), "glyphs/square.png");
  save(triangleGlyph(), "glyphs/triangle.png");
  save(shoulderGlyph(font, "L1"), "glyphs/l1.png");
  save(shoulderGlyph(font, "R1"), "glyphs/r1.png");
  save(stickGlyph(font), "glyphs/rstick.png");
  save(dpadGlyph(), "glyphs/dpad.png");

  save(keyCap(spell(smallLetters(), "ENTER")), "glyphs/kbm/return_key.png");
  save(keyCap(spell(smallLetters(), "ESC")), "glyphs/kbm/esc_key.png");
  save(keyCap(spell(smallLetters(), "TAB")), "glyphs/kbm/tab_key.png");
  // Square caps: the News screen draws the arrow keys 30 x 30.
  save(keyCap({"...#.....", "..##.....", ".#######.", "..##.....", "...#....."}), "glyphs/kbm/left_key.png");
  save(keyCap({".....#...", ".....##..", ".#######.", ".....##..", ".....#..."}), "glyphs/kbm/right_key.png");
  save(mouseGlyph(), "glyphs/kbm/mouse_scroll.png");

  save(worldEditIcon(), "icons/worldedit.png");
  save(schematicIcon(), "icons/schematic.png");
  save(villagerIcon(), "icons/villager.png");
  return ok;
}
