/* The floor under the launcher's start-up: a bare SDL program that does what the
 * launcher's screenshot mode must do at the least. It opens the same 1280 x 720
 * window with SDL's software renderer, clears one frame, saves it as a BMP and
 * presents it. Built and timed by bench/launcher.sh. Usage: bare_sdl_window OUT.bmp */
#include <SDL.h>

int main(int argc, char** argv) {
  if (argc < 2 || SDL_Init(SDL_INIT_VIDEO) != 0) {
    return 1;
  }
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : NULL;
  if (!renderer) {
    return 1;
  }
  SDL_SetRenderDrawColor(renderer, 28, 20, 16, 255);
  SDL_RenderClear(renderer);
  SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 24, SDL_PIXELFORMAT_RGB24);
  if (!shot || SDL_RenderReadPixels(renderer, NULL, SDL_PIXELFORMAT_RGB24, shot->pixels, shot->pitch) != 0) {
    return 1;
  }
  SDL_SaveBMP(shot, argv[1]);
  SDL_FreeSurface(shot);
  SDL_RenderPresent(renderer);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
