#include "store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "pack.h"
#include "settings.h"

namespace kennel {

std::string joinPath(std::string_view base, std::string_view element) {
  std::string joined(base);
  joined.append("/").append(element);
  const bool absolute = !joined.empty() && joined.front() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest(joined);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string clean = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) clean += '/';
    clean.append(parts[i]);
  }
  return clean.empty() ? "." : clean;
}

namespace {

// mkdir -p with mode 0700 for every directory it creates; existing directories are left alone.
Status makeDirectories(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    if (mkdir(prefix.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return fail(osError("mkdir", prefix, error == EEXIST ? ENOTDIR : error));
  }
  return {};
}

}  // namespace

Result<std::string> library() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail(Error("$HOME is not defined"));
  const std::string support = joinPath(joinPath(home, "Library"), "Application Support");
  const std::string directory = joinPath(joinPath(support, settings::kAppId), "characters");
  if (auto made = makeDirectories(directory); !made) return fail(made.error());
  return directory;
}

// ^[a-f0-9]{64}$
bool isHash(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

namespace {

constexpr uint64_t kReadLimit = kPackLimit + 1;
constexpr int kCreateAttempts = 10'000;
// Pieces of this size take few system calls and still hash while in cache.
constexpr size_t kChunk = 256 * 1024;

// SHA-256 over a stream of updates, through OpenSSL's EVP interface (which uses the CPU's SHA
// instructions where there are any).
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    ok_ = context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  }

  void update(const char* data, size_t size) {
    if (ok_ && size > 0) ok_ = EVP_DigestUpdate(context_.get(), data, size) == 1;
  }

  // 64 lower-case hexadecimal digits, high half of each byte first.
  Result<std::string> hex() {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), sum, &length) != 1) {
      return fail(Error("sha256: digest computation failed"));
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      text += kDigits[sum[i] >> 4];
      text += kDigits[sum[i] & 15];
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
  bool ok_ = false;
};

// Closes the descriptor when it goes out of scope, unless closed explicitly first.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }

  // Closes now; the errno of a failed close, or 0. Linux releases the descriptor even when close
  // reports an error, so it is never closed twice.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Removes a temporary path when it goes out of scope, ignoring any error. Once the file has been
// renamed to its final name the guard is dismissed: a concurrent run may meanwhile have created a
// new temporary file under the old name.
class Removal {
 public:
  explicit Removal(std::string path) : path_(std::move(path)) {}
  ~Removal() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  Removal(const Removal&) = delete;
  Removal& operator=(const Removal&) = delete;

  void dismiss() { path_.clear(); }

 private:
  std::string path_;
};

uint32_t randomNumber() {
  uint32_t n = 0;
  if (getrandom(&n, sizeof n, 0) == static_cast<ssize_t>(sizeof n)) return n;
  // Without the kernel's generator, a per-process stream still keeps concurrent runs apart.
  static std::mt19937 fallback(static_cast<uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ (getpid() * 2654435761u)));
  return fallback();
}

struct Temporary {
  int fd;
  std::string path;
};

// Creates <directory>/<prefix><n> exclusively, mode 0600, drawing a new random n while the name is
// taken.
Result<Temporary> createTemporary(const std::string& directory, std::string_view prefix) {
  std::string path;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    path = joinPath(directory, std::string(prefix) + std::to_string(randomNumber()));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return Temporary{fd, path};
    if (errno != EEXIST) return fail(osError("open", path, errno));
  }
  return fail(osError("open", path, EEXIST));
}

// Writes all of `size` bytes, retrying short writes; the errno of a failure, or 0.
int writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// The temporary file of one save, fed and hashed in the same pass.
class FileSink : public Sink {
 public:
  FileSink(int fd, const std::string& path, Sha256& sum) : fd_(fd), path_(path), sum_(sum) {}

  size_t take(const char* data, size_t size) override {
    if (error_) return 0;
    const size_t accepted = static_cast<size_t>(std::min<uint64_t>(size, room()));
    if (const int failure = writeAll(fd_, data, accepted); failure != 0) {
      error_ = osError("write", path_, failure);
      return 0;
    }
    sum_.update(data, accepted);
    count_ += accepted;
    return accepted;
  }

