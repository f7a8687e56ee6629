// DrawContext: the launcher's whole drawing layer over the SDL renderer.
//
// Screens draw on a fixed logical canvas of 1280 x 720 that is scaled uniformly
// into the window and centred; every call here takes logical coordinates unless
// its name ends in "Pixels". Colours are packed 0xAABBGGRR (byte 0 red, byte 3
// alpha); a colour whose alpha is 0 is never drawn. Text comes from one TrueType
// font baked lazily into one glyph atlas per snapped pixel size.
//
// Main thread only. The context does not own the renderer; textures it makes
// belong to the caller and go away with the renderer (atlases live until exit).
//
// Where it lives (all in app/; the sections below name their file too):
//   draw_canvas.cpp    the renderer and the canvas's mapping into the window,
//                      colours, rectangles and the widgets made of them
//   draw_pictures.cpp  textures (from files, decoded pictures, pixels), their
//                      count (textureEpoch), drawing a picture or a cover
//   draw_backdrop.cpp  the window's backdrop: the shade, placing the pictures, the
//                      kept backdrop and scaled pictures, the composed backdrop
//   draw_text.cpp      the font and its glyph atlases, UTF-8, measuring, drawing,
//                      wrapping and fitting text
//   draw_frames.cpp    recording a frame, replay, endFrame and the kept layers
//   draw_internal.h    what those files share (colour channels, cover placement)
//   picture_decode.cpp decodePicture; compose.cpp the composed backdrop's pixels
#pragma once

#include <SDL.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A picture on the renderer with its size. A null texture draws nothing.
struct Texture {
  SDL_Texture* texture = nullptr;
  int width = 0;
  int height = 0;
  bool opaque = false;  // every pixel has alpha 255: drawn at full strength, it needs no blending
  explicit operator bool() const { return texture != nullptr; }
};

// Destroys the SDL texture (when there is one) and empties the record.
void destroyTexture(Texture& texture);

// A picture file decoded to 8-bit RGBA, not yet on the renderer. Decoding touches no
// renderer, so it may run on any thread; making the texture is the main thread's.
struct DecodedPicture {
  std::string path;
  std::shared_ptr<unsigned char> pixels;  // null when the file couldn't be read or decoded
  int width = 0;
  int height = 0;
  bool bgra = false;    // bytes in B, G, R, A order (ARGB8888 words) instead of R, G, B, A
  bool opaque = false;  // every alpha is 255
};
// bgra: hand the pixels over in B, G, R, A order, what a software renderer's
// pictures hold, so that the main thread only copies them (DrawContext::wantsBgra).
DecodedPicture decodePicture(const std::string& path, bool bgra = false);

// The palette shared by the primitives and the screens.
namespace colour {
constexpr uint32_t PanelFill = 0xffc6c6c6;
constexpr uint32_t White = 0xffffffff;
constexpr uint32_t DarkEdge = 0xff555555;
constexpr uint32_t Border = 0xff000000;
constexpr uint32_t ButtonFill = 0xff828282;
constexpr uint32_t ButtonLight = 0xffa6a6a6;
constexpr uint32_t ButtonDark = 0xff545454;
constexpr uint32_t FocusFill = 0xffca9894;
constexpr uint32_t FocusLight = 0xfff0c2be;
constexpr uint32_t FocusDark = 0xff96605c;
constexpr uint32_t DisabledFill = 0xff5a5a5a;
constexpr uint32_t DisabledLight = 0xff6e6e6e;
constexpr uint32_t DisabledDark = 0xff404040;
constexpr uint32_t DisabledText = 0xffa0a0a0;
constexpr uint32_t LabelText = 0xffe0e0e0;
constexpr uint32_t FocusText = 0xffa0ffff;
constexpr uint32_t CheckFill = 0xff8b8b8b;
constexpr uint32_t BoxTopLeft = 0xff373737;
constexpr uint32_t CardFill = 0xff504634;
constexpr uint32_t CardEdge = 0xfffafafa;
constexpr uint32_t Text = 0xff404040;
constexpr uint32_t Yellow = 0xff55ffff;
constexpr uint32_t Green = 0xff55ff55;
constexpr uint32_t Grey = 0xffaaaaaa;
constexpr uint32_t LightGrey = 0xffe0e0e0;
// Text on a light panel: the body, what is said second, failures, successes, and a
// web address for the player to type.
constexpr uint32_t BodyText = 0xff303030;
constexpr uint32_t SecondaryText = 0xff505050;
constexpr uint32_t ErrorText = 0xff1e28aa;
constexpr uint32_t SuccessText = 0xff287828;
constexpr uint32_t AddressText = 0xffaa5a1e;
}  // namespace colour

