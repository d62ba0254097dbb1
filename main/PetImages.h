#pragma once

// A pet's pictures made ready to show, apart from any widget: a role's images decoded once, at the
// size they are drawn, within what one pet may take. Loads do this on their own threads, so that
// the main thread only builds the view around the result.

#include <QImage>
#include <atomic>
#include <expected>
#include <map>
#include <string>

#include "motion.h"
#include "records.h"

namespace meadow {

// A role made ready to show: its layout, and its images decoded under their names. The role's own
// Images are empty: once decoded, their bytes would only take memory.
struct Prepared {
  Role role;
  Layout layout;
  std::map<std::string, QImage> images;
};

// Lays out the role of `encoded` and decodes all its images, used by a frame or not: each text of
// `encoded.images` (base64 inside `*encoded.output`) straight from base64 with its picture, and
// the bytes already in role.Images. An image is decoded at no more than the size it is drawn on
// screens of `pixelRatio` device pixels per point (the screens' largest; below 1 counts as 1),
// never enlarged. Images with the same bytes are decoded once, and share their pixels under every
// name.
//
// Fails with PackError::unreadable, before any image is decoded, when the role has no frame of
// positive size, or the images' headers show one of them over 4096 x 4096 pixels, or all distinct
// ones together over 64 million pixels or over 256 MiB at the size they are drawn. Fails after
// decoding when an image does not decode, the decoded images take more than 256 MiB, or
// `cancelled` is set before the decoding is done. On success the texts and their output are
// released before it returns.
//
// Any thread, several at once. Small images are decoded on up to eight threads, the caller's
// among them; images over 1024 x 1024 pixels on the caller's thread, one at a time in the whole
// application (a lock held for each such decode), so that loads side by side hold at most one
// large image mid-decode. The first call raises Qt's image allocation limit, which is the whole
// application's, to the 128 MiB that the largest image takes, when it is lower.
std::expected<Prepared, PackError> prepare(EncodedRole encoded, double pixelRatio,
                                           const std::atomic<bool>* cancelled = nullptr);

}  // namespace meadow
