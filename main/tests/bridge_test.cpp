#include "bridge.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "base64.h"
#include "process.h"

namespace meadow {
namespace {

// "images/a.png" holds "PNG!"; one walking frame, no idle frames.
const std::string kRecord =
    R"({"Name":"Pip","Slug":"pip","Hash":"ab12","Tick":40,"Images":{"images/a.png":"UE5HIQ=="},)"
    R"("Walk":[{"Image":"images/a.png","Width":64,"Height":48,"X":32,"Y":48,"Step":2.5,)"
    R"("Ticks":3}],"Idle":null})"
    "\n";

// Changes the first occurrence alone. A fragment that is not found fails the test, since the case
// would otherwise try the unchanged record and prove nothing.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// `json` decoded as a role to show, with the images it keeps as texts decoded as well, so that a
// case can check each image whichever way it came. Every kept text must lie in the output the
// result keeps, be base64, and name no image decoded already.
wanderkin::Result<Role> decodeToShow(const std::string& json) {
  auto encoded = decodeEncodedRole(std::make_shared<const std::string>(json));
  if (!encoded) return wanderkin::fail(encoded.error());
  Role role = std::move(encoded->role);
  const std::string& output = *encoded->output;
  for (const auto& [name, text] : encoded->images) {
    EXPECT_TRUE(text.data() >= output.data() &&
                text.data() + text.size() <= output.data() + output.size())
        << name;
    Bytes bytes;
    EXPECT_TRUE(wanderkin::decodeBase64(text, bytes)) << name;
    EXPECT_TRUE(role.Images.emplace(name, std::move(bytes)).second) << name;
  }
  return role;
}

TEST(DecodeRole, ReadsEveryField) {
  const auto role = decodeToShow(kRecord);
  ASSERT_TRUE(role) << role.error().message();
  EXPECT_EQ(role->Name, "Pip");
  EXPECT_EQ(role->Hash, "ab12");
  EXPECT_EQ(role->Tick, 40);
  ASSERT_EQ(role->Images.size(), 1u);
  EXPECT_EQ(role->Images.at("images/a.png"), "PNG!");
  ASSERT_TRUE(role->Walk);
  ASSERT_EQ(role->Walk->size(), 1u);
  const Frame& f = role->Walk->front();
  EXPECT_EQ(f.Image, "images/a.png");
  EXPECT_EQ(f.Width, 64);
  EXPECT_EQ(f.Height, 48);
  EXPECT_EQ(f.X, 32);
  EXPECT_EQ(f.Y, 48);
  EXPECT_EQ(f.Step, 2.5);
  EXPECT_EQ(f.Ticks, 3);
  EXPECT_FALSE(role->Idle);
}

TEST(DecodeRole, AcceptsWhatTheFormatAllows) {
  const std::pair<const char*, std::string> cases[] = {
      {"Walk null, Idle a list",
       replaced(replaced(kRecord, R"("Idle":null)",
                         R"("Idle":[{"Image":"i","Width":1,)"
                         R"("Height":1,"X":0,"Y":1,"Step":0,"Ticks":1}])"),
                R"("Walk":[)", R"("Walk":null,"Unused":[)")},
      {"Walk and Idle missing",
       replaced(replaced(kRecord, R"(,"Idle":null)", ""), R"("Walk")", R"("Other")")},
      {"no Slug", replaced(kRecord, R"("Slug":"pip",)", "")},
      {"unknown keys", replaced(kRecord, R"("Tick":40,)", R"("Tick":40,"tick":"x","Extra":{},)")},
      {"no images", replaced(kRecord, R"({"images/a.png":"UE5HIQ=="})", "{}")},
      {"empty image", replaced(kRecord, "UE5HIQ==", "")},
      {"fractional and exponent frame numbers",
       replaced(kRecord, R"("Width":64)", R"("Width":6.4e1)")},
      {"white space around the value", " \n" + kRecord + " \r\n\t"},
      {"no line feed", kRecord.substr(0, kRecord.size() - 1)},
      {"escaped key", replaced(kRecord, R"("Name")", R"("N\u0061me")")},
      {"escaped image", replaced(kRecord, R"("UE5HIQ==")", R"("UE5\u0048IQ==")")},
  };
  for (const auto& [name, json] : cases) {
    SCOPED_TRACE(name);
    const auto role = decodeToShow(json);
    EXPECT_TRUE(role) << role.error().message();
  }
  EXPECT_FALSE(decodeToShow(replaced(kRecord, R"("Walk":[)", R"("Walk":null,"Unused":[)"))->Walk);
  EXPECT_EQ(decodeToShow(replaced(kRecord, R"("Width":64)", R"("Width":6.4e1)"))->Walk->at(0).Width,
            64);
  EXPECT_EQ(decodeToShow(replaced(kRecord, R"("UE5HIQ==")", R"("UE5\u0048IQ==")"))
                ->Images.at("images/a.png"),
            "PNG!");
}

TEST(DecodeRole, RefusesWhatTheFormatDoesNot) {
  const std::pair<const char*, std::string> cases[] = {
      {"name instead of Name", replaced(kRecord, R"("Name")", R"("name")")},
      {"no Hash", replaced(kRecord, R"("Hash":"ab12",)", "")},
      {"no Tick", replaced(kRecord, R"("Tick":40,)", "")},
      {"no Images", replaced(kRecord, R"("Images":{"images/a.png":"UE5HIQ=="},)", "")},
      {"Name null", replaced(kRecord, R"("Pip")", "null")},
      {"Images null", replaced(kRecord, R"({"images/a.png":"UE5HIQ=="})", "null")},
      {"Name a number", replaced(kRecord, R"("Pip")", "7")},
      {"Tick with a fraction", replaced(kRecord, R"("Tick":40)", R"("Tick":40.0)")},
      {"Tick with an exponent", replaced(kRecord, R"("Tick":40)", R"("Tick":4e1)")},
      {"Tick past 64 bits", replaced(kRecord, R"("Tick":40)", R"("Tick":9223372036854775808)")},
      {"Tick a string", replaced(kRecord, R"("Tick":40)", R"("Tick":"40")")},
      {"Ticks with a fraction", replaced(kRecord, R"("Ticks":3)", R"("Ticks":3.5)")},
      {"Width a string", replaced(kRecord, R"("Width":64)", R"("Width":"64")")},
      {"frame without Step", replaced(kRecord, R"("Step":2.5,)", "")},
      {"frame not an object", replaced(kRecord, R"("Walk":[{)", R"("Walk":[1,{)")},
      {"Walk an object", replaced(kRecord, R"("Idle":null)", R"("Idle":{})")},
      {"image not base64", replaced(kRecord, "UE5HIQ==", "UE5HIQ=")},
      {"image with a line break", replaced(kRecord, "UE5HIQ==", R"(UE5H\nIQ==)")},
      {"image a number", replaced(kRecord, R"("UE5HIQ==")", "5")},
      {"a list", "[" + kRecord + "]"},
      {"empty output", ""},
      {"two values", kRecord + "{}"},
      {"not JSON", "invalid character pack\n"},
      {"bad literal in an ignored key", replaced(kRecord, R"("pip")", "tru")},
      {"bad number in an ignored key", replaced(kRecord, R"("pip")", "01")},
      {"bad array in an ignored key", replaced(kRecord, R"("pip")", "[1,]")},
      {"bad escape in an ignored key", replaced(kRecord, R"("pip")", R"("\x")")},
      {"trailing comma", replaced(kRecord, R"(,"Idle":null})", R"(,"Idle":null,})")},
      {"Name not UTF-8", replaced(kRecord, "Pip", "P\xffp")},
  };
  for (const auto& [name, json] : cases) {
    SCOPED_TRACE(name);
    const auto role = decodeToShow(json);
    EXPECT_FALSE(role);
    if (!role) {
      EXPECT_FALSE(role.error().message().empty());
    }
  }
}

TEST(DecodeEntries, ReadsTheList) {
  const auto none = decodeEntries("[]\n");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  const auto two = decodeEntries(R"([{"Name":"A","Hash":"1"},{"Hash":"2","Name":"B\n","X":0}])");
  ASSERT_TRUE(two) << two.error().message();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].Name, "A");
  EXPECT_EQ((*two)[0].Hash, "1");
  EXPECT_EQ((*two)[1].Name, "B\n");
  EXPECT_EQ((*two)[1].Hash, "2");

