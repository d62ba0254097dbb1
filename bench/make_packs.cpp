// Writes the fixtures of the pack-tool benchmark into a directory:
//   small.zip     8 sprites of 128 x 128
//   typical.zip   48 sprites of 256 x 256
//   max.zip       160 sprites whose image members together fill the 32 MiB image budget
//   library/      1,000 saved characters, <sha256>.zip beside <sha256>.name
// The images look like sprites to deflate: shapes with a faint noisy texture on a transparent
// ground, kept in PNGs whose own zlib stream is stored, so that each member deflates 4-6x in the
// archive, as real art does. The same seed gives the same bytes on every run.
//
//   make_packs DIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sha256.h"
#include "zipwriter.h"

namespace {

constexpr int64_t kImageBudget = 33'554'432;
constexpr int kLibrarySize = 1000;

// xorshift64*: fast, and the same sequence everywhere.
struct Random {
  uint64_t state;
  uint32_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<uint32_t>((state * 0x2545F4914F6CDD1DULL) >> 32);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

// The size of the PNG that `sprite` writes for width x height, without drawing it: signature,
// IHDR, IDAT holding a zlib stream of stored blocks, IEND.
int64_t pngSize(int width, int height) {
  const int64_t raw = static_cast<int64_t>(height) * (1 + 4 * static_cast<int64_t>(width));
  const int64_t blocks = raw == 0 ? 1 : (raw + 65534) / 65535;
  return 8 + 25 + 12 + (2 + raw + 5 * blocks + 4) + 12;
}

// A sprite-like RGBA image: a few outlined blobs with a lightly noisy fill, on transparency.
std::string sprite(int width, int height, uint64_t seed) {
  Random random{seed * 0x9E3779B97F4A7C15ULL + 1};
  struct Blob {
    double cx, cy, rx, ry;
    uint8_t r, g, b;
  };
  // A body that covers about 60% of the frame, with smaller shapes on it: the covered share sets
  // how well the image deflates, so it is the same at every size.
  std::vector<Blob> blobs = {
      {width * 0.5, height * 0.52, width * 0.45, height * 0.42, 200, 120, 60}};
  for (int i = 0; i < 4; ++i) {
    blobs.push_back(
        {width * (0.3 + 0.4 * random.below(100) / 100.0),
         height * (0.3 + 0.4 * random.below(100) / 100.0),
         width * (0.1 + 0.1 * random.below(100) / 100.0),
         height * (0.1 + 0.1 * random.below(100) / 100.0), static_cast<uint8_t>(random.below(256)),
         static_cast<uint8_t>(random.below(256)), static_cast<uint8_t>(random.below(256))});
  }
  std::string pixels;
  pixels.reserve(static_cast<size_t>(height) * (1 + 4 * static_cast<size_t>(width)));
  for (int y = 0; y < height; ++y) {
    pixels += '\0';  // filter: none
    for (int x = 0; x < width; ++x) {
      uint8_t rgba[4] = {0, 0, 0, 0};
      for (const Blob& blob : blobs) {
        const double dx = (x - blob.cx) / blob.rx, dy = (y - blob.cy) / blob.ry;
        const double d = dx * dx + dy * dy;
        if (d > 1) continue;
        if (d > 0.85) {
          rgba[0] = rgba[1] = rgba[2] = 40;  // outline
        } else {
          // Shading towards the edge plus two bits of noise: the texture that keeps deflate honest.
          const int shade = static_cast<int>(30 * d);
          const int noise = random.below(8);
          rgba[0] = static_cast<uint8_t>(std::max(0, blob.r - shade) ^ noise);
          rgba[1] = static_cast<uint8_t>(std::max(0, blob.g - shade) ^ noise);
          rgba[2] = static_cast<uint8_t>(std::max(0, blob.b - shade) ^ (noise >> 1));
        }
        rgba[3] = 255;
      }
      pixels.append(reinterpret_cast<const char*>(rgba), 4);
    }
  }
  return wanderkin::testing::writePngRows(static_cast<uint32_t>(width),
                                          static_cast<uint32_t>(height), pixels, 0);
}

struct Pack {
  std::string zip;
  int64_t imageBytes = 0;
  int64_t imageDeflated = 0;
};

// A valid pack of `count` sprites: the first half walk, the rest idle, every image used once.
Pack pack(const std::string& name, int count, int width, int height, uint64_t seed) {
  std::vector<wanderkin::testing::Member> members(2);
  std::string sprites, walk, idle;
  Pack made;
  for (int i = 0; i < count; ++i) {
    const std::string png = sprite(width, height, seed + static_cast<uint64_t>(i));
    const std::string url = "images/" + wanderkin::testing::sha256Hex(png) + ".png";
    const std::string key = "s" + std::to_string(i);
    sprites += (i ? ",\n    \"" : "\n    \"") + key + "\": {\"URL\": \"" + url +
               "\", \"Width\": " + std::to_string(width) +
               ", \"Height\": " + std::to_string(height) + "}";
    const bool walking = count > 1 && i < count / 2;
    std::string& poses = walking ? walk : idle;
    poses += std::string(poses.empty() ? "" : ", ") + "{\"Sprite\": \"" + key +
             "\", \"Duration\": 4" + (walking ? ", \"Velocity\": {\"X\": -2, \"Y\": 0}" : "") + "}";
    made.imageBytes += static_cast<int64_t>(png.size());
    std::string deflated = wanderkin::testing::deflateRaw(png);
    made.imageDeflated += static_cast<int64_t>(deflated.size());
    members.emplace_back();
    members.back().name = url;
    members.back().data = png;
    members.back().compressed = std::move(deflated);
  }
  members[0].name = "manifest.json";
  members[0].data = "{\"SchemaVersion\": 2, \"Name\": \"" + name + "\", \"Slug\": \"" + name +
                    "\", \"Status\": \"ready\", \"Character\": \"character.json\", \"TickMs\": 50,"
                    " \"Controls\": {\"walk\": \"walk\", \"idle\": \"idle\"}}\n";
  std::string actions;
  if (!walk.empty())
    actions += "{\"Name\": \"walk\", \"Animations\": [{\"Poses\": [" + walk + "]}]}";
  if (!actions.empty()) actions += ", ";
  actions += "{\"Name\": \"idle\", \"Animations\": [{\"Poses\": [" + idle + "]}]}";
  members[1].name = "character.json";
  members[1].data = "{\"Sprites\": {" + sprites + "\n  },\n  \"Actions\": [" + actions + "]}\n";
  made.zip = wanderkin::testing::writeZip(members);
  return made;
}

bool write(const std::filesystem::path& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

// The squarest sprite size for which `count` images stay within the image budget.
void fillBudget(int count, int& width, int& height) {
  width = 1;
  while (count * pngSize(width + 1, width + 1) <= kImageBudget) ++width;
  height = width;
  while (count * pngSize(width + 1, height) <= kImageBudget) ++width;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_packs DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(dir / "library", error);
  if (error) {
    std::fprintf(stderr, "make_packs: %s: %s\n", (dir / "library").c_str(),
                 error.message().c_str());
    return 1;
  }

  struct Preset {
    const char* name;
    int count, width, height;
  };
  Preset presets[] = {{"small", 8, 128, 128}, {"typical", 48, 256, 256}, {"max", 160, 0, 0}};
  fillBudget(160, presets[2].width, presets[2].height);
  for (const Preset& preset : presets) {
    const Pack made = pack(preset.name, preset.count, preset.width, preset.height, 1000);
    const double ratio = static_cast<double>(made.imageBytes) / made.imageDeflated;
    std::printf(
        "%s.zip: %d images of %d x %d, %lld image bytes, deflate %.2fx, archive %zu bytes\n",
        preset.name, preset.count, preset.width, preset.height,
        static_cast<long long>(made.imageBytes), ratio, made.zip.size());
    // A fixture off its mark measures something else; refuse it rather than mislead.
    if (made.imageBytes > kImageBudget || ratio < 4 || ratio > 6) {
      std::fprintf(stderr, "make_packs: %s is outside its design (budget or 4-6x deflate)\n",
                   preset.name);
      return 1;
    }
    if (!write(dir / (std::string(preset.name) + ".zip"), made.zip)) return 1;
  }

  for (int i = 0; i < kLibrarySize; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "critter-%04d", i);
    const std::string zip = pack(name, 1, 32, 32, 50'000 + static_cast<uint64_t>(i)).zip;
    const std::string hash = wanderkin::testing::sha256Hex(zip);
    if (!write(dir / "library" / (hash + ".zip"), zip) ||
        !write(dir / "library" / (hash + ".name"), name)) {
      return 1;
    }
  }
  std::printf("library: %d characters\n", kLibrarySize);
  return 0;
}
