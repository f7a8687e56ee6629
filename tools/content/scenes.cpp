/*
 * Turns a landscape name into a block world, a sky and a camera, then renders them or draws the
 * world as a map. Each landscape follows the same order: noise sets the height of every column,
 * flood fills the low ground with water, and scatter plants on what is then the surface. Any
 * building comes next and the camera last, because its height is measured from the finished world.
 * Fixed seeds make every run build the same blocks. The shot table links the names to output paths
 * and captions.
 */
#include "scenes.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "voxels.h"

namespace {

// ---------------------------------------------------------------------------
// Building blocks of a landscape

// Fills a column so that its top block sits at y = top.
void column(World& world, int x, int z, int top, uint8_t surface, uint8_t under, int underDepth, uint8_t deep) {
  // With top 22 and underDepth 3, the surface block is at 22, the under blocks at 19 to 21 and the
  // deep blocks at 0 to 18. Blocks above top are left as they were, so a column that gets lower
  // must be cleared first.
  for (int y = 0; y <= top && y < world.sizeY; ++y) {
    uint8_t b = deep;
    if (y == top) {
      b = surface;
    } else if (y >= top - underDepth) {
      b = under;
    }
    world.set(x, y, z, b);
  }
}

// Fills every air block from y = 1 up to and including level, whether or not it connects to a
// lake. It has to run after the terrain and before scatter, which recognises lakes by the water on
// top.
void flood(World& world, int level) {
  for (int z = 0; z < world.sizeZ; ++z) {
    for (int x = 0; x < world.sizeX; ++x) {
      for (int y = 1; y <= level; ++y) {
        if (world.get(x, y, z) == Air) {
          world.set(x, y, z, Water);
        }
      }
    }
  }
}

// Finds the highest block that isn't air, so water, leaves and roofs count as ground. A column
// without blocks gives 0, the same as one with a single block at the bottom.
int groundTop(const World& world, int x, int z) {
  for (int y = world.sizeY - 1; y >= 0; --y) {
    uint8_t b = world.get(x, y, z);
    if (b != Air) {
      return y;
    }
  }
  return 0;
}

// Lets leaves grow around existing trunks, terrain and neighbouring trees without eating into
// them.
void setIfAir(World& world, int x, int y, int z, uint8_t b) {
  if (world.get(x, y, z) == Air) {
    world.set(x, y, z, b);
  }
}

// Broad-leaved tree: a trunk with two wide layers of leaves and a small crown.
void leafyTree(World& world, int x, int y, int z, uint32_t seed, uint8_t log, uint8_t leaves, int minHeight) {
  // Adds 0 to 2 blocks to minHeight. With y = 23, minHeight 4 and a draw of 0.5 the height is 5,
  // the top log is at 27 and the leaves span 25 to 28.
  int height = minHeight + int(hashUnit(seed, 1) * 3);
  int top = y + height - 1;
  for (int dy = top - 2; dy <= top + 1; ++dy) {
    int radius = dy <= top - 1 ? 2 : 1;
    for (int dz = -radius; dz <= radius; ++dz) {
      for (int dx = -radius; dx <= radius; ++dx) {
        bool corner = std::abs(dx) == radius && std::abs(dz) == radius;
        // The topmost layer loses all its corners and becomes a plus shape; lower layers lose each
        // corner with a 60 percent chance, so crowns differ. Adding 3 keeps the hashed offsets
        // positive.
        if (corner && (dy == top + 1 || hashUnit(seed, dx + 3, dz + 3, dy) < 0.6f)) {
          continue;
        }
        setIfAir(world, x + dx, dy, z + dz, leaves);
      }
    }
  }
  // The trunk goes in last and replaces the leaves in its way, leaving the one leaf layer above
  // the top log.
  for (int i = 0; i < height; ++i) {
    world.set(x, y + i, z, log);
  }
}

// Conifer: a tall trunk in rings of needles that widen and narrow again towards the ground.
void spruce(World& world, int x, int y, int z, uint32_t seed) {
  // Radii from the tip downwards, one per layer.
  static const int rings[] = {0, 1, 1, 2, 1, 2, 3, 2, 3, 2, 3};
  int height = 7 + int(hashUnit(seed, 2) * 4);
  int tip = y + height;
  // Stopping at height - 2 puts the lowest needles at y + 2, so the two bottom logs stay bare. A
  // height of 7 gives needles from y + 2 to y + 7.
  for (int i = 0; i < height - 1 && i < 11; ++i) {
    int radius = rings[i];
    for (int dz = -radius; dz <= radius; ++dz) {
      for (int dx = -radius; dx <= radius; ++dx) {
        // Radius 1 gives a plus shape; larger rings allow one extra step, so radius 2 is a 5 by 5
        // square missing only its corners.
        if (std::abs(dx) + std::abs(dz) > radius + (radius > 1 ? 1 : 0)) {
          continue;
        }
        setIfAir(world, x + dx, tip - i, z + dz, SpruceLeaves);
      }
    }
  }
  // The trunk ends two blocks below the tip, so the top two layers are needles alone.
  for (int i = 0; i < height - 1; ++i) {
    world.set(x, y + i, z, SpruceLog);
  }
}

void cactus(World& world, int x, int y, int z, uint32_t seed) {
  // Two to four blocks tall.
  int height = 2 + int(hashUnit(seed, 3) * 3);
  for (int i = 0; i < height; ++i) {
    world.set(x, y + i, z, Cactus);
  }
}

// Scatters objects on a jittered grid: one try per cell of the given size, kept where
// want() agrees; cells keep their neighbours at a distance.
void scatter(World& world, int cell, uint32_t seed, const std::function<bool(int, int, int, float)>& want,
             const std::function<void(int, int, int, uint32_t)>& place) {
  // Only whole cells are tried: with cells of 6 in a world 256 wide, 42 cells cover 252 blocks and
  // the last 4 stay empty.
  for (int cz = 0; cz < world.sizeZ / cell; ++cz) {
    for (int cx = 0; cx < world.sizeX / cell; ++cx) {
      uint32_t h = hash32(seed, cx, cz);
      // The offset runs from 1 to cell - 2, so objects in adjacent cells are at least 3 blocks
      // apart along the axis that separates them.
      int x = cx * cell + 1 + int(hashUnit(h, 1) * (cell - 2));
      int z = cz * cell + 1 + int(hashUnit(h, 2) * (cell - 2));
      // A margin of 3 blocks, the widest spruce ring, keeps the crowns inside the world.
      if (x < 3 || z < 3 || x >= world.sizeX - 3 || z >= world.sizeZ - 3) {
        continue;
      }
      // Read afresh for each try, so objects placed earlier count. Under an existing crown the top
      // block is a leaf, and a want() that asks for a ground block refuses it.
      int top = groundTop(world, x, z);
      if (want(x, top, z, hashUnit(h, 3))) {
        place(x, top + 1, z, h);
      }
    }
  }
}

// A small log cabin with glowing windows, a plank floor and a stepped roof.
void cabin(World& world, int x0, int z0, int floorY) {
  // The footprint is 7 by 6 blocks, but the roof and the cobble base reach one block further on
  // each side.
  const int w = 7;
  const int d = 6;
  for (int z = z0 - 1; z <= z0 + d; ++z) {
    for (int x = x0 - 1; x <= x0 + w; ++x) {
      column(world, x, z, floorY - 1, Cobble, Dirt, 2, Stone);
      // Clears 12 layers, more than the ridge at floorY + 7 needs, so no terrain or tree is left
      // inside the house.
      for (int y = floorY; y < floorY + 12; ++y) {
        world.set(x, y, z, Air);
      }
    }
  }
  for (int z = z0; z < z0 + d; ++z) {
    for (int x = x0; x < x0 + w; ++x) {
      world.set(x, floorY, z, Planks);
      bool wall = x == x0 || x == x0 + w - 1 || z == z0 || z == z0 + d - 1;
      bool corner = (x == x0 || x == x0 + w - 1) && (z == z0 || z == z0 + d - 1);
      if (!wall) {
        continue;
      }
      // Three layers of wall above the floor, with logs at the corners. The door and windows are
      // cut in afterwards by overwriting wall blocks.
      for (int y = floorY + 1; y <= floorY + 3; ++y) {
        world.set(x, y, z, corner ? OakLog : Planks);
      }
    }
  }
  // Door facing -z, windows on the sides.
  world.set(x0 + 3, floorY + 1, z0, Air);
  world.set(x0 + 3, floorY + 2, z0, Air);
  // Lanterns take the place of wall blocks at window height, so the windows themselves are the
  // light blocks.
  world.set(x0 + 1, floorY + 2, z0, Lantern);
  world.set(x0 + 5, floorY + 2, z0, Lantern);
  world.set(x0, floorY + 2, z0 + 2, Lantern);
  world.set(x0 + w - 1, floorY + 2, z0 + 3, Lantern);
  // Roof: rows stepping up towards the ridge along x.
  for (int step = 0; step <= d / 2; ++step) {
    int y = floorY + 4 + step;
    for (int x = x0 - 1; x <= x0 + w; ++x) {
      // Each step lifts both slopes by one and moves them one block inwards. They start at z0 - 1
      // and z0 + 6 and meet at step 3 on z0 + 2 and z0 + 3, a ridge two blocks wide.
      world.set(x, y, z0 - 1 + step, SpruceLog);
      world.set(x, y, z0 + d - step, SpruceLog);
    }
    if (step > 0) {
      // Closes the gable at both ends, one layer below the current roof rows. The strip shortens
      // with each step: six blocks at step 1, four at step 2, two at step 3.
      for (int z = z0 - 1 + step; z <= z0 + d - step; ++z) {
        world.set(x0, y - 1, z, Planks);
        world.set(x0 + w - 1, y - 1, z, Planks);
      }
    }
  }
  // A lantern on a post by the door.
  world.set(x0 + 5, floorY, z0 - 3, OakLog);
  // The post stands two blocks outside the cobble base, so the ground at z0 - 3 must also end at
  // floorY - 1 or it floats or sinks.
  world.set(x0 + 5, floorY + 1, z0 - 3, OakLog);
  world.set(x0 + 5, floorY + 2, z0 - 3, Lantern);
}

// Scales a vector to length 1. At least one component must be non-zero, or the division has no
// meaning.
Vec3 direction(float x, float y, float z) {
  float l = std::sqrt(x * x + y * y + z * z);
  return {x / l, y / l, z / l};
}

// ---------------------------------------------------------------------------
// The landscapes

struct Setting {
  // The three parts belong together: the camera height only fits the world it was measured in.
  World world;
  Sky sky;
  Camera camera;
};

// The height counts from the top block of the column under the camera, which may be water or a
// tree crown. Call it after the last change to the world, with x and z inside it.
void aim(Setting& s, float x, float height, float z, float yaw, float pitch) {
  s.camera.position = {x, groundTop(s.world, int(x), int(z)) + height, z};
  s.camera.yaw = yaw;
  s.camera.pitch = pitch;
}

// Fields not set here, such as sunSize, keep the defaults of Sky. The sun is high: 0.8 divided by
// the vector's length of 0.98 is 0.81, about 54 degrees above the horizon.
Sky noonSky() {
  Sky sky;
  sky.zenith = rgb(64, 122, 224);
  sky.horizon = rgb(178, 208, 244);
  sky.sunColour = rgb(204, 196, 176);
  sky.ambient = rgb(140, 150, 176);
  sky.sunDirection = direction(0.45f, 0.8f, 0.35f);
  sky.cloudCover = 0.42f;
  sky.cloudHeight = 118;
  sky.fogStart = 70;
  sky.fogEnd = 230;
  return sky;
}

// A lower sun than at noon, about 21 degrees up, with warm sunlight against a bluish ambient.
Sky dawnSky() {
  Sky sky;
  sky.zenith = rgb(78, 118, 196);
  sky.horizon = rgb(236, 196, 170);
  sky.sunColour = rgb(236, 196, 150);
  sky.ambient = rgb(128, 134, 166);
  sky.sunDirection = direction(0.75f, 0.3f, -0.25f);
  sky.cloudCover = 0.3f;
  sky.cloudHeight = 150;
  sky.fogStart = 80;
  sky.fogEnd = 250;
  return sky;
}

// The sun is a parameter so that a landscape can place it to suit its camera. It is stored as
// given, so pass a vector of length 1, as direction() returns.
Sky duskSky(Vec3 sun) {
  Sky sky;
  sky.zenith = rgb(58, 72, 146);
  sky.horizon = rgb(246, 156, 96);
  sky.sunColour = rgb(250, 170, 104);
  sky.ambient = rgb(150, 128, 138);
  sky.sunDirection = sun;
  sky.sunSize = 0.045f;
  sky.cloudCover = 0.28f;
  sky.cloudHeight = 120;
  sky.fogStart = 60;
  sky.fogEnd = 220;
  return sky;
}

// The sun is barely up, about 5 degrees, and the ambient is the darkest of the four skies, which
// lets lit windows stand out.
Sky eveningSky() {
  Sky sky;
  sky.zenith = rgb(34, 42, 96);
  sky.horizon = rgb(206, 122, 112);
  sky.sunColour = rgb(190, 110, 90);
  sky.ambient = rgb(82, 86, 124);
  sky.sunDirection = direction(-0.3f, 0.1f, 1.0f);
  sky.sunSize = 0.06f;
  sky.cloudCover = 0.35f;
  sky.cloudHeight = 120;
  sky.fogStart = 50;
  sky.fogEnd = 190;
  return sky;
}

// Rolling grassland with lakes and mixed woods.
Setting meadow(uint32_t seed, Sky sky) {
  Setting s{World(256, 72, 256), sky, {}};
  World& w = s.world;
  // The y of the topmost water block.
  const int water = 21;
  for (int z = 0; z < w.sizeZ; ++z) {
    for (int x = 0; x < w.sizeX; ++x) {
      float hills = fractalNoise(x / 70.0f, z / 70.0f, seed, 5);
      float detail = fractalNoise(x / 18.0f, z / 18.0f, seed + 9, 2);
      // Middling noise of 0.5 in both gives 22, just above the water. Hills of 0.4 lower that by 4
      // to 18, which floods to a lake three blocks deep.
      int top = int(22 + (hills - 0.5f) * 40 + (detail - 0.5f) * 5);
      top = std::clamp(top, 4, 60);
      // Tops from 19 to 22 become sand, so the beach reaches one block above the water; deeper
      // beds are gravel and everything higher is grass.
      uint8_t surface = top <= water + 1 ? (top < water - 2 ? Gravel : Sand) : Grass;
      column(w, x, z, top, surface, surface == Grass ? Dirt : Sand, 3, Stone);
    }
  }
  flood(w, water);
  scatter(w, 6, seed + 1, [&](int x, int top, int z, float r) {
    // A slow noise groups the trees into woods. Below 0.38 nothing grows, at 0.6 about 48 percent
    // of the tries pass, and from about 0.84 all of them do.
    float forest = fractalNoise(x / 40.0f, z / 40.0f, seed + 5, 3);
    return w.get(x, top, z) == Grass && r < (forest - 0.38f) * 2.2f;
  }, [&](int x, int y, int z, uint32_t h) {
    // About three trees in ten are birches, which also start one block taller than the oaks.
    if (hashUnit(h, 9) < 0.3f) {
      leafyTree(w, x, y, z, h, BirchLog, BirchLeaves, 5);
    } else {
      leafyTree(w, x, y, z, h, OakLog, OakLeaves, 4);
    }
  });
  return s;
}

// Snow-capped mountains over spruce woods and a cold lake.
Setting peaks(uint32_t seed, Sky sky, float forestDensity, float mountainScale) {
  Setting s{World(256, 120, 256), sky, {}};
  World& w = s.world;
  const int water = 24;
  // All heights are worked out before any block is placed, because the surface of a column depends
  // on its neighbours' heights.
  std::vector<int> height(size_t(w.sizeX) * w.sizeZ);
  for (int z = 0; z < w.sizeZ; ++z) {
    for (int x = 0; x < w.sizeX; ++x) {
      float m = fractalNoise(x / 90.0f, z / 90.0f, seed, 5);
      // Folds the noise around its middle: 0.5 becomes 1 and both extremes become 0, which draws
      // narrow crests where the noise crosses 0.5.
      float ridge = 1 - std::fabs(2 * fractalNoise(x / 45.0f, z / 45.0f, seed + 3, 4) - 1);
      // Mountains rise only where m is above 0.42, and the power of 1.4 keeps their feet gentle.
      // With m = 0.71, ridge 1 and scale 1, the lift is 0.5^1.4 * 95 = 36 and the top comes to 67;
      // with ridge 0 it is 51.
      float lift = std::pow(std::max(0.0f, m - 0.42f) / 0.58f, 1.4f) * 95 * mountainScale * (0.55f + 0.45f * ridge);
      int top = int(22 + (m - 0.35f) * 26 + lift);
      height[size_t(z) * w.sizeX + x] = std::clamp(top, 3, w.sizeY - 4);
    }
  }
  auto at = [&](int x, int z) {
    // Outside coordinates fall back to the edge column, so the world's border doesn't look like a
    // cliff.
    x = std::clamp(x, 0, w.sizeX - 1);
    z = std::clamp(z, 0, w.sizeZ - 1);
    return height[size_t(z) * w.sizeX + x];
  };
  for (int z = 0; z < w.sizeZ; ++z) {
    for (int x = 0; x < w.sizeX; ++x) {
      int top = at(x, z);
      // The largest height difference to the four direct neighbours; 3 or more counts as bare
      // rock.
      int slope = std::max({std::abs(at(x + 1, z) - top), std::abs(at(x - 1, z) - top), std::abs(at(x, z + 1) - top),
                            std::abs(at(x, z - 1) - top)});
      // Noise makes the snow line waver instead of cutting the slopes at one height.
      int snowLine = 58 + int(valueNoise(x / 9.0f, z / 9.0f, seed + 7) * 8);
      uint8_t surface = Grass;
      uint8_t under = Dirt;
      // The first match wins, so shores stay gravel however steep they are. A top of 50 is snowy
      // grass on a gentle slope but stone on a steep one, and 70 is snow on a gentle slope.
      if (top <= water + 1) {
        surface = Gravel;
        under = Gravel;
      } else if (top >= snowLine) {
        surface = slope >= 3 ? Stone : Snow;
        under = Stone;
      } else if (slope >= 3) {
        surface = Stone;
        under = Stone;
      } else if (top > 44) {
        surface = SnowyGrass;
      }
      column(w, x, z, top, surface, under, 3, Stone);
    }
  }
  flood(w, water);
  scatter(w, 5, seed + 2, [&](int x, int top, int z, float r) {
    uint8_t ground = w.get(x, top, z);
    float forest = fractalNoise(x / 30.0f, z / 30.0f, seed + 8, 3);
    // forestDensity scales the chance: a forest value of 0.5 passes 48 percent of the tries at
    // density 2.4 and 32 percent at 1.6.
    return (ground == Grass || ground == SnowyGrass) && top < 60 && r < (forest - 0.3f) * forestDensity;
  }, [&](int x, int y, int z, uint32_t h) { spruce(w, x, y, z, h); });
  return s;
}

// Dunes and sandstone mesas, with a green pool here and there.
Setting desert(uint32_t seed, Sky sky) {
  Setting s{World(256, 72, 256), sky, {}};
  World& w = s.world;
  const int water = 19;
  for (int z = 0; z < w.sizeZ; ++z) {
    for (int x = 0; x < w.sizeX; ++x) {
      float dunes = fractalNoise(x / 45.0f, z / 70.0f, seed, 4);
      // Ripples run along x, and the dune noise shifts their phase so the crests bend instead of
      // forming straight lines.
      float ripple = std::sin(x * 0.12f + dunes * 9) * 1.5f;
      int top = int(25 + (dunes - 0.5f) * 18 + ripple);
      float mesa = fractalNoise(x / 38.0f, z / 38.0f, seed + 4, 3);
      if (mesa > 0.66f) {
        // A mesa value of 0.7 gives a plateau at 33, and the cap below stops it at 44. The max
        // keeps a dune that is already higher.
        int plateau = 31 + int((mesa - 0.66f) * 60);
        top = std::max(top, std::min(plateau, 44));
        column(w, x, z, top, Sandstone, Sandstone, 3, Sandstone);
        continue;
      }
      uint8_t surface = Sand;
      // Only the two levels just above the water turn green, which makes a narrow rim around each
      // pool.
      if (top == water + 1 || top == water + 2) {
        surface = Grass;
      }
      column(w, x, z, top, surface, surface == Grass ? Dirt : Sand, 3, Sandstone);
    }
  }
  flood(w, water);
  // The r tested here is the same draw that cactus() takes its height from, so those that pass the
  // 0.45 limit are 2 or 3 blocks tall.
  scatter(w, 9, seed + 3, [&](int x, int top, int z, float r) {
    return w.get(x, top, z) == Sand && r < 0.45f;
  }, [&](int x, int y, int z, uint32_t h) { cactus(w, x, y, z, h); });
  // A finer grid than for the cacti, because the green rims are narrow and larger cells would
  // often miss them.
  scatter(w, 4, seed + 5, [&](int x, int top, int z, float r) {
    return w.get(x, top, z) == Grass && r < 0.5f;
  }, [&](int x, int y, int z, uint32_t h) { leafyTree(w, x, y, z, h, OakLog, OakLeaves, 4); });
  return s;
}

// A round island in a calm sea.
Setting island(uint32_t seed, Sky sky) {
  Setting s{World(256, 72, 256), sky, {}};
  World& w = s.world;
  const int water = 22;
  for (int z = 0; z < w.sizeZ; ++z) {
    for (int x = 0; x < w.sizeX; ++x) {
      float dx = (x - 140) / 92.0f;
      float dz = (z - 150) / 74.0f;
      // Distance from the centre in units of the island's radii, 92 along x and 74 along z, with
      // noise to roughen the coast. Beyond 1 there is no land.
      float d = std::sqrt(dx * dx + dz * dz) + (fractalNoise(x / 25.0f, z / 25.0f, seed, 3) - 0.5f) * 0.5f;
      float land = std::max(0.0f, 1 - d);
      // At d = 0.5 and middling noise the top is 10 + 15 + 1 = 26, above the water at 22. Open sea
      // has land 0 and a flat bed at 10, since the detail fades out with the land.
      int top = int(10 + land * 30 + fractalNoise(x / 14.0f, z / 14.0f, seed + 1, 2) * 4 * land);
      uint8_t surface = top <= water + 1 ? Sand : Grass;
      column(w, x, z, top, surface, surface == Grass ? Dirt : Sand, 3, Stone);
    }
  }
  flood(w, water);
  scatter(w, 6, seed + 1, [&](int x, int top, int z, float r) {
    // Leaves the lowest grass level, 24, free of trees, so a bare rim separates the wood from the
    // beach.
    return w.get(x, top, z) == Grass && top > water + 2 && r < 0.55f;
  }, [&](int x, int y, int z, uint32_t h) { leafyTree(w, x, y, z, h, OakLog, OakLeaves, 4); });
  return s;
}

// Flattens a patch of ground to the given top so a building can stand on it.
void level(World& w, int x0, int z0, int x1, int z1, int top) {
  // Both corners are included. Everything above top is cleared first, trees and water too, because
  // column() only writes up to top.
  for (int z = z0; z <= z1; ++z) {
    for (int x = x0; x <= x1; ++x) {
      for (int y = top + 1; y < w.sizeY; ++y) {
        w.set(x, y, z, Air);
      }
      column(w, x, z, top, Grass, Dirt, 3, Stone);
    }
  }
}

// Builds the whole world anew on each call. Meadow, cabin and woods share seed 11 and so the same
// terrain; they differ in sky, camera and the cabin itself.
Setting buildSetting(const std::string& name) {
  if (name == "meadow") {
    Setting s = meadow(11, noonSky());
    aim(s, 118, 12, 28, 10, -10);
    return s;
  }
  if (name == "peaks") {
    Setting s = peaks(23, dawnSky(), 2.4f, 1.0f);
    aim(s, 230, 20, 200, -110, -2);
    return s;
  }
  if (name == "desert") {
    Setting s = desert(31, duskSky(direction(-0.45f, 0.11f, -1.0f)));
    aim(s, 150, 22, 250, 192, -12);
    return s;
  }
  if (name == "cabin") {
    Setting s = meadow(11, eveningSky());
    // The floor at 23 sits one above the levelled ground at 22, and the patch starts at z = 14 so
    // that the lantern post at z = 15 stands on it too.
    level(s.world, 136, 14, 150, 26, 22);
    cabin(s.world, 140, 18, 23);
    aim(s, 126, 8, 3, 32, -11);
    return s;
  }
  if (name == "taiga") {
    Setting s = peaks(41, noonSky(), 1.6f, 0.8f);
    aim(s, 230, 25, 230, -135, -8);
    return s;
  }
  if (name == "woods") {
    Setting s = meadow(11, noonSky());
    aim(s, 40, 14, 130, 90, -12);
    return s;
  }
  if (name == "island") {
    Setting s = island(53, noonSky());
    aim(s, 140, 9, 50, 0, -5);
    return s;
  }
  // An unknown name gives the noon meadow with the default camera, not an error, so a misspelt
  // name still makes a picture.
  return meadow(11, noonSky());
}

}  // namespace