  const std::pair<const char*, const char*> refused[] = {
      {"null", "the list is not an array"},
      {"{}", "the list is not an array"},
      {R"([{"Name":"A"}])", "an entry has no key Hash"},
      {R"([{"name":"A","Hash":"1"}])", "an entry has no key Name"},
      {R"([{"Name":"A","Hash":null}])", "Hash is not a string"},
      {"[1]", "an entry is not an object"},
      {"", "not JSON: Empty: no JSON found"},
      {"[] []", "more than one JSON value"},
      {R"([{"Name":"A","Hash":"1","X":[tru]}])",
       "not JSON: The JSON element does not have the requested type."},
      {R"([{"Name":"A","Hash":"1"},])", nullptr},  // refused, in the parser's words
  };
  for (const auto& [json, message] : refused) {
    SCOPED_TRACE(json);
    const auto entries = decodeEntries(json);
    ASSERT_FALSE(entries);
    if (message != nullptr) {
      EXPECT_EQ(entries.error().message(), message);
    }
  }
}

// A value neither record has a field for is still walked, to the depth a parser of the whole
// document allows: inside 1023 arrays and objects, not 1024, and a far deeper one fails as soon.
TEST(DecodeRecords, BoundTheNestingOfWhatTheyIgnore) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const auto role = [&](int depth) {
    return decodeToShow(replaced(kRecord, R"("pip")", nested(depth)));
  };
  const auto list = [&](int depth) {
    return decodeEntries(R"([{"Name":"A","Hash":"1","X":)" + nested(depth) + "}]");
  };
  const std::string tooDeep =
      "not JSON: The JSON document was too deep (too many nested objects and arrays)";
  EXPECT_TRUE(role(1023));
  EXPECT_EQ(role(1024).error().message(), tooDeep);
  EXPECT_EQ(role(1 << 20).error().message(), tooDeep);
  EXPECT_TRUE(list(1022));  // the list and its entry are two of them
  EXPECT_EQ(list(1023).error().message(), tooDeep);
  EXPECT_EQ(list(1 << 20).error().message(), tooDeep);
}