  uint64_t room() const override { return error_ ? 0 : kReadLimit - count_; }

  uint64_t count() const { return count_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  int fd_;
  const std::string& path_;
  Sha256& sum_;
  uint64_t count_ = 0;
  std::optional<Error> error_;
};

// Writes the label <sum>.name; any failure only leaves an earlier label as it was.
void writeLabel(const std::string& directory, const std::string& sum, const std::string& name) {
  auto temporary = createTemporary(directory, "label-");
  if (!temporary) return;
  Removal removal(temporary->path);
  Descriptor file(temporary->fd);
  const int written = writeAll(file.get(), name.data(), name.size());
  const int closed = file.close();
  if (written != 0 || closed != 0) return;
  if (rename(temporary->path.c_str(), joinPath(directory, sum + ".name").c_str()) == 0) {
    removal.dismiss();
  }
}

}  // namespace

Status FileSource::pour(Sink& sink) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    const uint64_t room = sink.room();
    if (room == 0) return {};
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, room));
    const ssize_t n = read(fd_, buffer.get(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(osError("read", path_, errno));
    if (n == 0) return {};
    if (sink.take(buffer.get(), static_cast<size_t>(n)) < static_cast<size_t>(n)) return {};
  }
}

Result<std::string> digest(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(osError("open", path, errno));
  Descriptor file(fd);
  Sha256 sum;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  uint64_t count = 0;
  std::optional<Error> failure;
  while (count < kReadLimit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, kReadLimit - count));
    const ssize_t n = read(file.get(), buffer.get(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = osError("read", path, errno);
      break;
    }
    if (n == 0) break;
    sum.update(buffer.get(), static_cast<size_t>(n));
    count += static_cast<uint64_t>(n);
  }
  if (count > kPackLimit) return fail(packError());
  if (failure) return fail(*failure);
  return sum.hex();
}

Result<Pet> cached(const std::string& directory, const std::string& hash, bool encodeImages) {
  if (!isHash(hash)) return fail(packError());
  const std::string path = joinPath(directory, hash + ".zip");
  const auto sum = digest(path);
  if (!sum || *sum != hash) return fail(packError());
  auto pet = readPack(path, encodeImages);
  if (!pet) return fail(pet.error());
  pet->Hash = hash;
  return pet;
}

Result<Pet> save(const std::string& directory, Source& source, const std::string& expectedHash,
                 const std::string& expectedSlug, bool encodeImages) {
  auto temporary = createTemporary(directory, "import-");
  if (!temporary) return fail(temporary.error());
  Removal removal(temporary->path);
  Descriptor file(temporary->fd);

  Sha256 hasher;
  FileSink sink(file.get(), temporary->path, hasher);
  const Status poured = source.pour(sink);
  const int closed = file.close();
  // A disk failure stops the source too; it is the cause, whatever the source then reports.
  if (sink.error()) return fail(*sink.error());
  if (!poured) return fail(poured.error());
  if (closed != 0) return fail(osError("close", temporary->path, closed));

  auto sum = hasher.hex();
  if (!sum) return fail(sum.error());
  if (sink.count() > kPackLimit) return fail(packError());
  if (!expectedHash.empty() && *sum != expectedHash) return fail(packError());
  auto pet = readPack(temporary->path, encodeImages);
  if (!pet) return fail(pet.error());
  if (!expectedSlug.empty() && pet->Slug != expectedSlug) return fail(packError());
  pet->Hash = *sum;

  const std::string archive = joinPath(directory, *sum + ".zip");
  if (rename(temporary->path.c_str(), archive.c_str()) != 0) {
    return fail(osError("rename", temporary->path + " " + archive, errno));
  }
  removal.dismiss();
  writeLabel(directory, *sum, pet->Name);
  return pet;
}

Result<Pet> importFile(const std::string& directory, const std::string& path, bool encodeImages) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(osError("open", path, errno));
  Descriptor file(fd);
  FileSource source(file.get(), path);
  return save(directory, source, "", "", encodeImages);
}

}  // namespace kennel