// Packs 8-bit channels into 0xAABBGGRR.
constexpr uint32_t rgba(int r, int g, int b, int a = 255) {
  return uint32_t(r & 255) | uint32_t(g & 255) << 8 | uint32_t(b & 255) << 16 | uint32_t(a & 255) << 24;
}
// The colour with its alpha replaced.
constexpr uint32_t withAlpha(uint32_t c, int alpha) { return (c & 0x00ffffffu) | uint32_t(alpha & 255) << 24; }
// Per-channel linear blend from a (t = 0) to b (t = 1), alpha included; t is clamped to 0..1.
uint32_t blendColour(uint32_t a, uint32_t b, float t);

// One baked atlas (defined in draw_text.cpp; stb_truetype's records stay out of this header).
struct Font;
struct GlyphRef;
// The composed backdrop's inputs (compose.h).
struct ComposePicture;
struct ComposeOverlay;

// Counts every texture made or destroyed through the context; a kept layer drawn from
// textures is stale once it moves (a new texture can reuse a freed one's address).
uint64_t textureEpoch();

// One call into the renderer, as DrawContext records it during a frame. Plain
// bytes (cleared before filling), so two frames are compared with memcmp.
struct DrawCommand {
  enum Kind : uint8_t { Fill, Geometry, Clip, NoClip, Copy, CopyF, CopyEx };
  Kind kind;
  uint8_t vertexCount;  // Geometry: 3 (one triangle) or 4 (two, as a quad)
  uint8_t blend;        // SDL_BlendMode of a copy
  bool hasSource;       // a copy from part of its texture (rect)
  uint32_t colour;      // Fill: the colour; copies: colour and alpha modulation
  SDL_Texture* texture;
  SDL_Rect rect;        // Fill and Clip: the rectangle; copies: the source part
  SDL_FRect target;     // copies: where, in pixels (Copy rounds it to whole pixels)
  double angle;         // CopyEx: degrees
  SDL_Vertex vertices[4];
};

class DrawContext {
 public:
  DrawContext();
  ~DrawContext();
  DrawContext(const DrawContext&) = delete;
  DrawContext& operator=(const DrawContext&) = delete;

  SDL_Renderer* renderer = nullptr;
  int windowWidth = 1280;
  int windowHeight = 720;
  float scale = 1.0f;
  float offsetX = 0.0f;
  float offsetY = 0.0f;
  std::vector<unsigned char> fontData;

  // ---- Renderer and canvas mapping (draw_canvas.cpp)
  // Stores the renderer, sets its blend mode and learns what suits it (wantsBgra).
  void setRenderer(SDL_Renderer* renderer);
  // Window size in pixels; sets the scale and the centring offsets. Called every frame.
  void resize(int width, int height);
  // resize() to the renderer's output size (the size stays when it can't be had).
  void fitToRenderer();
  // Under the software renderer: makes the kept layers' textures and buffers for the
  // window's size and writes them once, one piece a call (false while pieces are
  // left), so their memory is in place before the frame that first keeps a layer.
  // Fresh pages written in that frame fault in one by one while the update check
  // maps the web library beside it, and the frame ran two or three times its
  // length. Called after each of the first frames is presented.
  bool prepareKeptLayers();
  // Logical rectangle to pixels by rounding its corners, so adjacent boxes share edges.
  SDL_Rect toPixels(float x, float y, float w, float h) const;

