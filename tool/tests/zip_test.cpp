// The archive layer on its own: finding the directory, zip64, opening members and the rules that
// a read must pass (length, limit, CRC).
#include "zip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"
#include "zipwriter.h"

namespace {

using kennel::Error;
using kennel::Result;
using kennel::zip::Archive;
using kennel::zip::Entry;
using wanderkin::testing::ArchiveOptions;
using wanderkin::testing::deflateRaw;
using wanderkin::testing::Member;
using wanderkin::testing::TempDir;
using wanderkin::testing::writeFile;
using wanderkin::testing::writeZip;
using wanderkin::testing::zip64Extra;

// In a zip record, a 32-bit size or offset field with all bits set means that the real value
// stands in the zip64 extra field.
constexpr uint32_t kSaturated = 0xFFFFFFFF;

// Builds numbered lines and cuts the last one to reach exactly `length` bytes: text(20) is two
// whole 9-byte lines and then "sp", and text(0) is empty. Equal lengths give equal text, so a test
// can call it again to get the expected bytes.
std::string text(size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; out.size() < length; ++i) out += "sprite " + std::to_string(i) + "\n";
  out.resize(length);
  return out;
}

// Turns success and failure into one string, so that a table of cases needs a single expected
// column. On success only the length is shown; tests that care about the contents compare them
// separately.
std::string messageOf(const Result<std::string>& result) {
  return result ? "read " + std::to_string(result->size()) + " bytes" : result.error().message();
}

class ZipTest : public ::testing::Test {
 protected:
  // Each call writes the same path, so a test has one archive file at a time. Finish reading one
  // archive before writing the next, or give this helper a second name to use.
  std::string write(const std::string& bytes) {
    const std::string path = dir_.path() + "/pack.zip";
    writeFile(path, bytes);
    return path;
  }

  Result<Archive> openArchive(const std::vector<Member>& members,
                              const ArchiveOptions& options = {}) {
    return Archive::open(write(writeZip(members, options)));
  }

  // Collects the entries in the order in which forEach hands them over. The callback returns an
  // empty status, which counts as success, so the walk goes on to the end.
  static std::vector<Entry> entriesOf(const Archive& archive) {
    std::vector<Entry> entries;
    const auto walked = archive.forEach([&entries](Entry&& entry) -> kennel::Status {
      entries.push_back(std::move(entry));
      return {};
    });
    // EXPECT rather than ASSERT, because ASSERT macros can only be used in functions that return
    // void.
    EXPECT_TRUE(walked.has_value());
    return entries;
  }

  // Opens the archive of one member and reads that member under `limit`.
  Result<std::string> readOnly(const Member& member, uint64_t limit = UINT64_MAX,
                               const ArchiveOptions& options = {}) {
    // An error from opening the archive, opening the member or reading it comes back through the
    // same result. A case can therefore expect a message without saying which of these steps gives
    // it.
    auto archive = openArchive({member}, options);
    if (!archive) return kennel::fail(archive.error());
    const auto entries = entriesOf(*archive);
    // The "test:" prefix keeps a broken setup from matching a "zip:" message that a case expects.
    if (entries.size() != 1) return kennel::fail(Error("test: expected one entry"));
    auto opened = archive->open(entries[0]);
    if (!opened) return kennel::fail(opened.error());
    return opened->read(limit);
  }

  // "separate" when no two members of the archive overlap, or the error that says they do.
  std::string layoutOf(const std::vector<Member>& members, const ArchiveOptions& options = {}) {
    auto archive = openArchive(members, options);
    // The "open: " prefix matters: an archive that fails to open and a refused overlap can carry
    // the same message, and without it a case could pass although checkDisjoint was not reached.
    if (!archive) return "open: " + archive.error().message();
    std::vector<kennel::zip::Extent> extents;
    for (const Entry& entry : entriesOf(*archive)) {
      // Offset and compressed size come straight from the directory entry; no member is opened for
      // this check.
      extents.push_back({entry.offset, entry.compressedSize});
    }
    const auto checked = archive->checkDisjoint(extents);
    return checked ? "separate" : checked.error().message();
  }

