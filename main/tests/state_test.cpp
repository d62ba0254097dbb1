/*
 * Checks how the set of remembered pets is written to a JSON file and read back, what is refused
 * either way, and where the file lives. Saving refuses a bad set with a message that gives the
 * reason and keeps the old file; loading gives no value for any defect tested here, so a damaged
 * file never yields some of its pets. Tests that save work in a TempDir of their own and often
 * list it, to show that no temporary file stays. Tests of the content alone call encode and decode
 * without a file.
 */
#include "state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>

#include "process.h"
#include "zipwriter.h"

namespace meadow {
namespace {

using wanderkin::testing::listDirectory;
using wanderkin::testing::readFile;
using wanderkin::testing::TempDir;

// A distinct valid hash for each number.
std::string hashOf(int n) {
  // Eight digits and the terminating zero. The padding keeps the length fixed: 10 gives 0000000a,
  // and 56 + 8 makes the 64 digits a hash needs.
  char tail[9];
  std::snprintf(tail, sizeof tail, "%08x", n);
  return std::string(56, 'a') + tail;
}

// Even numbers walk and odd ones rest, and x is ten times the number, so mixed-up pets are
// noticed. hidden keeps its default.
RememberedPet pet(int n, std::string screen = "DP-1") {
  return {hashOf(n), n % 2 == 0, std::move(screen), {0, 0, 1920, 1080}, {10 * n, 1000}};
}

void expectSame(const std::vector<RememberedPet>& got, const std::vector<RememberedPet>& want) {
  // Ends only this helper, not the test that called it, but keeps the loop from reading past the
  // end of want.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Hash, want[i].Hash);
    EXPECT_EQ(got[i].walking, want[i].walking);
    EXPECT_EQ(got[i].screen, want[i].screen);
    EXPECT_EQ(got[i].screenGeometry.x, want[i].screenGeometry.x);
    EXPECT_EQ(got[i].screenGeometry.y, want[i].screenGeometry.y);
    EXPECT_EQ(got[i].screenGeometry.width, want[i].screenGeometry.width);
    EXPECT_EQ(got[i].screenGeometry.height, want[i].screenGeometry.height);
    EXPECT_EQ(got[i].position.x, want[i].position.x);
    EXPECT_EQ(got[i].position.y, want[i].position.y);
    EXPECT_EQ(got[i].hidden, want[i].hidden);
  }
}

using wanderkin::testing::modeOf;
using wanderkin::testing::writeFile;

TEST(RememberedPets, RoundTripThroughTheFile) {
  TempDir dir;
  // Parents that do not exist yet, and an older file of another mode in the way.
  const std::string home = dir.path() + "/state/wanderkin";
  const std::string path = home + "/pets.json";
  const std::vector<RememberedPet> pets = {
      pet(1),
      // A screen name needing every kind of escape, and the ends of the int range.
      {hashOf(2),
       false,
       "Built-in \"Retina\" \\ Display\t\x01 \xc3\xa9\xe2\x82\xac",
       {INT_MIN, -1080, INT_MAX, 1},
       {INT_MAX, INT_MIN}},
      // A pet that stood on no screen.
      {hashOf(3), true, "", {0, 0, 0, 0}, {-1900, 1100}},
      // One the user had hidden.
      {hashOf(5), true, "DP-1", {0, 0, 1920, 1080}, {10, 20}, true},
  };
  // Neither directory exists yet, so save has to make both. Each is expected to be open to its
  // owner alone.
  ASSERT_TRUE(state::save(path, pets));
  EXPECT_EQ(modeOf(dir.path() + "/state"), 0700u);
  EXPECT_EQ(modeOf(home), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
  // A single name in the listing shows that the temporary file is gone.
  EXPECT_EQ(listDirectory(home), std::vector<std::string>{"pets.json"});
  const auto loaded = state::load(path);
  ASSERT_TRUE(loaded);
  expectSame(*loaded, pets);

  // Widened on purpose: writing into the existing file would keep 0644, so the 0600 below shows
  // that the mode is set anew at each save.
  chmod(path.c_str(), 0644);
  const std::vector<RememberedPet> fewer = {pet(4)};
  ASSERT_TRUE(state::save(path, fewer));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(listDirectory(home), std::vector<std::string>{"pets.json"});
  expectSame(state::load(path).value(), fewer);
}

// An empty set is stored as no file at all, so loading afterwards gives no value, whereas a file
// with an empty list gives a value of no pets.
TEST(RememberedPets, NoPetsRemoveTheFile) {
  TempDir dir;
  const std::string path = dir.path() + "/pets.json";
  ASSERT_TRUE(state::save(path, {pet(1)}));
  ASSERT_TRUE(state::save(path, {}));
  EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{});
  EXPECT_FALSE(state::load(path));
  EXPECT_TRUE(state::save(path, {}));  // nothing there is fine too
  // A file of ours with an empty list is still a valid record of no pets.
  writeFile(path, "{\"Version\":1,\"Pets\":[]}");
  EXPECT_EQ(state::load(path).value().size(), 0u);
}

TEST(RememberedPets, RefusedSetsLeaveTheOldFile) {
  struct Case {
    const char* name;
    std::vector<RememberedPet> pets;
    std::string message;
  };
  std::vector<RememberedPet> crowd;
  // One more than the 256 that are kept.
  for (int i = 0; i < 257; ++i) crowd.push_back(pet(i));
  // The byte 0xff occurs nowhere in valid UTF-8.
  RememberedPet upper = pet(1), short_ = pet(1), negative = pet(1), badName = pet(1, "DP-\xff");
  // Still a hexadecimal digit, so only its case is wrong.
  upper.Hash[0] = 'A';
  short_.Hash.pop_back();
  negative.screenGeometry.height = -1;
  // One bad pet refuses the whole set, even after a good one. The last row's pet is valid in
  // itself: its name alone fills the byte limit, so only the size of the encoded text can refuse
  // it.
  const Case cases[] = {
      {"too many", crowd, "cannot keep 257 pets: at most 256 are kept"},
      {"upper-case hash",
       {pet(2), upper},
       "cannot keep a pet whose hash is not 64 lower-case hexadecimal digits"},
      {"short hash",
       {short_},
       "cannot keep a pet whose hash is not 64 lower-case hexadecimal digits"},
      {"a pet twice", {pet(1), pet(2), pet(1)}, "cannot keep the pet " + hashOf(1) + " twice"},
      {"screen of negative size",
       {negative},
       "cannot keep the pet " + hashOf(1) + ": its screen has a negative size"},
      {"name not UTF-8",
       {badName},
       "cannot keep the pet " + hashOf(1) + ": its screen's name is not UTF-8"},
      {"too large", std::vector<RememberedPet>(1, pet(1, std::string(state::kMaxBytes, 'n'))),
       "cannot keep these pets: they take more than 131072 bytes"},
  };
  TempDir dir;
  const std::string path = dir.path() + "/pets.json";
  ASSERT_TRUE(state::save(path, {pet(7)}));
  // Compared after each refusal to show that the old file keeps its very bytes.
  const std::string before = readFile(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto saved = state::save(path, c.pets);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), c.message);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"pets.json"});
  }
}

