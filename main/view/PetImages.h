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
#include <optional>
#include <string>
#include <string_view>

#include "bridge.h"
#include "motion.h"
#include "parallel.h"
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

// A record's images decoded while the rest of it is still read, each as soon as its text has come
// (Reading::image): small PNGs at their own size, on up to seven threads of its own, each image's
// memory taken from the load's share before it is decoded. Once the record's images have all come
// (Reading::imagesDone), each is scaled to the size it would be drawn at on screens of
// `pixelRatio` if the role's largest frame were as large as its largest image, as it is in every
// record the tool prints. prepare() takes what they made for the texts of the role that are the
// same, where they were scaled to the size it plans or not at all, and decodes the rest itself.
// Texts whose header is not a PNG's, of an image over 1024 x 1024 pixels, or past what a pet may
// have are left to prepare(), as are texts past the first 1024 distinct ones. What is decoded is
// only a head start: a failed decode fails nothing until prepare() finds the text in the role.
class EarlyImages {
 public:
  // `share` (null: nothing counted) is what the record is read into, and the images decoded.
  // `pixelRatio` 0: not known yet, and nothing is scaled.
  explicit EarlyImages(std::shared_ptr<Budget::Share> share, double pixelRatio = 0);
  ~EarlyImages();  // drops the decodes not begun, and waits for those under way
  EarlyImages(const EarlyImages&) = delete;
  EarlyImages& operator=(const EarlyImages&) = delete;

  // What the record is read with: into the share, with each image's text handed to `early`,
  // which must outlive the reading.
  static Reading readingFor(const std::shared_ptr<EarlyImages>& early);
  const std::shared_ptr<Budget::Share>& share() const { return share_; }

  // For prepare(), once the reading has ended: no text comes any more. Waits until every decode
  // has ended, the caller's thread helping, or, once `cancelled` is set, only for those under
  // way. Any thread.
  void finish(const std::atomic<bool>* cancelled);
  struct Decoded {
    QImage image;        // null when it did not decode
    QSize target;        // the size it was scaled to; invalid: it is at its own size
    bool sized = false;  // its size was settled once every text had come
    QByteArray bytes;    // what it was decoded from, where that takes less room than its pixels
  };
  // After finish(): what was decoded from a text of the same content as `text`, moved out, or
  // nothing.
  std::optional<Decoded> take(std::string_view text);

 private:
  struct Work;
  std::shared_ptr<Budget::Share> share_;
  std::unique_ptr<Work> work_;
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
// `cancelled` is set before the decoding is done. On success the texts and their output, and
// `encoded.early`, are released before it returns.
//
// What `encoded.early` decoded from the role's texts is taken from there and only scaled; the
// memory of the images decoded here is taken from its share first, each waiting its turn.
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
