/*
 * Builds errors around a shared, immutable message string whose address, not text, serves as their
 * identity.
 */
#include "error.h"

#include <cstring>

namespace kennel {

Error::Error(std::string message)
    : origin_(std::make_shared<const std::string>(std::move(message))) {}

// The static is constructed once, on first call; a fresh Error per call would never match under
// is().
const Error& packError() {
  static const Error error("invalid character pack");
  return error;
}

const Error& downloadUnavailable() {
  static const Error error("download unavailable");
  return error;
}

Error osError(std::string_view operation, std::string_view path, int errnum) {
  std::string message;
  message.append(operation).append(" ").append(path).append(": ").append(std::strerror(errnum));
  return Error(std::move(message));
}

}  // namespace kennel