const std::vector<SceneShot>& sceneShots() {
  static const std::vector<SceneShot> shots = {
      {"meadow", "bg/01-meadow.jpg", "A lake in the meadows at noon"},
      {"peaks", "bg/02-peaks.jpg", "First light on the snowy peaks"},
      {"desert", "bg/03-desert.jpg", "Dusk over the dunes"},
      {"taiga", "bg/04-taiga.jpg", "A cold lake below the spruce hills"},
      {"cabin", "news/0.1.0.jpg", "Lights on in the lakeside cabin"},
      {"island", "news/0.0.2.jpg", "An island in a calm sea"},
      {"woods", "news/0.0.1.jpg", "Oak and birch woods"},
  };
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // Each name needs a branch in buildSetting, and each path needs the bg/ or news/ prefix to get
  // its caption written.
  return shots;
}

namespace {

// Blocks without a case of their own, such as stone, gravel and snowy grass, show as grey.
Rgba mapColour(uint8_t block) {
  switch (block) {
    case Water:
      return rgb(40, 80, 200);
    case Grass:
      return rgb(90, 160, 60);
    case Sand:
      return rgb(220, 210, 160);
    case OakLeaves:
    case BirchLeaves:
    case SpruceLeaves:
      return rgb(20, 90, 20);
    case Snow:
      return rgb(250, 250, 250);
    default:
      return rgb(130, 130, 130);
  }
}

}  // namespace

