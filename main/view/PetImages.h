#pragma once

// A pet's pictures made ready to show, apart from any widget: a role's images decoded once, at the
// size they are drawn, within what one pet may take. Loads do this on their own threads, so that
// the main thread only builds the view around the result.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "motion.h"
#include "records.h"
#include "status.h"

namespace meadow {

// What one distinct image was decoded from, and at what size: enough to decode it again, so that
// its pixels need not be kept where the window system keeps the pictures made from them.
struct ImageSource {
  QByteArray bytes;  // as the pack has it (PNG)
  QSize target;      // the size it is decoded at; invalid: as it comes
};

// A role made ready to show: its layout, and its images decoded under their names, with what
// each was decoded from where those bytes take less room than the pixels (names with the same
// bytes share one image and one source). The role's own Images are empty.
struct Prepared {
  Role role;
  Layout layout;
  std::map<std::string, QImage> images;
  std::map<std::string, std::shared_ptr<const ImageSource>> sources;
};

// Lays out the role of `encoded` and decodes all its images, used by a frame or not: each text of
// `encoded.images` (base64 inside `*encoded.output`) straight from base64 with its picture, and
// the bytes already in role.Images. An image is decoded at no more than the size it is drawn on
// screens of `pixelRatio` device pixels per point (the screens' largest; below 1 counts as 1),
// never enlarged. Images with the same bytes are decoded once, and share their pixels under every
// name.
//
// Fails ("its pictures cannot be shown"), before any image is decoded, when the role has no frame
// of positive size, or the images' headers show one of them over 4096 x 4096 pixels, or all
// distinct ones together over 64 million pixels or over 256 MiB at the size they are drawn. Fails
// after decoding when an image does not decode, the decoded images take more than 256 MiB, or
// `cancelled` is set before the decoding is done. On success the texts and their output are
// released before it returns.
//
// Any thread, several at once. Small images are decoded on up to eight threads, the caller's
// among them; images over 1024 x 1024 pixels on the caller's thread, one at a time in the whole
// application (a lock held for each such decode), so that loads side by side hold at most one
// large image mid-decode. The first call raises Qt's image allocation limit, which is the whole
// application's, to the 128 MiB that the largest image takes, when it is lower.
wanderkin::Result<Prepared> prepare(EncodedRole encoded, double pixelRatio,
                                    const std::atomic<bool>* cancelled = nullptr);

// The image `source` stands for, decoded again as prepare() decoded it; null should it fail.
// Any thread.
QImage decodeAgain(const ImageSource& source);

}  // namespace meadow
