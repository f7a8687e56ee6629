// A small block world and a ray tracer that paints it in the block game's look:
// 16 x 16 texel faces, soft corner shadows, sun shadows, see-through water with
// reflections, flat blocky clouds and a square sun.
#pragma once

#include <cstdint>
#include <vector>

#include "canvas.h"

enum Block : uint8_t {
  Air,
  Grass,
  Dirt,
  Stone,
  Sand,
  Sandstone,
  Water,
  OakLog,
  OakLeaves,
  SpruceLog,
  SpruceLeaves,
  Snow,
  SnowyGrass,
  Gravel,
  Cactus,
  Planks,
  Cobble,
  BirchLog,
  BirchLeaves,
  Lantern
};

struct World {
  int sizeX = 0, sizeY = 0, sizeZ = 0;
  std::vector<uint8_t> cells;

  World(int x, int y, int z) : sizeX(x), sizeY(y), sizeZ(z), cells(size_t(x) * y * z, Air) {}
  bool inside(int x, int y, int z) const {
    return x >= 0 && y >= 0 && z >= 0 && x < sizeX && y < sizeY && z < sizeZ;
  }
  uint8_t get(int x, int y, int z) const { return inside(x, y, z) ? cells[index(x, y, z)] : uint8_t(Air); }
  void set(int x, int y, int z, uint8_t b) {
    if (inside(x, y, z)) {
      cells[index(x, y, z)] = b;
    }
  }
  size_t index(int x, int y, int z) const { return (size_t(y) * sizeZ + z) * sizeX + x; }
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// Time of day and weather of one picture.
struct Sky {
  Rgba zenith;
  Rgba horizon;
  Rgba sunColour;      // light on sunlit faces
  Rgba ambient;        // light everywhere, scaled by corner shadows
  Vec3 sunDirection;   // towards the sun
  float sunSize = 0.05f;
  float cloudHeight = 120;
  float cloudCover = 0.5f;  // 0 none .. 1 overcast
  float fogStart = 60;
  float fogEnd = 220;
};

struct Camera {
  Vec3 position;
  float yaw = 0;    // degrees, 0 looks along +z, 90 along +x
  float pitch = 0;  // degrees, positive looks up
  float fov = 70;   // horizontal, degrees
};

// Renders width x height pixels with supersample x supersample rays per pixel, on threads.
Image renderWorld(const World& world, const Sky& sky, const Camera& camera, int width, int height, int supersample);

// Value noise for terrain: smooth in [0, 1].
float valueNoise(float x, float z, uint32_t seed);
float fractalNoise(float x, float z, uint32_t seed, int octaves);

// A single block seen from above at the classic three-quarter angle, on transparency.
Image renderBlockIcon(uint8_t block, int size, int supersample);