  TempDir dir_;
};

TEST_F(ZipTest, ReadsStoredAndDeflatedMembersInDirectoryOrder) {
  const std::string big = text(3 * 1024 * 1024 + 17);  // several input and output pieces
  // The names include a backslash, a leading "./", a byte that is not valid UTF-8 and a folder, so
  // any normalising of names would show up below.
  std::vector<Member> members = {
      {"manifest.json", "{}"}, {"images/B.png", big}, {"empty", ""},
      {"./x\\y\xff", "raw"},   {"folder/", ""},
  };
  // Method 0 means stored. Members without a method set here are deflated, so one archive mixes
  // both kinds.
  members[0].method = 0;
  members[2].method = 0;
  // With a descriptor, the CRC and sizes follow the member's data.
  members[3].descriptor = true;
  auto archive = openArchive(members);
  ASSERT_TRUE(archive.has_value()) << archive.error().message();
  EXPECT_EQ(archive->count(), 5u);
  const auto entries = entriesOf(*archive);
  ASSERT_EQ(entries.size(), 5u);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(members[i].name);
    EXPECT_EQ(entries[i].name, members[i].name);  // bytes as stored: no folding or clean-up
    EXPECT_EQ(entries[i].size, members[i].data.size());
    auto opened = archive->open(entries[i]);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    // The limit equals the member's size, which must still be allowed; for the empty members that
    // is a limit of 0.
    const auto bytes = opened->read(members[i].data.size());
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(*bytes == members[i].data);
  }
}

TEST_F(ZipTest, Zip64RecordsGiveSizesOffsetsAndCount) {
  std::vector<Member> members = {{"a.txt", text(5000)}, {"b.txt", text(70000)}};
  // Only the second member uses zip64, so ordinary and zip64 entries must work side by side in one
  // directory.
  members[1].zip64 = true;
  ArchiveOptions options;
  options.zip64End = true;  // saturated count, size and offset in the end record
  auto archive = openArchive(members, options);
  ASSERT_TRUE(archive.has_value()) << archive.error().message();
  // The end record's own count is saturated here, so 2 has to come from the zip64 end record.
  EXPECT_EQ(archive->count(), 2u);
  const auto entries = entriesOf(*archive);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].size, 70000u);
  auto opened = archive->open(entries[1]);
  ASSERT_TRUE(opened.has_value());
  const auto bytes = opened->read(70000);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  EXPECT_TRUE(*bytes == members[1].data);
}

