#pragma once

// Loopback HTTPS servers for the download tests, trusted through a CA made for the test run.

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace wanderkin::testing {

// A throw-away CA and a server certificate for 127.0.0.1 that it signed.
struct Certificates {
  Certificates();

  TempDir directory;
  std::string ca = directory.path() + "/ca.pem";
  std::string cert = directory.path() + "/server.pem";
  std::string key = directory.path() + "/server.key";
};

// Made once per test program; a failure to make them is a test failure.
const Certificates& certificates();

struct Seen {
  std::string path;
  httplib::Headers headers;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// One HTTPS server on a free loopback port that records every request it answers. It serves from
// its own thread until destroyed.
class Host {
 public:
  explicit Host(Handler handler);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() const;
  std::vector<std::string> paths() const;

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

// A TCP port on loopback that listens and never answers: the kernel completes the TCP handshake of
// every connection, and nothing more ever comes back, not even a TLS handshake. Stands for a
// stalled host, and for a proxy that must never be asked.
class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Whether any connection has arrived since the listener was made.
  bool approached();

 private:
  int fd_ = -1;
  int port_ = 0;
  bool approached_ = false;
};

// Answers every request with `status` and no body.
Handler answer(int status);

// Answers every request with status 200 and `bytes`.
Handler deliver(const std::string& bytes);

}  // namespace wanderkin::testing
