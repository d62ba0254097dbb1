// The animation builder, with a map of members in place of the archive.
#include "animation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>

#include "base64.h"
#include "zipwriter.h"

namespace kennel {
namespace {

constexpr int64_t kMiB = 1024 * 1024;

// A well-formed image path, distinct for each n.
std::string url(int n) {
  // 64 hexadecimal digits and the terminating NUL. With the 7 characters of "images/" and the 4 of
  // ".png" a path is 75 characters long; tests below cut and alter paths by these offsets.
  char digits[65];
  std::snprintf(digits, sizeof digits, "%064x", n);
  return std::string("images/") + digits + ".png";
}

// A fake archive: members by name, and a record of every read.
class Members {
 public:
  // Adding a name again replaces its bytes, so a test can give the same image path another size
  // from one case to the next.
  void add(const std::string& name, std::string bytes) { members_[name] = std::move(bytes); }
  void addPng(const std::string& name, uint32_t width, uint32_t height) {
    add(name, wanderkin::testing::writePng(width, height));
  }

  // The returned function keeps a pointer to this object, so it must not outlive the Members. Each
  // call is recorded before it is judged, so `reads` also counts the reads that fail. The limit is
  // inclusive: a member of exactly `limit` bytes is delivered, and an empty one even at limit 0.
  EntryReader reader() {
    return [this](const std::string& name, int64_t limit, std::string& bytes) -> Status {
      reads.emplace_back(name, limit);
      const auto found = members_.find(name);
      if (found == members_.end() || static_cast<int64_t>(found->second.size()) > limit) {
        return fail(packError());
      }
      bytes = found->second;
      return {};
    };
  }

  // Name and byte limit of each request, in the order they came. Nothing but a test clears it, so
  // one that counts the reads of a second build empties it first.
  std::vector<std::pair<std::string, int64_t>> reads;

 private:
  std::map<std::string, std::string> members_;
};

Pose pose(const std::string& sprite, std::optional<Point> anchor = std::nullopt,
          std::optional<Point> velocity = std::nullopt, int64_t duration = 1) {
  return {sprite, anchor, velocity, duration};
}

// Takes the animations by value so that their poses can be moved out. The name is not checked for
// uniqueness; one test relies on giving two actions the same one.
Action action(const std::string& name, std::vector<std::vector<Pose>> animations) {
  Action a{name, {}};
  for (auto& poses : animations) a.Animations.push_back({std::move(poses)});
  return a;
}

// Each test fills sheet_ with sprites and actions, members_ with the image bytes and, if it needs
// to, controls_ with control keys and action names; build() then runs the builder over them and
// leaves the frames and image texts in pet_. The four persist between builds in one test, so
// whatever a second build should not see has to be reset by hand.
class AnimationTest : public ::testing::Test {
 protected:
  // A sprite named `name` showing image n, whose member holds a PNG of the sprite's own size.
  void sprite(const std::string& name, int n, int64_t width = 64, int64_t height = 48) {
    sheet_.Sprites[name] = {url(n), width, height};
    // A side of zero or less cannot be drawn as a PNG, and a negative one would turn into a huge
    // number in the cast. Such a sprite gets no new member; one added earlier under the same path
    // stays.
    if (width > 0 && height > 0) {
      members_.addPng(url(n), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    }
  }

  Status build() { return buildAnimations(sheet_, controls_, pet_, members_.reader()); }

  // The ASSERT ends only this helper, not the calling test; it keeps error() from being asked of a
  // status that succeeded.
  void expectPackError(const Status& status) {
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().is(packError()));
  }

