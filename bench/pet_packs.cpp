// Writes walking characters for meadow's benchmarks: COUNT packs, each with its own name and
// colours (so each has its own hash), of SPRITES sprites SIZE x SIZE pixels, the first half
// walking and the rest idle, every pose shown for 4 ticks of TICK_MS. The figure has four
// drawings, which the sprites repeat in turn, as characters often reuse a drawing for several
// poses; with `distinct` every sprite is a drawing of its own (its shade differs).
//
//   pet_packs DIR COUNT SPRITES SIZE TICK_MS [distinct]
//                                                 writes DIR/pet-0.zip ... DIR/pet-<COUNT-1>.zip
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zipwriter.h"

namespace {

// A figure that shifts a little from pose to pose, in four steps; with `distinct` its shade also
// changes with every pose.
std::string sprite(int size, int pet, int pose, bool distinct) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(40, 40, 40), size / 32.0));
  painter.setBrush(QColor::fromHsv((pet * 37) % 360, 160, distinct ? 255 - pose % 128 : 220));
  const double s = size;
  const double bob = (pose % 4) * s / 64;
  painter.drawEllipse(QRectF(s * 0.1, s * 0.25 + bob, s * 0.8, s * 0.7 - bob));
  painter.setBrush(QColor::fromHsv((pet * 37 + 180) % 360, 120, 200));
  for (int leg = 0; leg < 2; ++leg) {
    const double swing = ((pose + leg * 2) % 4) * s / 24;
    painter.drawEllipse(QRectF(s * (0.25 + 0.35 * leg) + swing, s * 0.85, s * 0.15, s * 0.14));
  }
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  const bool distinct = argc == 7 && std::strcmp(argv[6], "distinct") == 0;
  if (argc != 6 && !distinct) {
    std::fprintf(stderr, "usage: pet_packs DIR COUNT SPRITES SIZE TICK_MS [distinct]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]), sprites = std::atoi(argv[3]), size = std::atoi(argv[4]),
            tick = std::atoi(argv[5]);
  if (count < 1 || sprites < 2 || size < 8) {
    std::fprintf(stderr, "pet_packs: COUNT >= 1, SPRITES >= 2 and SIZE >= 8 are needed\n");
    return 2;
  }
  for (int pet = 0; pet < count; ++pet) {
    std::vector<wanderkin::testing::Member> members(2);
    std::string table, walk, idle;
    for (int i = 0; i < sprites; ++i) {
      char url[96];
      std::snprintf(url, sizeof url, "images/%056x%08x.png", pet, i);
      const std::string key = "s" + std::to_string(i);
      table += (i ? ", \"" : "\"") + key + "\": {\"URL\": \"" + url +
               "\", \"Width\": " + std::to_string(size) + ", \"Height\": " + std::to_string(size) +
               "}";
      const bool walking = i < sprites / 2;
      std::string& poses = walking ? walk : idle;
      poses += std::string(poses.empty() ? "" : ", ") + "{\"Sprite\": \"" + key +
               "\", \"Duration\": 4" + (walking ? ", \"Velocity\": {\"X\": -2, \"Y\": 0}" : "") +
               "}";
      members.emplace_back(url, sprite(size, pet, i, distinct));
    }
    const std::string name = "walker-" + std::to_string(pet);
    members[0] = {"manifest.json",
                  "{\"SchemaVersion\": 2, \"Name\": \"" + name + "\", \"Slug\": \"" + name +
                      "\", \"Status\": \"ready\", \"Character\": \"character.json\", \"TickMs\": " +
                      std::to_string(tick) +
                      ", \"Controls\": {\"walk\": \"walk\", \"idle\": \"idle\"}}\n"};
    members[1] = {"character.json",
                  "{\"Sprites\": {" + table +
                      "}, \"Actions\": [{\"Name\": \"walk\", \"Animations\": [{\"Poses\": [" +
                      walk + "]}]}, {\"Name\": \"idle\", \"Animations\": [{\"Poses\": [" + idle +
                      "]}]}]}\n"};
    wanderkin::testing::writeFile(dir + "/pet-" + std::to_string(pet) + ".zip",
                                  wanderkin::testing::writeZip(members));
  }
  return 0;
}