// The extra field holds only the saturated fields, in the order size, compressed size, offset.
TEST_F(ZipTest, OnlySaturatedFieldsComeFromTheZip64Extra) {
  const std::string data = text(1000);
  // The true compressed length, needed to put a correct value in the extra field when the ordinary
  // field is saturated.
  const uint64_t compressed = deflateRaw(data).size();
  struct Case {
    const char* name;
    bool size, compressedSize, offset;
    std::vector<uint64_t> extra;
    const char* want;
  };
  // The values have no labels, so which field each belongs to depends on which fields are
  // saturated. For "size and offset", {1000, 0} means size 1000 and offset 0; a reader with fixed
  // positions would take 0 for the compressed size. In the too-short case the size uses up 1000
  // and nothing is left for the compressed size.
  const Case cases[] = {
      {"size only", true, false, false, {1000}, "read 1000 bytes"},
      {"compressed size only", false, true, false, {compressed}, "read 1000 bytes"},
      {"offset only", false, false, true, {0}, "read 1000 bytes"},
      {"size and offset", true, false, true, {1000, 0}, "read 1000 bytes"},
      {"values past the saturated ones are not used",
       true,
       false,
       false,
       {1000, 7, 7},
       "read 1000 bytes"},
      {"an extra too short for the saturated fields",
       true,
       true,
       false,
       {1000},
       "zip: not a valid zip file"},
      {"a saturated field without an extra", true, false, false, {}, "zip: not a valid zip file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Member member{"m", data};
    if (c.size) member.centralSizeField = kSaturated;
    if (c.compressedSize) member.centralCompressedField = kSaturated;
    if (c.offset) member.centralOffsetField = kSaturated;
    // An empty list leaves the extra field out altogether, rather than writing a zip64 header with
    // no values in it.
    member.centralExtra = c.extra.empty() ? "" : zip64Extra(c.extra);
    EXPECT_EQ(messageOf(readOnly(member)), c.want);
  }
}

TEST_F(ZipTest, EndRecordIsFoundBehindAnyCommentTheFormatAllows) {
  // The comment length is a 16-bit field, so 65535 is the longest comment possible.
  for (size_t length : {size_t{0}, size_t{1}, size_t{65535}}) {
    SCOPED_TRACE(length);
    ArchiveOptions options;
    options.comment = std::string(length, 'c');
    // The comment starts with the end record's own signature, which a search from the end of the
    // file meets before the real record. Length 1 leaves room only for "P", and length 0 changes
    // nothing.
    options.comment.replace(0, std::min<size_t>(length, 4), "PK\x05\x06",
                            std::min<size_t>(length, 4));
    EXPECT_EQ(messageOf(readOnly({"a", "hello"}, UINT64_MAX, options)), "read 5 bytes");
  }
}

TEST_F(ZipTest, EndRecordIsSoughtOnlyInTheLast65557Bytes) {
  const std::string archive = writeZip({{"a", "hello"}});
  // An end record without a comment takes 22 bytes, and 22 + 65535 = 65557, so the record starts
  // on the first byte searched. Trailing bytes that its comment length does not account for are
  // accepted.
  auto near = Archive::open(write(archive + std::string(65535, '\0')));
  EXPECT_TRUE(near.has_value());
  // One more byte pushes the first byte of the signature out of the searched range.
  auto far = Archive::open(write(archive + std::string(65536, '\0')));
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error().message(), "zip: not a valid zip file");
}

TEST_F(ZipTest, RecordCountMustMatchTheDirectory) {
  const std::vector<Member> members = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  struct Case {
    const char* name;
    ArchiveOptions options;
  };
  Case cases[] = {{"fewer", {}}, {"more", {}}, {"zip64 fewer", {}}, {"zip64 more", {}}};
  // The directory holds three records, so 2 is one too few and 4 one too many. The same pair is
  // repeated below through the zip64 end record.
  cases[0].options.declaredCount = 2;
  cases[1].options.declaredCount = 4;
  cases[2].options.zip64End = true;
  cases[2].options.zip64Count = 2;
  cases[3].options.zip64End = true;
  cases[3].options.zip64Count = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto archive = openArchive(members, c.options);
    ASSERT_FALSE(archive.has_value());
    // Compares with the format error itself rather than with its text.
    EXPECT_TRUE(archive.error().is(kennel::zip::formatError()));
  }
}

TEST_F(ZipTest, FilesThatAreNotArchivesGiveTheArchiveError) {
  const std::string valid = writeZip({{"a", "hello"}});
  // These cover input too short for the 22-byte end record, input longer than the searched range
  // with no record in it, and real archives with bytes missing from either end.
  const std::string cases[] = {
      "",
      "hello",
      std::string(21, '\0'),
      "PK\x05\x06" + std::string(17, '\0'),  // one byte short of an end record
      text(200000),
      valid.substr(0, valid.size() - 1),  // end record cut
      valid.substr(40),                   // directory offset now points elsewhere
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    auto archive = Archive::open(write(bytes));
    ASSERT_FALSE(archive.has_value());
    EXPECT_EQ(archive.error().message(), "zip: not a valid zip file");
  }
}

TEST_F(ZipTest, FilesThatCannotBeReadGiveTheSystemError) {
  const std::string missing = dir_.path() + "/missing.zip";
  auto absent = Archive::open(missing);
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message(), "open " + missing + ": No such file or directory");

  // Opening a directory for reading succeeds on Linux and the first read fails, so the message
  // names "read" and not "open".
  auto folder = Archive::open(dir_.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "read " + dir_.path() + ": Is a directory");
}

