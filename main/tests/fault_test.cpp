// The application against a tool that misbehaves, through the real tool bridge: stand-in
// programs in place of kennel, on Qt's offscreen platform.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QLabel>
#include <chrono>
#include <expected>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "Helper.h"
#include "PetImages.h"
#include "PetView.h"
#include "encoded.h"
#include "eventually.h"
#include "labels.h"
#include "process.h"
#include "watch.h"
#include "zipwriter.h"

namespace meadow {
namespace {

const std::vector<std::string> kTexts = {"Library", "Drop a pack", "Choose", "Show", "Loading",
                                         "Failed",  "Open",        "Walk",   "Rest", "Quit"};

const std::string kHash = "80" + std::string(62, 'a');

// A pet record as kennel prints it: one 64 x 64 walking frame.
std::string record() {
  const std::string png = wanderkin::testing::writePng(64, 64);
  const QByteArray image = QByteArray(png.data(), static_cast<qsizetype>(png.size())).toBase64();
  return R"({"Name":"Pip","Slug":"pip","Hash":")" + kHash + R"(","Tick":40,"Images":{"a":")" +
         image.toStdString() +
         R"("},"Walk":[{"Image":"a","Width":64,"Height":64,"X":32,"Y":64,"Step":2,"Ticks":1}],)"
         R"("Idle":null})"
         "\n";
}

// A Helper whose kennel is a shell script: `list` prints an empty library, `saved good` the
// record above, and every other run does what the test wrote.
class MisbehavingTool : public ::testing::Test {
 protected:
  MisbehavingTool() { setLabels(kTexts); }
  void SetUp() override { std::ofstream(dir.path() + "/record.json") << record(); }

  std::string tool() const { return dir.path() + "/kennel"; }

  void script(const std::string& body) {
    const std::string path = tool();
    std::ofstream(path) << "#!/bin/sh\n"
                        << "[ \"$1\" = list ] && { echo '[]'; exit 0; }\n"
                        << "[ \"$2\" = good ] && exec cat '" << dir.path() << "/record.json'\n"
                        << body << "\n";
    chmod(path.c_str(), 0755);
  }

  std::unique_ptr<Helper> makeHelper() {
    auto services = Helper::defaultServices();
    // The bridge as the application uses it, on the script.
    services.role = [tool = tool()](const std::vector<std::string>& arguments,
                                    const Reading& reading) {
      return readPack<EncodedRole>(tool, arguments, reading);
    };
    services.list = [tool = tool()] { return readPack<std::vector<Entry>>(tool, {"list"}); };
    services.terminate = [] {};
    services.remember = nullptr;  // never the user's own record of their pets
    services.setStartsAtLogin = nullptr;
    return std::make_unique<Helper>(services);
  }

  wanderkin::testing::TempDir dir;
};

