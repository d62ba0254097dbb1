#pragma once

// What the Helper tells through its signals, kept for a test to look at: its pet windows by hash,
// its library window and that window's picker, and its count of loads in flight.

#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Helper.h"
#include "LibraryWindow.h"
#include "PetWindow.h"

namespace meadow {

class Watch : public QObject {
 public:
  // Before the first call to `helper`; the connections end with the watch.
  explicit Watch(Helper& helper) {
    connect(&helper, &Helper::petAdded, this,
            [this](PetWindow* window) { pets[window->hash()] = window; });
    connect(&helper, &Helper::petClosed, this,
            [this](const std::string& hash) { pets.erase(hash); });
    connect(&helper, &Helper::libraryWindowChanged, this, [this](LibraryWindow* window) {
      manager = window;
      picker = window != nullptr ? window->picker() : nullptr;
    });
    connect(&helper, &Helper::pendingChanged, this, [this](qint64 count) { pending = count; });
    connect(&helper, &Helper::reported, this,
            [this](const std::string& message) { reported.push_back(message); });
  }

  std::map<std::string, PetWindow*> pets;  // by the role's Hash
  LibraryWindow* manager = nullptr;        // the library window while it exists
  QPointer<QComboBox> picker;              // the library window's
  int64_t pending = 0;
  std::vector<std::string> reported;  // in order
};

}  // namespace meadow