  // ---- Rectangles (draw_canvas.cpp)
  void fillRectPixels(const SDL_Rect& r, uint32_t c);
  void fillRect(float x, float y, float w, float h, uint32_t c);
  void gradientPixels(float x, float y, float w, float h, uint32_t top, uint32_t bottom);
  void gradientHorizontal(float x, float y, float w, float h, uint32_t left, uint32_t right);
  void bevelBox(float x, float y, float w, float h, uint32_t fill, uint32_t light, uint32_t dark, uint32_t border,
                bool cutCorners);
  void panel(float x, float y, float w, float h);
  void insetBox(float x, float y, float w, float h, uint32_t fill);
  void card(float x, float y, float w, float h, float opacity);
  // A strip across the window; a band reaching the canvas's top or bottom edge goes on
  // to the window's edge, so no strip of background shows in a window that isn't 16:9.
  void band(float y, float h, bool topLine, bool bottomLine);
  // A filled downward-pointing triangle centred on (cx, cy).
  void triangle(float cx, float cy, float size, uint32_t c);
  // Clips drawing to a logical rectangle until clearClip.
  void setClip(float x, float y, float w, float h);
  void clearClip();

  // ---- Widgets (draw_canvas.cpp)
  void checkbox(float x, float y, float size, bool checked, float glow);
  void progressBar(float x, float y, float w, float h, float fraction, double shimmerPhase);
  void scrollbar(float x, float y, float h, float visibleFraction, float position);
  // Returns the label's width.
  float button(float x, float y, float w, float h, const std::string& label, float glow, bool enabled,
               float textSize, const Texture* icon);
  void slider(float x, float y, float w, float h, float value, const std::string& label, float glow);
  // A prompt picture and its label; returns the advance to the next prompt.
  float iconLabel(const Texture* icon, const std::string& label, float x, float y, float size, float iconHeight);

  // ---- Pictures (draw_pictures.cpp)
  void image(const Texture& t, float x, float y, float w, float h, float alpha, uint32_t tint);
  void imagePixels(const Texture& t, const SDL_Rect* source, const SDL_FRect& destination, float alpha, double angle);
  // Covers the whole window like a cover fit; pan -1..1 moves across the overflow.
  void cover(const Texture& t, float zoom, float panX, float panY, float alpha);
  // RGBA bytes (R, G, B, A order) to a static texture; a null texture when it can't be made.
  Texture textureFromPixels(const unsigned char* rgba, int width, int height, bool linear);
  // A PNG or JPEG file; logs "launcher: can't read %s" and gives a null texture on failure.
  Texture loadTexture(const std::string& path, bool linear);
  // The same for a picture decoded beforehand.
  Texture textureFromPicture(const DecodedPicture& picture, bool linear);
  // Whether pictures decoded for this context are best decoded in B, G, R, A order.
  bool wantsBgra() const { return software_; }