Image sceneMap(const std::string& name) {
  Setting s = buildSetting(name);
  World& w = s.world;
  Image image(w.sizeX, w.sizeZ);
  for (int z = 0; z < w.sizeZ; ++z) {
    for (int x = 0; x < w.sizeX; ++x) {
      int top = groundTop(w, x, z);
      // Higher ground is drawn brighter: in a world 72 blocks high, a top of 36 keeps the plain
      // colour and a top of 18 gets 0.75 of it.
      Rgba c = scaled(mapColour(w.get(x, top, z)), 0.5f + top / float(w.sizeY));
      c.a = 1;
      if (x % 32 == 0 || z % 32 == 0) {
        c = rgb(255, 0, 0);
      }
      image.at(x, z) = c;
    }
  }
  // The camera as a small yellow cross.
  int cx = int(s.camera.position.x);
  int cz = int(s.camera.position.z);
  for (int i = -3; i <= 3; ++i) {
    // at() doesn't check its coordinates, so arms of the cross that leave the map have to be
    // skipped here.
    if (image.inside(cx + i, cz)) {
      image.at(cx + i, cz) = rgb(255, 255, 0);
    }
    if (image.inside(cx, cz + i)) {
      image.at(cx, cz + i) = rgb(255, 255, 0);
    }
  }
  return image;
}