// The bound on the file holds the most pets kept, with long screen names.
TEST(RememberedPets, TheLargestSetFits) {
  std::vector<RememberedPet> pets;
  for (int i = 0; i < static_cast<int>(kMaxRememberedPets); ++i) {
    // The limit of 131072 bytes comes to 512 for each of 256 pets. Hash and name take 64 + 280 =
    // 344 of them, which leaves 168 for the rest, the file's own frame included.
    RememberedPet p = pet(i, std::string(280, 'n'));
    // false is one character longer than true.
    p.walking = false;
    p.hidden = true;  // the longest way to write a pet
    // INT_MIN is the longest int to write, at 11 characters. A width or height may not be
    // negative, so INT_MAX with its 10 digits is the longest there.
    p.screenGeometry = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    p.position = {INT_MIN, INT_MIN};
    pets.push_back(p);
  }
  // Encoding has to succeed first; its message is printed if the set has outgrown the limit.
  const auto content = state::encode(pets);
  ASSERT_TRUE(content) << content.error().message();
  expectSame(state::decode(*content).value(), pets);
}

const std::string kHash(64, 'a');
// The rows below cut and replace pieces of this exact text, so a change to its spacing, field
// order or values must be followed there.
const std::string kValid = "{\"Version\":1,\"Pets\":[{\"Hash\":\"" + kHash +
                           "\",\"Walking\":true,\"Screen\":{\"Name\":\"DP-1\",\"X\":0,\"Y\":-20,"
                           "\"Width\":1920,\"Height\":1080},\"X\":10,\"Y\":1000}]}";

