/*
 * Turns a block grid into pictures by following rays from the eye through the cells. renderWorld
 * and renderBlockIcon build a Scene, send rays through trace, and average the oversized result
 * down to the asked size. A hit goes to shadeSurface, which multiplies a computed texel by
 * ambient, sun and lamp light; a miss in the world view becomes sky, and water mixes its bed with
 * one mirrored ray. Texels, ripples and clouds are worked out from hashed coordinates at the
 * moment they are needed, so equal input gives equal pixels and the two render threads share
 * nothing but read-only data and the target image.
 */
#include "voxels.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// ---------------------------------------------------------------------------
// Small vector helpers

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero vector comes back unchanged instead of dividing by zero; fogged relies on this for a ray
// that points straight down.
Vec3 normalize(Vec3 a) {
  float l = std::sqrt(dot(a, a));
  return l > 0 ? a * (1 / l) : a;
}
float component(Vec3 v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Alpha comes from the first argument here and in times, and nothing is clamped, so summed light
// may pass 1.
Rgba add(Rgba a, Rgba b) { return {a.r + b.r, a.g + b.g, a.b + b.b, a.a}; }
Rgba times(Rgba a, Rgba b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a}; }
// Gives 0 up to e0 and 1 from e1 on, with a flat slope at both ends. The two edges must differ,
// because their distance is the divisor.
float smoothstep(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// ---------------------------------------------------------------------------
// Textures: 16 x 16 texels per face, the same for every block of a kind, as in the game.

enum FaceKind { Top, Side, Bottom };

// Keeps the base colour as the average: with n in 0..1, a spread of 0.25 scales it by 0.875 to
// 1.125.
Rgba noisy(Rgba base, float n, float spread) {
  return scaled(base, 1 - spread / 2 + spread * n);
}

Rgba dirtTexel(int u, int v) {
  float n = hashUnit(Dirt, u, v);
  Rgba c = noisy(rgb(134, 96, 67), n, 0.25f);
  // The extra last argument of hashUnit draws a separate number for the same texel, so the dark
  // and light specks don't follow the grain in n.
  if (hashUnit(Dirt, u, v, 7) < 0.12f) {
    c = rgb(108, 76, 52);
  } else if (hashUnit(Dirt, u, v, 9) < 0.08f) {
    c = rgb(156, 116, 82);
  }
  return c;
}

Rgba stoneTexel(int u, int v) {
  float n = hashUnit(Stone, u, v);
  // Integer division gives groups of 3 x 2 texels one shared value, which makes patches rather
  // than single specks.
  float blotch = hashUnit(Stone, u / 3, v / 2, 5);
  Rgba c = noisy(rgb(126, 126, 126), n, 0.18f);
  if (blotch < 0.25f) {
    c = scaled(c, 0.86f);
  } else if (blotch > 0.85f) {
    c = scaled(c, 1.08f);
  }
  return c;
}

Rgba barkTexel(Rgba base, uint32_t kind, int u, int v) {
  float stripe = hashUnit(kind, u, v / 4, 3);
  Rgba c = noisy(base, hashUnit(kind, u, v), 0.2f);
  // Columns 1, 5, 9 and 13 are dark grooves; stripe is shared by four texels down a column, so it
  // adds short upright dashes.
  if (u % 4 == 1 || stripe < 0.2f) {
    c = scaled(c, 0.72f);
  }
  return c;
}

Rgba ringTexel(Rgba bark, Rgba wood, uint32_t kind, int u, int v) {
  // Square rings around the face's centre: u = 7 or 8 gives 1 / 2 = 0, and u = 0 or 15 gives 15 /
  // 2 = 7. Ring 7 is the bark edge, and the odd rings inside it are darker.
  int ring = std::max(std::abs(2 * u - 15), std::abs(2 * v - 15)) / 2;
  if (ring >= 7) {
    return noisy(bark, hashUnit(kind, u, v), 0.2f);
  }
  Rgba c = noisy(wood, hashUnit(kind, u, v, 1), 0.1f);
  return ring % 2 == 1 ? scaled(c, 0.85f) : c;
}

Rgba leafTexel(Rgba base, uint32_t kind, int u, int v) {
  float n = hashUnit(kind, u, v);
  if (n < 0.14f) {
    return scaled(base, 0.5f);
  }
  // Draws a new number, since n is at least 0.14 here and would shift the leaves towards the
  // bright side.
  return noisy(base, hashUnit(kind, u, v, 2), 0.45f);
}

// Expects u and v in 0..15, with v = 0 at the top of a side face. Block numbers also seed the
// hashes, so reordering the Block enum changes the patterns.
Rgba texel(uint8_t block, FaceKind face, int u, int v) {
  switch (block) {
    case Grass:
    case SnowyGrass: {
      bool snowy = block == SnowyGrass;
      Rgba top = snowy ? rgb(238, 244, 250) : rgb(90, 148, 54);
      if (face == Top) {
        return noisy(top, hashUnit(block, u, v), snowy ? 0.08f : 0.3f);
      }
      if (face == Bottom) {
        return dirtTexel(u, v);
      }
      // The side keeps a ragged fringe of the top colour.
      int fringe = 3 + int(hashUnit(block, u, 11) * 2.4f);
      // The fringe is 3 to 5 rows deep, chosen per column: a hash of 0.2 gives 3, 0.5 gives 3 +
      // int(1.2) = 4, and 0.9 gives 3 + int(2.16) = 5.
      if (v < fringe) {
        return noisy(top, hashUnit(block, u, v, 4), snowy ? 0.08f : 0.3f);
      }
      return dirtTexel(u, v);
    }
    case Dirt:
      return dirtTexel(u, v);
    case Stone:
      return stoneTexel(u, v);
    case Sand:
      return noisy(rgb(220, 208, 162), hashUnit(Sand, u, v), 0.12f);
    case Sandstone: {
      if (face != Side) {
        return noisy(rgb(218, 205, 158), hashUnit(Sandstone, u, v), 0.08f);
      }
      Rgba c = noisy(rgb(214, 199, 148), hashUnit(Sandstone, u, v), 0.1f);
      if (v < 3) {
        return scaled(c, 1.06f);
      }
      if (v == 3 || v == 9 || v >= 14) {
        return scaled(c, 0.88f);
      }
      return c;
    }
    case Water:
      return noisy(rgb(48, 92, 196), hashUnit(Water, u, v), 0.12f);
    case OakLog:
      return face == Side ? barkTexel(rgb(104, 82, 50), OakLog, u, v)
                          : ringTexel(rgb(104, 82, 50), rgb(176, 142, 88), OakLog, u, v);
    case OakLeaves:
      return leafTexel(rgb(62, 134, 42), OakLeaves, u, v);
    case SpruceLog:
      return face == Side ? barkTexel(rgb(62, 42, 22), SpruceLog, u, v)
                          : ringTexel(rgb(62, 42, 22), rgb(120, 90, 52), SpruceLog, u, v);
    case SpruceLeaves:
      return leafTexel(rgb(46, 92, 58), SpruceLeaves, u, v);
    case BirchLog: {
      if (face != Side) {
        return ringTexel(rgb(220, 218, 208), rgb(196, 176, 122), BirchLog, u, v);
      }
      Rgba c = noisy(rgb(222, 220, 212), hashUnit(BirchLog, u, v), 0.08f);
      // One value per three texels across and one down makes the dark marks lie as flat dashes.
      if (hashUnit(BirchLog, u / 3, v, 6) < 0.16f) {
        c = rgb(52, 50, 46);
      }
      return c;
    }
    case BirchLeaves:
      return leafTexel(rgb(112, 156, 62), BirchLeaves, u, v);
    case Snow:
      return noisy(rgb(240, 246, 252), hashUnit(Snow, u, v), 0.07f);
    case Gravel: {
      float n = hashUnit(Gravel, u, v);
      return n < 0.3f ? rgb(104, 98, 96) : n < 0.6f ? rgb(136, 128, 124) : rgb(158, 150, 146);
    }
    case Cactus: {
      if (face != Side) {
        return ringTexel(rgb(80, 124, 40), rgb(110, 150, 58), Cactus, u, v);
      }
      Rgba c = noisy(rgb(84, 128, 44), hashUnit(Cactus, u, v), 0.14f);
      if (u == 0 || u == 15) {
        c = scaled(c, 0.7f);
      }
      if (u % 5 == 2) {
        c = scaled(c, 0.82f);
      }
      // Comes last so that a spine replaces the groove and edge shading. Each row's spines sit
      // three texels left of those in the row above: u = 11 at v = 0, u = 8 at v = 1, u = 5 at v =
      // 2.
      if ((u + 3 * v) % 11 == 0) {
        c = rgb(212, 220, 170);
      }
      return c;
    }
    case Planks: {
      // Boards are four rows high, so v / 4 gives a column one grain value through a whole board;
      // the next line adds finer noise per texel.
      Rgba c = noisy(rgb(166, 132, 80), hashUnit(Planks, u, v / 4), 0.12f);
      c = noisy(c, hashUnit(Planks, u, v), 0.08f);
      if (v % 4 == 3) {
        return scaled(c, 0.7f);
      }
      // Board ends alternate between columns 4 and 12, so the seams of neighbouring boards don't
      // line up.
      int seam = (v / 4) % 2 == 0 ? 4 : 12;
      if (u == seam) {
        return scaled(c, 0.78f);
      }
      return c;
    }
    case Cobble: {
      // Rounded stones set in darker mortar.
      int cv = v / 4;
      // Every second row of stones moves by half a stone. The mortar test and the stone's own grey
      // must both use the shifted u, or the colours would change in the middle of a stone. For u =
      // 5, v = 4 the shift is 2 and lu is 7 % 4 = 3, which is mortar.
      int shift = (cv % 2) * 2;
      int lu = (u + shift) % 4;
      int lv = v % 4;
      bool mortar = lu == 3 || lv == 3;
      Rgba c = noisy(rgb(122, 122, 122), hashUnit(Cobble, (u + shift) / 4, cv), 0.35f);
      if (mortar) {
        return rgb(72, 72, 72);
      }
      if (lu == 0 && lv == 0) {
        return scaled(c, 1.15f);
      }
      return c;
    }
    case Lantern: {
      int ring = std::max(std::abs(2 * u - 15), std::abs(2 * v - 15)) / 2;
      if (ring >= 6) {
        return rgb(60, 52, 48);
      }
      return noisy(rgb(255, 214, 120), hashUnit(Lantern, u, v), 0.2f);
    }
    default:
      // Air and block numbers without a case show as magenta.
      return rgb(255, 0, 255);
  }
}

bool isSolid(uint8_t b) { return b != Air && b != Water; }

// ---------------------------------------------------------------------------
// Ray walking (Amanatides and Woo's voxel traversal)

struct Hit {
  bool hit = false;
  uint8_t block = Air;
  // Counted in lengths of the ray direction, so it is a distance in blocks when dir has length 1.
  float t = 0;
  int cell[3] = {0, 0, 0};
  int axis = 1;  // axis of the face that was hit
  int sign = 1;  // the face's normal points along sign on that axis
  // Lies on the cell boundary up to rounding, so users clamp it or nudge it before they derive a
  // cell from it.
  Vec3 position;
};

// Steps from cell to cell in the order the ray crosses them and returns the first block that stops
// it. The starting cell itself is never tested, which lets a ray begin inside water and look on
// past that cell.
Hit trace(const World& world, Vec3 origin, Vec3 dir, float maxT, bool waterStops) {
  int cell[3] = {int(std::floor(origin.x)), int(std::floor(origin.y)), int(std::floor(origin.z))};
  int step[3];
  float tMax[3];
  float tDelta[3];
  for (int a = 0; a < 3; ++a) {
    float d = component(dir, a);
    float o = component(origin, a);
    // A ray that runs along this axis's planes never crosses them; the huge tMax keeps the axis
    // from being picked and avoids a division by zero.
    if (std::fabs(d) < 1e-9f) {
      step[a] = 0;
      tMax[a] = 1e30f;
      tDelta[a] = 1e30f;
      continue;
    }
    step[a] = d > 0 ? 1 : -1;
    // The first plane ahead depends on the direction. From o = 2.3, d = 0.5 meets plane 3 at t =
    // 1.4, and d = -0.5 meets plane 2 at t = 0.6; after that each crossing takes another 2.
    float boundary = d > 0 ? std::floor(o) + 1 : std::floor(o);
    tMax[a] = (boundary - o) / d;
    tDelta[a] = std::fabs(1 / d);
  }
  Hit result;
  float t = 0;
  // The test sees the previous crossing's t, so a returned hit can lie slightly beyond maxT.
  while (t < maxT) {
    int a = tMax[0] < tMax[1] ? (tMax[0] < tMax[2] ? 0 : 2) : (tMax[1] < tMax[2] ? 1 : 2);
    t = tMax[a];
    cell[a] += step[a];
    tMax[a] += tDelta[a];
    // Leaving by a side or the bottom ends the walk, and so does starting outside there and still
    // being outside after a step. Ray origins therefore belong within the grid's x and z range.
    if (cell[0] < 0 || cell[2] < 0 || cell[0] >= world.sizeX || cell[2] >= world.sizeZ || cell[1] < 0) {
      return result;
    }
    // Above the grid a falling ray may still come down into it, so it walks on; a level or rising
    // one can't.
    if (cell[1] >= world.sizeY) {
      if (step[1] >= 0) {
        return result;
      }
      continue;
    }
    uint8_t b = world.get(cell[0], cell[1], cell[2]);
    if (b == Air || (b == Water && !waterStops)) {
      continue;
    }
    result.hit = true;
    result.block = b;
    result.t = t;
    result.axis = a;
    // The face looks back against the step: a ray moving towards +x hits a face whose normal
    // points to -x.
    result.sign = -step[a];
    for (int i = 0; i < 3; ++i) {
      result.cell[i] = cell[i];
    }
    result.position = origin + dir * t;
    return result;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Shading

struct Scene {
  // Both references must outlive the Scene, which copies neither the world nor the sky.
  const World& world;
  const Sky& sky;
  std::vector<Vec3> lanterns;
  Vec3 sunRight;
  Vec3 sunUp;
};

Vec3 normalOf(const Hit& hit) {
  Vec3 n;
  if (hit.axis == 0) n.x = float(hit.sign);
  if (hit.axis == 1) n.y = float(hit.sign);
  if (hit.axis == 2) n.z = float(hit.sign);
  return n;
}

// Face-local coordinates in 0..1: u across, v down (v = 0 at the top of a side face).
void faceUv(const Hit& hit, float& u, float& v) {
  auto local = [&](int axis) {
    float p = component(hit.position, axis) - hit.cell[axis];
    // The upper limit keeps the texel index in range: 0.9999 * 16 is below 16, so the index is at
    // most 15.
    return std::clamp(p, 0.0f, 0.9999f);
  };
  if (hit.axis == 1) {
    u = local(0);
    v = local(2);
  } else if (hit.axis == 0) {
    u = local(2);
    v = 1 - local(1);
  } else {
    u = local(0);
    v = 1 - local(1);
  }
  // Needed again because 1 - local(1) can be exactly 1, which would index texel 16.
  v = std::clamp(v, 0.0f, 0.9999f);
}

// Corner shadows: each face corner darkens with the solid blocks around it in front of
// the face, blended across the face like the game's smooth lighting.
float cornerShade(const World& world, const Hit& hit) {
  // The cells that darken a face lie in the layer it looks on, one step along its normal. Places
  // outside the world read as Air and cast no corner shadow.
  int front[3] = {hit.cell[0], hit.cell[1], hit.cell[2]};
  front[hit.axis] += hit.sign;
  int a1 = hit.axis == 0 ? 1 : 0;
  int a2 = hit.axis == 2 ? 1 : 2;
  auto solidAt = [&](int d1, int d2) {
    int c[3] = {front[0], front[1], front[2]};
    c[a1] += d1;
    c[a2] += d2;
    return isSolid(world.get(c[0], c[1], c[2])) ? 1 : 0;
  };
  auto vertex = [&](int d1, int d2) {
    int s1 = solidAt(d1, 0);
    int s2 = solidAt(0, d2);
    int c = solidAt(d1, d2);
    // Two solid sides close the corner whatever the diagonal cell holds, so it counts as darkest.
    // Otherwise each solid cell takes one from 3.
    return (s1 && s2) ? 0.0f : float(3 - (s1 + s2 + c));
  };
  float f1 = std::clamp(component(hit.position, a1) - hit.cell[a1], 0.0f, 1.0f);
  float f2 = std::clamp(component(hit.position, a2) - hit.cell[a2], 0.0f, 1.0f);
  float v00 = vertex(-1, -1);
  float v10 = vertex(1, -1);
  float v01 = vertex(-1, 1);
  float v11 = vertex(1, 1);
  float v = (v00 * (1 - f1) + v10 * f1) * (1 - f2) + (v01 * (1 - f1) + v11 * f1) * f2;
  // Maps 3 to full brightness and 0 to 0.38; a value of 2 gives about 0.79.
  return 0.38f + 0.62f * v / 3;
}

Rgba skyColour(const Scene& scene, Vec3 origin, Vec3 dir, bool withSun) {
  const Sky& sky = scene.sky;
  float y = std::max(dir.y, 0.0f);
  Rgba c = mix(sky.horizon, sky.zenith, std::pow(y, 0.55f));
  float toSun = dot(dir, sky.sunDirection);
  if (toSun > 0) {
    // A wide glow plus a tight one. At toSun = 0.99 the wide term is still about 0.28 while the
    // tight one has dropped to about 0.01. Both need unit-length directions, so that toSun is a
    // cosine.
    float glow = std::pow(toSun, 24.0f) * 0.35f + std::pow(toSun, 400.0f) * 0.5f;
    c = add(c, scaled(sky.sunColour, glow));
    // Fog asks for the sky without the disc, or the sun would show through distant ground.
    // Dividing by toSun projects the ray onto a plane one unit towards the sun, so sunSize is half
    // the square's side there: 0.05 is about 2.9 degrees.
    if (withSun) {
      // The square sun of the block game.
      float a = dot(dir, scene.sunRight) / toSun;
      float b = dot(dir, scene.sunUp) / toSun;
      if (std::fabs(a) < sky.sunSize && std::fabs(b) < sky.sunSize) {
        c = mix(c, rgb(255, 250, 224), 0.95f);
      }
    }
  }
  if (dir.y > 0.005f && sky.cloudCover > 0) {
    float t = (sky.cloudHeight - origin.y) / dir.y;
    // A negative t means the eye is already above the cloud layer and looking up, away from it.
    if (t > 0) {
      Vec3 p = origin + dir * t;
      // Rounding to squares of 12 blocks before sampling the noise gives the clouds straight
      // edges; the small 0.22 step makes neighbouring squares alike, so they join into larger
      // shapes.
      int cx = int(std::floor(p.x / 12));
      int cz = int(std::floor(p.z / 12));
      float n = fractalNoise(cx * 0.22f, cz * 0.22f, 77, 3);
      if (n > 1 - sky.cloudCover) {
        float fade = 1 - smoothstep(300, 2400, t);
        Rgba cloud = add(scaled(sky.ambient, 0.95f), scaled(sky.sunColour, 0.55f));
        cloud.r = std::min(cloud.r, 1.0f);
        cloud.g = std::min(cloud.g, 1.0f);
        cloud.b = std::min(cloud.b, 1.0f);
        c = mix(c, cloud, 0.82f * fade);
      }
    }
  }
  return c;
}

Rgba fogged(const Scene& scene, Rgba c, Vec3 origin, Vec3 dir, float t) {
  float f = smoothstep(scene.sky.fogStart, scene.sky.fogEnd, t);
  if (f <= 0) {
    return c;
  }
  // Fog takes the sky's colour low in the ray's own direction, so far ground fades into the
  // horizon behind it. Downward rays are flattened to level.
  Vec3 flat = normalize({dir.x, std::max(dir.y, 0.0f) * 0.3f, dir.z});
  return mix(c, skyColour(scene, origin, flat, false), f);
}

Rgba shadeSurface(const Scene& scene, const Hit& hit) {
  float u = 0;
  float v = 0;
  faceUv(hit, u, v);
  FaceKind face = hit.axis != 1 ? Side : (hit.sign > 0 ? Top : Bottom);
  Rgba base = texel(hit.block, face, int(u * 16), int(v * 16));
  if (hit.block == Lantern) {
    // A lantern shows its own brightness and skips shadows and corner shading.
    return scaled(base, 1.1f);
  }
  const Sky& sky = scene.sky;
  Vec3 n = normalOf(hit);
  // Fixed brightness per face direction keeps a block's edges readable in shade. It scales the
  // ambient light, while direct sun uses the real angle.
  float faceLight = hit.axis == 1 ? (hit.sign > 0 ? 1.0f : 0.5f) : (hit.axis == 0 ? 0.64f : 0.8f);
  float ao = cornerShade(scene.world, hit);
  float sun = std::max(0.0f, dot(n, sky.sunDirection));
  if (sun > 0) {
    // The nudge along the normal starts the ray in the open cell before the face rather than on
    // the boundary, where rounding would choose the cell. Water lets the sun through.
    Hit blocker = trace(scene.world, hit.position + n * 0.002f, sky.sunDirection, 96, false);
    if (blocker.hit) {
      sun = 0;
    }
  }
  // Corners dim sunlight less than ambient light: with ao = 0.38 the sun keeps 0.55 + 0.45 * 0.38,
  // about 0.72.
  Rgba light = add(scaled(sky.ambient, faceLight * ao), scaled(sky.sunColour, sun * (0.55f + 0.45f * ao)));
  for (const Vec3& lamp : scene.lanterns) {
    Vec3 d = lamp - hit.position;
    float dist = std::sqrt(dot(d, d));
    if (dist < 8) {
      // Falls smoothly to zero at 8 blocks, so the cut-off leaves no visible edge; at distance 4
      // the factor is 0.5 * 0.5 * 0.75, about 0.19 before corner shading. Nothing is traced
      // towards the lamp.
      float k = (1 - dist / 8) * (1 - dist / 8) * 0.75f * ao;
      light = add(light, scaled(rgb(255, 176, 90), k));
    }
  }
  Rgba c = times(base, light);
  c.a = 1;
  return c;
}

Rgba shadeRay(const Scene& scene, Vec3 origin, Vec3 dir, bool reflections) {
  // From fogEnd on a surface is entirely fog colour, so the walk can stop a little beyond it.
  Hit hit = trace(scene.world, origin, dir, scene.sky.fogEnd + 40, true);
  if (!hit.hit) {
    return skyColour(scene, origin, dir, true);
  }
  if (hit.block != Water) {
    return fogged(scene, shadeSurface(scene, hit), origin, dir, hit.t);
  }
  const Sky& sky = scene.sky;
  // See-through water: what lies below fades into the water's own colour with depth.
  Hit below = trace(scene.world, hit.position + dir * 0.001f, dir, 48, false);
  // Measured along the ray, not straight down, so a slanted view of the same water looks murkier.
  // With nothing found in 48 blocks the deep colour stands alone.
  float depth = below.hit ? below.t : 48;
  Rgba deep = times(rgb(26, 62, 128), add(sky.ambient, scaled(sky.sunColour, 0.6f)));
  Rgba under = below.hit ? times(shadeSurface(scene, below), rgb(150, 205, 235)) : deep;
  // After 1 block about 66% of the bed's colour is left, after 5 blocks about 12%.
  float keep = std::exp(-depth * 0.42f);
  Rgba water = mix(deep, under, keep);
  if (!reflections) {
    return fogged(scene, water, origin, dir, hit.t);
  }
  // Gentle ripples, constant over each texel so they stay pixel-sized like the textures.
  float u = 0;
  float v = 0;
  faceUv(hit, u, v);
  float px = hit.cell[0] + std::floor(u * 16) / 16;
  float pz = hit.cell[2] + std::floor(v * 16) / 16;
  // Centred on zero, so the ripples tilt the surface equally both ways, by at most 0.035 per axis.
  // Separate seeds keep the x and z tilts independent.
  float rx = valueNoise(px * 1.7f, pz * 0.9f, 91) - 0.5f;
  float rz = valueNoise(px * 0.9f, pz * 1.7f, 92) - 0.5f;
  Vec3 n = normalize({rx * 0.07f, 1, rz * 0.07f});
  // The ripple normal points up, which would be wrong for the side of a water block.
  if (hit.axis != 1) {
    n = normalOf(hit);
  }
  Vec3 r = dir - n * (2 * dot(dir, n));
  // Keeps the mirrored ray rising, so neither a tilted ripple nor a downward look at a water side
  // sends it below the surface.
  if (r.y < 0.01f) {
    r.y = 0.01f;
  }
  r = normalize(r);
  Hit reflected = trace(scene.world, hit.position + n * 0.002f, r, 160, true);
  // A reflected water block is painted as a plain textured face, which limits reflections to one
  // bounce.
  Rgba mirror = reflected.hit ? fogged(scene, shadeSurface(scene, reflected), hit.position, r, reflected.t)
                              : skyColour(scene, hit.position, r, true);
  float cosine = std::fabs(dot(dir, n));
  float fresnel = 0.02f + 0.98f * std::pow(1 - cosine, 5.0f);
  // Seen from straight above, the mirror gets 0.02 * 1.2 + 0.12 = 0.144 of the mix; at a grazing
  // angle it would exceed 1 and is held at 0.92, so some water colour remains.
  fresnel = std::clamp(fresnel * 1.2f + 0.12f, 0.0f, 0.92f);
  Rgba c = mix(water, mirror, fresnel);
  c.a = 1;
  return fogged(scene, c, origin, dir, hit.t);
}

}  // namespace

// ---------------------------------------------------------------------------
// Noise

float valueNoise(float x, float z, uint32_t seed) {
  // floor, not a cast, keeps the fraction in 0..1 for negative coordinates: -0.3 belongs to
  // lattice point -1 with fraction 0.7.
  int x0 = int(std::floor(x));
  int z0 = int(std::floor(z));
  float fx = x - x0;
  float fz = z - z0;
  // Easing the fractions flattens the slope at lattice points, so no creases show where
  // neighbouring squares meet.
  fx = fx * fx * (3 - 2 * fx);
  fz = fz * fz * (3 - 2 * fz);
  auto h = [&](int i, int j) { return hashUnit(uint32_t(i), uint32_t(j), seed); };
  float a = h(x0, z0) + (h(x0 + 1, z0) - h(x0, z0)) * fx;
  float b = h(x0, z0 + 1) + (h(x0 + 1, z0 + 1) - h(x0, z0 + 1)) * fx;
  return a + (b - a) * fz;
}

float fractalNoise(float x, float z, uint32_t seed, int octaves) {
  float sum = 0;
  float weight = 0;
  float amplitude = 1;
  for (int o = 0; o < octaves; ++o) {
    sum += valueNoise(x, z, seed + uint32_t(o) * 1013) * amplitude;
    // Dividing by the summed amplitudes keeps the result in the range of one octave; three octaves
    // weigh 1 + 0.5 + 0.25 = 1.75. At least one octave is needed, or this would be 0 / 0.
    weight += amplitude;
    amplitude *= 0.5f;
    x *= 2.03f;
    z *= 2.03f;
  }
  return sum / weight;
}

// ---------------------------------------------------------------------------
// Rendering

namespace {

Scene makeScene(const World& world, const Sky& sky) {
  Scene scene{world, sky, {}, {}, {}};
  for (int y = 0; y < world.sizeY; ++y) {
    for (int z = 0; z < world.sizeZ; ++z) {
      for (int x = 0; x < world.sizeX; ++x) {
        if (world.cells[world.index(x, y, z)] == Lantern) {
          scene.lanterns.push_back({x + 0.5f, y + 0.5f, z + 0.5f});
        }
      }
    }
  }
  Vec3 up{0, 1, 0};
  // The sun's direction must not be vertical, because its cross product with up would then be
  // zero. sunUp is built from sunRight, so the order matters.
  scene.sunRight = normalize(cross(up, sky.sunDirection));
  scene.sunUp = normalize(cross(sky.sunDirection, scene.sunRight));
  return scene;
}

}  // namespace

Image renderWorld(const World& world, const Sky& sky, const Camera& camera, int width, int height,
                  int supersample) {
  Scene scene = makeScene(world, sky);
  const float radians = 3.14159265f / 180;
  float yaw = camera.yaw * radians;
  float pitch = camera.pitch * radians;
  Vec3 forward{std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
  // Pitch has to stay short of 90 degrees either way; looking straight up or down leaves no usable
  // sideways direction.
  Vec3 right = normalize(cross({0, 1, 0}, forward));
  Vec3 up = cross(forward, right);
  float halfWidth = std::tan(camera.fov * radians / 2);
  // The field of view is horizontal and the height follows the picture's shape: 70 degrees at 1280
  // x 720 gives half sizes of about 0.70 and 0.39.
  float halfHeight = halfWidth * height / width;

  int W = width * supersample;
  int H = height * supersample;
  Image big(W, H);
  // Each call takes every stride-th row, so the two threads never write the same row, and cheap
  // sky and costly water are shared out evenly.
  auto rows = [&](int first, int stride) {
    for (int y = first; y < H; y += stride) {
      for (int x = 0; x < W; ++x) {
        float sx = ((x + 0.5f) / W * 2 - 1) * halfWidth;
        float sy = (1 - (y + 0.5f) / H * 2) * halfHeight;
        Vec3 dir = normalize(forward + right * sx + up * sy);
        big.at(x, y) = shadeRay(scene, camera.position, dir, true);
      }
    }
  };
  std::thread helper(rows, 1, 2);
  rows(0, 2);
  // big is complete only after the helper has ended, so the averaging must wait for it.
  helper.join();
  Image out = downsample(big, supersample);
  for (Rgba& p : out.pixels) {
    p.a = 1;
  }
  return out;
}

Image renderBlockIcon(uint8_t block, int size, int supersample) {
  World world(5, 5, 5);
  world.set(2, 2, 2, block);
  Sky sky;
  sky.ambient = rgb(150, 150, 150);
  sky.sunColour = rgb(120, 120, 120);
  // The view shows the top, -x and -z faces, and this sun reaches all three unequally, with
  // cosines of about 0.73, 0.36 and 0.58, so they stay distinct.
  sky.sunDirection = normalize({-0.5f, 1.0f, -0.8f});
  sky.fogStart = 1000;
  sky.fogEnd = 2000;
  Scene scene = makeScene(world, sky);

  // The inventory angle: looking down the cube's diagonal.
  Vec3 dir = normalize({1, -1, 1});
  Vec3 right = normalize(cross({0, 1, 0}, dir));
  Vec3 up = cross(dir, right);
  Vec3 centre{2.5f, 2.5f, 2.5f};
  float extent = 1.72f;  // the cube's outline, a hexagon, spans about 1.63 units high
  int S = size * supersample;
  Image big(S, S);
  for (int y = 0; y < S; ++y) {
    for (int x = 0; x < S; ++x) {
      float sx = ((x + 0.5f) / S - 0.5f) * extent;
      float sy = (0.5f - (y + 0.5f) / S) * extent;
      // Starting 2.2 back keeps the origins inside the 5-block grid, as trace requires, yet
      // outside the block: the lowest origin is at a height of about 3.07, just above its top at
      // 3.
      Vec3 origin = centre + right * sx + up * sy - dir * 2.2f;
      Hit hit = trace(world, origin, dir, 10, true);
      // Pixels that miss are left as the new Image made them, and they become the icon's
      // background.
      if (hit.hit) {
        big.at(x, y) = shadeSurface(scene, hit);
      }
    }
  }
  return downsample(big, supersample);
}
