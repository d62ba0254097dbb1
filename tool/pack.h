#pragma once

#include <string>

#include "error.h"
#include "pet.h"

namespace kennel {

// Validates and converts the zip archive at `path` into a Pet with Name, Slug, Tick, Images, Walk
// and Idle set and Hash empty. Fails with packError() for a rejected pack, or with the archive
// layer's or the operating system's error when the file cannot be opened as an archive or an image
// member cannot be opened. Nothing is written anywhere; the archive is closed on every way out.
Result<Pet> readPack(const std::string& path);

}  // namespace kennel
