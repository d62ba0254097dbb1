#include <cstdlib>

// A user's XDG_DATA_HOME would put every library the tests make beside the user's own, whatever
// HOME the tests give: it is gone before any test starts. Tests of the variable set it themselves.
namespace {
[[maybe_unused]] const bool kUnset = [] { return unsetenv("XDG_DATA_HOME") == 0; }();
}  // namespace
