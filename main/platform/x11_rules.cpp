/*
 * Judges full-screen cover and pet stacking from plain values, without asking the server.
 */
#include "x11_rules.h"

namespace meadow {

std::optional<Box> fullScreenArea(const ActiveWindow& window) {
  // A full-screen window that is minimized covers nothing.
  if (!window.fullScreen || window.hidden || !window.viewable) return std::nullopt;
  return window.place;
}

std::vector<std::size_t> coveredMonitors(const Box& area, const std::vector<Box>& monitors) {
  std::vector<std::size_t> covered;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Box& m = monitors[i];
    // Doubling avoids a rounded half, and exactly half does not count: 960 of 1920 columns leaves
    // the monitor uncovered.
    if (overlap(area, m) * 2 > int64_t{m.width} * m.height) covered.push_back(i);
  }
  return covered;
}

std::optional<std::size_t> petsGoAbove(const std::vector<Stacked>& stack) {
  std::optional<std::size_t> lowestPet, topOrdinary;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    // The first pet is kept while the last ordinary window wins: pet, ordinary, other, pet gives 0
    // and 1, so the result is 1.
    if (stack[i] == Stacked::pet && !lowestPet) lowestPet = i;
    if (stack[i] == Stacked::ordinary) topOrdinary = i;
  }
  if (!lowestPet || !topOrdinary || *lowestPet > *topOrdinary) return std::nullopt;
  return topOrdinary;
}

}  // namespace meadow
