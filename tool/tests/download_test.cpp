// acquire against real HTTPS servers on 127.0.0.1, trusted through a CA made for this test run.
#include "download.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "httpshost.h"
#include "packfixture.h"
#include "process.h"
#include "sha256.h"
#include "store.h"
#include "zipwriter.h"

namespace {

using kennel::downloadUnavailable;
using kennel::packError;
using wanderkin::testing::answer;
using wanderkin::testing::certificates;
using wanderkin::testing::deliver;
using wanderkin::testing::Handler;
using wanderkin::testing::Host;
using wanderkin::testing::listDirectory;
using wanderkin::testing::Listener;
using wanderkin::testing::readFile;
using wanderkin::testing::runProgram;
using wanderkin::testing::Seen;
using wanderkin::testing::sha256Hex;
using wanderkin::testing::TempDir;
using wanderkin::testing::validPack;
using wanderkin::testing::writeFile;

// Drives acquire through pairs of local HTTPS hosts and judges each call by three things: the
// result it returns, the paths each host was asked for, and what is left in the library directory.
// The fixture keeps the directory, the hosts and the service settings, and start puts the two
// hosts' addresses into those settings in the order they are asked. Together the tests fix which
// failures move on to the next host (404, redirect, no connection, a stall, too large a declared
// length) and which end the call with the pack error (wrong bytes, wrong slug, too large an
// undeclared body). Later tests change the time limits and the environment, and measure how long
// acquire takes.
const std::string kPack = validPack("Pip", "pip");
// Initialized after kPack and before kLink, since each is computed from the one above it; within
// one source file, dynamic initialization follows this order.
const std::string kHash = sha256Hex(kPack);
const std::string kLink = "wanderkin-desktop://add/pip/" + kHash;
const std::string kPath = "/packs/pip/pip.zip";
const std::vector<std::string> kNothing;
// Both spellings of each name. SetUp and TearDown clear all four, so a test that sets one cannot
// affect the next.
const char* const kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};

// Zero bytes in 64 KiB pieces up to `total`, as long as the client keeps reading.
bool pourZeros(uint64_t offset, uint64_t total, httplib::DataSink& sink) {
  // Static, so the 64 KiB block is built once and not for each call.
  static const std::string chunk(1 << 16, '\0');
  // Starts at the offset the server asks for, so a repeated call continues the body. With a total
  // of 65537 from offset 0 it writes 65536 bytes, then 1.
  for (uint64_t at = offset; at < total; at += chunk.size()) {
    // A failed write means the client has stopped reading; false ends the response there.
    if (!sink.write(chunk.data(), std::min<uint64_t>(chunk.size(), total - at))) return false;
  }
  return true;
}