TEST_F(ZipTest, OpeningChecksTheLocalSignatureAndTheMethod) {
  struct Case {
    const char* name;
    Member member;
    const char* want;
  };
  Case cases[] = {
      {"local signature", {"m", "data"}, "zip: not a valid zip file"},
      {"local header past the end", {"m", "data"}, "zip: not a valid zip file"},
      {"bzip2", {"m", "data"}, "zip: unsupported compression algorithm"},
      {"unknown method", {"m", "data"}, "zip: unsupported compression algorithm"},
  };
  // One bit away from the real local header signature, 0x04034b50.
  cases[0].member.localSignature = 0x04034b51;
  // 65536 lies far beyond the end of this tiny file.
  cases[1].member.centralOffsetField = 0x10000;
  // The contents below are not real bzip2 data. They need not be, since the method number alone
  // makes the member fail to open, before any data is read.
  cases[2].member.method = 12;
  cases[2].member.compressed = "data";
  cases[3].member.method = 99;
  cases[3].member.compressed = "data";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto archive = openArchive({c.member});
    // The archive itself must open: these faults lie in the local header or the method, which are
    // checked when the member is opened.
    ASSERT_TRUE(archive.has_value()) << archive.error().message();
    const auto entries = entriesOf(*archive);
    ASSERT_EQ(entries.size(), 1u);
    auto opened = archive->open(entries[0]);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), c.want);
  }
}

TEST_F(ZipTest, ChecksumRules) {
  struct Case {
    const char* name;
    Member member;
    const char* want;
  };
  Case cases[] = {
      {"central CRC wrong", {"m", "data"}, "zip: checksum error"},
      {"central CRC wrong, stored", {"m", "data", 0}, "zip: checksum error"},
      {"central CRC zero is not compared", {"m", "data"}, "read 4 bytes"},
      {"local CRC is not used", {"m", "data"}, "read 4 bytes"},
      {"descriptor CRC wrong", {"m", "data"}, "zip: checksum error"},
      {"descriptor CRC zero is compared", {"m", "data"}, "zip: checksum error"},
      {"descriptor rules over the central CRC", {"m", "data"}, "read 4 bytes"},
      {"descriptor without signature", {"m", "data"}, "read 4 bytes"},
      {"descriptor without signature, CRC wrong", {"m", "data", 0}, "zip: checksum error"},
  };
  cases[0].member.centralCrc = 0x12345678;
  cases[1].member.centralCrc = 0x12345678;
  // A zero in the directory counts as "no checksum given", so the data is accepted without a
  // comparison.
  cases[2].member.centralCrc = 0;
  cases[3].member.localCrc = 0x12345678;
  cases[4].member.descriptor = true;
  cases[4].member.descriptorCrc = 0x12345678;
  cases[5].member.descriptor = true;
  // Unlike the directory's CRC, a zero in a descriptor is a real value, and it does not match the
  // CRC of "data".
  cases[5].member.descriptorCrc = 0;
  cases[6].member.descriptor = true;
  // The descriptor's CRC is left correct, so the read passes although the directory disagrees.
  cases[6].member.centralCrc = 0x12345678;
  cases[7].member.descriptor = true;
  // The format lets a descriptor omit its signature, so the reader has to tell by itself where the
  // CRC starts.
  cases[7].member.descriptorSignature = false;
  cases[8].member.descriptor = true;
  cases[8].member.descriptorSignature = false;
  cases[8].member.descriptorCrc = 0x12345678;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messageOf(readOnly(c.member)), c.want);
  }
}

