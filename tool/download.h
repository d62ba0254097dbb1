#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "pet.h"

namespace kennel {

// The pack service as the download sees it.
struct Service {
  std::vector<std::string> Hosts;  // tried in this order; "host" or "host:port"
  std::string WebAddress;          // "https://<main host>/", named in the User-Agent
  std::string ExtraCaFile;         // certificates trusted besides the system roots; empty: none
  long TimeLimitMs = 180'000;      // per request, body included
};

// The pack service of this build: the content-delivery host, then the main host.
Service packService();

// The pet a wanderkin-desktop://add/<slug>/<hash> link names: from the library when stored with
// the link's slug (no network access), otherwise downloaded from the service's hosts in order and
// saved with the link's hash and slug expected. A rejected pack stops at once with packError();
// when no host gives a result, downloadUnavailable(). Every response is closed before the next
// host is asked or the call returns.
// `encodeImages` as for cached().
Result<Pet> acquire(const std::string& directory, const std::string& link, const Service& service,
                    bool encodeImages = false);

}  // namespace kennel