  CharacterSheet sheet_;
  // While this is empty the builder falls back to the first action that gives frames and puts them
  // in Idle, which is why many tests look only there.
  std::map<std::string, std::string> controls_;
  Pet pet_;
  Members members_;
};

// Each case builds one pose. X and Y are the anchor clamped to the sprite, by default the middle
// of its bottom edge: 100 by 80 gives 50, 80. Step is the size of the horizontal velocity without
// its sign, capped at 10, so -3.5 gives 3.5 and -25 gives 10. Ticks are kept within 1 to 1500.
TEST_F(AnimationTest, FrameValuesClampWithoutNegativeZero) {
  const struct {
    const char* name;
    int64_t width, height;
    std::optional<Point> anchor, velocity;
    int64_t duration;
    double x, y, step;
    int64_t ticks;
  } cases[] = {
      {"no anchor: middle of the bottom", 100, 80, {}, {}, 1, 50, 80, 0, 1},
      {"odd width", 1, 80, {}, {}, 1, 0.5, 80, 0, 1},
      {"anchor inside", 100, 80, Point{30, 20}, {}, 1, 30, 20, 0, 1},
      {"anchor clamped", 100, 80, Point{-5, 1000}, {}, 1, 0, 80, 0, 1},
      {"anchor without fields", 100, 80, Point{}, {}, 1, 0, 0, 0, 1},
      {"negative zero anchor", 100, 80, Point{-0.0, -0.0}, {}, 1, 0, 0, 0, 1},
      {"anchor at the far edge", 100, 80, Point{100, 80}, {}, 1, 100, 80, 0, 1},
      {"tiny negative anchor", 100, 80, Point{-1e-300, -1e-300}, {}, 1, 0, 0, 0, 1},
      {"leftward velocity", 100, 80, {}, Point{-3.5, 9}, 1, 50, 80, 3.5, 1},
      {"fast velocity capped", 100, 80, {}, Point{25, 0}, 1, 50, 80, 10, 1},
      {"fast leftward capped", 100, 80, {}, Point{-25, 0}, 1, 50, 80, 10, 1},
      {"velocity with only Y", 100, 80, {}, Point{0, 4}, 1, 50, 80, 0, 1},
      {"negative zero velocity", 100, 80, {}, Point{-0.0, 0}, 1, 50, 80, 0, 1},
      {"duration absent", 100, 80, {}, {}, 0, 50, 80, 0, 1},
      {"negative duration", 100, 80, {}, {}, -7, 50, 80, 0, 1},
      {"longest duration", 100, 80, {}, {}, 1500, 50, 80, 0, 1500},
      {"duration capped", 100, 80, {}, {}, 2000, 50, 80, 0, 1500},
  };
  for (const auto& c : cases) {
    sheet_ = {};
    pet_ = {};
    sprite("s", 1, c.width, c.height);
    sheet_.Actions = {action("idle", {{pose("s", c.anchor, c.velocity, c.duration)}})};
    ASSERT_TRUE(build()) << c.name;
    ASSERT_EQ(pet_.Idle.size(), 1u) << c.name;
    const Frame& f = pet_.Idle[0];
    EXPECT_EQ(f.Image, url(1)) << c.name;
    EXPECT_EQ(f.Width, static_cast<double>(c.width)) << c.name;
    EXPECT_EQ(f.Height, static_cast<double>(c.height)) << c.name;
    EXPECT_EQ(f.X, c.x) << c.name;
    EXPECT_EQ(f.Y, c.y) << c.name;
    EXPECT_EQ(f.Step, c.step) << c.name;
    EXPECT_EQ(f.Ticks, c.ticks) << c.name;
    // EXPECT_EQ holds -0.0 and 0.0 for equal, so the sign bit needs a look of its own.
    EXPECT_FALSE(std::signbit(f.X) || std::signbit(f.Y) || std::signbit(f.Step)) << c.name;
  }
}

// A side may be 1 to 8192 inclusive. The cases pair each bad side with a good one, so that width
// and height are both shown to be checked.
TEST_F(AnimationTest, SpriteSidesMustLieWithinBoundsOnEveryPoseThatReachesThem) {
  const struct {
    int64_t width, height;
    bool accepted;
  } cases[] = {{8192, 1, true}, {1, 8192, true}, {8193, 1, false}, {1, 8193, false},
               {0, 10, false},  {10, 0, false},  {-1, 10, false}};
  for (const auto& c : cases) {
    sheet_ = {};
    pet_ = {};
    sprite("s", 1, c.width, c.height);
    sheet_.Actions = {action("a", {{pose("s")}})};
    const Status status = build();
    if (c.accepted) {
      EXPECT_TRUE(status) << c.width << "x" << c.height;
    } else {
      expectPackError(status);
    }
  }
  // The image is already loaded by the first sprite; the second one is judged all the same.
  sheet_ = {};
  pet_ = {};
  sprite("good", 1, 64, 48);
  sheet_.Sprites["empty"] = {url(1), 0, 48};
  sheet_.Actions = {action("a", {{pose("good"), pose("empty")}})};
  expectPackError(build());
}

TEST_F(AnimationTest, PosesWithUnknownSpritesOrOddPathsAreSkipped) {
  sprite("good", 1);
  std::string upper = url(2);
  upper[10] = 'A';
  // Each path misses the accepted form in one way: an upper-case digit, a trailing newline, a
  // leading "./", another directory, 63 digits instead of 64 (70 characters less the 7 of the
  // prefix), a doubled extension, nothing at all, and digits that are not hexadecimal.
  const std::string odd[] = {upper,
                             url(2) + "\n",
                             "./" + url(2),
                             "pics/" + url(2).substr(7),
                             url(2).substr(0, 70) + ".png",
                             url(2) + ".png",
                             "",
                             "images/" + std::string(64, 'g') + ".png"};
  std::vector<Pose> poses = {pose("missing")};
  for (size_t i = 0; i < std::size(odd); ++i) {
    const std::string name = "odd" + std::to_string(i);
    sheet_.Sprites[name] = {odd[i], 64, 48};
    // The odd paths get real images, so a builder that did follow one would find it and show up as
    // an extra frame and an extra read.
    members_.add(odd[i], wanderkin::testing::writePng(64, 48));
    poses.push_back(pose(name));
  }
  poses.push_back(pose("good"));
  sheet_.Actions = {action("a", {poses})};
  ASSERT_TRUE(build());
  ASSERT_EQ(pet_.Idle.size(), 1u);
  EXPECT_EQ(pet_.Idle[0].Image, url(1));
  EXPECT_EQ(pet_.Images.size(), 1u);
  EXPECT_EQ(members_.reads.size(), 1u);

  // A well-formed path with no member behind it is an error, not a skip.
  sheet_.Sprites["absent"] = {url(9), 64, 48};
  // The absent sprite's path is well-formed, so the builder asks for it and the reader's refusal
  // fails the whole build, although the pose before it is good.
  sheet_.Actions = {action("a", {{pose("good"), pose("absent")}})};
  pet_ = {};
  expectPackError(build());
}

TEST_F(AnimationTest, AnimationsOfMoreThan512PosesAreSkipped) {
  sprite("a", 1);
  sprite("b", 2);
  // The animations are tried in order: 513 poses are one too many, the empty one gives no frames,
  // the 512 poses of "b" are accepted, and the last is not needed any more.
  sheet_.Actions = {action(
      "x",
      {std::vector<Pose>(513, pose("a")), {}, std::vector<Pose>(512, pose("b")), {pose("a")}})};
  ASSERT_TRUE(build());
  EXPECT_EQ(pet_.Idle.size(), 512u);
  EXPECT_EQ(pet_.Idle.back().Image, url(2));
  // The skipped animation and the one after the first that gave frames read nothing.
  EXPECT_EQ(pet_.Images.size(), 1u);
}

// Every sprite is posed twice in a row, so 160 images make 320 frames; the limit counts images,
// not poses.
TEST_F(AnimationTest, AtMost160DistinctImagesReadOnceEach) {
  std::vector<Pose> poses;
  for (int n = 0; n < 160; ++n) {
    sprite("s" + std::to_string(n), n, 2, 3);
    poses.push_back(pose("s" + std::to_string(n)));
    poses.push_back(pose("s" + std::to_string(n)));
  }
  sheet_.Actions = {action("idle", {poses})};
  // Both controls name the same action, so 640 frames in all draw on the 160 images without a
  // second read of any.
  controls_ = {{"walk", "idle"}, {"idle", "idle"}};
  ASSERT_TRUE(build());
  EXPECT_EQ(pet_.Walk.size(), 320u);
  EXPECT_EQ(pet_.Idle.size(), 320u);
  EXPECT_EQ(pet_.Images.size(), 160u);
  EXPECT_EQ(members_.reads.size(), 160u);

  // The extra sprite has a valid member, so only the count can be what refuses it.
  sprite("one more", 160, 2, 3);
  sheet_.Actions[0].Animations[0].Poses.push_back(pose("one more"));
  pet_ = {};
  members_.reads.clear();
  expectPackError(build());
  EXPECT_EQ(members_.reads.size(), 160u);  // the 161st is refused before it is read
}

TEST_F(AnimationTest, ImagesShareA32MiBBudget) {
  // Two PNGs of 16 MiB each: a valid header, then padding that is never looked at.
  for (int n : {1, 2}) {
    std::string big = wanderkin::testing::writePng(4, 4);
    big.resize(16 * kMiB, '\0');
    members_.add(url(n), std::move(big));
    sheet_.Sprites["s" + std::to_string(n)] = {url(n), 4, 4};
  }
  // An empty member passes the reader even at limit 0, so the failure expected later comes from
  // the builder finding no header in it.
  members_.add(url(3), "");
  sheet_.Sprites["s3"] = {url(3), 4, 4};
  // Showing s1 again costs nothing: its image is already loaded and is not charged twice.
  sheet_.Actions = {action("a", {{pose("s1"), pose("s2"), pose("s1")}})};
  ASSERT_TRUE(build());
  EXPECT_EQ(pet_.imageText(url(1)).size(), wanderkin::base64Length(16 * kMiB));
  using Read = std::pair<std::string, int64_t>;
  // The first read is limited to 16 MiB although the whole 32 MiB are still free, so a single
  // image has a limit of its own. The second gets the 16 MiB that remain.
  EXPECT_EQ(members_.reads, (std::vector<Read>{{url(1), 16 * kMiB}, {url(2), 16 * kMiB}}));

  // Nothing is left for a third image, not even an empty member: no header fits in it.
  sheet_.Actions[0].Animations[0].Poses.push_back(pose("s3"));
  pet_ = {};
  members_.reads.clear();
  expectPackError(build());
  EXPECT_EQ(members_.reads.back(), (Read{url(3), 0}));
}

// Each image becomes its base64 text as it is read; a large one is encoded a slice at a time
// while the pages already encoded are handed back, which must leave the text whole, also for the
// images read after it into the same buffer.
TEST_F(AnimationTest, ImagesAreTheBase64OfTheirMembers) {
  std::vector<Pose> poses;
  std::vector<std::string> images;
  int n = 0;
  // The sizes leave every remainder on division by 3, and so every kind of padding: 786432 divides
  // evenly and encodes to exactly 1 MiB of text, 786431 leaves 2 and ends in one "=", 100 leaves 1
  // and ends in two. Small images follow large ones to catch leftovers. Together they stay under
  // 10 MiB, well within the budget.
  for (const size_t size : {size_t{100}, size_t{786432}, size_t{3 * kMiB + 2}, size_t{1000},
                            size_t{786431}, size_t{5 * kMiB + 1}}) {
    std::string image = wanderkin::testing::writePng(4, 4);
    // The pattern is shifted by n, so the same position holds different bytes in different images
    // and text from the wrong one is noticed.
    for (size_t i = image.size(); i < size; ++i) image += static_cast<char>(i * 7 + n);
    // Makes the length exact even if the PNG itself is already longer than `size`.
    image.resize(size);
    members_.add(url(n), image);
    sheet_.Sprites["s" + std::to_string(n)] = {url(n), 4, 4};
    poses.push_back(pose("s" + std::to_string(n)));
    images.push_back(std::move(image));
    ++n;
  }
  sheet_.Actions = {action("a", {poses})};
  ASSERT_TRUE(build());
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(images[i].size());
    std::string decoded;
    ASSERT_TRUE(wanderkin::decodeBase64(pet_.imageText(url(i)), decoded));
    // Compared as a bool, so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(decoded == images[i]);
  }
}

// The header is compared when an image is loaded, which the first pose showing it brings about.
// Later sprites of that image keep their own declared size: "small" gets a 32 by 32 frame with X
// at 32 / 2 = 16 from a 64 by 64 image.
TEST_F(AnimationTest, OnlyTheFirstSpriteOfAnImageIsHeldToItsHeader) {
  members_.addPng(url(1), 64, 64);
  members_.add(url(2), "not a PNG");
  sheet_.Sprites = {{"first", {url(1), 64, 64}},
                    {"taller", {url(1), 64, 65}},
                    {"small", {url(1), 32, 32}},
                    {"broken", {url(2), 64, 64}}};
  sheet_.Actions = {action("a", {{pose("first"), pose("small")}})};
  ASSERT_TRUE(build());
  ASSERT_EQ(pet_.Idle.size(), 2u);
  EXPECT_EQ(pet_.Idle[1].Width, 32);
  EXPECT_EQ(pet_.Idle[1].Height, 32);
  EXPECT_EQ(pet_.Idle[1].X, 16);

  // Here the named sprite reaches its image first: "taller" declares 65 rows for an image of 64,
  // and the member of "broken" has no PNG header. The good pose after it does not save the build.
  for (const char* name : {"taller", "broken"}) {
    sheet_.Actions = {action("a", {{pose(name), pose("first")}})};
    pet_ = {};
    expectPackError(build());
  }
}

// "walk" fills Walk, with "run" as the substitute when it gives no frames; "idle" fills Idle. Only
// when neither list has frames does the first action that gives some go to Idle. In the "Twin"
// case the name leads to the first twin, which gives nothing, so Walk stays empty; the fallback
// then goes through the actions in order and finds the second twin.
TEST_F(AnimationTest, ControlsChooseTheActions) {
  sprite("w", 1);
  sprite("r", 2);
  sprite("i", 3);
  sprite("bad", 4, 0, 48);  // building an action that shows it fails
  const Action walk = action("Walk", {{pose("w")}});
  const Action run = action("Run", {{pose("r")}});
  const Action idle = action("Idle", {{pose("i")}});
  const Action broken = action("Broken", {{pose("bad")}});
  // Unlike "Broken", this action fails nothing: its unknown sprite is skipped and it merely gives
  // no frames.
  const Action unusable = action("Unusable", {{pose("missing")}});
  const struct {
    const char* name;
    std::vector<Action> actions;
    std::map<std::string, std::string> controls;
    const char* walk;  // image-less description: the url number of the frames, or "" for none
    const char* idle;
  } cases[] = {
      {"walk and idle",
       {idle, walk, broken},
       {{"walk", "Walk"}, {"idle", "Idle"}, {"run", "Broken"}},
       "1",
       "3"},
      {"run when walk gives nothing",
       {unusable, run},
       {{"walk", "Unusable"}, {"run", "Run"}},
       "2",
       ""},
      {"run when walk names no action", {run}, {{"walk", "Nobody"}, {"run", "Run"}}, "2", ""},
      {"walk alone leaves idle empty", {idle, walk}, {{"walk", "Walk"}}, "1", ""},
      {"no controls: first action that gives frames", {unusable, idle, walk}, {}, "", "3"},
      {"controls naming nothing fall back", {walk}, {{"walk", ""}, {"idle", "Nope"}}, "", "1"},
      {"idle alone leaves walk empty", {unusable, idle}, {{"idle", "Idle"}}, "", "3"},
      {"same name twice: the first is the one",
       {action("Twin", {{pose("missing")}}), action("Twin", {{pose("w")}}), idle},
       {{"walk", "Twin"}},
       "",
       "1"},
      {"other control keys ignored", {walk, idle}, {{"Walk", "Walk"}, {"sleep", "Idle"}}, "", "1"},
  };
  for (const auto& c : cases) {
    sheet_.Actions = c.actions;
    controls_ = c.controls;
    pet_ = {};
    ASSERT_TRUE(build()) << c.name;
    // Turns each frame back into the number given to url() and strings them together, so the
    // comparison also checks how many frames there are: two frames of image 1 would read "11".
    const auto shows = [](const std::vector<Frame>& frames) {
      std::string out;
      for (const Frame& f : frames)
        out += std::to_string(std::stoi(f.Image.substr(7, 64), nullptr, 16));
      return out;
    };
    EXPECT_EQ(shows(pet_.Walk), c.walk) << c.name;
    EXPECT_EQ(shows(pet_.Idle), c.idle) << c.name;
  }
}

TEST_F(AnimationTest, OnlyActionsThatAreBuiltCanFail) {
  sprite("good", 1);
  sprite("bad", 2, 0, 48);
  sheet_.Actions = {action("Broken", {{pose("bad")}}), action("Good", {{pose("good")}})};
  expectPackError(build());  // the fallback builds the broken action first

  pet_ = {};
  // Walk has frames, so no fallback runs and the broken action is never built.
  controls_ = {{"walk", "Good"}};
  ASSERT_TRUE(build());
  EXPECT_EQ(pet_.Walk.size(), 1u);

  pet_ = {};
  controls_ = {{"walk", "Good"}, {"idle", "Broken"}};
  expectPackError(build());

  pet_ = {};
  // An error in the walk action is final: neither the fallback nor a good idle action makes up for
  // it.
  controls_ = {{"walk", "Broken"}, {"idle", "Good"}};
  expectPackError(build());
}

// There are three ways to have no frames: no actions, an action without animations, and animations
// that are all empty, without a known sprite, or too long. None of them may read an image, not
// even that of "s", which is valid.
TEST_F(AnimationTest, NoFramesAtAllIsAPackError) {
  sprite("s", 1);
  for (const auto& actions :
       std::vector<std::vector<Action>>{{},
                                        {action("a", {})},
                                        {action("a", {{}, {pose("missing")}}),
                                         action("b", {std::vector<Pose>(513, pose("s"))})}}) {
    sheet_.Actions = actions;
    pet_ = {};
    expectPackError(build());
    EXPECT_TRUE(members_.reads.empty());
  }
}

TEST_F(AnimationTest, ReaderErrorsPassOnUnchanged) {
  sheet_.Sprites["s"] = {url(1), 4, 4};
  sheet_.Actions = {action("a", {{pose("s")}})};
  // Deliberately different from packError(), so that a builder replacing the reader's error with
  // its own would be noticed.
  const Error archive("unsupported compression method");
  const EntryReader refuse = [&](const std::string&, int64_t, std::string&) -> Status {
    return fail(archive);
  };
  const Status status = buildAnimations(sheet_, controls_, pet_, refuse);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().is(archive));
  EXPECT_FALSE(status.error().is(packError()));
}

}  // namespace
}  // namespace kennel