TEST_F(MisbehavingTool, GarbageHugeOrNoOutputFailsTheLoad) {
  const struct {
    const char* name;
    const char* body;
  } cases[] = {
      {"garbage", "echo '{\"Name\": tangled'"},
      {"nothing", "exit 0"},
      {"binary junk", "head -c 100000 /dev/urandom"},
      // Streamed, never held here: 300 MB of one letter.
      {"300 MB", "head -c 300000000 /dev/zero | tr '\\0' A"},
      // Ended as stuck once it has said far more than any message, not after the time limit.
      {"endless error output", "exec yes >&2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.body);
    auto helper = makeHelper();
    Watch watch(*helper);
    helper->load({"saved", "junk"});
    ASSERT_TRUE(eventually([&] { return watch.pending == 0; }, 60000));
    EXPECT_EQ(watch.manager->status()->text(), "Failed");
    EXPECT_TRUE(watch.pets.empty());
  }
}

TEST_F(MisbehavingTool, AToolThatNeverEndsHoldsUpOnlyItsOwnLoad) {
  const std::string pidFile = dir.path() + "/hanging.pid";
  script("echo $$ > '" + pidFile + "'\nexec sleep 600");
  auto helper = makeHelper();
  Watch watch(*helper);
  helper->load({"saved", "hangs"});
  ASSERT_TRUE(eventually([&] { return std::ifstream(pidFile).peek() != EOF; }));
  pid_t hanging = 0;
  std::ifstream(pidFile) >> hanging;
  ASSERT_GT(hanging, 0);

  helper->load({"saved", "good"});
  ASSERT_TRUE(eventually([&] { return watch.pets.contains(kHash); }));
  EXPECT_EQ(watch.pending, 1);
  // The pet walks on while the other load still hangs: the main thread is free.
  PetView* pet = watch.pets.at(kHash)->findChild<PetView*>();
  ASSERT_NE(pet, nullptr);
  ASSERT_TRUE(pet->timer() && pet->timer()->isActive());
  const int x = watch.pets.at(kHash)->x();
  EXPECT_TRUE(eventually([&] { return watch.pets.at(kHash)->x() != x; }));

  kill(hanging, SIGKILL);
  ASSERT_TRUE(eventually([&] { return watch.pending == 0; }));
  EXPECT_EQ(watch.manager->status()->text(), "Failed");
  EXPECT_EQ(watch.pets.size(), 1u);
}

// Every failure a user can cause names what failed and why, in kennel's own words.
TEST(FailureReasons, NameTheItemAndTheToolsMessage) {
  // Each text past the ten is its index, so that the line shows which explanation it chose.
  std::vector<std::string> texts = kTexts;
  for (std::size_t i = texts.size(); i <= kLastLabel; ++i)
    texts.push_back("[" + std::to_string(i) + "]");
  setLabels(texts);
  // The application's own services: the real kennel, beside this program as beside meadow.
  ASSERT_EQ(toolPath(), std::string(TEST_BINARY_DIR) + "/kennel");
  wanderkin::testing::TempDir dir;
  const QByteArray oldHome = qgetenv("HOME"), oldData = qgetenv("XDG_DATA_HOME");
  // kennel's library, empty, and never the user's own.
  qputenv("HOME", QByteArray::fromStdString(dir.path()));
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.path() + "/.local/share"));
  std::ofstream(dir.path() + "/notes.zip") << "not a zip at all\n";
  const std::string pack = wanderkin::testing::readFile(SAMPLE_PACK);
  std::ofstream(dir.path() + "/cut.zip", std::ios::binary) << pack.substr(0, pack.size() / 2);
  const auto text = [](std::size_t index) { return "[" + std::to_string(index) + "]"; };
  const struct {
    std::vector<std::string> load;
    std::string shown, reason;
  } cases[] = {
      {{"import", dir.path() + "/notes.zip"},
       "notes.zip: " + text(kNotAZip),
       "notes.zip: zip: not a valid zip file"},
      {{"import", dir.path() + "/cut.zip"},
       "cut.zip: " + text(kNotAZip),
       "cut.zip: zip: not a valid zip file"},
      {{"import", dir.path() + "/gone.zip"},
       "gone.zip: " + text(kNoSuchFile),
       "gone.zip: open " + dir.path() + "/gone.zip: No such file or directory"},
      {{"link", "wanderkin-desktop://add/pip"},
       "wanderkin-desktop://add/pip: " + text(kNotALink),
       "wanderkin-desktop://add/pip"},
      {{"saved", std::string(64, 'b')},
       std::string(64, 'b') + ": " + text(kInvalidPack),
       std::string(64, 'b') + ": invalid character pack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto services = Helper::defaultServices();
    services.terminate = [] {};
    services.remember = nullptr;  // never the user's own record of their pets
    services.setStartsAtLogin = nullptr;
    Helper helper(services);
    Watch watch(helper);
    helper.load(c.load);
    ASSERT_TRUE(eventually([&] { return watch.pending == 0; }, 30000));
    ASSERT_TRUE(watch.manager);
    EXPECT_EQ(watch.manager->status()->text(), "Failed");
    ASSERT_FALSE(watch.manager->failureLines().empty());
    QLabel* line = watch.manager->failureLines().front();
    EXPECT_EQ(QString(line->text()).remove(QChar(0x200B)).toStdString(), c.shown);
    EXPECT_EQ(line->toolTip().toStdString(), c.reason);
  }
  qputenv("HOME", oldHome);
  if (oldData.isNull()) {
    qunsetenv("XDG_DATA_HOME");
  } else {
    qputenv("XDG_DATA_HOME", oldData);
  }
}

// Distinct PNGs of one size: the colour tells them apart.
std::string distinctPng(int size, int i) {
  return wanderkin::testing::writePng(size, size, 0x336699ffu + (static_cast<uint32_t>(i) << 8));
}

