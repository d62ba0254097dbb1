// readPack and readEntry: the member rules, the order of the checks, and which failures are the
// pack's and which are the archive layer's.
#include "pack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"
#include "zip.h"
#include "zipwriter.h"

namespace {

using kennel::Error;
using kennel::packError;
using kennel::Pet;
using kennel::Result;
using kennel::zip::Archive;
using kennel::zip::formatError;
using kennel::zip::methodError;
using wanderkin::testing::ArchiveOptions;
using wanderkin::testing::Member;
using wanderkin::testing::TempDir;
using wanderkin::testing::writeFile;
using wanderkin::testing::writePng;
using wanderkin::testing::writeZip;

constexpr int64_t kMiB = 1024 * 1024;

const std::string kImage = "images/" + std::string(64, 'a') + ".png";

const std::string kManifest =
    R"({"SchemaVersion":2,"TickMs":50,"Name":"Pip","Slug":"pip","Status":"ready",)"
    R"("Character":"character.json","Controls":{"walk":"walk"}})";

const std::string kSheet =
    R"({"Sprites":{"step":{"URL":")" + kImage +
    R"(","Width":4,"Height":3}},)"
    R"("Actions":[{"Name":"walk","Animations":[{"Poses":[{"Sprite":"step","Duration":2}]}]}]})";

// A small pack that every decoder accepts: one walking frame on one image.
std::vector<Member> validPack() {
  return {{"manifest.json", kManifest}, {"character.json", kSheet}, {kImage, writePng(4, 3)}};
}

Member* find(std::vector<Member>& members, const std::string& name) {
  for (Member& member : members) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

// Stored filler members, cheap to write by the thousand.
void addFiller(std::vector<Member>& members, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    Member filler{"filler/" + std::to_string(i), ""};
    filler.method = 0;
    members.push_back(std::move(filler));
  }
}

class PackTest : public ::testing::Test {
 protected:
  std::string write(const std::vector<Member>& members, const ArchiveOptions& options = {}) {
    const std::string path = dir_.path() + "/pack.zip";
    writeFile(path, writeZip(members, options));
    return path;
  }
  Result<Pet> read(const std::vector<Member>& members, const ArchiveOptions& options = {}) {
    return kennel::readPack(write(members, options));
  }

  TempDir dir_;
};

// The error a result carries, named by identity where the test cares which one it is.
std::string errorOf(const Result<Pet>& result) {
  if (result) return "accepted";
  if (result.error().is(packError())) return "pack error";
  if (result.error().is(formatError())) return "format error";
  if (result.error().is(methodError())) return "method error";
  return result.error().message();
}

// readEntry on an archive of `members`.
class EntryTest : public PackTest {
 protected:
  Result<std::string> entry(const std::vector<Member>& members, const std::string& name,
                            int64_t limit) {
    archive_ = Archive::open(write(members));
    if (!*archive_) return kennel::fail((*archive_).error());
    auto index = kennel::indexMembers(**archive_);
    if (!index) return kennel::fail(index.error());
    members_ = std::move(*index);
    return kennel::readEntry(members_, name, limit);
  }

  std::optional<Result<Archive>> archive_;
  kennel::Members members_;
};

std::string errorOf(const Result<std::string>& result) {
  if (result) return "read " + std::to_string(result->size());
  if (result.error().is(packError())) return "pack error";
  if (result.error().is(formatError())) return "format error";
  if (result.error().is(methodError())) return "method error";
  return result.error().message();
}

TEST_F(EntryTest, FollowsItsStepsInOrder) {
  struct Case {
    const char* name;
    Member member;
    int64_t limit;
    const char* want;
  };
  Case cases[] = {
      {"found and within the limit", {"m", "12345"}, 5, "read 5"},
      {"declared over the limit, checked before opening", {"m", "12345"}, 4, "pack error"},
      {"unopenable: local signature", {"m", "12345"}, 5, "format error"},
      {"unopenable: method", {"m", "12345"}, 5, "method error"},
      {"wrong CRC", {"m", "12345"}, 5, "pack error"},
      {"shorter than declared", {"m", "12345"}, 9, "pack error"},
      {"negative limit", {"m", ""}, -1, "pack error"},
  };
  cases[1].member.localSignature = 0;  // would be a format error, were the member opened
  cases[2].member.localSignature = 0;
  cases[3].member.method = 14;
  cases[3].member.compressed = "12345";
  cases[4].member.centralCrc = 1;
  cases[5].member.declaredSize = 9;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(entry({c.member}, "m", c.limit)), c.want);
  }
}

