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
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "httpshost.h"
#include "packfixture.h"
#include "process.h"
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
using wanderkin::testing::readFile;
using wanderkin::testing::runProgram;
using wanderkin::testing::Seen;
using wanderkin::testing::sha256Hex;
using wanderkin::testing::TempDir;
using wanderkin::testing::validPack;
using wanderkin::testing::writeFile;

const std::string kPack = validPack("Pip", "pip");
const std::string kHash = sha256Hex(kPack);
const std::string kLink = "wanderkin-desktop://add/pip/" + kHash;
const std::string kPath = "/packs/pip/pip.zip";
const std::vector<std::string> kNothing;

// Zero bytes in 64 KiB pieces up to `total`, as long as the client keeps reading.
bool pourZeros(uint64_t offset, uint64_t total, httplib::DataSink& sink) {
  static const std::string chunk(1 << 16, '\0');
  for (uint64_t at = offset; at < total; at += chunk.size()) {
    if (!sink.write(chunk.data(), std::min<uint64_t>(chunk.size(), total - at))) return false;
  }
  return true;
}

// A port on which nothing listens.
std::string closedAddress() {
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

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy from the environment would stand between the test and its servers.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
    ASSERT_FALSE(certificates().ca.empty());
  }

  void start(Handler first, Handler second) {
    first_ = std::make_unique<Host>(std::move(first));
    second_ = std::make_unique<Host>(std::move(second));
    service_.Hosts = {first_->address(), second_->address()};
  }

  kennel::Result<kennel::Pet> acquire(const std::string& link = kLink) {
    return kennel::acquire(dir_.path(), link, service_);
  }
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
  void store(const std::string& bytes) { writeFile(file(sha256Hex(bytes) + ".zip"), bytes); }

  TempDir dir_;
  std::atomic<bool> stopping_{false};  // before the hosts: their handlers read it until they stop
  kennel::Service service_{.Hosts = {},
                           .WebAddress = "https://packs.wanderkin.test/",
                           .ExtraCaFile = certificates().ca,
                           .TimeLimitMs = 5000};
  std::unique_ptr<Host> first_, second_;
};

void expectError(const kennel::Result<kennel::Pet>& pet, const kennel::Error& error) {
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
  ASSERT_EQ(headers.count("User-Agent"), 1u);
  EXPECT_EQ(headers.find("User-Agent")->second,
            "WanderkinDesktopHelper/1.0 (+https://packs.wanderkin.test/)");
  for (const auto& [name, value] : headers) {
    // The server records the peer's addresses beside the headers.
    if (name.starts_with("REMOTE_") || name.starts_with("LOCAL_")) continue;
    EXPECT_TRUE(name == "Host" || name == "User-Agent") << name << ": " << value;
  }
  EXPECT_EQ(second_->paths(), std::vector<std::string>{kPath});
}

TEST_F(DownloadTest, LinkTextIsMatchedWhole) {
  start(answer(404), answer(404));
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
  REQUIRE_PACK_READER();
  start(answer(404), deliver(kPack));
  const auto pet = acquire();
  ASSERT_TRUE(pet) << pet.error().message();
  EXPECT_EQ(pet->Hash, kHash);
  EXPECT_EQ(pet->Slug, "pip");
  EXPECT_EQ(first_->paths(), std::vector<std::string>{kPath});
  EXPECT_EQ(second_->paths(), std::vector<std::string>{kPath});
  EXPECT_EQ(listDirectory(dir_.path()),
            (std::vector<std::string>{kHash + ".name", kHash + ".zip"}));
  EXPECT_EQ(readFile(file(kHash + ".zip")), kPack);
}

TEST_F(DownloadTest, RedirectIsNotFollowed) {
  std::string moved;
  start(
      [&](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/moved") {
          response.set_content(kPack, "application/zip");
        } else {
          response.set_redirect(moved);
        }
      },
      answer(404));
  moved = "https://" + first_->address() + "/moved";
  expectError(acquire(), downloadUnavailable());
  EXPECT_EQ(first_->paths(), std::vector<std::string>{kPath});
  EXPECT_EQ(second_->paths(), std::vector<std::string>{kPath});
}

TEST_F(DownloadTest, ForeignBytesStopAtTheFirstHost) {
  start(deliver(validPack("Pip", "pip") + "trailing"), deliver(kPack));
  expectError(acquire(), packError());
  EXPECT_EQ(second_->paths(), kNothing);
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

TEST_F(DownloadTest, PackWithAnotherSlugStopsAtTheFirstHost) {
  REQUIRE_PACK_READER();
  const std::string other = validPack("Pip", "pop");
  start(deliver(other), deliver(kPack));
  expectError(acquire("wanderkin-desktop://add/pip/" + sha256Hex(other)), packError());
  EXPECT_EQ(second_->paths(), kNothing);
  EXPECT_EQ(listDirectory(dir_.path()), kNothing);
}

// Were the declared body read, its size would be the pack error and the second host never asked.
TEST_F(DownloadTest, DeclaredLengthOverTheLimitIsNotRead) {
  start(
      [](const httplib::Request&, httplib::Response& response) {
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
        response.set_chunked_content_provider(
            "application/zip", [](size_t offset, httplib::DataSink& sink) {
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
  service_.TimeLimitMs = 1000;
  start(
      [this](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            kPack.size(), "application/zip",
            [this](size_t offset, size_t, httplib::DataSink& sink) {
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
  service_.ExtraCaFile.clear();
  start(deliver(kPack), deliver(kPack));
  expectError(acquire(), downloadUnavailable());
  EXPECT_EQ(first_->paths(), kNothing);
  EXPECT_EQ(second_->paths(), kNothing);
}

TEST_F(DownloadTest, StoredPackIsAnsweredWithoutARequest) {
  REQUIRE_PACK_READER();
  store(kPack);
  start(deliver(kPack), deliver(kPack));
  const auto pet = acquire(kLink + "/");
  ASSERT_TRUE(pet) << pet.error().message();
  EXPECT_EQ(pet->Hash, kHash);
  EXPECT_EQ(first_->paths(), kNothing);
  EXPECT_EQ(second_->paths(), kNothing);
}

TEST_F(DownloadTest, StoredPackWithAnotherSlugIsRefusedWithoutARequest) {
  REQUIRE_PACK_READER();
  const std::string other = validPack("Pip", "pop");
  store(other);
  start(deliver(other), deliver(other));
  expectError(acquire("wanderkin-desktop://add/pip/" + sha256Hex(other)), packError());
  EXPECT_EQ(first_->paths(), kNothing);
  EXPECT_EQ(second_->paths(), kNothing);
}

TEST_F(DownloadTest, DamagedStoredArchiveIsDownloadedAgain) {
  REQUIRE_PACK_READER();
  writeFile(file(kHash + ".zip"), "damaged");
  start(deliver(kPack), answer(404));
  const auto pet = acquire();
  ASSERT_TRUE(pet) << pet.error().message();
  EXPECT_EQ(readFile(file(kHash + ".zip")), kPack);
  EXPECT_EQ(readFile(file(kHash + ".name")), "Pip");
  EXPECT_EQ(second_->paths(), kNothing);
}

}  // namespace
