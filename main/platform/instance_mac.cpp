#include <QLocalServer>

#include "instance.h"

// Launch Services keeps one instance of the bundle and sends it the opened links and files, so
// there is nothing to hand over here.
namespace meadow {

Instance::Instance() = default;
Instance::~Instance() = default;

bool Instance::handOver(const std::vector<std::string>&) { return false; }

wanderkin::Status Instance::listen(std::function<void(std::vector<std::string>)>) { return {}; }

void Instance::close() {}

}  // namespace meadow
