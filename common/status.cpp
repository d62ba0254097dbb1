/*
 * Each constructed Error allocates its own string, whose address is the identity that is()
 * compares; osError only composes the text.
 */
#include "status.h"

#include <cstring>

namespace wanderkin {

Error::Error(std::string message)
    : origin_(std::make_shared<const std::string>(std::move(message))) {}

Error osError(std::string_view operation, std::string_view path, int errnum) {
  std::string message;
  message.append(operation).append(" ").append(path).append(": ").append(std::strerror(errnum));
  return Error(std::move(message));
}

}  // namespace wanderkin