  // ---- Text (draw_text.cpp; sizes are logical; y is the top of the line)
  // Stores the renderer as setRenderer does, reads the whole font file. False when the
  // file can't be read or is no TrueType font (a bad file would otherwise fault while baking).
  bool loadFont(SDL_Renderer* renderer, const std::string& path);
  // A second font for the code points the first lacks (Japanese, Chinese). The file is
  // read when the first such code point is measured or drawn (an English run never
  // reads it), and its glyphs are packed into pages beside each size's atlas one by
  // one as they are first used, never all at once. A file that can't be read or is no
  // TrueType font leaves those code points drawn as '?'.
  void setFallbackFont(const std::string& path) { fallbackPath_ = path; }
  // Count of glyphs packed on first use, over every size (for tests and the benchmark).
  size_t lazyGlyphCount() const { return lazyGlyphs_; }
  int pixelSizeFor(float size) const;
  Font* fontFor(int pixelSize);
  // Bakes the glyphs of these text sizes at the current window scale now, while
  // there is time (start-up, as the pictures decode on other threads).
  void prepareTextSizes(std::initializer_list<float> sizes);
  // Count of baked atlases (for tests and the benchmark).
  size_t fontCount() const { return fonts_.size(); }
  float measure(const std::string& text, float size);
  // align: 0 left, 1 centre, 2 right. Returns the logical width (0 when nothing is drawn).
  float text(const std::string& text, float x, float y, float size, uint32_t c, int align = 0, bool shadow = false);
  // Each glyph turned by angle (degrees) about the text's centre; always with a shadow.
  void textRotated(const std::string& text, float cx, float cy, float size, uint32_t c, float angle,
                   float sizeFactor);
  std::vector<std::string> wrap(const std::string& text, float size, float width);
  // Body text: wrapped to width at size 20, a line every 23 units from y. Returns the
  // y below the last line.
  float paragraph(const std::string& text, float x, float y, float width, uint32_t c, int align, bool shadow);
  // The text itself when measure() says it fits maxWidth; otherwise its longest start
  // that fits with "..." after it (at least one character), trailing spaces removed
  // when trimSpaces, and "..." appended. Widths run along the text once, so the cost
  // follows what fits, not the square of the length.
  // interfaceText: one of the launcher's own texts, whose cut is recorded for the tour
  // (false for what others wrote: news, names of players and files).
  std::string fitText(const std::string& text, float maxWidth, float size, bool trimSpaces,
                      bool interfaceText = true);
  // The size, from `size` down to a floor of 0.8 x size, at which the text fits
  // maxWidth; shown is the text, or when even the floor is too wide, the text cut
  // at the floor by fitText.
  float fitSize(const std::string& text, float maxWidth, float size, std::string& shown);
  // The texts fitText had to cut since the last call, each once (the tour reports them).
  std::vector<std::string> takeCutTexts();

  // ---- Backdrop (draw_backdrop.cpp)
  // Black shading over the whole window: a vertical gradient from topAlpha to 0 over the
  // top `topShare` of the height, one from 0 to bottomAlpha from `bottomStart` to the
  // bottom, and an even tint of tintAlpha over both.
  struct ShadeSpec {
    float topShare = 0;
    int topAlpha = 0;
    float bottomStart = 1;
    int bottomAlpha = 0;
    int tintAlpha = 0;
  };
  // The same pixels as those three layers drawn one by one, in one pass (the layer is
  // kept until the window size changes).
  void shade(const ShadeSpec& shading);

  // One picture of a backdrop, drawn like cover().
  struct Cover {
    const Texture* texture = nullptr;
    float zoom = 1, panX = 0, panY = 0, alpha = 1;
  };
  // The window's backdrop: the fill, the pictures in order, then the shade. A software
  // renderer draws pictures on whole pixels, so there the finished backdrop is kept and
  // copied again for as long as every picture lands on the same pixels with the same
  // strength; that saves nearly all of a frame's work while a picture drifts slowly.
  // Other renderers draw it every frame.
  void backdrop(uint32_t fill, const std::vector<Cover>& covers, const ShadeSpec& shading);
  // How far, in window pixels (or alpha steps out of 255), any picture differs
  // between two backdrops of the same pictures; -1 when the pictures differ.
  float coverShift(const std::vector<Cover>& from, const std::vector<Cover>& to) const;

  // ---- Frames (draw_frames.cpp)
  // Between beginFrame and endFrame every drawing call is recorded instead of drawn;
  // endFrame then draws the frame, or nothing when it would repeat the last one.
  // A software renderer keeps what doesn't change in textures at the window's pixel
  // size: the backdrop (until a picture moves by a pixel, a slide changes or the
  // window resizes) and everything drawn over it (until any drawing call differs
  // from the last frame's). A frame is then two copies. Screens need nothing for
  // this but to draw through the context.
  void beginFrame();
  struct FrameChange {
    bool backdrop = false;  // the backdrop differs from the last frame's
    bool layer = false;     // something drawn over it differs
    bool drawn = false;     // endFrame drew into the renderer
  };
  // onlyIfChanged: leave the renderer alone when the frame repeats the last one.
  FrameChange endFrame(bool onlyIfChanged);

 private:
  // ---- Canvas (draw_canvas.cpp)
  void quad(float x, float y, float w, float h, uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
            uint32_t bottomRight);
  bool software_ = false;
  Uint32 opaqueFormat_ = SDL_PIXELFORMAT_ARGB8888;  // of opaque pictures and kept frames (software)