Image renderScene(const std::string& name, int width, int height, int supersample, const float* view) {
  Setting s = buildSetting(name);
  if (view != nullptr) {
    // Needs five floats, and a position inside the world, since the height is added to the ground
    // found there. The sky of the landscape is kept.
    s.camera.position = {view[0], groundTop(s.world, int(view[0]), int(view[2])) + view[1], view[2]};
    s.camera.yaw = view[3];
    s.camera.pitch = view[4];
  }
  return renderWorld(s.world, s.sky, s.camera, width, height, supersample);
}

bool writeCaptions(const std::string& folder) {
  // One "name|caption" line per picture: backgrounds by file name, articles by version.
  std::string backgrounds;
  std::string news;
  for (const SceneShot& shot : sceneShots()) {
    // rfind with position 0 can only match at the start, so this is a prefix test.
    if (shot.path.rfind("bg/", 0) == 0) {
      backgrounds += shot.path.substr(3) + "|" + shot.caption + "\n";
    } else if (shot.path.rfind("news/", 0) == 0) {
      std::string file = shot.path.substr(5);
      // Cuts the four characters of ".jpg", so news/0.1.0.jpg is listed under 0.1.0, while
      // backgrounds keep their extension.
      news += file.substr(0, file.size() - 4) + "|" + shot.caption + "\n";
    }
  }
  // The folder must end in '/'. When the first file fails, the second is not attempted.
  return writeText(folder + "bg/captions.txt", backgrounds) && writeText(folder + "news/captions.txt", news);
}
