/*
 * Provides the servers that download tests talk to on loopback. The first Host makes
 * certificates() run openssl, and later ones reuse the same CA and server certificate. A Host
 * records each GET request and then lets its Handler fill in the response; the record is shared
 * between the serving threads and the test, so mutex_ guards it. A Listener has no thread:
 * connections pile up in its backlog until approached() drains them.
 */
#include "httpshost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "zipwriter.h"

namespace wanderkin::testing {

Certificates::Certificates() {
  const std::string d = directory.path();
  writeFile(d + "/server.ext",
            "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
            "extendedKeyUsage=serverAuth\n");
  // The order matters: the CA comes first, then the server key and signing request, and last the
  // CA signs that request.
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", d + "/ca.key", "-out", ca, "-days", "2", "-subj", "/CN=Wanderkin Test CA"},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
       "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"},
      {"x509", "-req", "-in", d + "/server.csr", "-CA", ca, "-CAkey", d + "/ca.key",
       "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", d + "/server.ext"},
  };
  for (const auto& step : steps) {
    const auto run = runProgram("/usr/bin/openssl", step);
    if (run.status != 0) ADD_FAILURE() << "openssl " << step[0] << ": " << run.err;
  }
}

const Certificates& certificates() {
  static const Certificates made;
  return made;
}

// The port is bound before the thread starts, so address() is right once the constructor returns.
// Waiting until the server runs also keeps an early stop() from coming before the listening has
// begun.
Host::Host(Handler handler) : server_(certificates().cert.c_str(), certificates().key.c_str()) {
  server_.Get(".*", [this, handler](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back({request.path, request.headers});
    }
    handler(request, response);
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Host::~Host() {
  // stop() ends listen_after_bind(), which lets join() return; destroying a thread that is still
  // joinable would terminate the program.
  server_.stop();
  thread_.join();
}

std::vector<Seen> Host::seen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

std::vector<std::string> Host::paths() const {
  std::vector<std::string> paths;
  // seen() takes the lock itself and returns a copy. Locking mutex_ here as well would deadlock,
  // since it is not recursive.
  for (const Seen& seen : seen()) paths.push_back(seen.path);
  return paths;
}

Listener::Listener() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // Kept from the programs a test starts; macOS has no SOCK_CLOEXEC to ask for it at once.
  if (fd_ >= 0) (void)fcntl(fd_, F_SETFD, FD_CLOEXEC);
  // The port stays 0, which asks the kernel for any free one; getsockname then reads back the
  // choice.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 64) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no loopback listener";
    return;
  }
  port_ = ntohs(address.sin_port);
}

Listener::~Listener() {
  if (fd_ >= 0) close(fd_);
}

// Accepting removes a connection from the backlog, so approached_ remembers it for later calls. If
// the socket cannot be made non-blocking the answer is true, so a test that expects no contact
// fails instead of passing unproven.
bool Listener::approached() {
  // Connections wait in the backlog, closed or not, until accepted.
  if (fcntl(fd_, F_SETFL, O_NONBLOCK) != 0) return true;
  for (int connection; (connection = accept(fd_, nullptr, nullptr)) >= 0;) {
    close(connection);
    approached_ = true;
  }
  return approached_;
}

Handler answer(int status) {
  return
      [status](const httplib::Request&, httplib::Response& response) { response.status = status; };
}

Handler deliver(const std::string& bytes) {
  return [bytes](const httplib::Request&, httplib::Response& response) {
    response.set_content(bytes, "application/zip");
  };
}

}  // namespace wanderkin::testing