// A port on which nothing listens.
std::string closedAddress() {
  // The port in the zeroed address is 0, so bind lets the kernel pick a free one and getsockname
  // reads it back. listen is never called and the socket is closed, so a connection to that port
  // is refused.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Owns the library directory, the two hosts and the settings for one test. A test changes service_
// as it needs, calls start, then acquire, which passes service_ on as it stands at that moment.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy from the environment would stand between the test and its servers.
    for (const char* name : kProxyVariables) unsetenv(name);
    // Without the CA every handshake would fail, and tests that expect downloadUnavailable would
    // pass for the wrong reason. A fatal failure here keeps the test body from running.
    ASSERT_FALSE(certificates().ca.empty());
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so a handler still waiting in pause sees the
    // flag and returns instead of sitting out its whole wait.
    stopping_ = true;
    for (const char* name : kProxyVariables) unsetenv(name);
  }

  // The addresses are known once the hosts exist, so Hosts is filled in last. It replaces whatever
  // a test put there before.
  void start(Handler first, Handler second) {
    first_ = std::make_unique<Host>(std::move(first));
    second_ = std::make_unique<Host>(std::move(second));
    service_.Hosts = {first_->address(), second_->address()};
  }

  kennel::Result<kennel::Pet> acquire(const std::string& link = kLink) {
    // The qualification is needed: this member hides the free function of the same name, and a
    // plain call would find the member.
    return kennel::acquire(dir_.path(), link, service_);
  }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
  // Names the file by the hash of its own bytes, as acquire does, so the pack looks like one
  // downloaded earlier.
  void store(const std::string& bytes) { writeFile(file(sha256Hex(bytes) + ".zip"), bytes); }
  // Empties the library, so that the next acquire asks the hosts again.
  void forget() {
    for (const std::string& name : listDirectory(dir_.path())) unlink(file(name).c_str());
  }
  // Waits in small steps while the test runs; false once it is ending.
  bool pause(std::chrono::milliseconds length) {
    // The flag is read before each 20 ms step, so an ending test is noticed within about one step.
    // Lengths are rounded up to whole steps: 50 ms sleeps three times, 60 ms in all.
    for (auto left = length; left.count() > 0 && !stopping_;
         left -= std::chrono::milliseconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !stopping_;
  }

  TempDir dir_;
  std::atomic<bool> stopping_{false};  // before the hosts: their handlers read it until they stop
  // Hosts stays empty until start or the test fills it. The five-second limit keeps a failing
  // transfer short; limits not named here keep the defaults of Service.
  kennel::Service service_{.Hosts = {},
                           .WebAddress = "https://packs.wanderkin.test/",
                           .ExtraCaFile = certificates().ca,
                           .TimeLimitMs = 5000};
  std::unique_ptr<Host> first_, second_;
};

void expectError(const kennel::Result<kennel::Pet>& pet, const kennel::Error& error) {
  // Returns before error() is read on a success. It leaves this helper alone, so the calling test
  // goes on to its remaining checks.
  ASSERT_FALSE(pet);
  EXPECT_TRUE(pet.error().is(error)) << pet.error().message();
}

TEST_F(DownloadTest, RequestCarriesOnlyTheUserAgent) {
  start(answer(404), answer(404));
  expectError(acquire(), downloadUnavailable());
  const auto seen = first_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, kPath);
  const auto& headers = seen[0].headers;
  // The headers are a multimap, so the count also catches a User-Agent sent twice.
  ASSERT_EQ(headers.count("User-Agent"), 1u);
  EXPECT_EQ(headers.find("User-Agent")->second,
            "WanderkinDesktopHelper/1.0 (+https://packs.wanderkin.test/)");
  for (const auto& [name, value] : headers) {
    // The server records the peer's addresses beside the headers.
    if (name.starts_with("REMOTE_") || name.starts_with("LOCAL_")) continue;
    // An allowed list, so anything libcurl adds by itself, such as its usual Accept header, fails
    // the test.
    EXPECT_TRUE(name == "Host" || name == "User-Agent") << name << ": " << value;
  }
  EXPECT_EQ(second_->paths(), std::vector<std::string>{kPath});
}

