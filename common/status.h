#pragma once

// The error value both programs pass up instead of throwing.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace wanderkin {

// An error value that carries its message. Each error made with the constructor has an identity of
// its own; copies share it. Callers that must tell one error from other failures compare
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

// An operating-system error naming the operation, the path and the reason, such as
// "open /home/a/x.zip: No such file or directory".
Error osError(std::string_view operation, std::string_view path, int errnum);

inline std::unexpected<Error> fail(const Error& error) { return std::unexpected<Error>(error); }

}  // namespace wanderkin
