#pragma once

#include <cstddef>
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

// The most poses an animation may have and still be used.
inline constexpr size_t kMaxPoses = 512;

struct Animation {
  // Decoding keeps no poses at all of an animation of more than kMaxPoses: it is never used, and
  // an empty animation is passed over in the same way. Its poses are checked all the same.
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

// What the records decoded from one pack may hold, in bytes of memory. They are still held
// while the images are read, when a run may hold the base64 text of 32 MiB of images (43 MiB),
// the member index (under 4 MiB for 16,000 members) and itself (about 6 MiB): 4 MiB of records
// keeps such a run well within 64 MiB. That is over a hundred times what the largest pack we
// build needs (a 28 KiB character sheet of 160 sprites), while empty records would otherwise
// take thirty times the 8 MiB of their text.
inline constexpr size_t kRecordBudget = size_t{4} << 20;

// The longest text the decoders take, counted after each byte that is not UTF-8 has become the
// three of U+FFFD: the pack's limit on a JSON member, which repair may not stretch.
inline constexpr size_t kMaxText = size_t{8} << 20;

// Decode one member's bytes; every failure is packError(). The memory the record takes (its
// elements, map nodes and texts, with the allocator's overhead) is paid for from `budget` before
// it is taken, and not given back when a later value replaces it, save the poses of an animation
// of too many; a record that needs more than is left is refused at once. The forms without a
// budget give the record one of its own.
Result<Manifest> decodeManifest(std::string_view json, size_t& budget);
Result<CharacterSheet> decodeCharacterSheet(std::string_view json, size_t& budget);
Result<Manifest> decodeManifest(std::string_view json);
Result<CharacterSheet> decodeCharacterSheet(std::string_view json);

}  // namespace kennel
