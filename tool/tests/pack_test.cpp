// readPack and readEntry: the member rules, the order of the checks, and which failures are the
// pack's and which are the archive layer's.
#include "pack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base64.h"
#include "process.h"
#include "readahead.h"
#include "resident.h"
#include "zip.h"
#include "zipwriter.h"

extern char** environ;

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

// Names longer than an image's path are indexed by digest: still found, and still told apart
// from each other down to their last byte.
TEST_F(EntryTest, NamesOfAnyLengthAreFoundAndToldApart) {
  const std::string image = "images/" + std::string(64, 'c') + ".png";
  const std::string longer = image + "x";
  const std::string longest(65535, 'n');
  const std::vector<Member> members = {
      {image, "75"}, {longer, "76"}, {longest, "65535"}, {longest.substr(1) + "m", "also 65535"}};
  for (const auto& [name, want] :
       std::vector<std::pair<std::string, std::string>>{{image, "read 2"},
                                                        {longer, "read 2"},
                                                        {longest, "read 5"},
                                                        {longest.substr(1) + "m", "read 10"},
                                                        {longest.substr(1), "pack error"}}) {
    SCOPED_TRACE(name.size());
    EXPECT_EQ(errorOf(entry(members, name, 100)), want);
  }
  for (const std::string& twice : {longer, longest}) {
    SCOPED_TRACE(twice.size());
    EXPECT_EQ(errorOf(entry({{"a", "1"}, {twice, "2"}, {twice, "3"}}, "a", 10)), "pack error");
  }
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

// Members that overlap are the archive's error, found when the index is built: before the
// manifest is read, and so before its rules are applied.
TEST_F(PackTest, OverlappingMembersAreTheArchiveErrorBeforeAnythingIsRead) {
  std::vector<Member> members = validPack();
  Member copy;
  copy.name = "images/" + std::string(64, 'b') + ".png";
  copy.sharesLocalWith = 2;  // the image's own local entry
  members.push_back(copy);
  EXPECT_EQ(errorOf(read(members)), "format error");
  find(members, "manifest.json")->data = R"({"SchemaVersion":3})";
  EXPECT_EQ(errorOf(read(members)), "format error");
  members.pop_back();
  EXPECT_EQ(errorOf(read(members)), "pack error");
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
  std::string image;
  ASSERT_TRUE(wanderkin::decodeBase64(pet->imageText(kImage), image));
  EXPECT_TRUE(image == writePng(4, 3));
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

// A pack large enough to be inflated ahead of its conversion, on threads: the images come out
// whole, each under its own name, and of two broken images the one read first decides the error,
// as when they are read one by one. Image kLarge is more than is ever read ahead, so the
// conversion reads it itself when its turn comes.
TEST_F(PackTest, ImagesReadAheadKeepTheirOrderAndTheFirstError) {
  constexpr int kImages = 24;
  constexpr int kLarge = 12;
  std::string sprites, poses;
  std::vector<Member> members;
  std::vector<std::string> images;
  uint32_t seed = 1;
  for (int i = 0; i < kImages; ++i) {
    char digits[65];
    std::snprintf(digits, sizeof digits, "%064x", i + 1);
    const std::string url = std::string("images/") + digits + ".png";
    // Incompressible past its header, so that the pack holds over a MiB of compressed data.
    std::string png = wanderkin::testing::writePng(4, 3);
    const int length = i == kLarge ? static_cast<int>(kennel::kAheadBytes) + 1 : 64 * 1024;
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245 + 12345;
      png.push_back(static_cast<char>(seed >> 24));
    }
    images.push_back(png);
    members.push_back({url, png});
    sprites += std::string(i ? "," : "") + "\"s" + std::to_string(i) + "\":{\"URL\":\"" + url +
               "\",\"Width\":4,\"Height\":3}";
    poses +=
        std::string(i ? "," : "") + "{\"Sprite\":\"s" + std::to_string(i) + "\",\"Duration\":2}";
  }
  const std::string sheet = "{\"Sprites\":{" + sprites +
                            "},\"Actions\":[{\"Name\":\"walk\",\"Animations\":[{\"Poses\":[" +
                            poses + "]}]}]}";
  members.insert(members.begin(), {{"manifest.json", kManifest}, {"character.json", sheet}});

  const auto pet = read(members);
  ASSERT_TRUE(pet) << errorOf(pet);
  ASSERT_EQ(pet->Walk.size(), static_cast<size_t>(kImages));
  for (int i = 0; i < kImages; ++i) {
    const auto& slice = pet->Images.at(pet->Walk[i].Image);
    std::string text;
    wanderkin::appendBase64(text, images[i]);
    EXPECT_EQ(pet->ImageText.substr(slice.at, slice.length), text) << i;
  }

  const auto crc = [](Member& m) { m.centralCrc = 1; };
  const auto method = [](Member& m) {
    m.method = 12;
    m.compressed = m.data;
  };
  const struct {
    int first, second;
    const char* want;
  } cases[] = {{3, 17, "pack error"},
               {17, 3, "method error"},
               {0, kImages - 1, "pack error"},
               {kLarge, 17, "pack error"},
               {17, kLarge, "method error"},
               {3, kLarge, "pack error"},
               {kLarge + 2, kLarge + 5, "pack error"},
               {kLarge + 5, kLarge + 2, "method error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    std::vector<Member> broken = members;
    crc(broken[2 + c.first]);
    method(broken[2 + c.second]);
    EXPECT_EQ(errorOf(read(broken)), c.want);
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

// --- Memory: the real kennel importing packs whose members all keep within the limits ---------

// A run of the real kennel importing `pack` under `home`: its exit status, what it wrote to
// standard error, and the most memory it held resident (the child's ru_maxrss, from wait4).
//
// A child's peak starts from what its parent held at the fork (and with posix_spawn, from the
// parent's own peak), so the child is forked, once this process has handed its free memory back.
struct Measured {
  int status = -1;
  std::string err;
  long residentKiB = 0;
};

Measured importMeasured(const std::string& pack, const std::string& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).substr(0, 5) != "HOME=") env.emplace_back(*e);
  }
  env.push_back("HOME=" + home);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = KENNEL_PATH, word = "import", operand = pack;
  char* argv[] = {program.data(), word.data(), operand.data(), nullptr};
  const std::string errPath = home + "/stderr";
  wanderkin::testing::trimHeap();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  Measured run;
  if (pid < 0) {
    run.err = std::strerror(errno);
    return run;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = wanderkin::testing::readFile(errPath);
  run.residentKiB = wanderkin::testing::peakResidentKiB(usage);
  return run;
}

// The bound a run keeps. Under the address sanitizer none is checked: its shadow memory, red
// zones and quarantine of freed blocks, in this process (where a child's peak starts) as in
// kennel, make the figure no measure of a real run. The runs and their outcomes still are.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBounded = false;
#else
constexpr bool kBounded = true;
#endif
constexpr long kBoundKiB = 64 * 1024;

constexpr size_t kMember = 8 * 1024 * 1024;  // the most a JSON member may hold

// `item` n times, comma-separated.
std::string joined(const std::string& item, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(i > 0 ? "," : "").append(item);
  return out;
}

// `item` repeated, comma-separated, between `head` and `tail`, to as near 8 MiB as fits.
std::string to8MiB(const std::string& head, const std::string& item, const std::string& tail) {
  return head + joined(item, (kMember - head.size() - tail.size()) / (item.size() + 1)) + tail;
}

// "0":item,"1":item,... between `head` and `tail`, to as near 8 MiB as fits.
std::string entriesTo8MiB(const std::string& head, const std::string& item,
                          const std::string& tail) {
  std::string out = head;
  out.reserve(kMember);
  for (size_t i = 0;; ++i) {
    std::string entry = (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":" + item;
    if (out.size() + entry.size() + tail.size() > kMember) break;
    out += entry;
  }
  return out + tail;
}

// The valid pack with its character sheet, and maybe its manifest, replaced.
std::vector<Member> packWith(std::string sheet, std::string manifest = kManifest) {
  std::vector<Member> members = validPack();
  find(members, "manifest.json")->data = std::move(manifest);
  find(members, "character.json")->data = std::move(sheet);
  return members;
}

// Bytes that deflate cannot shrink, after a PNG header of 4 x 4: `size` bytes in all.
std::string incompressibleImage(size_t size, uint64_t seed) {
  std::string image = writePng(4, 4);
  image.reserve(size);
  while (image.size() < size) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    image.append(reinterpret_cast<const char*>(&seed), sizeof seed);
  }
  image.resize(size);
  return image;
}

class PackMemoryTest : public PackTest {
 protected:
  // The pack is written, and its members freed, before kennel is started.
  Measured import(const std::function<std::vector<Member>()>& members) {
    const std::string pack = write(members());
    TempDir home;
    return importMeasured(pack, home.path());
  }
};

// Each of these made kennel hold from 80 to 270 MiB, most of them from a pack of a few KiB.
TEST_F(PackMemoryTest, HostilePacksStayWithinTheBound) {
  const std::string head = kSheet.substr(0, kSheet.size() - 2) + ",";  // after the walk action
  const std::string animation512 = "{\"Poses\":[" + joined("{}", 512) + "]}";
  const std::string animation513 = "{\"Poses\":[" + joined("{}", 513) + "]}";
  const struct {
    const char* name;
    std::function<std::vector<Member>()> pack;
    int status;
    const char* err;
  } cases[] = {
      {"animations of 512 empty poses",
       [&] { return packWith(to8MiB(head + "{\"Animations\":[", animation512, "]}]}")); }, 1,
       "invalid character pack\n"},
      {"animations of 513 empty poses, which keep none",
       [&] { return packWith(to8MiB(head + "{\"Animations\":[", animation513, "]}]}")); }, 0, ""},
      {"empty actions", [&] { return packWith(to8MiB(head, "{}", "]}")); }, 1,
       "invalid character pack\n"},
      {"empty sprites",
       [&] { return packWith(entriesTo8MiB("{\"Sprites\":{", "{}", "}," + kSheet.substr(1))); }, 1,
       "invalid character pack\n"},
      {"controls in the manifest",
       [&] {
         return packWith(
             kSheet, entriesTo8MiB(kManifest.substr(0, kManifest.size() - 2) + ",", "\"\"", "}}"));
       },
       1, "invalid character pack\n"},
      {"a name of bytes that are not UTF-8",
       [&] {
         std::string manifest = kManifest.substr(0, kManifest.size() - 1) + ",\"Name\":\"";
         manifest.resize(kMember - 2, '\xff');
         return packWith(kSheet, manifest + "\"}");
       },
       1, "invalid character pack\n"},
      {"two images of 16 MiB that deflate cannot shrink",
       [&] {
         std::vector<Member> members = validPack();
         std::string sprites, poses;
         for (int i = 0; i < 2; ++i) {
           const std::string name =
               "images/" + std::string(64, static_cast<char>('0' + i)) + ".png";
           Member image{name, incompressibleImage(16 * kMiB, i + 1)};
           image.compressed = wanderkin::testing::deflateRaw(image.data, 0);
           members.push_back(std::move(image));
           sprites +=
               ",\"" + std::to_string(i) + "\":{\"URL\":\"" + name + "\",\"Width\":4,\"Height\":4}";
           poses += ",{\"Sprite\":\"" + std::to_string(i) + "\"}";
         }
         find(members, "character.json")->data =
             "{\"Sprites\":{" + sprites.substr(1) +
             "},\"Actions\":[{\"Name\":\"walk\",\"Animations\":[{\"Poses\":[" + poses.substr(1) +
             "]}]}]}";
         return members;
       },
       0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Measured run = import(c.pack);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (kBounded) {
      EXPECT_LE(run.residentKiB, kBoundKiB);
    }
  }
}

// Packs of many large images, whose reading runs ahead of their conversion on threads: what is
// read ahead is held within a budget, and the buffers it fills are let go or filled again.
TEST_F(PackMemoryTest, ImagesReadAheadStayWithinTheBound) {
  // `sizes` in bytes of images that deflate cannot shrink, stored or deflated.
  const auto images = [](const std::vector<size_t>& sizes, bool stored) {
    std::vector<Member> members = {{"manifest.json", kManifest}};
    std::string sprites, poses;
    for (size_t i = 0; i < sizes.size(); ++i) {
      char digits[65];
      std::snprintf(digits, sizeof digits, "%064zx", i);
      const std::string name = std::string("images/") + digits + ".png";
      Member image{name, incompressibleImage(sizes[i], i + 1)};
      if (stored) {
        image.method = 0;
      } else {
        image.compressed = wanderkin::testing::deflateRaw(image.data, 0);
      }
      members.push_back(std::move(image));
      sprites += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":{\"URL\":\"" + name +
                 "\",\"Width\":4,\"Height\":4}";
      poses += (i > 0 ? ",{\"Sprite\":\"" : "{\"Sprite\":\"") + std::to_string(i) + "\"}";
    }
    members.push_back(
        {"character.json", "{\"Sprites\":{" + sprites +
                               "},\"Actions\":[{\"Name\":\"walk\",\"Animations\":[{\"Poses\":[" +
                               poses + "]}]}]}"});
    return members;
  };
  // 160 images that fill the image budget, as a large pack made from art has them.
  const std::vector<size_t> many(160, 32 * kMiB / 160 - 64);
  // Images too large to be read ahead, between ones that are.
  std::vector<size_t> mixed;
  for (int i = 0; i < 10; ++i) {
    mixed.push_back(3 * kMiB);
    mixed.push_back(kMiB / 8);
  }
  const struct {
    const char* name;
    std::vector<size_t> sizes;
    bool stored;
  } cases[] = {
      {"160 images, deflated", many, false},
      {"160 images, stored", many, true},
      {"images too large to read ahead among others", mixed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Measured run = import([&] { return images(c.sizes, c.stored); });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    if (kBounded) {
      EXPECT_LE(run.residentKiB, kBoundKiB);
    }
  }
}

// A pack at every limit at once: 16,000 members, 160 images that fill the 32 MiB image budget,
// and a character sheet of twenty animations of 512 poses that carry every field.
TEST_F(PackMemoryTest, ValidPacksAtEveryLimitImportWithinTheBound) {
  const Measured run = import([] {
    std::vector<Member> members = {{"manifest.json", kManifest}};
    std::string sprites, walk;
    for (int i = 0; i < 160; ++i) {
      char digits[65];
      std::snprintf(digits, sizeof digits, "%064x", i);
      const std::string name = std::string("images/") + digits + ".png";
      std::string image = writePng(4, 3);
      image.resize(32 * 1024 * 1024 / 160, '\0');
      members.push_back({name, std::move(image)});
      sprites += (i > 0 ? ",\"s" : "\"s") + std::to_string(i) + "\":{\"URL\":\"" + name +
                 "\",\"Width\":4,\"Height\":3}";
      walk += (i > 0 ? ",{\"Sprite\":\"s" : "{\"Sprite\":\"s") + std::to_string(i) + "\"}";
    }
    std::string others;
    for (int a = 0; a < 20; ++a) {
      others += ",{\"Name\":\"action " + std::to_string(a) + "\",\"Animations\":[{\"Poses\":[";
      for (int p = 0; p < 512; ++p) {
        others +=
            (p > 0 ? ",{\"Sprite\":\"s" : "{\"Sprite\":\"s") + std::to_string(p % 160) +
            "\",\"Anchor\":{\"X\":2,\"Y\":3},\"Velocity\":{\"X\":-1.5,\"Y\":0},\"Duration\":" +
            std::to_string(1 + p % 9) + "}";
      }
      others += "]}]}";
    }
    members.push_back({"character.json", "{\"Sprites\":{" + sprites +
                                             "},\"Actions\":[{\"Name\":\"walk\",\"Animations\":[{"
                                             "\"Poses\":[" +
                                             walk + "]}]}" + others + "]}"});
    for (size_t i = members.size(); i < 16000; ++i) {
      std::string name = "filler/" + std::to_string(i);
      name.resize(75, '.');
      Member filler{name, ""};
      filler.method = 0;
      members.push_back(std::move(filler));
    }
    return members;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  if (kBounded) {
    EXPECT_LE(run.residentKiB, kBoundKiB);
  }
}

}  // namespace