// What ImageTexts finds in `record` fed in two parts split at `cut`, and whether it saw the
// images end.
std::pair<std::vector<std::string>, bool> textsIn(const std::string& record, std::size_t cut) {
  ImageTexts texts;
  std::vector<std::string> found;
  const auto keep = [&](std::string_view text) { found.emplace_back(text); };
  texts.scan(std::string_view(record).substr(0, cut), keep);
  texts.scan(record, keep);
  return {found, texts.imagesDone()};
}

TEST(ImageTexts, FindTheImagesOfTheRecordHoweverItArrives) {
  using Found = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string record;
    Found want;
    bool done;
  };
  const Case kCases[] = {
      {"the tool's record", kRecord, {"UE5HIQ=="}, true},
      {"every image in order, white space around",
       replaced(kRecord, R"("Images":{"images/a.png":"UE5HIQ=="})",
                R"("Images" : { "a" : "QUJD" ,
                 "b":"REVG" })"),
       {"QUJD", "REVG"},
       true},
      {"an escaped text is left to the decoding, an escaped key is not",
       replaced(kRecord, R"("images/a.png":"UE5HIQ==")",
                R"("a\"b":"QUJD","c":"UE5\u0048IQ==","d\\":"REVG")"),
       {"QUJD", "REVG"},
       true},
      {"strings elsewhere, and deeper in Images, are not images",
       replaced(kRecord, R"("Images":{"images/a.png":"UE5HIQ=="})",
                R"("Other":{"Images":{"a":"AAAA"}},"Images":{"a":{"b":"BBBB"},"c":["CCCC"],)"
                R"("d":"QUJD"})"),
       {"QUJD"},
       true},
      {"quotes and braces inside strings are text",
       replaced(kRecord, R"("Name":"Pip")", R"("Name":"\"Images\":{\"a\":\"AAAA\"}}")"),
       {"UE5HIQ=="},
       true},
      {"Images that is not an object holds none",
       replaced(kRecord, R"({"images/a.png":"UE5HIQ=="})", R"(["QUJD"])"),
       {},
       false},
      {"a record cut short has found what came",
       kRecord.substr(0, kRecord.find("Walk")),
       {"UE5HIQ=="},
       true},
      {"not a record", "[\"UE5HIQ==\"]", {}, false},
  };
  for (const Case& c : kCases) {
    // In one piece, and in two at every place, down to a piece of one byte.
    for (std::size_t cut = 0; cut <= c.record.size(); ++cut) {
      const auto [found, done] = textsIn(c.record, cut);
      ASSERT_EQ(found, c.want) << c.name << ", cut at " << cut;
      ASSERT_EQ(done, c.done) << c.name << ", cut at " << cut;
    }
  }
}

