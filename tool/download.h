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
  // Per request, body included: the largest pack (kPackLimit, 192 MiB) still arrives within it at
  // 1.1 MiB/s (9 Mbit/s), while no host can hold a run for longer.
  long TimeLimitMs = 180'000;
  // For name lookup, TCP connect and the TLS handshake: a host that has not shaken hands by then
  // is down or stalling. 20 s leaves room for one retried DNS query (5 s) and TCP's SYN
  // retransmissions (1 + 2 + 4 s) on a poor link, and hands a stalled host over well within a
  // minute.
  long ConnectLimitMs = 20'000;
  // A response that brings fewer than LowSpeedBytes per second for LowSpeedSeconds on end has
  // stalled, be it silent or a trickle of a byte a second. 1 KiB/s is a thousandth of the rate the
  // largest pack needs to arrive within TimeLimitMs, so only a link that has all but stopped falls
  // under it; 20 s on end lets a dip (a lost packet, a change of network) pass.
  long LowSpeedBytes = 1024;
  long LowSpeedSeconds = 20;
};

// The pack service of this build: the content-delivery host, then the main host.
Service packService();

// The pet a wanderkin-desktop://add/<slug>/<hash> link names: from the library when stored with
// the link's slug (no network access), otherwise downloaded from the service's hosts in order and
// saved with the link's hash and slug expected. A rejected pack stops at once with packError();
// when no host gives a result, downloadUnavailable(). Every response is closed before the next
// host is asked or the call returns.
Result<Pet> acquire(const std::string& directory, const std::string& link, const Service& service);

}  // namespace kennel