TEST_F(ZipTest, ReadsDemandExactlyTheDeclaredLengthWithinTheLimit) {
  const std::string data = text(4096);
  const std::string stream = deflateRaw(data);
  struct Case {
    const char* name;
    Member member;
    uint64_t limit;
    const char* want;
  };
  // A declared size above the limit gives the same message as a wrong length, so callers cannot
  // tell the two apart by text.
  Case cases[] = {
      {"declared size equal to the limit", {"m", data}, 4096, "read 4096 bytes"},
      {"declared size over the limit",
       {"m", data},
       4095,
       "zip: member length differs from its declared size"},
      {"inflates to more than declared",
       {"m", data},
       UINT64_MAX,
       "zip: member length differs from its declared size"},
      {"inflates to less than declared",
       {"m", data},
       UINT64_MAX,
       "zip: member length differs from its declared size"},
      {"stored data shorter than declared",
       {"m", data, 0},
       UINT64_MAX,
       "zip: member length differs from its declared size"},
      {"deflate stream cut short", {"m", data}, UINT64_MAX, "zip: invalid deflate data"},
      {"not deflate data", {"m", data}, UINT64_MAX, "zip: invalid deflate data"},
      // Reading stops one byte past the declared size, long before the stream's broken end.
      {"longer stream is not inflated to its end",
       {"m", text(1 << 20)},
       UINT64_MAX,
       "zip: member length differs from its declared size"},
      {"compressed size past the end of the file",
       {"m", data},
       UINT64_MAX,
       "zip: not a valid zip file"},
  };
  // The stream still inflates to 4096 bytes: 4000 makes it too long for its declaration, and 5000
  // in the next case makes it too short.
  cases[2].member.declaredSize = 4000;
  cases[3].member.declaredSize = 5000;
  // 4095 stored bytes against a declared size of 4096.
  cases[4].member.compressed = data.substr(1);
  cases[5].member.compressed = stream.substr(0, stream.size() / 2);
  // The low three bits of 0xff announce a final block of type 3, which deflate reserves, so
  // inflating fails at the very first block.
  cases[6].member.compressed = std::string(64, '\xff');
  cases[7].member.declaredSize = 10;
  // The cut stream would give "invalid deflate data" if it were inflated to its end. Getting the
  // length error instead shows that reading stopped soon after the 10 declared bytes.
  cases[7].member.compressed = deflateRaw(cases[7].member.data).substr(0, 2000);
  cases[8].member.centralCompressedField = 1 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messageOf(readOnly(c.member, c.limit)), c.want);
  }
}

// Records of one local entry, or one member within another's data, are how a small archive
// claims large contents; a valid archive has neither. Only the headers are read to tell.
TEST_F(ZipTest, OverlappingMembersAreRefused) {
  const std::string data = text(1000);
  // Keeps only b's local entry: a 30-byte fixed header, the 1-byte name and 1000 stored bytes,
  // 1031 in all. Placed inside a's data, it is a complete entry that a directory record can point
  // to.
  const std::string bAlone = writeZip({{"b", data, 0}}).substr(0, 30 + 1 + data.size());
  const uint32_t deflated = static_cast<uint32_t>(deflateRaw(data).size());
  struct Case {
    const char* name;
    std::vector<Member> members;
    const char* want;
    ArchiveOptions options = {};
  };
  const char* refused = "zip: not a valid zip file";
  Case cases[] = {
      {"two records of one local entry", {{"a", data}, {"b", ""}}, refused},
      {"a third record of the first entry", {{"a", data}, {"b", data}, {"c", ""}}, refused},
      {"a member within another's data", {{"a", bAlone + data, 0}, {"b", data, 0}}, refused},
      {"compressed data reaching one byte into the next header",
       {{"a", data}, {"b", data}},
       refused},
      {"members one after another, with a descriptor and empty ones",
       {{"a", data}, {"b", data, 0}, {"c", ""}, {"d/", ""}},
       "separate"},
      {"records in another order than their entries", {{"a", data, 0}, {"b", data, 0}}, "separate"},
      {"records whose local header is not there take no part",
       {{"a", data}, {"b", data}, {"c", data}},
       "separate"},
      {"after a prefix, through zip64 records", {{"a", data}, {"b", data}}, "separate"},
  };
  // b's directory record points at a's local entry, so both claim the same bytes.
  cases[0].members[1].sharesLocalWith = 0;
  // Here the two records that share an entry are not neighbours in the directory, so comparing
  // each record only with the next would miss them.
  cases[1].members[2].sharesLocalWith = 0;
  cases[2].members[1].centralOffsetField = 30 + 1;  // b's record names the copy inside a's data
  // a's data should end where b's header begins; one extra byte is enough for a refusal.
  cases[3].members[0].centralCompressedField = deflated + 1;
  cases[4].members[0].descriptor = true;
  cases[5].members[0].centralOffsetField = 30 + 1 + 1000;  // each record names the other's entry
  cases[5].members[1].centralOffsetField = 0;
  // These two records also share one offset, so they would count as overlapping if records without
  // a local header took part.
  cases[6].members[1].centralOffsetField = 0x100000;  // both past the end of the file
  cases[6].members[2].centralOffsetField = 0x100000;
  // The prefix puts 17 bytes before the first local entry, so the entries do not start at the
  // beginning of the file.
  cases[7].options.prefix = "#!/bin/sh\nexit 0\n";
  cases[7].options.zip64End = true;
  for (Member& member : cases[7].members) member.zip64 = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layoutOf(c.members, c.options), c.want);
  }
}

