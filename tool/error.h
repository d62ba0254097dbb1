#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kennel {

// An error value that carries its message. Each error made with the constructor has an identity of
// its own; copies share it. Callers that must tell the pack error from other failures compare
// identities with is(), never message texts: an archive or OS error may read the same.
class Error {
 public:
  explicit Error(std::string message);

  const std::string& message() const { return *origin_; }
  bool is(const Error& other) const { return origin_ == other.origin_; }

 private:
  std::shared_ptr<const std::string> origin_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The one shared pack error, "invalid character pack": every refused command line and every
// rejected pack.
const Error& packError();

// "download unavailable": no pack service host gave a result.
const Error& downloadUnavailable();

// An operating-system error naming the operation, the path and the reason, such as
// "open /home/a/x.zip: No such file or directory".
Error osError(std::string_view operation, std::string_view path, int errnum);

inline std::unexpected<Error> fail(const Error& error) { return std::unexpected<Error>(error); }

}  // namespace kennel