  // ---- Pictures (draw_pictures.cpp)
  int pictureAccess() const;

  // ---- Text (draw_text.cpp)
  void drawGlyphs(Font& font, const std::string& text, float penX, float penY, uint32_t c);
  // The glyph of a code point at a Font's size and the texture that holds it: the
  // atlas for the code points baked with it, a page packed on first use for others
  // ('?' for what neither font has).
  GlyphRef glyphOf(Font& font, uint32_t cp);
  bool loadFallbackFont();
  std::string fallbackPath_;
  bool fallbackTried_ = false;
  std::vector<unsigned char> fallbackData_;
  std::vector<std::string> cutTexts_;
  size_t lazyGlyphs_ = 0;
  Texture atlasTexture(const unsigned char* coverage, int width, int height);
  std::map<int, std::unique_ptr<Font>> fonts_;

  // ---- Backdrop (draw_backdrop.cpp)
  void clipToWindow(SDL_Rect& rect, SDL_Rect& source) const;
  std::vector<int64_t> shadingKey() const;
  // withShade: the shade too (a kept layer carries the shade itself).
  void paintBackdrop(bool withShade);
  void renderBackdrop();
  // A software renderer's backdrop, with the kept layer over it when withLayer (else
  // the shade), composed by the launcher itself in composed_ and copied to the
  // current target. False, with nothing drawn, where that can't be done (a picture
  // with an alpha channel of its own, a renderer other than the software one).
  bool drawComposed(bool withLayer);
  bool canCompose(bool withLayer) const;
  bool ensureComposedTexture();
  bool composeFrame(bool withLayer);
  bool lockPictures(std::vector<ComposePicture>& pictures, std::vector<SDL_Texture*>& locked);
  ComposeOverlay composeOverlay(bool withLayer);
  // shade()'s layers, one per set of arguments, for the current window size.
  struct Shade {
    std::vector<int> key;
    Texture texture;
  };
  std::vector<Shade> shades_;
  int shadeWidth_ = 0;
  int shadeHeight_ = 0;
  // backdrop()'s pictures, where they land, and the kept picture of it all.
  struct Placed {
    const Texture* texture = nullptr;
    SDL_FRect exact{};    // where cover() puts it
    SDL_Rect whole{};     // on whole pixels (software)
    SDL_Rect rect{};      // that cut to the window
    SDL_Rect source{};    // the part of the picture that lands in rect
    Uint8 alphaMod = 255;
  };
  struct Backdrop {
    bool set = false;
    bool covered = false;  // the first picture covers the window: no fill needed
    uint32_t fill = 0;
    std::vector<Placed> placed;
    ShadeSpec shading;
    std::vector<int64_t> key;
  };
  Backdrop backdrop_;
  Texture backdropTexture_;
  std::vector<int64_t> backdropDrawnKey_;
  std::vector<int64_t> lastBackdropKey_;  // of the last backdrop drawn, kept or not
  uint64_t backdropEpoch_ = 0;
  // Backdrop pictures scaled to where they land, one per place in the backdrop, each
  // with the picture and placement it holds.
  struct Scaled {
    Texture picture;
    Uint32 format = 0;
    std::vector<int64_t> key;
  };
  std::vector<Scaled> scaled_;
  bool copyScaled(size_t slot, const Placed& p);
  // drawComposed()'s frame, and what it holds.
  Texture composed_;
  std::vector<int64_t> composedKey_;
  std::vector<uint8_t> shadeRows_;  // the shade's alpha on each row of the window
  std::vector<int64_t> shadeRowsKey_;