// A stand-in for kennel: prints a prepared output, records its arguments, exits as told.
class FakeTool : public ::testing::Test {
 protected:
  // The path names nothing until a test writes the script there.
  std::string tool() const { return dir.path() + "/kennel"; }

  // The output goes through a file of its own, so its bytes need no shell quoting. printf repeats
  // its format for each argument and so writes one per line. Each stream is a temporary that
  // closes at the end of its statement, so the script is complete before it runs; Linux refuses to
  // execute a file that is still open for writing.
  void prepare(const std::string& output, int status) {
    std::ofstream(dir.path() + "/output", std::ios::binary) << output;
    std::ofstream(tool()) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir.path()
                          << "/arguments'\ncat '" << dir.path() << "/output'\nexit " << status
                          << "\n";
    // A stream creates files without the execute bit, and the script cannot be started without it.
    chmod(tool().c_str(), 0755);
  }

  // GoogleTest builds a new fixture for each test, so scripts and outputs are not shared between
  // tests.
  wanderkin::testing::TempDir dir;
};

TEST_F(FakeTool, DecodesTheRecordAndPassesTheArgumentsUnchanged) {
  prepare(kRecord, 0);
  const auto role =
      readPack<EncodedRole>(tool(), {"link", "wanderkin-desktop://add/a b/$(true);'\"*"});
  ASSERT_TRUE(role) << role.error().message();
  EXPECT_EQ(role->role.Name, "Pip");
  EXPECT_EQ(wanderkin::testing::readFile(dir.path() + "/arguments"),
            "link\nwanderkin-desktop://add/a b/$(true);'\"*\n");
}

TEST_F(FakeTool, AFailedRunIsUnreadableEvenWithAValidRecord) {
  prepare(kRecord, 1);
  const auto role = readPack<EncodedRole>(tool(), {"saved", "ab12"});
  ASSERT_FALSE(role);
  EXPECT_EQ(role.error().message(), tool() + " exited with status 1");
}

TEST_F(FakeTool, ListsAnEmptyLibrary) {
  prepare("[]\n", 0);
  const auto entries = readPack<std::vector<Entry>>(tool(), {"list"});
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_TRUE(entries->empty());
}

TEST_F(FakeTool, OutputThatDoesNotDecodeSaysWhy) {
  prepare(replaced(kRecord, R"("Name")", R"("name")"), 0);
  const auto role = readPack<EncodedRole>(tool(), {"import", "pip.zip"});
  ASSERT_FALSE(role);
  EXPECT_EQ(role.error().message(), "the pet record has no key Name");

  prepare("null\n", 0);
  const auto entries = readPack<std::vector<Entry>>(tool(), {"list"});
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().message(), "the list is not an array");
}

