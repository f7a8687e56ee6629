// The landscapes behind the home screen and the news articles: each one a generated
// world, a time of day and a camera.
#pragma once

#include <string>
#include <vector>

#include "canvas.h"

struct SceneShot {
  std::string name;     // short name, used for previews
  std::string path;     // relative to the data folder
  std::string caption;  // shown on the home screen
};

// Every landscape picture of the pack, in the order they are made.
const std::vector<SceneShot>& sceneShots();

// Renders one of them at the given size (1600 x 900 for the pack; smaller for previews).
// view, when given, replaces the camera: x, height above the ground, z, yaw, pitch.
Image renderScene(const std::string& name, int width, int height, int supersample, const float* view = nullptr);

// A top view of the landscape's world for choosing cameras (red lines every 32 blocks, x right, z down).
Image sceneMap(const std::string& name);

// Writes bg/captions.txt and news/captions.txt for the landscapes; false on failure.
bool writeCaptions(const std::string& folder);