TEST_F(EntryTest, NamesMatchByteForByte) {
  const std::vector<Member> members = {{"Manifest.json", "{}"}, {"./manifest.json", "{}"}};
  EXPECT_EQ(errorOf(entry(members, "manifest.json", 100)), "pack error");
  EXPECT_EQ(errorOf(entry(members, "./manifest.json", 100)), "read 2");
}

TEST_F(EntryTest, HugeDeclaredSizeIsRefusedWithoutInflating) {
  Member member{"manifest.json", "{}"};
  member.zip64 = true;
  member.declaredSize = uint64_t{1} << 40;
  member.compressed = std::string(16, '\xff');  // not deflate data: inflating would find out
  EXPECT_EQ(errorOf(entry({member}, "manifest.json", 8 * kMiB)), "pack error");
}

TEST_F(EntryTest, IndexHoldsAtMost16000Members) {
  std::vector<Member> members;
  addFiller(members, 16000);
  EXPECT_EQ(errorOf(entry(members, "filler/15999", 0)), "read 0");
  addFiller(members, 1);
  members.back().name = "one too many";
  EXPECT_EQ(errorOf(entry(members, "filler/0", 0)), "pack error");
}

TEST_F(EntryTest, DuplicateNamesAreRefusedEvenWhenNeverRead) {
  const std::vector<Member> members = {{"a", "1"}, {"dir/", ""}, {"b", "2"}, {"dir/", ""}};
  EXPECT_EQ(errorOf(entry(members, "a", 10)), "pack error");
}

TEST_F(PackTest, ArchiveFailuresPassThroughUnchanged) {
  const std::string missing = dir_.path() + "/missing.zip";
  EXPECT_EQ(errorOf(kennel::readPack(missing)), "open " + missing + ": No such file or directory");

  const std::string notZip = dir_.path() + "/not.zip";
  writeFile(notZip, "this is a text file, not an archive\n");
  EXPECT_EQ(errorOf(kennel::readPack(notZip)), "format error");

  // A count mismatch fails opening, before the member cap is looked at.
  std::vector<Member> members = validPack();
  addFiller(members, 16001);
  ArchiveOptions options;
  options.zip64End = true;
  options.zip64Count = 16001;
  EXPECT_EQ(errorOf(read(members, options)), "format error");
}

