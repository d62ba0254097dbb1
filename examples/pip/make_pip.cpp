// Draws Pip and writes the sample character pack and the application icons.
//   make_pip --pack OUT.zip --icons DIR [--sheet SHEET.png]
// DIR receives <N>x<N>/apps/wanderkin.png for every icon size; SHEET is a contact sheet of every
// frame and icon, for looking at the art. The same build always writes the same bytes.
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pip.h"
#include "sha256.h"
#include "zipwriter.h"

namespace {

constexpr int kIconSizes[] = {32, 64, 128, 256};
// Pose durations count in this unit, so 12 lasts 600 ms.
constexpr int kTickMs = 50;

struct Sprite {
  std::string name;
  std::string png;
  std::string url;
};

// Points into the caller's sprites, so that vector must not grow or go away while poses are in
// use.
struct Pose {
  const Sprite* sprite;
  int duration;
  double velocity;
};

// The PNG file as a string, or an empty one when encoding fails; callers test for that before they
// use it.
std::string pngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // Straight alpha is what PNG stores; converting first keeps the writer from guessing.
  if (!image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG")) return {};
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

Sprite sprite(std::string name, const QImage& image) {
  Sprite made{std::move(name), pngBytes(image), {}};
  // Named by the digest of the encoded bytes, so a changed picture gets a new name and an
  // unchanged one keeps its own.
  made.url = "images/" + wanderkin::testing::sha256Hex(made.png) + ".png";
  return made;
}

// Shortest text that reads back as the same value for the plain numbers used here.
std::string number(double value) {
  char text[32];
  // Fifteen significant digits hide binary rounding: 0.1 prints as 0.1, where seventeen would give
  // 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// Nothing is escaped, so the text must hold no quote, backslash or control character; the names
// and URLs built here hold none.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string manifest() {
  return "{\n"
         "  \"SchemaVersion\": 2,\n"
         "  \"Name\": \"Pip\",\n"
         "  \"Slug\": \"pip\",\n"
         "  \"Status\": \"ready\",\n"
         "  \"Character\": \"character.json\",\n"
         "  \"TickMs\": " +
         std::to_string(kTickMs) +
         ",\n"
         "  \"Controls\": {\"walk\": \"walk\", \"idle\": \"idle\"}\n"
         "}\n";
}

// One action with a single animation, indented to sit inside the list that character() opens. The
// caller puts the comma between actions.
std::string action(const std::string& name, const std::vector<Pose>& poses) {
  std::string json = "    {\"Name\": " + quoted(name) + ", \"Animations\": [{\"Poses\": [\n";
  for (size_t i = 0; i < poses.size(); ++i) {
    const Pose& pose = poses[i];
    json += "      {\"Sprite\": " + quoted(pose.sprite->name) +
            ", \"Duration\": " + std::to_string(pose.duration) +
            ", \"Anchor\": {\"X\": " + number(pip::kAnchorX) + ", \"Y\": " + number(pip::kAnchorY) +
            "}";
    // A pose that stands still carries no Velocity at all; the walk has one on each frame, the
    // idle poses none.
    if (pose.velocity != 0)
      json += ", \"Velocity\": {\"X\": " + number(pose.velocity) + ", \"Y\": 0}";
    // JSON allows no comma after the last element, so only the earlier poses get one.
    json += i + 1 < poses.size() ? "},\n" : "}\n";
  }
  return json + "    ]}]}";
}

std::string character(const std::vector<Sprite>& sprites, const std::vector<Pose>& walk,
                      const std::vector<Pose>& idle) {
  const std::string size = std::to_string(pip::kSize);
  std::string json = "{\n  \"Sprites\": {\n";
  for (size_t i = 0; i < sprites.size(); ++i) {
    json += "    " + quoted(sprites[i].name) + ": {\"URL\": " + quoted(sprites[i].url) +
            ", \"Width\": " + size + ", \"Height\": " + size + "}" +
            (i + 1 < sprites.size() ? ",\n" : "\n");
  }
  json += "  },\n  \"Actions\": [\n";
  json += action("walk", walk) + ",\n" + action("idle", idle) + "\n  ]\n}\n";
  return json;
}

// Writes next to the target and renames, so a failed run never leaves a half file that the build
// would take as up to date.
bool writeAtomically(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code error;
  // A failure here is not tested by itself: the directory is then missing and opening the
  // temporary file below fails.
  std::filesystem::create_directories(path.parent_path(), error);
  const std::filesystem::path temporary = path.string() + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a late failure such as a full disk shows in the
    // stream before the rename.
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      std::fprintf(stderr, "make_pip: cannot write %s\n", temporary.c_str());
      return false;
    }
  }
  // The temporary file lies in the target's own directory, so the rename stays within one file
  // system and replaces an older target in one step.
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    std::fprintf(stderr, "make_pip: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// Every frame on a light ground with its anchor marked, walk above idle, icons below.
QImage contactSheet(const std::vector<QImage>& walk, const std::vector<QImage>& idle,
                    const std::vector<QImage>& icons) {
  // Four pixels of margin on each side of a frame.
  const int cell = pip::kSize + 8;
  const int columns = static_cast<int>(std::max(walk.size(), idle.size()));
  // The last 264 rows hold the icons: the largest is 256 high, with 4 pixels above and below. A
  // larger entry in kIconSizes needs more room here.
  QImage sheet(columns * cell, 2 * cell + 264, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(236, 240, 244));
  QPainter p(&sheet);
  auto row = [&](const std::vector<QImage>& frames, int y) {
    for (size_t i = 0; i < frames.size(); ++i) {
      const int x = static_cast<int>(i) * cell + 4;
      p.fillRect(x, y + 4, pip::kSize, pip::kSize, QColor(250, 250, 250));
      p.drawImage(x, y + 4, frames[i]);
      p.setPen(QColor(255, 0, 0));
      p.drawPoint(QPointF(x + pip::kAnchorX, y + 4 + pip::kAnchorY));
    }
  };
  row(walk, 0);
  row(idle, cell);
  int x = 4;
  for (const QImage& icon : icons) {
    p.drawImage(x, 2 * cell + 4, icon);
    x += icon.width() + 8;
  }
  // The painter has to let go of the image before it is returned.
  p.end();
  return sheet;
}

}  // namespace

// Draws and encodes everything first, then writes the pack, the icons and the optional sheet in
// that order, stopping at the first failure. Returns 2 for a bad command line and 1 for a failed
// encoding or write; files finished before a failure stay.
int main(int argc, char** argv) {
  std::string packPath, iconDir, sheetPath;
  // Options come in pairs after the program name, so a valid argc is odd; an option without its
  // value makes it even.
  bool known = argc % 2 == 1;
  for (int i = 1; known && i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--pack") {
      packPath = argv[i + 1];
    } else if (option == "--icons") {
      iconDir = argv[i + 1];
    } else if (option == "--sheet") {
      sheetPath = argv[i + 1];
    } else {
      known = false;
    }
  }
  if (!known || packPath.empty() || iconDir.empty()) {
    std::fprintf(stderr, "usage: make_pip --pack OUT.zip --icons DIR [--sheet SHEET.png]\n");
    return 2;
  }