  // ---- Frames (draw_frames.cpp)
  static DrawCommand blankCommand(DrawCommand::Kind kind);
  // Records the call during a frame; draws it at once otherwise.
  void emit(const DrawCommand& command);
  void execute(const DrawCommand& command);
  // Draws the recorded calls [from, to), in the clip in force at `from`.
  void replay(size_t from, size_t to);
  // endFrame's steps. What differs from the last frame; confined: only calls changed
  // (none added or dropped, same size and textures), from firstDiff_ to lastDiff_.
  struct FrameDiff {
    FrameChange change;
    bool confined = false;
  };
  // Ends the recording and tells what differs from the last frame.
  FrameDiff closeRecording();
  // True when the frame was drawn as kept layers around a run of calls that keeps changing.
  bool drawMovingRun(const FrameDiff& diff, const std::vector<int64_t>& shading);
  void drawRepeated(bool backdropChanged, bool onlyIfChanged, const std::vector<int64_t>& shading);
  // The backdrop, then the kept layer over it (kept) or the recorded calls replayed.
  void drawBackdropThenLayer(bool kept);
  // The recorded calls [from, to) as a kept layer in `picture` (straight colours), with
  // the runs of rows that hold anything; withShade puts the backdrop's shade under them.
  bool buildLayer(size_t from, size_t to, bool withShade, Texture& picture, std::vector<SDL_Rect>& rows);
  void drawSplit(bool backdropChanged);
  // Blends a kept layer's rows that hold anything into the current target.
  void blendRows(const Texture& t, const std::vector<SDL_Rect>& rows);
  bool ensureTarget(Texture& t);
  bool ensureLayerTexture(Texture& t, int access);
  void clearTarget(const Texture& t);  // to clear, as a kept layer's target starts
  // Shows the whole frame below what changes: from composite_, redrawn into it by
  // drawBelow when stale (or when rebuild), or drawn straight to the window when
  // no target texture can be had.
  template <typename DrawBelow>
  void showComposite(bool rebuild, const DrawBelow& drawBelow);
  // The frame being recorded and what the last one was.
  bool recording_ = false;
  std::vector<DrawCommand> commands_;
  size_t recorded_ = 0;
  bool commandsChanged_ = false;
  bool countChanged_ = false;  // calls were added or dropped
  size_t firstDiff_ = SIZE_MAX;  // the first and last call that differ from the last frame's
  size_t lastDiff_ = 0;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  uint64_t frameEpoch_ = 0;
  std::vector<int64_t> frameBackdropKey_;
  // The calls that kept changing: the last frame's run, and the run the kept layers
  // leave out (layerPicture_ then holds what comes before it, abovePicture_ what after).
  static constexpr size_t kSplitMost = 64;
  size_t lastSpanFrom_ = SIZE_MAX;
  size_t lastSpanTo_ = 0;
  size_t splitFrom_ = 0;
  size_t splitTo_ = 0;
  bool splitReady_ = false;
  Texture abovePicture_;
  std::vector<SDL_Rect> aboveRows_;
  // The kept layer: drawn into layerTarget_, then its colours made straight (not
  // premultiplied, as blending into a clear target leaves them) in layerPicture_.
  Texture layerTarget_;
  Texture layerPicture_;
  bool layerReady_ = false;
  std::vector<SDL_Rect> layerRows_;    // the kept layer's runs of rows that hold anything
  std::vector<int64_t> layerShading_;  // the shade the kept layer carries
  // layerPicture_'s pixels as drawn (colours premultiplied), for drawComposed(), and
  // a count that tells each build apart.
  std::vector<uint32_t> layerPremultiplied_;
  std::vector<uint32_t> layerPixels_;  // buildLayer's read-back, kept for its memory
  int keptLayersPrepared_ = 0;         // prepareKeptLayers' next piece
  uint64_t layerBuilds_ = 0;
  Texture composite_;  // the backdrop with the kept layer over it: a whole frame
  bool compositeReady_ = false;
};

// ---- UTF-8 (draw_text.cpp)
// One code point of UTF-8 text at byte i (i < size), moving i past its bytes. The way
// every text function reads: 4-byte sequences and malformed bytes become '?';
// continuation bytes are not checked.
uint32_t nextCodePoint(const std::string& text, size_t& i);
// The whole text read with nextCodePoint.
std::vector<uint32_t> decodeUtf8(const std::string& text);
// Removes the last character, with all its UTF-8 bytes, so shortened texts never end
// in half a character.
void popCharacter(std::string& text);
