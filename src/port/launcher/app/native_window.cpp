// The window's native handle, for dialogs that should sit on top of it. Kept in
// its own file: the system window headers it needs define names (X11's Font,
// Window) that clash with the launcher's own.
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdint>

intptr_t nativeWindowHandle(SDL_Window* window) {
  if (!window) {
    return 0;
  }
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) {
    return 0;
  }
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) {
    return intptr_t(info.info.x11.window);
  }
#endif
#if defined(SDL_VIDEO_DRIVER_WINDOWS)
  if (info.subsystem == SDL_SYSWM_WINDOWS) {
    return intptr_t(info.info.win.window);
  }
#endif
  return 0;
}