TEST(RememberedPets, BadContentIsIgnoredWhole) {
  // A file from before pets could be hidden has no "Hidden": its pets are shown.
  ASSERT_TRUE(state::decode(kValid));
  EXPECT_FALSE(state::decode(kValid)->at(0).hidden);
  // One mutation of the valid content each.
  struct Case {
    const char* name;
    std::string from, to;
  };
  // The text of the only pet, from its opening brace up to the closing ]} of the file, which are
  // the 2 characters left off.
  const std::string pet =
      kValid.substr(kValid.find("{\"Hash\""), kValid.size() - 2 - kValid.find("{\"Hash\""));
  // Fields must be present once each, with no others beside them, Hidden alone being optional.
  // Numbers must be written as plain integers that fit an int: 10.0 and 1e3 are refused although
  // their values are whole, and -2147483649 is one below the least int.
  const Case cases[] = {
      {"another version", "\"Version\":1", "\"Version\":2"},
      {"version as text", "\"Version\":1", "\"Version\":\"1\""},
      {"no version", "\"Version\":1,", ""},
      {"version twice", "\"Version\":1,", "\"Version\":1,\"Version\":1,"},
      {"a field of another format", "\"Version\":1,", "\"Version\":1,\"Owner\":0,"},
      {"pets not a list", "[" + pet + "]", pet},
      {"a pet not an object", pet, "[]"},
      {"the same pet twice", pet, pet + "," + pet},
      {"upper-case hash", kHash, std::string(63, 'a') + "A"},
      {"short hash", kHash, std::string(63, 'a')},
      {"hash not hex", kHash, std::string(63, 'a') + "g"},
      {"hash not text", "\"" + kHash + "\"", "1"},
      {"walking as a number", "\"Walking\":true", "\"Walking\":1"},
      {"no screen",
       ",\"Screen\":{\"Name\":\"DP-1\",\"X\":0,\"Y\":-20,\"Width\":1920,"
       "\"Height\":1080}",
       ""},
      {"screen name not text", "\"DP-1\"", "null"},
      {"screen name not UTF-8", "DP-1", "DP-\xff"},
      {"screen field missing", ",\"Height\":1080", ""},
      {"negative width", "\"Width\":1920", "\"Width\":-1"},
      {"negative height", "\"Height\":1080", "\"Height\":-1080"},
      {"fractional position", "\"X\":10,", "\"X\":10.5,"},
      {"integral double", "\"X\":10,", "\"X\":10.0,"},
      {"exponent", "\"Y\":1000}", "\"Y\":1e3}"},
      {"past an int", "\"Y\":-20,", "\"Y\":-2147483649,"},
      {"position as text", "\"X\":10,", "\"X\":\"10\","},
      {"an extra field in a pet", "\"Y\":1000}", "\"Y\":1000,\"Z\":0}"},
      {"hidden as a number", "\"Y\":1000}", "\"Y\":1000,\"Hidden\":1}"},
      {"hidden twice", "\"Y\":1000}", "\"Y\":1000,\"Hidden\":true,\"Hidden\":true}"},
      {"trailing bytes", "]}", "]}]"},
      {"truncated", "\"Y\":1000}]}", "\"Y\":10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content = kValid;
    // Finds the first occurrence, so a row's text must be long enough to name one place: "X":10,
    // is the pet's, as the screen has "X":0.
    const auto at = content.find(c.from);
    // Stops at a row whose text is no longer in kValid, where replace would throw; the trace names
    // the row.
    ASSERT_NE(at, std::string::npos);
    content.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(state::decode(content));
  }
  // An empty text, other JSON values, an object without fields, something that is not JSON, and a
  // record lacking its last brace.
  for (const char* whole : {"", "null", "[]", "{}", "not json", "{\"Version\":1,\"Pets\":[]"}) {
    EXPECT_FALSE(state::decode(whole)) << whole;
  }
}

TEST(RememberedPets, AtMostTheBoundOfPets) {
  // Put together by hand, because save refuses more than 256 pets. Each has its own hash and the
  // text stays well under the byte limit, so only the count can decide.
  auto list = [](int count) {
    std::string content = "{\"Version\":1,\"Pets\":[";
    for (int i = 0; i < count; ++i) {
      content += (i ? "," : "") + std::string("{\"Hash\":\"") + hashOf(i) +
                 "\",\"Walking\":true,\"Screen\":{\"Name\":\"\",\"X\":0,\"Y\":0,\"Width\":1,"
                 "\"Height\":1},\"X\":0,\"Y\":0}";
    }
    return content + "]}";
  };
  EXPECT_EQ(state::decode(list(256)).value().size(), 256u);
  EXPECT_FALSE(state::decode(list(257)));
}

TEST(RememberedPets, OnlyARegularFileOfOursIsRead) {
  TempDir dir;
  const std::string valid = dir.path() + "/valid.json";
  writeFile(valid, kValid);
  // The same content loads from a plain file, so the refusals below come from what the path is.
  ASSERT_TRUE(state::load(valid));

  const std::string missing = dir.path() + "/missing.json";
  const std::string link = dir.path() + "/link.json";
  // The link leads to the valid file and is still refused: it is the path itself that must be a
  // regular file.
  ASSERT_EQ(symlink(valid.c_str(), link.c_str()), 0);
  // Without O_NONBLOCK opening this would wait for a writer for ever.
  const std::string fifo = dir.path() + "/fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = dir.path() + "/directory.json";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  // Padding keeps it valid JSON: only the size is wrong.
  const std::string largest = dir.path() + "/largest.json";
  // Exactly the limit, which is still read; the file below is one byte longer and is not.
  writeFile(largest, kValid + std::string(state::kMaxBytes - kValid.size(), ' '));
  ASSERT_TRUE(state::load(largest));
  const std::string large = dir.path() + "/large.json";
  writeFile(large, kValid + std::string(state::kMaxBytes - kValid.size() + 1, ' '));

  for (const std::string& path : {missing, link, fifo, directory, large}) {
    EXPECT_FALSE(state::load(path)) << path;
  }
  // A device that never runs out of bytes: reading it to its end would not return.
  EXPECT_FALSE(state::load("/dev/zero"));
}

TEST(RememberedPets, AnotherUsersFileIsNotRead) {
  TempDir dir;
  const std::string path = dir.path() + "/pets.json";
  writeFile(path, kValid);
  // Any user but the one running the test; the second number serves when that user is 12345
  // itself.
  const uid_t other = geteuid() == 12345 ? 12346 : 12345;
  // Giving a file away takes a privilege that ordinary users lack, so the test is skipped for
  // them. A group of -1 leaves the group as it is. Whoever may do this is usually root, who could
  // read the file anyway, so the refusal must come from the owner check.
  if (chown(path.c_str(), other, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "cannot give a file to another user here";
  }
  EXPECT_FALSE(state::load(path));
}

TEST(RememberedPets, AFailedSaveLeavesNothingBehind) {
  TempDir dir;
  // The rename fails onto a directory that is not empty, after the temporary was written.
  const std::string path = dir.path() + "/pets.json";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  writeFile(path + "/inside", "");
  auto saved = state::save(path, {pet(1)});
  ASSERT_FALSE(saved);
  // The temporary file lies beside its target, since a rename cannot cross file systems. What
  // follows .pets.json. in its name is not fixed here, so only the start and the end of the
  // message are compared.
  EXPECT_TRUE(saved.error().message().starts_with("rename " + dir.path() + "/.pets.json."))
      << saved.error().message();
  EXPECT_TRUE(saved.error().message().ends_with(" " + path + ": Is a directory"))
      << saved.error().message();
  // The temporary file is removed after the failed rename, and the directory in the way keeps its
  // content.
  EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"pets.json"});
  EXPECT_EQ(listDirectory(path), std::vector<std::string>{"inside"});
  // The pets cannot be forgotten there either.
  EXPECT_EQ(state::save(path, {}).error().message(), "unlink " + path + ": Is a directory");

  // A file where a directory should be: the message names the file in the way.
  const std::string blocked = dir.path() + "/file";
  writeFile(blocked, "x");
  saved = state::save(blocked + "/wanderkin/pets.json", {pet(1)});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "mkdir " + blocked + ": Not a directory");
  EXPECT_EQ(readFile(blocked), "x");
  // Here the file is the parent itself. A bare mkdir on it would report that it exists, yet the
  // message has to be the same as for the deeper path above.
  saved = state::save(blocked + "/pets.json", {pet(1)});
  EXPECT_EQ(saved.error().message(), "mkdir " + blocked + ": Not a directory");
}

