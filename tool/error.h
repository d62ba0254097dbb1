#pragma once

#include "status.h"

namespace kennel {

// kennel's errors are the common ones (see status.h); only the constants below are its own.
using wanderkin::Error;
using wanderkin::fail;
using wanderkin::osError;
using wanderkin::Result;
using wanderkin::Status;

// The one shared pack error, "invalid character pack": every refused command line and every
// rejected pack.
const Error& packError();

// "download unavailable": no pack service host gave a result.
const Error& downloadUnavailable();

}  // namespace kennel