  std::vector<QImage> walkImages, idleImages, icons;
  // Walk frames come first, then the idle ones. The poses below find their sprites by this order.
  std::vector<Sprite> sprites;
  const auto walkLooks = pip::walkCycle();
  for (size_t i = 0; i < walkLooks.size(); ++i) {
    walkImages.push_back(pip::drawFrame(walkLooks[i]));
    sprites.push_back(sprite("walk-" + std::to_string(i), walkImages.back()));
  }
  // In the order of idleLooks(): breath 0, 0.5 and 1, then the blink. A look added there needs a
  // name here, or the index runs past the end.
  const char* idleNames[] = {"idle-out", "idle-half", "idle-in", "idle-blink"};
  const auto idleLooks = pip::idleLooks();
  for (size_t i = 0; i < idleLooks.size(); ++i) {
    idleImages.push_back(pip::drawFrame(idleLooks[i]));
    sprites.push_back(sprite(idleNames[i], idleImages.back()));
  }
  // Checked before anything is written, so a failed encoding leaves an existing pack as it was.
  for (const Sprite& s : sprites) {
    if (s.png.empty()) {
      std::fprintf(stderr, "make_pip: cannot encode %s as PNG\n", s.name.c_str());
      return 1;
    }
  }

  // Walking left, the way the frames face; the application mirrors them for the other way.
  std::vector<Pose> walk;
  // Taking addresses is fine from here on, since sprites no longer grows.
  for (size_t i = 0; i < walkLooks.size(); ++i)
    walk.push_back({&sprites[i], pip::kWalkTicks, -pip::kStep});
  // Slow breaths with a blink now and then (durations in 50 ms periods).
  const Sprite* out = &sprites[walkLooks.size()];
  const Sprite* half = out + 1;
  const Sprite* in = out + 2;
  const Sprite* blink = out + 3;
  // The durations add up to 95 periods, 4.75 seconds a round, with the blink taking 150 ms of it.
  const std::vector<Pose> idle = {
      {out, 12, 0}, {half, 6, 0}, {in, 14, 0}, {half, 6, 0},  {out, 12, 0}, {half, 6, 0},
      {in, 14, 0},  {half, 6, 0}, {out, 6, 0}, {blink, 3, 0}, {out, 10, 0},
  };

  std::vector<wanderkin::testing::Member> members(2);
  members[0].name = "manifest.json";
  members[0].data = manifest();
  members[1].name = "character.json";
  members[1].data = character(sprites, walk, idle);
  for (const Sprite& s : sprites) {
    members.emplace_back();
    // The member name is the same string as the URL in character.json, which is how a reader finds
    // the picture in the archive.
    members.back().name = s.url;
    members.back().data = s.png;
  }
  if (!writeAtomically(packPath, wanderkin::testing::writeZip(members))) return 1;

  for (int size : kIconSizes) {
    // Kept after writing because the contact sheet draws them again.
    icons.push_back(pip::drawIcon(size));
    const std::string png = pngBytes(icons.back());
    const auto path = std::filesystem::path(iconDir) /
                      (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
                      "wanderkin.png";
    if (png.empty() || !writeAtomically(path, png)) return 1;
  }

  // Comes last because it needs all the icons drawn above.
  if (!sheetPath.empty()) {
    const std::string png = pngBytes(contactSheet(walkImages, idleImages, icons));
    if (png.empty() || !writeAtomically(sheetPath, png)) return 1;
  }
  return 0;
}