// XDG_STATE_HOME counts only as an absolute path; empty or relative, it gives way to .local/state
// under HOME, which must be absolute too. Slashes at the end are dropped, so / leads to /wanderkin
// and not //wanderkin.
TEST(RememberedPets, WhereTheFileLives) {
  struct Case {
    const char* xdgStateHome;
    const char* home;
    const char* want;  // null: no place
  };
  const Case cases[] = {
      {"/state", "/home/u", "/state/wanderkin/pets.json"},
      {"/state//", "/home/u", "/state/wanderkin/pets.json"},
      {"", "/home/u", "/home/u/.local/state/wanderkin/pets.json"},
      {"state", "/home/u/", "/home/u/.local/state/wanderkin/pets.json"},
      {"/", "", "/wanderkin/pets.json"},
      {"", "", nullptr},
      {"state", "home", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdgStateHome) + " " + c.home);
    const auto path = state::xdgPath(c.xdgStateHome, c.home);
    if (c.want == nullptr) {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().message(),
                "no place to keep the pets: neither XDG_STATE_HOME nor HOME is an absolute path");
    } else {
      EXPECT_EQ(path.value(), c.want);
    }
  }
  // The macOS path depends on HOME alone and has no second choice, so an empty HOME is an error at
  // once.
  EXPECT_EQ(state::macPath("/Users/u", "org.wanderkin.meadow").value(),
            "/Users/u/Library/Application Support/org.wanderkin.meadow/pets.json");
  EXPECT_EQ(state::macPath("", "org.wanderkin.meadow").error().message(),
            "no place to keep the pets: HOME is not an absolute path");
}

}  // namespace
}  // namespace meadow