TEST_F(DownloadTest, LinkTextIsMatchedWhole) {
  // With 404 from both hosts an accepted link ends in downloadUnavailable and a refused one in
  // packError, so the error alone tells the two apart.
  start(answer(404), answer(404));
  // The longest slug accepted: 150 characters pass, and the case below with one more is refused.
  const std::string slug150(150, 'a');
  const struct {
    std::string link;
    std::string path;  // requested path when accepted, empty when refused
  } cases[] = {
      {kLink + "/", kPath},
      {"wanderkin-desktop://add/" + slug150 + "/" + kHash,
       "/packs/" + slug150 + "/" + slug150 + ".zip"},
      {"wanderkin-desktop://add/9-a/" + kHash, "/packs/9-a/9-a.zip"},
      {kLink + "//", ""},
      {kLink + "\n", ""},
      {"wanderkin-desktop://add/pip/" + kHash.substr(1), ""},
      {"wanderkin-desktop://add/pip/" + kHash + "0", ""},
      {"wanderkin-desktop://add/pip/A" + kHash.substr(1), ""},
      {"wanderkin-desktop://add/" + slug150 + "a/" + kHash, ""},
      {"wanderkin-desktop://add/-pip/" + kHash, ""},
      {"wanderkin-desktop://add/Pip/" + kHash, ""},
      {"wanderkin-desktop://add/p_p/" + kHash, ""},
      {"wanderkin-desktop://add//" + kHash, ""},
      {"Wanderkin-desktop://add/pip/" + kHash, ""},
      {"wanderkin-desktop://ADD/pip/" + kHash, ""},
      {" " + kLink, ""},
  };
  for (const auto& c : cases) {
    // The hosts keep their record across all cases, so each case is judged by the growth of the
    // count and by the last path.
    const size_t before = first_->seen().size();
    const auto pet = acquire(c.link);
    const auto paths = first_->paths();
    if (c.path.empty()) {
      expectError(pet, packError());
      EXPECT_EQ(paths.size(), before) << c.link;
    } else {
      expectError(pet, downloadUnavailable());
      ASSERT_EQ(paths.size(), before + 1) << c.link;
      EXPECT_EQ(paths.back(), c.path);
    }
  }
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

TEST_F(DownloadTest, NotFoundMovesOnToTheNextHost) {
  start(answer(404), deliver(kPack));
  const auto pet = acquire();
  ASSERT_TRUE(pet) << pet.error().message();
  EXPECT_EQ(pet->Hash, kHash);
  EXPECT_EQ(pet->Slug, "pip");
  EXPECT_EQ(first_->paths(), std::vector<std::string>{kPath});
  EXPECT_EQ(second_->paths(), std::vector<std::string>{kPath});
  // Exactly the archive and its name file, so a leftover partial download would fail here too.
  EXPECT_EQ(listDirectory(dir_.path()),
            (std::vector<std::string>{kHash + ".name", kHash + ".zip"}));
  EXPECT_EQ(readFile(file(kHash + ".zip")), kPack);
}

TEST_F(DownloadTest, RedirectIsNotFollowed) {
  std::string moved;
  start(
      [&](const httplib::Request& request, httplib::Response& response) {
        // Serves the real pack at the new place: were the redirect followed, acquire would succeed
        // and the test would notice.
        if (request.path == "/moved") {
          response.set_content(kPack, "application/zip");
        } else {
          response.set_redirect(moved);
        }
      },
      answer(404));
  // The port is known only after start, so the handler holds a reference to this string, which
  // must be filled before acquire runs.
  moved = "https://" + first_->address() + "/moved";
  expectError(acquire(), downloadUnavailable());
  EXPECT_EQ(first_->paths(), std::vector<std::string>{kPath});
  EXPECT_EQ(second_->paths(), std::vector<std::string>{kPath});
}

TEST_F(DownloadTest, ForeignBytesStopAtTheFirstHost) {
  // The extra bytes change the hash, so the body no longer matches the link. The second host has
  // the right pack, which shows that wrong bytes end the call where a 404 would move on.
  start(deliver(validPack("Pip", "pip") + "trailing"), deliver(kPack));
  expectError(acquire(), packError());
  EXPECT_EQ(second_->paths(), kNothing);
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

TEST_F(DownloadTest, PackWithAnotherSlugStopsAtTheFirstHost) {
  const std::string other = validPack("Pip", "pop");
  start(deliver(other), deliver(kPack));
  // The link carries the hash of these very bytes, so the hash check passes and the refusal comes
  // from the slug inside the pack, pop instead of pip.
  expectError(acquire("wanderkin-desktop://add/pip/" + sha256Hex(other)), packError());
  EXPECT_EQ(second_->paths(), kNothing);
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

// Were the declared body read, its size would be the pack error and the second host never asked.
TEST_F(DownloadTest, DeclaredLengthOverTheLimitIsNotRead) {
  start(
      [](const httplib::Request&, httplib::Response& response) {
        // The size given here is sent as Content-Length, one byte over the limit, so the headers
        // alone are enough to turn the response down.
        response.set_content_provider(kennel::kPackLimit + 1, "application/zip",
                                      [](size_t offset, size_t, httplib::DataSink& sink) {
                                        return pourZeros(offset, kennel::kPackLimit + 1, sink);
                                      });
      },
      answer(404));
  expectError(acquire(), downloadUnavailable());
  EXPECT_EQ(second_->paths(), std::vector<std::string>{kPath});
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

TEST_F(DownloadTest, UndeclaredBodyOverTheLimitIsThePackError) {
  start(
      [](const httplib::Request&, httplib::Response& response) {
        // A chunked body declares no length, so its size shows only while it is read. By then the
        // call ends with the pack error, unlike the declared case above, and the second host is
        // not asked although it has the right pack.
        response.set_chunked_content_provider(
            "application/zip", [](size_t offset, httplib::DataSink& sink) {
              // Offers 1 MiB more than the limit, so there is still data to send when the client
              // breaks off. The write then fails and the provider gives up; done is reached only
              // if everything was taken.
              if (!pourZeros(offset, kennel::kPackLimit + (1 << 20), sink)) {
                return false;
              }
              sink.done();
              return true;
            });
      },
      deliver(kPack));
  expectError(acquire(), packError());
  EXPECT_EQ(second_->paths(), kNothing);
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

TEST_F(DownloadTest, SlowBodyRunsOutOfTimeAndMovesOn) {
  // Shortens the overall limit, which this test is meant to run into, from five seconds to one.
  service_.TimeLimitMs = 1000;
  start(
      [this](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            kPack.size(), "application/zip",
            [this](size_t offset, size_t, httplib::DataSink& sink) {
              // Ten bytes get the body under way, so the time runs out in the middle of a transfer
              // and not while waiting for headers.
              if (offset == 0 && !sink.write(kPack.data(), 10)) return false;
              // Then nothing more, until the client or the test gives up.
              while (!stopping_ && sink.is_writable()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
              return false;
            });
      },
      answer(404));
  expectError(acquire(), downloadUnavailable());
  // Releases the handler at once, even if its connection still looks writable.
  stopping_ = true;
  EXPECT_EQ(second_->paths(), std::vector<std::string>{kPath});
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

TEST_F(DownloadTest, NoServerIsDownloadUnavailable) {
  service_.Hosts = {closedAddress(), closedAddress()};
  expectError(acquire(), downloadUnavailable());
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

TEST_F(DownloadTest, UntrustedCertificateIsNoResponse) {
  // The hosts' certificates come from the test CA, so without it the handshake fails before a
  // request is sent. Both hosts would deliver the pack, so a success would mean the certificate
  // was not checked.
  service_.ExtraCaFile.clear();
  start(deliver(kPack), deliver(kPack));
  expectError(acquire(), downloadUnavailable());
  EXPECT_EQ(first_->paths(), kNothing);
  EXPECT_EQ(second_->paths(), kNothing);
}

TEST_F(DownloadTest, StoredPackIsAnsweredWithoutARequest) {
  store(kPack);
  start(deliver(kPack), deliver(kPack));
  // The trailing slash shows that both forms of the link lead to the same stored file.
  const auto pet = acquire(kLink + "/");
  ASSERT_TRUE(pet) << pet.error().message();
  EXPECT_EQ(pet->Hash, kHash);
  EXPECT_EQ(first_->paths(), kNothing);
  EXPECT_EQ(second_->paths(), kNothing);
}

TEST_F(DownloadTest, StoredPackWithAnotherSlugIsRefusedWithoutARequest) {
  const std::string other = validPack("Pip", "pop");
  store(other);
  start(deliver(other), deliver(other));
  // The stored file matches its hash but holds the slug pop. The library's answer is final:
  // acquire does not go on to ask the hosts.
  expectError(acquire("wanderkin-desktop://add/pip/" + sha256Hex(other)), packError());
  EXPECT_EQ(first_->paths(), kNothing);
  EXPECT_EQ(second_->paths(), kNothing);
}

TEST_F(DownloadTest, DamagedStoredArchiveIsDownloadedAgain) {
  // The file name promises kHash but the content does not have it, so acquire must hash what it
  // finds, fetch the pack again and replace the file.
  writeFile(file(kHash + ".zip"), "damaged");
  start(deliver(kPack), answer(404));
  const auto pet = acquire();
  ASSERT_TRUE(pet) << pet.error().message();
  EXPECT_EQ(readFile(file(kHash + ".zip")), kPack);
  EXPECT_EQ(readFile(file(kHash + ".name")), "Pip");
  EXPECT_EQ(second_->paths(), kNothing);
}

// The limits this build ships: the largest pack arrives in time over a slow but steady link, far
// above the rate that counts as a stall, and a stalled host gives way within half a minute.
TEST(ServiceTest, ShippedLimitsLetTheLargestPackThroughAndStallsGoWithinHalfAMinute) {
  const kennel::Service shipped = kennel::packService();
  EXPECT_EQ(shipped.TimeLimitMs, 180'000);
  EXPECT_EQ(shipped.ConnectLimitMs, 20'000);
  EXPECT_EQ(shipped.LowSpeedBytes, 1024);
  EXPECT_EQ(shipped.LowSpeedSeconds, 20);
  // Assumes the connection used up its whole 20 s, which leaves 160 s for the body. The rate
  // needed then must exceed 1000 times the stall rate, 1,024,000 bytes a second.
  const double slowestInTime = static_cast<double>(kennel::kPackLimit) /
                               ((shipped.TimeLimitMs - shipped.ConnectLimitMs) / 1000.0);
  EXPECT_GT(slowestInTime, 1000.0 * shipped.LowSpeedBytes);
  // These two follow from the exact values above; they keep the half-minute bound in place should
  // those values be changed.
  EXPECT_LE(shipped.ConnectLimitMs, 30'000);
  EXPECT_LE(shipped.LowSpeedSeconds, 30);
}

// Each kind of stall ends long before the overall limit (a minute here) would end it, and the next
// host is asked.
TEST_F(DownloadTest, StalledHostHandsOverToTheNextHost) {
  // Far above the one-second stall limits below, so a quick handover can only come from those.
  service_.TimeLimitMs = 60'000;
  service_.ConnectLimitMs = 1000;
  service_.LowSpeedBytes = 1024;
  service_.LowSpeedSeconds = 1;
  // Waits longer than the overall limit, so the client has left before the 503 is set, unless the
  // test ends the wait.
  const Handler silent = [this](const httplib::Request&, httplib::Response& response) {
    pause(std::chrono::minutes(2));
    response.status = 503;
  };
  const Handler trickle = [this](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        kPack.size(), "application/zip", [this](size_t offset, size_t, httplib::DataSink& sink) {
          for (size_t at = offset; at < kPack.size(); ++at) {
            // One byte a second against a limit of 1024: the transfer is never quite idle, yet
            // counts as stalled.
            if (!sink.write(kPack.data() + at, 1) || !pause(std::chrono::seconds(1))) return false;
          }
          return false;  // never reached while a client waits
        });
  };
  const struct {
    const char* name;
    Handler stall;  // empty: a listener that never shakes hands
  } cases[] = {
      {"connects, never shakes hands", {}},
      {"shakes hands, never answers", silent},
      {"sends headers, then a byte a second", trickle},
  };
  for (const auto& c : cases) {
    // The case before stored the pack, and with it in the library no host would be asked.
    forget();
    Listener listener;
    // An empty Handler tests false; that case has no first host, and the bare listener's address
    // takes its place.
    first_ = c.stall ? std::make_unique<Host>(c.stall) : nullptr;
    second_ = std::make_unique<Host>(deliver(kPack));
    service_.Hosts = {first_ ? first_->address() : listener.address(), second_->address()};
    const auto began = std::chrono::steady_clock::now();
    const auto pet = acquire();
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(pet) << c.name << ": " << pet.error().message();
    // Leaves room for a slow machine over the one-second limits, yet stays well under the 60 s at
    // which the overall limit would act.
    EXPECT_LT(took, std::chrono::seconds(15)) << c.name;
    EXPECT_EQ(second_->paths(), std::vector<std::string>{kPath}) << c.name;
    RecordProperty(
        c.name,
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
            " ms");
    // The stalled host's handler ends before the next case replaces it.
    stopping_ = true;
    first_.reset();
    // Cleared only after the old host is gone; left set, the next handler's pause would return at
    // once and nothing would stall.
    stopping_ = false;
  }
}

// A body that comes steadily above the low-speed limit is read to its end, however much longer
// than the low-speed time it takes.
TEST_F(DownloadTest, SlowButSteadyBodyIsNotTakenForAStall) {
  service_.TimeLimitMs = 60'000;
  service_.LowSpeedBytes = 4096;
  service_.LowSpeedSeconds = 1;
  // 48 KiB of padding makes at least 48 pieces of 1 KiB, and 48 waits of 62.5 ms are three
  // seconds.
  const auto padded = wanderkin::testing::paddedPack(48 << 10);
  const std::string pack = padded.head + std::string(padded.zeros, '\0') + padded.tail;
  // 1 KiB every 62.5 ms: 16 KiB/s, four times the limit, for three seconds.
  start(
      [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            pack.size(), "application/zip", [&](size_t offset, size_t, httplib::DataSink& sink) {
              // The server calls again with the offset moved on until the declared length is sent;
              // the last piece is whatever remains.
              const size_t piece = std::min<size_t>(1024, pack.size() - offset);
              if (!sink.write(pack.data() + offset, piece)) return false;
              std::this_thread::sleep_for(std::chrono::microseconds(62'500));
              return true;
            });
      },
      answer(404));
  const auto began = std::chrono::steady_clock::now();
  const auto pet = acquire("wanderkin-desktop://add/pip/" + sha256Hex(pack));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(pet) << pet.error().message();
  EXPECT_EQ(readFile(file(pet->Hash + ".zip")), pack);
  // Proves the body outlasted the one-second stall window. Two seconds, not three, as the client
  // need not wait for the pause after the last piece.
  EXPECT_GT(took, std::chrono::seconds(2));
  EXPECT_EQ(second_->paths(), kNothing);
}

// A proxy named by the environment is never asked: the request goes to the host itself.
TEST_F(DownloadTest, ProxyVariablesAreIgnored) {
  // An exception for the local address would bypass the proxy by itself, and the test would pass
  // without showing anything.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  service_.ConnectLimitMs = 2000;  // were the proxy asked, each host would fail quickly
  start(answer(404), answer(404));
  Listener proxy;
  const struct {
    const char* variable;
    const char* scheme;
  } cases[] = {
      {"https_proxy", "http://"},
      {"HTTPS_PROXY", "http://"},
      {"all_proxy", "socks5h://"},
      {"ALL_PROXY", "http://"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(setenv(c.variable, (c.scheme + proxy.address()).c_str(), 1), 0);
    const size_t before = first_->seen().size();
    expectError(acquire(), downloadUnavailable());
    // Cleared before the checks, so each case has a single proxy variable set.
    unsetenv(c.variable);
    // One more request at the real host shows it was reached directly; the listener staying
    // untouched shows the proxy was not even tried first.
    EXPECT_EQ(first_->seen().size(), before + 1) << c.variable;
    EXPECT_FALSE(proxy.approached()) << c.variable;
  }
}

// libcurl reads SSLKEYLOGFILE as it is set up, so this runs in a process of its own, where the
// download is the first.
TEST_F(DownloadTest, SessionSecretsAreNeverWrittenOut) {
  // This style starts the test program afresh for the child, which runs this test from its
  // beginning with its own hosts and directory. A plain fork would inherit whatever libcurl had
  // already set up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A 404 followed by the pack makes the child complete a handshake with each host, two chances
  // for keys to be written.
  start(answer(404), deliver(kPack));
  const std::string keys = file("keys.log");
  // The variable is set inside the child and never reaches this process. Exit code 0 needs a
  // successful download, since a failed one might have had no keys to write, and a log that is
  // either absent or empty.
  EXPECT_EXIT(
      {
        setenv("SSLKEYLOGFILE", keys.c_str(), 1);
        const bool downloaded = acquire().has_value();
        std::ifstream log(keys);
        std::exit(downloaded && (!log || log.peek() == EOF) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