TEST_F(FakeTool, ARoleToShowKeepsItsImagesAsTheirTexts) {
  // Three images: one as it stands, one escaped, and one named twice, whose later text counts.
  prepare(replaced(kRecord, R"("images/a.png":"UE5HIQ==")",
                   R"("images/a.png":"UE5HIQ==","b":"UE5\u0048IQ==","c":"AAAA","c":"QUJD")"),
          0);
  const auto shown = readPack<EncodedRole>(tool(), {"saved", "ab12"});
  ASSERT_TRUE(shown) << shown.error().message();
  EXPECT_EQ(shown->role.Name, "Pip");
  using Texts = std::vector<std::pair<std::string, std::string_view>>;
  EXPECT_EQ(shown->images, (Texts{{"c", "QUJD"}, {"images/a.png", "UE5HIQ=="}}));
  EXPECT_EQ(shown->role.Images, (std::map<std::string, Bytes>{{"b", "PNG!"}}));
  // Each text lies in the output it keeps.
  for (const auto& [name, text] : shown->images) {
    EXPECT_NE(shown->output->find(text), std::string::npos) << name;
  }

  // A text that is not base64 fails the read, as with the images decoded.
  prepare(replaced(kRecord, "UE5HIQ==", "UE5HIQ="), 0);
  const auto bad = readPack<EncodedRole>(tool(), {"saved", "ab12"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "the image images/a.png is not base64");
}

// A record read within a budget: its memory is taken from the share as it comes and comes back
// as the record goes, its images are told as they come, and a read that waits its turn neither
// fails nor counts the wait against the tool.
TEST_F(FakeTool, ARecordIsReadWithinItsShareAndToldOfItsImages) {
  const std::string image(3 << 20, 'A');  // past the room made ready, which is not free here
  prepare(replaced(kRecord, "UE5HIQ==", image), 0);
  Budget budget(8 << 20);
  auto older = budget.join();
  older->take(2 << 20);
  std::vector<std::string_view> told;
  std::shared_ptr<const std::string> toldIn;
  bool done = false;
  Reading reading{.share = budget.join(),
                  .image =
                      [&](const std::shared_ptr<const std::string>& record, std::string_view text) {
                        toldIn = record;
                        told.push_back(text);
                      },
                  .imagesDone = [&] { done = true; }};
  auto read = readPack<EncodedRole>(tool(), {"saved", "ab12"}, reading);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_GE(budget.used(), (2 << 20) + static_cast<int64_t>(image.size()));
  // Told of the text where the record keeps it.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].data(), read->images.at(0).second.data());
  EXPECT_EQ(toldIn, read->output);
  EXPECT_TRUE(done);
  toldIn.reset();
  read = wanderkin::fail(wanderkin::Error("gone"));
  reading.share.reset();
  EXPECT_EQ(budget.used(), 2 << 20);

  // The older share holds the whole budget now: the read waits its turn, its tool ended with its
  // record in the pipe, and is not failed for it.
  older->take(6 << 20);
  prepare(kRecord, 0);
  reading.share = budget.join();
  auto waiting = std::async(std::launch::async, [&] {
    return readPack<EncodedRole>(tool(), {"saved", "ab12"}, reading);
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  older.reset();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto late = waiting.get();
  ASSERT_TRUE(late) << late.error().message();
  EXPECT_EQ(late->role.Name, "Pip");

  // Failures say what they said without a reading.
  prepare(replaced(kRecord, "UE5HIQ==", "UE5HIQ="), 0);
  const auto bad = readPack<EncodedRole>(tool(), {"saved", "ab12"}, reading);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "the image images/a.png is not base64");
  prepare(kRecord, 1);
  const auto failed = readPack<EncodedRole>(tool(), {"saved", "ab12"}, reading);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), tool() + " exited with status 1");
}

TEST_F(FakeTool, ReadsAnOutputFarLargerThanThePipe) {
  const std::string image(3 << 20, 'A');  // base64 of 2.25 MiB of zero bytes
  prepare(replaced(kRecord, "UE5HIQ==", image), 0);
  const auto role = readPack<EncodedRole>(tool(), {"saved", "ab12"});
  ASSERT_TRUE(role) << role.error().message();
  using Texts = std::vector<std::pair<std::string, std::string_view>>;
  EXPECT_EQ(role->images, (Texts{{"images/a.png", image}}));
}

TEST_F(FakeTool, RunsOnSeveralThreadsAtOnce) {
  prepare(kRecord, 0);
  std::vector<wanderkin::Result<EncodedRole>> results(8,
                                                      wanderkin::fail(wanderkin::Error("not run")));
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&result, this] {
      result = readPack<EncodedRole>(tool(), {"saved", "ab12"});
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->role.Hash, "ab12");
  }
}

