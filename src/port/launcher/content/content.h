// Launcher content: the plain files in the launcher's data folder that give the window
// its look and its news, so they can change without a rebuild.
//
// This half needs no window: it names every picture and sound file, and reads and parses
// the text ones (background captions, taglines, news articles with their captions, sorted
// newest first). The window turns the named files into textures and audio; a file that
// is missing or broken only leaves its field empty, because the launcher runs on without it.
//
// Every function is safe from any thread and returns plain values the caller owns.
// Folder arguments are data folders ending in '/', as launcherDataFolder() gives them.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace content {

// Read by the entry point before the rest: without the font the launcher can't start.
inline constexpr const char* kFontFile = "font.ttf";
// The font for what font.ttf lacks (Japanese, Chinese), copied from Debian's
// fonts-droid-fallback by the build; read only when such a text is first drawn.
inline constexpr const char* kFallbackFontFile = "font-fallback.ttf";
inline constexpr const char* kIconFile = "icon.png";

// Pictures, relative to the data folder. Pad glyphs and the logo are smooth (linear
// filtering); key glyphs and mod icons are pixel art (nearest filtering).
inline constexpr const char* kLogoFile = "logo-windows.png";
// A/cross, B/circle, X/square, Y/triangle, left shoulder, right shoulder, right stick, d-pad.
inline constexpr std::array<const char*, 8> kPadGlyphFiles = {
    "glyphs/cross.png", "glyphs/circle.png", "glyphs/square.png", "glyphs/triangle.png",
    "glyphs/l1.png",    "glyphs/r1.png",     "glyphs/rstick.png", "glyphs/dpad.png"};
// Return, Esc, Tab, left arrow, right arrow, mouse wheel.
inline constexpr std::array<const char*, 6> kKeyGlyphFiles = {
    "glyphs/kbm/return_key.png", "glyphs/kbm/esc_key.png",   "glyphs/kbm/tab_key.png",
    "glyphs/kbm/left_key.png",   "glyphs/kbm/right_key.png", "glyphs/kbm/mouse_scroll.png"};
// World editing, schematics, villagers (the Mods screen's order).
inline constexpr std::array<const char*, 3> kModIconFiles = {"icons/worldedit.png", "icons/schematic.png",
                                                             "icons/villager.png"};

// Interface sounds, any WAV format the audio library can load.
inline constexpr const char* kClickSoundFile = "sounds/click.wav";
inline constexpr const char* kBackSoundFile = "sounds/back.wav";

// The tagline when splashes.txt gives none.
inline constexpr const char* kDefaultTagline = "Quillmark lives on!";

// Text is drawn from three glyph tables: code points 32-126, 160-255 and these eleven
// (dashes, curly quotes, bullet, ellipsis, arrows, multiplication sign). The shipped
// font covers all of them.
inline constexpr std::array<int, 11> kExtraCodePoints = {8211, 8212, 8216, 8217, 8220, 8221,
                                                         8226, 8230, 8592, 8594, 215};

// One home-screen background picture that is worth trying to load.
struct BackgroundFile {
  std::string path;     // data folder + "bg/" + file name
  std::string caption;  // "" when captions.txt has none for it
};

// One news article as read from "news/". The window adds the picture's texture, the
// laid-out lines and the fade.
struct ArticleFile {
  std::string name;         // file name without ".txt": a version text such as "0.9.2"
  std::string title;        // first line, trailing spaces and CRs removed
  std::string body;         // everything after the first "\n"; "" for a one-line file
  std::string picturePath;  // data folder + "news/" + name + ".jpg" (may not exist)
  std::string caption;      // the picture's caption; "" when there is none
};

// Everything readContent finds that needs no window.
struct ContentFiles {
  std::vector<BackgroundFile> backgrounds;  // by file name, byte order
  std::string tagline;                      // one tagline, chosen with rand()
  std::vector<ArticleFile> articles;        // newest version first
};

// Reads the backgrounds' names and captions, picks the tagline and reads the news.
ContentFiles readContent(const std::string& dataFolder);

// ---- Backgrounds ("bg/") ----

// True for names of at least 5 characters ending exactly in ".jpg" or ".png" (so "a.PNG" is not).
bool isBackgroundName(const std::string& name);
// The text after the first "name|" anywhere in the captions text, up to the line's end,
// trailing CRs removed; "" when there is none.
std::string backgroundCaption(const std::string& captions, const std::string& name);
// Every background picture name in "bg/" in byte order, with its caption from "bg/captions.txt".
// The caller skips the ones that don't decode.
std::vector<BackgroundFile> readBackgrounds(const std::string& dataFolder);

// ---- Taglines ("splashes.txt") ----

// One per line; one trailing CR removed; empty lines and lines starting with "#" left out.
std::vector<std::string> parseTaglines(const std::string& text);
// One tagline picked with rand() modulo their count (the caller seeds rand), or
// kDefaultTagline when the file is missing, empty or holds none.
std::string readTagline(const std::string& dataFolder);

// ---- News ("news/") ----

// True for "<digit>...txt" names longer than 4 characters, such as "0.9.2.txt" or "2.txt".
bool isArticleName(const std::string& fileName);
// Splits a file's text into title and body; name is the file name without ".txt".
// picturePath and caption are left empty.
ArticleFile parseArticle(const std::string& name, const std::string& text);
// Newest version first, by versionCompare of the names; equal versions keep their order.
void sortNewestFirst(std::vector<ArticleFile>& articles);
// The rest of the line after the first "name|" in the captions text, trailing CRs removed;
// "" when that first occurrence does not start a line (it may sit inside "10.9.2|").
std::string articleCaption(const std::string& captions, const std::string& name);
// Every readable article in "news/", newest first, with picture paths and captions.
std::vector<ArticleFile> readArticles(const std::string& dataFolder);

}  // namespace content
