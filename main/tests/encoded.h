#pragma once

// Roles handed over the way the bridge hands them to a load, from a role with its images' bytes.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "PetImages.h"
#include "base64.h"
#include "bridge.h"

namespace meadow {

// Every image as base64 text, one after another inside a single shared output, as the tool
// printed them.
inline EncodedRole asTexts(Role role) {
  auto output = std::make_shared<std::string>();
  for (const auto& [name, bytes] : role.Images) wanderkin::appendBase64(*output, bytes);
  EncodedRole encoded{.role = {}, .output = output, .images = {}, .early = nullptr};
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

// As asTexts, with the texts handed to a decoding begun as they came (EarlyImages), as a load
// reads its record: at the pixel ratio `early` takes (0: not known then), into `share`.
inline EncodedRole asRead(Role role, double early, std::shared_ptr<Budget::Share> share = nullptr) {
  EncodedRole encoded = asTexts(std::move(role));
  encoded.early = std::make_shared<EarlyImages>(std::move(share), early);
  const Reading reading = EarlyImages::readingFor(encoded.early);
  for (const auto& [name, text] : encoded.images) reading.image(encoded.output, text);
  reading.imagesDone();
  return encoded;
}

// Every image as bytes decoded ahead, as the bridge hands over the texts it had to unescape.
inline EncodedRole asBytes(Role role) {
  return EncodedRole{.role = std::move(role), .output = nullptr, .images = {}, .early = nullptr};
}

}  // namespace meadow