TEST_F(FakeTool, AMissingOrNonExecutableToolSaysItCannotRun) {
  const auto missing = readPack<std::vector<Entry>>(tool(), {"list"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "cannot run " + tool() + ": No such file or directory");

  prepare("[]\n", 0);
  chmod(tool().c_str(), 0644);
  const auto plain = readPack<std::vector<Entry>>(tool(), {"list"});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "cannot run " + tool() + ": Permission denied");
}

// A stand-in that writes to both streams as `body` says.
TEST_F(FakeTool, WhatTheToolSaysIsKeptBoundedAndNeverStallsIt) {
  const auto run = [&](const std::string& body) {
    std::ofstream(tool()) << "#!/bin/sh\n" << body << "\n";
    chmod(tool().c_str(), 0755);
    return readPack<EncodedRole>(tool(), {"saved", "ab12"});
  };
  auto refused = run("echo 'zip: not a valid zip file' >&2; exit 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "zip: not a valid zip file");

  // Far more than a pipe holds on standard error, before and after a record far larger than
  // one: both are drained, and only the first 4 KiB of what it said is kept.
  std::ofstream(dir.path() + "/output", std::ios::binary)
      << replaced(kRecord, "UE5HIQ==", std::string(3 << 20, 'A'));
  const std::string noisy = "head -c 1000000 /dev/zero | tr '\\0' x >&2; cat '" + dir.path() +
                            "/output'; head -c 1000000 /dev/zero | tr '\\0' y >&2";
  auto chatty = run(noisy);
  ASSERT_TRUE(chatty) << chatty.error().message();
  auto failing = run(noisy + "; exit 3");
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), std::string(4096, 'x'));

  // Its last line, without control characters; its own silence leaves the bridge's message.
  auto lines = run("printf 'warning\\nbad \\033[1mpack\\033[0m\\n\\n' >&2; exit 1");
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().message(), "bad  [1mpack [0m");
  auto silent = run("exit 2");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message(), tool() + " exited with status 2");
}

// What the tool says reaches the error sink as it said it, whether the run succeeds or fails.
TEST_F(FakeTool, WhatTheToolSaysGoesToTheErrorSink) {
  std::string heard;  // the runs here are on this thread
  setToolErrorSink([&](std::string_view said) { heard.append(said); });
  std::ofstream(dir.path() + "/output") << kRecord;
  const auto run = [&](const std::string& body) {
    std::ofstream(tool()) << "#!/bin/sh\n" << body << "\n";
    chmod(tool().c_str(), 0755);
    return readPack<EncodedRole>(tool(), {"saved", "ab12"});
  };
  EXPECT_TRUE(run("echo 'warning: old' >&2; cat '" + dir.path() + "/output'"));
  EXPECT_FALSE(run("echo 'zip: not a valid zip file' >&2; exit 1"));
  EXPECT_FALSE(run("exit 1"));
  setToolErrorSink(nullptr);
  EXPECT_EQ(heard, "warning: old\nzip: not a valid zip file\n");
}

// Whether child `pid` has been reaped (within a few seconds), by whichever thread of ours.
bool reaped(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
        errno == ECHILD) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Whether process `pid` has ended (within a few seconds): no such process, or a zombie whose