// Each PNG below decodes well on its own; together they are more than a pet may take, which is
// found from their headers before any is decoded.
TEST(PetMemory, ImagesBeyondThePetsBoundFailBeforeAnyIsDecoded) {
  // 700 distinct sprites of 320 x 320 are 72 million pixels as they come, over the 64 million a
  // pet may have; 600 fit, at one pixel per point and at two.
  Role many{"Pip", kHash, 40, {}, std::vector<Frame>{{"i0", 320, 320, 160, 320, 2, 1}}, {}};
  for (int i = 0; i < 700; ++i) many.Images["i" + std::to_string(i)] = distinctPng(320, i);
  Role fits = many;
  fits.Images.erase(std::next(fits.Images.begin(), 600), fits.Images.end());
  fits.Images["i0"] = many.Images["i0"];
  Role sharp = fits;
  EXPECT_TRUE(prepare(asTexts(std::move(fits)), 1.0));
  EXPECT_TRUE(prepare(asTexts(std::move(sharp)), 2.0));
  EXPECT_FALSE(prepare(asTexts(std::move(many)), 1.0));

  // One image larger than 4096 x 4096 is refused from its header, unread, as text or as bytes.
  std::string huge = wanderkin::testing::writePng(1, 1);
  huge.replace(16, 8, std::string("\0\0\x20\0\0\0\x20\0", 8));  // IHDR: 8192 x 8192
  const Role large{
      "Pip", kHash, 40, {{"i0", huge}}, std::vector<Frame>{{"i0", 64, 64, 32, 64, 2, 1}}, {}};
  EXPECT_FALSE(prepare(asTexts(large), 1.0));
  EXPECT_FALSE(prepare(asBytes(large), 1.0));
}

TEST(PetMemory, TheSameBytesUnderManyNamesAreDecodedOnce) {
  // 40 names of one 2048 x 2048 image: 168 million pixels if each were decoded, one image here.
  const std::string png = wanderkin::testing::writePng(2048, 2048);
  Role role{"Pip", kHash, 40, {}, std::vector<Frame>{{"i0", 160, 160, 80, 160, 2, 1}}, {}};
  for (int i = 0; i < 40; ++i) role.Images["i" + std::to_string(i)] = png;
  const auto prepared = prepare(asTexts(std::move(role)), 1.0);
  ASSERT_TRUE(prepared);
  ASSERT_EQ(prepared->images.size(), 40u);
  for (const auto& [name, image] : prepared->images) {
    EXPECT_EQ(image.cacheKey(), prepared->images.begin()->second.cacheKey()) << name;
  }
}

// A load whose pictures do not fit beside an older load's waits for it, and is not failed; its
// share comes back whole once its pictures are made, and a failure is what it was.
TEST(PetMemory, ImagesWaitForTheirShareOfTheBudget) {
  Role role{"Pip", kHash, 40, {}, std::vector<Frame>{{"i0", 256, 256, 128, 256, 2, 1}}, {}};
  for (int i = 0; i < 8; ++i) role.Images["i" + std::to_string(i)] = distinctPng(256, i);
  Budget budget(1 << 20);
  auto older = budget.join();
  older->take(1 << 20);
  auto share = budget.join();
  auto made =
      std::async(std::launch::async, [&] { return prepare(asRead(role, 1.0, share), 1.0); });
  EXPECT_EQ(made.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  older.reset();
  ASSERT_EQ(made.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto prepared = made.get();
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(prepared->images.size(), 8u);
  share.reset();
  EXPECT_EQ(budget.used(), 0);

  role.Images["i3"].resize(role.Images["i3"].size() / 2);
  const auto truncated = prepare(asRead(role, 1.0, budget.join()), 1.0);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().message(), "its pictures cannot be shown");
  EXPECT_EQ(budget.used(), 0);
}

TEST(PetMemory, ADecodeStopsWhenTheApplicationEnds) {
  Role role{"Pip", kHash, 40, {}, std::vector<Frame>{{"i0", 160, 160, 80, 160, 2, 1}}, {}};
  for (int i = 0; i < 20; ++i) role.Images["i" + std::to_string(i)] = distinctPng(1024, i);
  const std::atomic<bool> cancelled = true;
  EXPECT_FALSE(prepare(asTexts(std::move(role)), 1.0, &cancelled));
}

}  // namespace
}  // namespace meadow
