#include "PetImages.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QSize>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base64.h"
#include "parallel.h"

namespace meadow {
namespace {

// Memory for one pet's images. Drawn, every image is at most 160 points on its longest side, but a
// legal pack may name thousands of sprites: 16,000 of them would take 1.6 GB at one pixel per
// point. A pet gets at most 256 MiB of decoded images (the largest pack the tool passes, 160
// sprites, takes 16 MiB at one pixel per point and 64 MiB at two); more fails the load, and is
// found from the images' headers before any image is decoded.
constexpr int64_t kPetImageBytes = int64_t{256} << 20;
// Qt decodes an image whole before it scales it down, so what a decode costs is the image's own
// size, not the size it is drawn at. The tool passes sprites of up to 8192 x 8192 (512 MiB at 16
// bits per channel, over a minute to decode), though no image is drawn larger than 160 points:
// one image may have at most 4096 x 4096 pixels (128 MiB at 16 bits, Qt's own allocation limit),
// and all the distinct images of a pet 64 million pixels together, both read from the headers
// before anything is decoded. The largest pack the tool passes that is drawn sensibly (160
// sprites filling its 32 MiB of images) has under 9 million.
constexpr int64_t kLargestSpriteArea = int64_t{4096} * 4096;
constexpr int64_t kPetNaturalArea = int64_t{64} << 20;
constexpr int kLargestSpriteMiB = 128;
// Images larger than this are decoded one at a time in the whole application, so that loads
// decoding side by side hold at most one full-size large image at once.
constexpr int64_t kSmallArea = int64_t{1024} * 1024;

// Held for each decode of a large image, by whichever load's thread decodes it. It guards no data:
// it bounds the memory that decodes on several threads at once can take.
std::mutex largeDecodes;

// One image to decode: its bytes, and the size it is decoded at (invalid: as it comes).
struct Job {
  const Job* same = nullptr;  // an earlier job with the same bytes, decoded in its place
  const std::string* name = nullptr;
  const Bytes* bytes = nullptr;
  bool encoded = false;  // `text` (base64) stands in place of `bytes`, decoded where the image is
  std::string_view text;
  Bytes owned;  // a text decoded ahead, when its header had to be read whole
  QSize target;
  bool large = true;
  QImage image;
  QByteArray source;  // the bytes decoded, kept
};

QByteArray rawData(const Bytes& bytes) {
  return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A PNG's size from its first 24 bytes (signature, IHDR's length and type, width, height).
QSize pngSize(const Bytes& head) {
  static constexpr char kStart[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
  if (head.size() < 24 || head.compare(0, 16, kStart, 16) != 0) return {};
  const auto word = [&](std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(head[at + i]);
    return value;
  };
  const uint32_t width = word(16), height = word(20);
  if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return {};
  return {static_cast<int>(width), static_cast<int>(height)};
}

// The image's size as its header gives it, invalid when only decoding can tell. A text is read
// from its first 32 characters when it is a PNG (as everything the tool passes is), else whole.
QSize naturalSize(Job& job) {
  if (job.encoded) {
    Bytes head;
    if (job.text.size() > 32 && wanderkin::decodeBase64(job.text.substr(0, 32), head)) {
      if (const QSize size = pngSize(head); size.isValid()) return size;
    }
    if (!wanderkin::decodeBase64(job.text, job.owned)) return {};
    job.bytes = &job.owned;
    job.encoded = false;
  }
  QByteArray data = rawData(*job.bytes);
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  return QImageReader(&buffer).size();
}

// Sets the size `job` is decoded at, no larger than it is drawn: `scale` points per pixel on
// screens of up to `pixelRatio` device pixels per point, never enlarged (the painter stretches
// small images). Adds the image's pixels as it comes to `pixels`. False when the header asks for
// more than a sprite may be.
bool plan(Job& job, double scale, double pixelRatio, int64_t& pixels) {
  const QSize natural = naturalSize(job);
  if (!natural.isValid()) return true;  // only decoding can tell; done alone, checked after
  const int64_t area = int64_t{natural.width()} * natural.height();
  if (area > kLargestSpriteArea) return false;
  pixels += area;
  const QSize drawn(static_cast<int>(std::ceil(natural.width() * scale * pixelRatio)),
                    static_cast<int>(std::ceil(natural.height() * scale * pixelRatio)));
  job.target = drawn.boundedTo(natural).expandedTo(QSize(1, 1));
  if (job.target == natural) job.target = QSize();
  job.large = area > kSmallArea;
  return true;
}

int64_t bytesOf(const QSize& size) { return int64_t{size.width()} * size.height() * 4; }

QImage decodeBytes(const QByteArray& bytes, QSize target) {
  QByteArray data = bytes;
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  QImage image = reader.read();
  if (image.isNull() || int64_t{image.width()} * image.height() > kLargestSpriteArea) return {};
  // The format the raster painter draws from fastest, and the one to scale in: the reader's own
  // scaling of the straight-alpha image took five times as long (3.8 against 0.7 ms for a 256 x
  // 256 sprite), and premultiplied pixels scale without fringes.
  image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (target.isValid() && target != image.size() && !image.isNull()) {
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

bool decode(Job& job) {
  // One buffer per thread for the texts' bytes, reused from image to image: no two threads share
  // it, and it keeps the capacity of the longest text its thread decoded.
  thread_local Bytes decoded;
  if (job.encoded && !wanderkin::decodeBase64(job.text, decoded)) return false;
  const Bytes& bytes = job.encoded ? decoded : *job.bytes;
  job.image = decodeBytes(rawData(bytes), job.target);
  if (job.image.isNull()) return false;
  if (static_cast<int64_t>(bytes.size()) < bytesOf(job.image.size())) {
    job.source = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  return true;
}

// The bytes a job stands for, as they lie: a text or decoded bytes.
std::string_view contentOf(const Job& job) { return job.encoded ? job.text : *job.bytes; }

// A hash of an image's bytes from their length and a few samples: hashing every byte cost 5 ms of
// the typical pet's 17 MB, while images that differ nearly always differ there too, and those
// with the same hash are compared whole.
struct SampledHash {
  std::size_t operator()(std::string_view bytes) const {
    constexpr std::size_t kSample = 64;
    if (bytes.size() <= 3 * kSample) return std::hash<std::string_view>()(bytes);
    const std::size_t middle = bytes.size() / 2 - kSample / 2;
    std::size_t hash = std::hash<std::size_t>()(bytes.size());
    for (const std::size_t at : {std::size_t{0}, middle, bytes.size() - kSample}) {
      hash = hash * 31 + std::hash<std::string_view>()(bytes.substr(at, kSample));
    }
    return hash;
  }
};

// One job for each image of `encoded`, pointing into it. The same bytes under several names are
// one image: decoded once, counted once.
std::vector<Job> jobsOf(const EncodedRole& encoded) {
  std::vector<Job> jobs(encoded.role.Images.size() + encoded.images.size());
  std::size_t i = 0;
  for (const auto& [name, bytes] : encoded.role.Images) {
    jobs[i].name = &name;
    jobs[i++].bytes = &bytes;
  }
  for (const auto& [name, text] : encoded.images) {
    jobs[i].name = &name;
    jobs[i].encoded = true;
    jobs[i++].text = text;
  }
  std::unordered_map<std::string_view, const Job*, SampledHash> distinct;
  for (Job& job : jobs) {
    const auto [first, added] = distinct.try_emplace(contentOf(job), &job);
    if (!added) job.same = first->second;
  }
  return jobs;
}

// Plans every job that stands for itself, from the headers alone; false as soon as one image, or
// all of them together, would take more than a pet may have.
bool planAll(std::vector<Job>& jobs, double scale, double pixelRatio) {
  int64_t total = 0, natural = 0;
  for (Job& job : jobs) {
    if (job.same != nullptr) continue;
    if (!plan(job, scale, pixelRatio, natural)) return false;
    // An image decoded as it comes, or of unknown size, counts once decoded.
    if (job.target.isValid()) total += bytesOf(job.target);
    if (total > kPetImageBytes || natural > kPetNaturalArea) return false;
  }
  return true;
}

// Decodes every job that stands for itself, small images on several threads; false as soon as
// one fails or `cancelled` is set.
bool decodeAll(std::vector<Job>& jobs, const std::atomic<bool>* cancelled) {
  std::vector<Job*> small, large;
  for (Job& job : jobs) {
    if (job.same == nullptr) (job.large ? large : small).push_back(&job);
  }
  std::atomic<bool> failed = false;
  const auto stop = [&] { return failed || (cancelled != nullptr && *cancelled); };
  shareWork(small.size(), [&](std::size_t i) {
    if (stop() || !decode(*small[i])) failed = true;
    return !failed;
  });
  for (Job* job : large) {
    if (stop()) return false;
    std::lock_guard lock(largeDecodes);
    if (!decode(*job)) failed = true;
  }
  return !stop();
}

// What the decoded images take, each counted once.
int64_t decodedBytes(const std::vector<Job>& jobs) {
  int64_t total = 0;
  for (const Job& job : jobs) {
    if (job.same == nullptr) total += bytesOf(job.image.size());
  }
  return total;
}

// Every name with its image and source. A name whose bytes another image has shares that one's
// pixels and source. A source that would take more than its decoded pixels is not kept: a large
// image drawn small is cheaper kept decoded.
void imagesOf(std::vector<Job>& jobs, Prepared& prepared) {
  std::unordered_map<const Job*, std::shared_ptr<const ImageSource>> sources;
  for (Job& job : jobs) {
    if (job.same != nullptr || job.source.isEmpty()) continue;
    sources[&job] = std::make_shared<const ImageSource>(
        ImageSource{.bytes = std::move(job.source), .target = job.target});
  }
  for (const Job& job : jobs) {
    const Job& own = job.same != nullptr ? *job.same : job;
    prepared.images.emplace(*job.name, own.image);
    if (const auto found = sources.find(&own); found != sources.end()) {
      prepared.sources.emplace(*job.name, found->second);
    }
  }
}

// Qt's own limit is below what the largest sprite a pet may have takes to decode.
void raiseAllocationLimit() {
  static std::once_flag raised;
  std::call_once(raised, [] {
    const int limit = QImageReader::allocationLimit();
    if (limit != 0 && limit < kLargestSpriteMiB) {
      QImageReader::setAllocationLimit(kLargestSpriteMiB);
    }
  });
}

// Why a role is not shown, when its frames or pictures are not what a pet can be drawn from.
std::unexpected<wanderkin::Error> unshowable() {
  return wanderkin::fail(wanderkin::Error("its pictures cannot be shown"));
}

}  // namespace

QImage decodeAgain(const ImageSource& source) { return decodeBytes(source.bytes, source.target); }

wanderkin::Result<Prepared> prepare(EncodedRole encoded, double pixelRatio,
                                    const std::atomic<bool>* cancelled) {
  Role& role = encoded.role;
  std::vector<Frame> all = role.Walk.value_or(std::vector<Frame>{});
  if (role.Idle) all.insert(all.end(), role.Idle->begin(), role.Idle->end());
  const auto layout = layoutOf(all);
  if (!layout) return unshowable();

  raiseAllocationLimit();
  std::vector<Job> jobs = jobsOf(encoded);
  if (!planAll(jobs, layout->scale, std::max(pixelRatio, 1.0)) || !decodeAll(jobs, cancelled) ||
      decodedBytes(jobs) > kPetImageBytes) {
    return unshowable();
  }
  Prepared prepared{.role = {}, .layout = *layout, .images = {}, .sources = {}};
  imagesOf(jobs, prepared);
  jobs.clear();
  role.Images.clear();  // decoded now; the bytes would only take memory
  encoded.images.clear();
  encoded.output.reset();
  prepared.role = std::move(role);
  return prepared;
}

}  // namespace meadow