// parent has not reaped it yet.
bool gone(pid_t pid) {
  // At most 100 looks with 50 ms between them, so about five seconds in all.
  for (int i = 0; i < 100; ++i) {
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    // The line reads like "123 (sleep) S ...". The name may itself hold spaces or brackets, so the
    // last closing bracket is sought, and the state letter stands two places after it.
    const auto close = stat.rfind(')');
    // The line stays empty when the file cannot be opened, as when the process is gone.
    if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z")) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A run that is stuck is ended with whatever it started, and its load fails; an honest run that
// takes its time is not. The time limit is shortened here; the shipped one is ten minutes.
TEST_F(FakeTool, AStuckRunIsEndedWithItsProcessGroup) {
  EXPECT_EQ(kToolTimeLimit, std::chrono::minutes(10));
  const std::string pids = dir.path() + "/pids";
  struct Case {
    const char* name;
    std::string body;
    std::string reason;
    std::chrono::seconds limit{30};
  };
  const Case cases[] = {
      {"silent, never ends", "echo $$ >> '" + pids + "'; exec sleep 600",
       tool() + " ran for longer than 2 s and was ended", std::chrono::seconds(2)},
      {"ends, but leaves its output to another",
       "sleep 600 & echo $! >> '" + pids + "'; cat '" + dir.path() + "/output'; exit 0",
       "the output of " + tool() + " was held open after it ended"},
      {"endless output", "echo $$ >> '" + pids + "'; trap '' PIPE; exec yes",
       "the output of " + tool() + " is longer than 268435456"},
      {"closes its streams and lives on", "echo $$ >> '" + pids + "'; exec sleep 600 >&- 2>&-",
       tool() + " ran for longer than 2 s and was ended", std::chrono::seconds(2)},
      // Empty lines, so that the tool says nothing to stand in for the bridge's account.
      {"endless error output", "echo $$ >> '" + pids + "'; trap '' PIPE; exec yes '' >&2",
       "the error output of " + tool() + " is longer than 4194304"},
  };
  std::ofstream(dir.path() + "/output") << kRecord;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(pids.c_str());
    std::ofstream(tool()) << "#!/bin/sh\n" << c.body << "\n";
    chmod(tool().c_str(), 0755);
    // Aside, so that a run that is never ended fails the case instead of hanging it.
    auto running = std::async(std::launch::async, [&] {
      return runTool(tool(), {"saved", "ab12"}, 0, c.limit);
    });
    const bool ended = running.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    pid_t pid = 0;
    std::ifstream(pids) >> pid;
    ASSERT_GT(pid, 0);
    if (!ended) kill(pid, SIGKILL);
    const auto run = running.get();
    EXPECT_TRUE(ended) << "not ended within 20 s";
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), c.reason);
    EXPECT_TRUE(gone(pid)) << "process " << pid << " lives on";
  }
  // Slow but steady, within the limit: it succeeds.
  std::ofstream(tool()) << "#!/bin/sh\nsleep 1; cat '" << dir.path() << "/output'\n";
  EXPECT_TRUE(runTool(tool(), {"saved", "ab12"}, 0, std::chrono::seconds(20)));
}

// A run started ahead, handed down as text (as across the launcher's exec) and adopted, is read as
// a run of the bridge's own: its record decoded, its pipes closed, its child reaped.
TEST_F(FakeTool, AStartedRunIsReadWhereItIsAdopted) {
  prepare(kRecord, 0);
  const auto started = startRun(tool(), {"saved", "ab12"});
  ASSERT_TRUE(started) << started.error().message();
  const std::string text = handDown({std::nullopt, *started});
  EXPECT_EQ(text, "- " + std::to_string(started->child) + ":" + std::to_string(started->out) + ":" +
                      std::to_string(started->err));
  EXPECT_EQ(fcntl(started->out, F_GETFD) & FD_CLOEXEC, 0) << "closed by the exec";

  const auto adopted = adoptRuns(text);
  ASSERT_EQ(adopted.size(), 2u);
  EXPECT_FALSE(adopted[0]);
  ASSERT_TRUE(adopted[1]);
  EXPECT_EQ(adopted[1]->child, started->child);
  EXPECT_NE(fcntl(adopted[1]->out, F_GETFD) & FD_CLOEXEC, 0) << "passed on to later children";
  EXPECT_NE(fcntl(adopted[1]->err, F_GETFD) & FD_CLOEXEC, 0) << "passed on to later children";

  const auto role = readStarted(tool(), *adopted[1]);
  ASSERT_TRUE(role) << role.error().message();
  EXPECT_EQ(role->role.Name, "Pip");
  EXPECT_EQ(fcntl(started->out, F_GETFD), -1);
  EXPECT_EQ(fcntl(started->err, F_GETFD), -1);
  EXPECT_EQ(waitpid(static_cast<pid_t>(started->child), nullptr, WNOHANG), -1) << "not reaped";

  prepare(kRecord, 1);
  const auto failed = startRun(tool(), {"saved", "ab12"});
  ASSERT_TRUE(failed);
  const auto unreadable = readStarted(tool(), *failed);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), tool() + " exited with status 1");
}

