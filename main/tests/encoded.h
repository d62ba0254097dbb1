#pragma once

// Roles handed over the way the bridge hands them to a load, from a role with its images' bytes.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base64.h"
#include "bridge.h"

namespace meadow {

// Every image as base64 text, one after another inside a single shared output, as the tool
// printed them.
inline EncodedRole asTexts(Role role) {
  auto output = std::make_shared<std::string>();
  for (const auto& [name, bytes] : role.Images) wanderkin::appendBase64(*output, bytes);
  EncodedRole encoded{.role = {}, .output = output, .images = {}};
  std::size_t at = 0;
  for (const auto& [name, bytes] : role.Images) {
    const std::size_t length = wanderkin::base64Length(bytes.size());
    encoded.images.emplace_back(name, std::string_view(*output).substr(at, length));
    at += length;
  }
  role.Images.clear();
  encoded.role = std::move(role);
  return encoded;
}

// Every image as bytes decoded ahead, as the bridge hands over the texts it had to unescape.
inline EncodedRole asBytes(Role role) {
  return EncodedRole{.role = std::move(role), .output = nullptr, .images = {}};
}

}  // namespace meadow