TEST_F(PackTest, ManifestFailuresAreAllThePackError) {
  struct Case {
    const char* name;
    void (*mutate)(std::vector<Member>&);
  };
  const Case cases[] = {
      {"manifest in a folder",
       [](auto& m) { find(m, "manifest.json")->name = "pack/manifest.json"; }},
      {"manifest missing", [](auto& m) { m.erase(m.begin()); }},
      {"manifest with a wrong CRC", [](auto& m) { find(m, "manifest.json")->centralCrc = 1; }},
      {"manifest with a bad local header",
       [](auto& m) { find(m, "manifest.json")->localSignature = 0x06054b50; }},
      {"manifest stored with an unsupported method",
       [](auto& m) {
         Member* manifest = find(m, "manifest.json");
         manifest->method = 9;
         manifest->compressed = manifest->data;
       }},
      {"manifest declared 8 MiB + 1",
       [](auto& m) { find(m, "manifest.json")->declaredSize = 8 * kMiB + 1; }},
      {"character sheet with an unsupported method",
       [](auto& m) {
         Member* sheet = find(m, "character.json");
         sheet->method = 12;
         sheet->compressed = sheet->data;
       }},
      {"character sheet with a bad local header",
       [](auto& m) { find(m, "character.json")->localSignature = 0; }},
      {"two members of one name, neither read",
       [](auto& m) {
         m.push_back({"notes.txt", "a"}), m.push_back({"notes.txt", "b"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Member> members = validPack();
    c.mutate(members);
    EXPECT_EQ(errorOf(read(members)), "pack error");
  }
}

// The tests below need a fully valid pack: the decoders and the animation builder at work.

TEST_F(PackTest, ValidPackGivesThePet) {
  auto pet = read(validPack());
  ASSERT_TRUE(pet.has_value()) << pet.error().message();
  EXPECT_EQ(pet->Name, "Pip");
  EXPECT_EQ(pet->Slug, "pip");
  EXPECT_EQ(pet->Hash, "");
  EXPECT_EQ(pet->Tick, 50);
  ASSERT_EQ(pet->Images.size(), 1u);
  EXPECT_TRUE(pet->Images.at(kImage) == writePng(4, 3));
  ASSERT_EQ(pet->Walk.size(), 1u);
  EXPECT_TRUE(pet->Idle.empty());
}

TEST_F(PackTest, MemberCapCountsEveryMember) {
  std::vector<Member> members = validPack();
  addFiller(members, 16000 - members.size());
  EXPECT_EQ(errorOf(read(members)), "accepted");
  addFiller(members, 1);
  members.back().name = "one too many";
  EXPECT_EQ(errorOf(read(members)), "pack error");
}

TEST_F(PackTest, ManifestOfExactly8MiBIsRead) {
  std::vector<Member> members = validPack();
  Member* manifest = find(members, "manifest.json");
  manifest->data.resize(8 * kMiB, ' ');  // white space after the value is allowed
  EXPECT_EQ(errorOf(read(members)), "accepted");
  manifest->data.push_back(' ');
  EXPECT_EQ(errorOf(read(members)), "pack error");
}

TEST_F(PackTest, ImageFailuresTellTheArchiveFromThePack) {
  struct Case {
    const char* name;
    void (*mutate)(Member&);
    const char* want;
  };
  const Case cases[] = {
      {"wrong CRC", [](Member& m) { m.centralCrc = 1; }, "pack error"},
      {"shorter than declared", [](Member& m) { m.declaredSize = m.data.size() + 1; },
       "pack error"},
      {"unsupported method",
       [](Member& m) {
         m.method = 12;
         m.compressed = m.data;
       },
       "method error"},
      {"bad local signature", [](Member& m) { m.localSignature = 0; }, "format error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Member> members = validPack();
    c.mutate(*find(members, kImage));
    EXPECT_EQ(errorOf(read(members)), c.want);
  }
}

// The manifest's rules run before the character sheet and the images are read, so a broken image
// behind a refused manifest gives the pack error, not the archive's.
TEST_F(PackTest, ManifestRulesRunBeforeAnythingElseIsRead) {
  const char* manifests[] = {
      R"({"SchemaVersion":3,"Name":"Pip","Status":"ready","Character":"character.json"})",
      R"({"SchemaVersion":2,"Name":"Pip","Status":"Ready","Character":"character.json"})",
      R"({"SchemaVersion":2,"Name":"Pip","Status":"ready","Character":"./character.json"})",
      R"({"SchemaVersion":2,"Name":"","Status":"ready","Character":"character.json"})",
  };
  for (const char* manifest : manifests) {
    SCOPED_TRACE(manifest);
    std::vector<Member> members = validPack();
    find(members, "manifest.json")->data = manifest;
    find(members, "character.json")->localSignature = 0;
    Member* image = find(members, kImage);
    image->method = 12;
    image->compressed = image->data;
    EXPECT_EQ(errorOf(read(members)), "pack error");
  }
}

TEST_F(PackTest, NameLengthAndTickClamp) {
  struct Case {
    const char* name;
    std::string manifestTail;  // after the fixed fields
    const char* want;
    int64_t tick;
  };
  const std::string name600(600, 'n');
  std::string twoByte;
  for (int i = 0; i < 300; ++i) twoByte += "\xc3\xa9";
  const Case cases[] = {
      {"600 bytes", R"("Name":")" + name600 + R"("})", "accepted", 16},
      {"601 bytes", R"("Name":")" + name600 + R"(n"})", "pack error", 0},
      {"300 two-byte characters", R"("Name":")" + twoByte + R"("})", "accepted", 16},
      {"301 two-byte characters", R"("Name":")" + twoByte + R"(\u00e9"})", "pack error", 0},
      {"tick 10", R"("Name":"P","TickMs":10})", "accepted", 16},
      {"tick -5", R"("Name":"P","TickMs":-5})", "accepted", 16},
      {"tick 16", R"("Name":"P","TickMs":16})", "accepted", 16},
      {"tick 125", R"("Name":"P","TickMs":125})", "accepted", 125},
      {"tick 1000", R"("Name":"P","TickMs":1000})", "accepted", 125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Member> members = validPack();
    find(members, "manifest.json")->data =
        R"({"SchemaVersion":2,"Status":"ready","Character":"character.json",)" + c.manifestTail;
    const auto pet = read(members);
    EXPECT_EQ(errorOf(pet), c.want);
    if (pet) {
      EXPECT_EQ(pet->Tick, c.tick);
      EXPECT_FALSE(pet->Idle.empty());  // no controls: the first usable action is the idle one
    }
  }
}

}  // namespace
