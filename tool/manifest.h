#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace kennel {

// The records that a pack's "manifest.json" and "character.json" decode into. Field names are the
// JSON keys; absent and null values leave the zero value.
struct Manifest {
  int64_t SchemaVersion = 0;
  int64_t TickMs = 0;
  std::string Name;
  std::string Slug;
  std::string Status;
  std::string Character;
  std::map<std::string, std::string> Controls;  // control name to action name
};

struct Point {
  double X = 0;
  double Y = 0;
};

struct Sprite {
  std::string URL;
  int64_t Width = 0;
  int64_t Height = 0;
};

struct Pose {
  std::string Sprite;
  std::optional<Point> Anchor;
  std::optional<Point> Velocity;
  int64_t Duration = 0;
};

struct Animation {
  // Decoding keeps at most the first 513 poses: an animation of more than 512 is never used, and
  // 513 still tells it apart. The poses past them are checked all the same.
  std::vector<Pose> Poses;
};

struct Action {
  std::string Name;
  std::vector<Animation> Animations;
};

struct CharacterSheet {
  std::map<std::string, Sprite> Sprites;
  std::vector<Action> Actions;
};

// Decode one member's bytes; every failure is packError().
Result<Manifest> decodeManifest(std::string_view json);
Result<CharacterSheet> decodeCharacterSheet(std::string_view json);

}  // namespace kennel
