#pragma once

// Sharing a list of independent pieces of work among a few threads, for the decoding of a pet's
// images. Plain C++.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace meadow {

// Runs work(i) for every i below `count`, the caller's thread among up to eight; a few pieces are
// not worth a thread (one per four at most), and threads that cannot be had leave their part to
// the others. `work` returns false to stop all of them early. Returns when every thread is done.
template <class Work>
void shareWork(std::size_t count, Work work) {
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> stopped = false;
  const auto run = [&] {
    for (std::size_t i = next++; i < count && !stopped; i = next++) {
      if (!work(i)) stopped = true;
    }
  };
  const std::size_t helpers =
      std::min<std::size_t>({std::max(std::thread::hardware_concurrency(), 1u) - 1, 7, count / 4});
  // Plain threads joined below (not std::jthread, which not every standard library has yet).
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }
  run();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace meadow