// Only a child of this process with two pipes of its own is adopted; anything else leaves its
// place empty and its descriptors alone. A run nobody reads is ended with what it started.
TEST_F(FakeTool, OnlyThisProcesssOwnRunsAreAdopted) {
  std::ofstream(tool()) << "#!/bin/sh\necho $$ > '" << dir.path() << "/pid'\nexec sleep 600\n";
  chmod(tool().c_str(), 0755);
  const auto run = startRun(tool(), {"list"});
  ASSERT_TRUE(run) << run.error().message();
  const int file = open(tool().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const std::string child = std::to_string(run->child), out = std::to_string(run->out),
                    err = std::to_string(run->err);
  const std::string cases[] = {
      "",
      "-",
      child + ":" + out,
      child + ":" + out + ":" + err + ":",
      child + ":" + out + ":" + out,
      child + ":" + out + ":" + std::to_string(file),
      child + ":" + err + ":1",
      "1:" + out + ":" + err,  // not our child
      std::to_string(getpid()) + ":" + out + ":" + err,
      "x:" + out + ":" + err,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    for (const auto& adopted : adoptRuns(text)) EXPECT_FALSE(adopted);
  }
  // The same run twice is adopted once, also when the second names it by a number that only
  // wraps around to it (as pid_t) and brings pipes of its own.
  int other[2][2];
  ASSERT_EQ(pipe2(other[0], O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(other[1], O_CLOEXEC), 0);
  const std::string wrapped = std::to_string(run->child + (1LL << 32));
  const std::string otherPipes =
      ":" + std::to_string(other[0][0]) + ":" + std::to_string(other[1][0]);
  EXPECT_FALSE(adoptRuns(wrapped + otherPipes).front()) << "a pid_t that does not fit";
  const std::string runs[] = {child + ":" + out + ":" + err, wrapped + otherPipes,
                              child + otherPipes};
  const auto twice = adoptRuns(runs[0] + " " + runs[1] + " " + runs[2]);
  ASSERT_EQ(twice.size(), 3u);
  EXPECT_TRUE(twice[0]);
  EXPECT_FALSE(twice[1]);
  EXPECT_FALSE(twice[2]);
  for (auto& ends : other) {
    close(ends[0]);
    close(ends[1]);
  }
  EXPECT_EQ(fcntl(file, F_GETFD), FD_CLOEXEC);
  close(file);

  pid_t pid = 0;
  for (int i = 0; i < 100 && pid == 0; ++i) {
    std::ifstream(dir.path() + "/pid") >> pid;
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  endStarted(*run);
  EXPECT_EQ(fcntl(run->out, F_GETFD), -1);
  EXPECT_TRUE(reaped(static_cast<pid_t>(run->child)));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(gone(pid)) << "process " << pid << " lives on";
}

// A stale hand-down may name a real child of this process that is no run of the tool: one that
// leads no process group of its own, so that ending "its group" ends nothing. It is not adopted,
// and even a run given by hand that names one is ended without waiting for it.
TEST(StartedRuns, AChildThatLeadsNoGroupIsNeitherAdoptedNorWaitedFor) {
  pid_t child = -1;
  char sleep[] = "sleep", forever[] = "600";
  char* argv[] = {sleep, forever, nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  close(out[1]);
  close(err[1]);
  const auto adopted = adoptRuns(std::to_string(child) + ":" + std::to_string(out[0]) + ":" +
                                 std::to_string(err[0]));
  ASSERT_EQ(adopted.size(), 1u);
  EXPECT_FALSE(adopted[0]);

  // Run aside, so that a wait that never ends fails the test instead of hanging it.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread([run = StartedRun{child, out[0], err[0]}, returned] {
    endStarted(run);
    *returned = true;
  }).detach();
  for (int i = 0; i < 200 && !*returned; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(*returned) << "endStarted waits for a child it could not end";
  kill(child, SIGKILL);
  EXPECT_TRUE(reaped(child));
}

TEST(ToolPath, IsKennelBesideTheRunningProgram) {
  const auto path = toolPath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, std::string(TEST_BINARY_DIR) + "/kennel");
}

}  // namespace
}  // namespace meadow
