#pragma once

#include <string>
#include <utility>
#include <vector>

namespace wanderkin::testing {

struct Run {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` (no shell) and the current environment changed by `environment`
// (NAME=value sets, NAME alone unsets), collecting standard output and error.
Run runProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment = {});

// A fresh directory under TMPDIR (or /tmp), removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The names in a directory, sorted; empty when it cannot be read.
std::vector<std::string> listDirectory(const std::string& path);

// The whole content of a file; aborts when it cannot be read.
std::string readFile(const std::string& path);

// The permission bits of what `path` names (links followed); -1 when it cannot be read.
int modeOf(const std::string& path);

}  // namespace wanderkin::testing
