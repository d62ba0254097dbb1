// The sample pack as users get it: accepted by the real kennel, playable frames, and the same bytes
// on every build.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <nlohmann/json.hpp>
#include <string>

#include "process.h"

namespace {

using nlohmann::json;
using wanderkin::testing::readFile;
using wanderkin::testing::runProgram;
using wanderkin::testing::TempDir;

// Both icon tests loop over this list, so a size added here must exist under ICON_ROOT and also be
// written by the --icons run.
const int kIconSizes[] = {32, 64, 128, 256};

// The size appears twice in the directory name: 64 gives root/64x64/apps/wanderkin.png.
std::string iconPath(const std::string& root, int size) {
  const std::string side = std::to_string(size);
  return root + "/" + side + "x" + side + "/apps/wanderkin.png";
}

// Bytes that do not decode as PNG give a null image, so callers check isNull() before reading
// pixels.
QImage decode(const std::string& png) {
  return QImage::fromData(QByteArray(png.data(), static_cast<qsizetype>(png.size())), "PNG");
}

// Corners clear, body opaque, and soft edges in between.
void expectCutOut(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(qAlpha(argb.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(argb.pixel(argb.width() - 1, 0)), 0);
  int opaque = 0, partial = 0;
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      const int alpha = qAlpha(argb.pixel(x, y));
      opaque += alpha == 255;
      partial += alpha > 0 && alpha < 255;
    }
  }
  // The limits scale with the image. A 160 x 160 frame needs more than 5120 opaque pixels and more
  // than 160 partly transparent ones; a 32 x 32 icon needs more than 204 and 32. An image with
  // hard edges only has no partial pixels and fails.
  EXPECT_GT(opaque, argb.width() * argb.height() / 5);
  EXPECT_GT(partial, argb.width());
}

TEST(PipPack, KennelImportsItWithPlayableFrames) {
  TempDir home;
  // Home and data directory both point into the temporary directory, to keep the import apart from
  // the user's own data.
  const auto run = runProgram(KENNEL_PATH, {"import", PIP_PACK}, {"HOME=" + home.path(), "XDG_DATA_HOME=" + home.path() + "/.local/share"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json pet = json::parse(run.out);
  EXPECT_EQ(pet["Name"], "Pip");
  EXPECT_EQ(pet["Slug"], "pip");
  ASSERT_TRUE(pet["Walk"].is_array());
  ASSERT_TRUE(pet["Idle"].is_array());
  EXPECT_GE(pet["Walk"].size(), 4u);
  EXPECT_GE(pet["Idle"].size(), 2u);

  // Every frame the same size with the anchor on the same spot keeps the feet still.
  const json& first = pet["Walk"][0];
  for (const char* clip : {"Walk", "Idle"}) {
    for (const json& frame : pet[clip]) {
      for (const char* key : {"Width", "Height", "X", "Y"}) EXPECT_EQ(frame[key], first[key]);
      // Step must be positive in a walk frame and exactly zero in an idle one, so a pet that
      // stands does not drift.
      const double step = frame["Step"];
      if (std::string(clip) == "Walk") {
        EXPECT_GT(step, 0);
      } else {
        EXPECT_EQ(step, 0);
      }
      // A frame names its picture by key in Images, so frames may share one.
      ASSERT_TRUE(pet["Images"].contains(frame["Image"]));
    }
  }
  // Y counts down from the top: with pip.h's numbers, 154 must exceed 160 * 0.9 = 144, which puts
  // the anchor near the bottom edge.
  EXPECT_GT(first["Y"].get<double>(), first["Height"].get<double>() * 0.9);

  for (const auto& [name, base64] : pet["Images"].items()) {
    const std::string text = base64;
    const QByteArray png = QByteArray::fromBase64(QByteArray(text.data(), text.size()));
    const QImage image = QImage::fromData(png, "PNG");
    ASSERT_FALSE(image.isNull()) << name;
    // The first frame stands for all of them here, as the loop above compared every frame's size
    // with it.
    EXPECT_EQ(image.width(), first["Width"].get<double>()) << name;
    EXPECT_EQ(image.height(), first["Height"].get<double>()) << name;
    expectCutOut(image);
  }
}

TEST(PipPack, EveryBuildWritesTheSameBytes) {
  TempDir out;
  const std::string pack = out.path() + "/pip.zip";
  // The offscreen platform lets Qt draw without a display.
  const auto run = runProgram(MAKE_PIP_PATH, {"--pack", pack, "--icons", out.path()},
                              {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both binary files.
  EXPECT_TRUE(readFile(pack) == readFile(PIP_PACK));
  for (int size : kIconSizes) {
    EXPECT_TRUE(readFile(iconPath(out.path(), size)) == readFile(iconPath(ICON_ROOT, size)))
        << size;
  }
}

TEST(PipPack, IconsAreRoundedTilesOfEverySize) {
  for (int size : kIconSizes) {
    const QImage icon = decode(readFile(iconPath(ICON_ROOT, size)));
    ASSERT_FALSE(icon.isNull()) << size;
    EXPECT_EQ(icon.size(), QSize(size, size));
    expectCutOut(icon);
  }
}

}  // namespace