TEST_F(ZipTest, HugeDeclaredSizeWithTinyDataFailsAtTheLimit) {
  Member member{"manifest.json", "{}"};
  // The size set below, 2^40, does not fit a 32-bit field and needs zip64.
  member.zip64 = true;
  member.declaredSize = uint64_t{1} << 40;
  // The 8 MiB limit is far below the declared size, so the claim is refused although the real data
  // is only two bytes.
  EXPECT_EQ(messageOf(readOnly(member, 8 * 1024 * 1024)),
            "zip: member length differs from its declared size");
}

}  // namespace

namespace {

// Sizes around the short-string buffer and its first growth, where a read that trusted the
// string's own idea of the new size would read too much.
TEST_F(ZipTest, ReadsMembersOfEverySmallSizeExactly) {
  for (const uint16_t method : {uint16_t{0}, uint16_t{8}}) {
    // Common standard libraries keep up to 15 or 22 characters inside the string object, so 0 to
    // 40 covers both and the first step onto the heap.
    for (size_t size = 0; size <= 40; ++size) {
      SCOPED_TRACE(std::to_string(method) + "/" + std::to_string(size));
      const auto read = readOnly({"m", text(size), method});
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(*read, text(size));
    }
  }
}

TEST_F(ZipTest, ReadIntoReusesOneBufferAcrossMembersOfAnySize) {
  // The sizes go up and down on purpose: after 5000 bytes the same buffer must shrink to 20, grow
  // to 70000 and then shrink to 3 and 0, with nothing left over from an earlier member.
  const std::vector<Member> members = {
      {"a", text(5000)}, {"b", text(20)}, {"c", text(70000)}, {"d", text(3), 0}, {"e", ""}};
  auto archive = openArchive(members);
  ASSERT_TRUE(archive.has_value());
  const auto entries = entriesOf(*archive);
  ASSERT_EQ(entries.size(), members.size());
  std::string buffer;
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].name);
    auto opened = archive->open(entries[i]);
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(opened->readInto(UINT64_MAX, buffer).has_value());
    EXPECT_EQ(buffer, members[i].data);
  }
  // A failed read leaves the buffer empty rather than holding part of a member.
  auto opened = archive->open(entries[2]);
  ASSERT_TRUE(opened.has_value());
  // The limit is one byte below the member's 70000. The empty member read last left the buffer
  // empty, so anything found in it afterwards would come from this failed read.
  EXPECT_FALSE(opened->readInto(69999, buffer).has_value());
  EXPECT_TRUE(buffer.empty());
}

// Compressed data that claims far more room than its stream needs is still read by its stream,
// which ends where it ends, as long as the claim stays inside the file.
TEST_F(ZipTest, DeflatedMemberWithAnOverlongCompressedSizeReadsToTheStreamsEnd) {
  Member member{"m", text(4096)};
  // The 200000 zero bytes count as part of the member's compressed data but lie after the end of
  // the deflate stream, and they must neither cause an error nor add to the output.
  member.compressed = deflateRaw(member.data) + std::string(200000, '\0');
  EXPECT_EQ(messageOf(readOnly(member)), "read 4096 bytes");
}

}  // namespace
