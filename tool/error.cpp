/*
 * Builds each fixed error on its first call, then hands out that same object.
 */
#include "error.h"

namespace kennel {

const Error& packError() {
  static const Error error("invalid character pack");
  return error;
}

const Error& downloadUnavailable() {
  static const Error error("download unavailable");
  return error;
}

}  // namespace kennel
