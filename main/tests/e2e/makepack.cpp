// Builds a small valid character pack for the end-to-end tests:
//   makepack OUT.zip NAME SLUG walk|idle
// Its one 64 x 64 sprite is a red disc with a notch on its left, on transparent pixels, so that a
// screenshot shows both the pet and what lies beneath it, and which way it faces.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <string>

#include "zipwriter.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: makepack OUT.zip NAME SLUG walk|idle\n");
    return 2;
  }
  const std::string name = argv[2], slug = argv[3], action = argv[4];
  QImage disc(64, 64, QImage::Format_ARGB32);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool inside = (x - 32) * (x - 32) + (y - 32) * (y - 32) < 28 * 28;
      const bool notch = x < 16 && y > 24 && y < 40;
      disc.setPixel(x, y, inside && !notch ? qRgba(220, 30, 30, 255) : qRgba(0, 0, 0, 0));
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  disc.save(&buffer, "PNG");

  const std::string image = "images/" + std::string(64, 'a') + ".png";
  const std::string manifest =
      R"({"SchemaVersion":2,"Status":"ready","Character":"character.json",)"
      R"("Name":")" +
      name + R"(","Slug":")" + slug + R"(","TickMs":40,"Controls":{")" + action + R"(":")" +
      action + R"("}})";
  const std::string character =
      R"({"Sprites":{"a":{"URL":")" + image + R"(","Width":64,"Height":64}},"Actions":[{"Name":")" +
      action +
      R"(","Animations":[{"Poses":[{"Sprite":"a","Duration":2,"Velocity":{"X":4,"Y":0}}]}]}]})";
  wanderkin::testing::writeFile(argv[1],
                                wanderkin::testing::writeZip({{"manifest.json", manifest},
                                                              {"character.json", character},
                                                              {image, png.toStdString()}}));
  return 0;
}
