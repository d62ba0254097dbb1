// readPack on arbitrary bytes: the archive is always a file, so the bytes go to one temporary file
// that is rewritten for every input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "io.h"
#include "pack.h"

namespace {

const std::string& scratchPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/readpack_fuzz.XXXXXX";
    if (!wanderkin::Descriptor(mkstemp(pattern.data()))) std::abort();
    std::atexit([] { unlink(scratchPath().c_str()); });
    return pattern;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratchPath();
  {
    const wanderkin::Descriptor file(open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!file || wanderkin::writeAll(file.get(), reinterpret_cast<const char*>(data), size) != 0) {
      std::abort();
    }
  }
  (void)kennel::readPack(path);
  return 0;
}
