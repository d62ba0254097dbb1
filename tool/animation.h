#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "error.h"
#include "manifest.h"
#include "pet.h"

namespace kennel {

// Reads one archive member under a limit on its uncompressed size (the pack's readEntry) into
// `bytes`, whose storage the builder reuses from one image to the next.
using EntryReader =
    std::function<Status(const std::string& name, int64_t limit, std::string& bytes)>;

// Fills pet.Images, pet.ImageText, pet.Walk and pet.Idle from the character sheet, choosing
// actions through `controls`, with an image budget of 32 MiB. Each image is encoded into
// pet.ImageText as it is read, so that its raw bytes are held only while it is read. Fails with
// packError(), or with the reader's error passed on unchanged; on failure the pet's frames and
// images are to be dropped by the caller.
Status buildAnimations(const CharacterSheet& sheet,
                       const std::map<std::string, std::string>& controls, Pet& pet,
                       const EntryReader& readEntry);

// The images buildAnimations reads, in the order it reads them, up to the first read that fails
// for a reason other than the image itself: what may be read ahead of it.
std::vector<std::string> plannedImages(const CharacterSheet& sheet,
                                       const std::map<std::string, std::string>& controls);

}  // namespace kennel
