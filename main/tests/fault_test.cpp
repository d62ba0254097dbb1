// The application against a tool that misbehaves, through the real tool bridge: stand-in
// programs in place of kennel, on Qt's offscreen platform.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QLabel>
#include <fstream>
#include <string>

#include "Helper.h"
#include "PetView.h"
#include "eventually.h"
#include "labels.h"
#include "process.h"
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
  void SetUp() override {
    std::ofstream(dir.path() + "/record.json") << record();
    overrideToolPath(dir.path() + "/kennel");
  }
  void TearDown() override { overrideToolPath(""); }

  void script(const std::string& body) {
    const std::string path = dir.path() + "/kennel";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "[ \"$1\" = list ] && { echo '[]'; exit 0; }\n"
                        << "[ \"$2\" = good ] && exec cat '" << dir.path() << "/record.json'\n"
                        << body << "\n";
    chmod(path.c_str(), 0755);
  }

  std::unique_ptr<Helper> makeHelper() {
    auto services = Helper::defaultServices();
    services.terminate = [] {};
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.body);
    auto helper = makeHelper();
    helper->load({"saved", "junk"});
    ASSERT_TRUE(eventually([&] { return helper->pending == 0; }, 60000));
    EXPECT_EQ(helper->status->text(), "Failed");
    EXPECT_TRUE(helper->pets.empty());
  }
}

TEST_F(MisbehavingTool, AToolThatNeverEndsHoldsUpOnlyItsOwnLoad) {
  const std::string pidFile = dir.path() + "/hanging.pid";
  script("echo $$ > '" + pidFile + "'\nexec sleep 600");
  auto helper = makeHelper();
  helper->load({"saved", "hangs"});
  ASSERT_TRUE(eventually([&] { return std::ifstream(pidFile).peek() != EOF; }));
  pid_t hanging = 0;
  std::ifstream(pidFile) >> hanging;
  ASSERT_GT(hanging, 0);

  helper->load({"saved", "good"});
  ASSERT_TRUE(eventually([&] { return helper->pets.contains(kHash); }));
  EXPECT_EQ(helper->pending, 1);
  // The pet walks on while the other load still hangs: the main thread is free.
  PetView* pet = helper->pets.at(kHash)->findChild<PetView*>();
  ASSERT_NE(pet, nullptr);
  ASSERT_TRUE(pet->timer() && pet->timer()->isActive());
  const int x = helper->pets.at(kHash)->x();
  EXPECT_TRUE(eventually([&] { return helper->pets.at(kHash)->x() != x; }));

  kill(hanging, SIGKILL);
  ASSERT_TRUE(eventually([&] { return helper->pending == 0; }));
  EXPECT_EQ(helper->status->text(), "Failed");
  EXPECT_EQ(helper->pets.size(), 1u);
}

// Every failure a user can cause names what failed and why, in kennel's own words.
TEST(FailureReasons, NameTheItemAndTheToolsMessage) {
  setLabels(kTexts);
  wanderkin::testing::TempDir dir;
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(dir.path()));  // kennel's library, empty
  overrideToolPath(std::string(TEST_BINARY_DIR) + "/kennel");
  std::ofstream(dir.path() + "/notes.zip") << "not a zip at all\n";
  const std::string pack = wanderkin::testing::readFile(SAMPLE_PACK);
  std::ofstream(dir.path() + "/cut.zip", std::ios::binary) << pack.substr(0, pack.size() / 2);
  const struct {
    std::vector<std::string> load;
    std::string reason;
  } cases[] = {
      {{"import", dir.path() + "/notes.zip"}, "notes.zip: zip: not a valid zip file"},
      {{"import", dir.path() + "/cut.zip"}, "cut.zip: zip: not a valid zip file"},
      {{"import", dir.path() + "/gone.zip"},
       "gone.zip: open " + dir.path() + "/gone.zip: No such file or directory"},
      {{"link", "wanderkin-desktop://add/pip"},
       "wanderkin-desktop://add/pip: invalid character pack"},
      {{"saved", std::string(64, 'b')}, std::string(64, 'b') + ": invalid character pack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto services = Helper::defaultServices();
    services.terminate = [] {};
    Helper helper(services);
    helper.load(c.load);
    ASSERT_TRUE(eventually([&] { return helper.pending == 0; }, 30000));
    EXPECT_EQ(helper.status->text(), "Failed");
    EXPECT_EQ(helper.reason->toolTip().toStdString(), c.reason);
  }
  overrideToolPath("");
  qputenv("HOME", oldHome);
}

// Each PNG below decodes well on its own; together they are more than a pet may take.
TEST(PetMemory, ImagesBeyondThePetsBoundFailBeforeAnyIsDecoded) {
  const std::string png = wanderkin::testing::writePng(160, 160);
  Role role{"Pip", kHash, 40, {}, std::vector<Frame>{{"i0", 160, 160, 80, 160, 2, 1}}, {}};
  // 3,000 images of 160 x 160, drawn at that size: 300 MB decoded, above the 256 MiB bound.
  for (int i = 0; i < 3000; ++i) role.Images["i" + std::to_string(i)] = png;
  Role fits = role;
  fits.Images.erase(fits.Images.begin(), std::next(fits.Images.begin(), 2990));
  fits.Images["i0"] = png;
  EXPECT_TRUE(PetView::prepare(std::move(fits), 1.0));
  EXPECT_FALSE(PetView::prepare(std::move(role), 1.0));
  // Drawn at half size, 700 sprites of 320 x 320 fit at one pixel per point (72 MB), but not at
  // two (287 MB).
  Role dense{"Pip", kHash, 40, {}, std::vector<Frame>{{"i0", 320, 320, 160, 320, 2, 1}}, {}};
  const std::string large = wanderkin::testing::writePng(320, 320);
  for (int i = 0; i < 700; ++i) dense.Images["i" + std::to_string(i)] = large;
  Role sharp = dense;
  EXPECT_TRUE(PetView::prepare(std::move(dense), 1.0));
  EXPECT_FALSE(PetView::prepare(std::move(sharp), 2.0));
}

}  // namespace
}  // namespace meadow
