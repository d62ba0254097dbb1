#pragma once

// The fixture of the tests that run the real kennel binary: a temporary HOME of its own, the
// binary run under it, and the library it then uses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_path.h"
#include "process.h"
#include "terminal.h"

namespace wanderkin::testing {

class KennelFixture : public ::testing::Test {
 protected:
  // kennel with `arguments` and HOME alone set to the fixture's home.
  wanderkin::testing::Run kennel(const std::vector<std::string>& arguments) {
    return runProgram(KENNEL_PATH, arguments, {"HOME=" + home_.path()});
  }
  // The same with standard output on a terminal.
  wanderkin::testing::Run onTerminal(const std::vector<std::string>& arguments) {
    return runOnTerminal(KENNEL_PATH, arguments, {"HOME=" + home_.path()}, {});
  }
  std::string library() const { return libraryIn(home_.path()); }

  TempDir home_;
};

// The same with the library made before each test, as the first run makes it.
class KennelLibraryFixture : public KennelFixture {
 protected:
  void SetUp() override { ASSERT_EQ(kennel({"list"}).status, 0); }
};

}  // namespace wanderkin::testing
