// Builds a small valid character pack for the end-to-end tests:
//   makepack OUT.zip NAME SLUG walk|slow|idle|both|blink|frames
// Its one 64 x 64 sprite is a red disc with a notch on its left, on transparent pixels, so that a
// screenshot shows both the pet and what lies beneath it, and which way it faces. A pet of both
// walks and rests with it; a slow one walks 1 point in 200 ms. A blinking pet stands and shows, 200
// ms each, a small red disc and a large blue one. A pet of frames stands and shows, at a tick of 50
// ms, an opaque red square of 40 x 40 pixels for 6 ticks, a blue one of 20 x 20 on the same feet
// for 2, and a green one of 10 x 10 for 2 (which the tests may take away from the record, to leave
// a frame whose image is missing).
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <string>
#include <vector>

#include "zipwriter.h"

namespace {

// A 64 x 64 PNG of a disc of `radius` in `colour` on transparent pixels, with a notch on its left
// when asked.
std::string png(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png.toStdString();
}

std::string disc(int radius, QRgb colour, bool notched) {
  QImage image(64, 64, QImage::Format_ARGB32);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool inside = (x - 32) * (x - 32) + (y - 32) * (y - 32) < radius * radius;
      const bool notch = notched && x < 16 && y > 24 && y < 40;
      image.setPixel(x, y, inside && !notch ? colour : qRgba(0, 0, 0, 0));
    }
  }
  return png(image);
}

std::string square(int side, QRgb colour) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(colour);
  return png(image);
}

std::string image(char digit) { return "images/" + std::string(64, digit) + ".png"; }

// Three frames of different outlines, for the tests that sample every frame change.
std::vector<wanderkin::testing::Member> frames(const std::string& name, const std::string& slug) {
  const std::string manifest =
      R"({"SchemaVersion":2,"Status":"ready","Character":"character.json","Name":")" + name +
      R"(","Slug":")" + slug + R"(","TickMs":50,"Controls":{"idle":"idle"}})";
  std::string sprites, poses;
  const struct {
    char digit;
    int side, ticks;
  } kFrames[] = {{'a', 40, 6}, {'b', 20, 2}, {'c', 10, 2}};
  std::vector<wanderkin::testing::Member> members;
  for (const auto& f : kFrames) {
    const std::string key(1, f.digit), side = std::to_string(f.side);
    sprites +=
        (sprites.empty() ? "" : ",") + ("\"" + key + R"(":{"URL":")" + image(f.digit) +
                                        R"(","Width":)" + side + R"(,"Height":)" + side + "}");
    poses += (poses.empty() ? "" : ",") +
             (R"({"Sprite":")" + key + R"(","Duration":)" + std::to_string(f.ticks) + "}");
  }
  members.push_back({"manifest.json", manifest});
  members.push_back(
      {"character.json", R"({"Sprites":{)" + sprites +
                             R"(},"Actions":[{"Name":"idle","Animations":[{"Poses":[)" + poses +
                             "]}]}]}"});
  members.emplace_back(image('a'), square(40, qRgba(220, 30, 30, 255)));
  members.emplace_back(image('b'), square(20, qRgba(30, 30, 220, 255)));
  members.emplace_back(image('c'), square(10, qRgba(30, 200, 30, 255)));
  return members;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: makepack OUT.zip NAME SLUG walk|slow|idle|both|blink|frames\n");
    return 2;
  }
  const std::string name = argv[2], slug = argv[3], kind = argv[4];
  if (kind == "frames") {
    wanderkin::testing::writeFile(argv[1], wanderkin::testing::writeZip(frames(name, slug)));
    return 0;
  }
  const bool blink = kind == "blink", both = kind == "both", slow = kind == "slow";
  const std::string action = blink ? "idle" : both || slow ? "walk" : kind;
  const std::string a = "images/" + std::string(64, 'a') + ".png";
  const std::string b = "images/" + std::string(64, 'b') + ".png";
  const std::string controls =
      R"(")" + action + R"(":")" + action + R"(")" + (both ? R"(,"idle":"idle")" : "");
  const std::string manifest =
      R"({"SchemaVersion":2,"Status":"ready","Character":"character.json",)"
      R"("Name":")" +
      name + R"(","Slug":")" + slug + R"(","TickMs":)" + (slow ? "200" : "40") +
      R"(,"Controls":{)" + controls + "}}";
  const std::string sprites =
      R"("a":{"URL":")" + a + R"(","Width":64,"Height":64})" +
      (blink ? R"(,"b":{"URL":")" + b + R"(","Width":64,"Height":64})" : "");
  const std::string poses = blink  ? R"({"Sprite":"a","Duration":5},{"Sprite":"b","Duration":5})"
                            : slow ? R"({"Sprite":"a","Duration":1,"Velocity":{"X":1,"Y":0}})"
                                   : R"({"Sprite":"a","Duration":2,"Velocity":{"X":4,"Y":0}})";
  const std::string resting =
      both ? R"(,{"Name":"idle","Animations":[{"Poses":[{"Sprite":"a","Duration":5}]}]})" : "";
  const std::string character = R"({"Sprites":{)" + sprites + R"(},"Actions":[{"Name":")" + action +
                                R"(","Animations":[{"Poses":[)" + poses + "]}]}" + resting + "]}";
  std::vector<wanderkin::testing::Member> members{{"manifest.json", manifest},
                                                  {"character.json", character}};
  if (blink) {
    members.emplace_back(a, disc(12, qRgba(220, 30, 30, 255), false));
    members.emplace_back(b, disc(28, qRgba(30, 30, 220, 255), false));
  } else {
    members.emplace_back(a, disc(28, qRgba(220, 30, 30, 255), true));
  }
  wanderkin::testing::writeFile(argv[1], wanderkin::testing::writeZip(members));
  return 0;
}
