#include "PetImages.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QSize>
#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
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
  Bytes owned;    // a text decoded ahead, when its header had to be read whole
  QSize natural;  // as its header gives it; invalid when only decoding can tell
  QSize target;
  bool large = true;
  bool early = false;  // `image` was decoded as the record was read
  QSize earlyTarget;   // the size it was scaled to then; invalid: its own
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

// The size an image of `natural` pixels is decoded at, no larger than it is drawn: `scale` points
// per pixel on screens of up to `pixelRatio` device pixels per point, never enlarged (the painter
// stretches small images); invalid when that is its own size.
QSize targetFor(QSize natural, double scale, double pixelRatio) {
  const QSize drawn(static_cast<int>(std::ceil(natural.width() * scale * pixelRatio)),
                    static_cast<int>(std::ceil(natural.height() * scale * pixelRatio)));
  const QSize target = drawn.boundedTo(natural).expandedTo(QSize(1, 1));
  return target == natural ? QSize() : target;
}

// Sets the size `job` is decoded at, and adds the image's pixels as it comes to `pixels`. False
// when the header asks for more than a sprite may be.
bool plan(Job& job, double scale, double pixelRatio, int64_t& pixels) {
  const QSize natural = job.natural = naturalSize(job);
  if (!natural.isValid()) return true;  // only decoding can tell; done alone, checked after
  const int64_t area = int64_t{natural.width()} * natural.height();
  if (area > kLargestSpriteArea) return false;
  pixels += area;
  job.target = targetFor(natural, scale, pixelRatio);
  job.large = area > kSmallArea;
  return true;
}

int64_t bytesOf(const QSize& size) { return int64_t{size.width()} * size.height() * 4; }

// The image in `bytes` at its own size; null when it does not decode, or is larger than a sprite
// may be.
QImage decodeWhole(const QByteArray& bytes) {
  QByteArray data = bytes;
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  QImage image = reader.read();
  if (image.isNull() || int64_t{image.width()} * image.height() > kLargestSpriteArea) return {};
  // The format the raster painter draws from fastest, and the one to scale in: the reader's own
  // scaling of the straight-alpha image took five times as long (3.8 against 0.7 ms for a 256 x
  // 256 sprite), and premultiplied pixels scale without fringes.
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage scaledTo(QImage image, QSize target) {
  if (target.isValid() && target != image.size() && !image.isNull()) {
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

QImage decodeBytes(const QByteArray& bytes, QSize target) {
  return scaledTo(decodeWhole(bytes), target);
}

// One buffer per thread for the texts' bytes, reused from image to image: no two threads share
// it, and it keeps the capacity of the longest text its thread decoded.
Bytes& textBuffer() {
  thread_local Bytes decoded;
  return decoded;
}

bool decode(Job& job) {
  Bytes& decoded = textBuffer();
  if (job.encoded && !wanderkin::decodeBase64(job.text, decoded)) return false;
  const Bytes& bytes = job.encoded ? decoded : *job.bytes;
  job.image = decodeBytes(rawData(bytes), job.target);
  if (job.image.isNull()) return false;
  if (static_cast<int64_t>(bytes.size()) < bytesOf(job.image.size())) {
    job.source = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  return true;
}

// An image decoded as the record was read, scaled to its job's size now that it is known; its
// bytes are kept only where they take less room than the pixels drawn.
bool scaleEarly(Job& job) {
  job.image = scaledTo(std::move(job.image), job.target);
  if (job.image.isNull()) return false;
  if (job.source.size() >= bytesOf(job.image.size())) job.source = QByteArray();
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

// Decodes every job that stands for itself, small images on several threads, each image's memory
// at its own size taken from `share` (if any) first; scales those decoded early. False as soon as
// one fails or `cancelled` is set.
bool decodeAll(std::vector<Job>& jobs, Budget::Share* share, const std::atomic<bool>* cancelled) {
  std::vector<Job*> small, large;
  for (Job& job : jobs) {
    if (job.same != nullptr) continue;
    if (job.early && job.earlyTarget.isValid() && job.earlyTarget != job.target) {
      // Scaled early to another size than the role's frames ask for: decoded again here.
      job.early = false;
      job.image = QImage();
      job.source = QByteArray();
    }
    if (job.early && job.earlyTarget == job.target) {
      if (!scaleEarly(job)) return false;  // already at its size: nothing to scale
      continue;
    }
    (job.large && !job.early ? large : small).push_back(&job);
  }
  std::atomic<bool> failed = false;
  const auto stop = [&] { return failed || (cancelled != nullptr && *cancelled); };
  const auto take = [&](const Job& job) {
    if (share != nullptr && !job.early && job.natural.isValid()) share->take(bytesOf(job.natural));
  };
  shareWork(small.size(), [&](std::size_t i) {
    Job& job = *small[i];
    if (!stop()) take(job);
    if (stop() || !(job.early ? scaleEarly(job) : decode(job))) failed = true;
    return !failed;
  });
  for (Job* job : large) {
    if (stop()) return false;
    take(*job);  // before the lock: a load waiting its turn holds up nobody's large image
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

// At most this many distinct texts of one record are decoded as it is read: the tool passes 160
// images, and a record of thousands would only fill memory ahead of its checks.
constexpr std::size_t kMostEarly = 1024;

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

struct EarlyImages::Work {
  Work(Budget::Share* share, double pixelRatio) : share(share), pixelRatio(pixelRatio) {}

  // A text to decode, or one decoded to scale now that the size is known.
  struct Task {
    std::string_view text;
    int64_t bytes = 0;  // the memory its decoding takes: its pixels at their own size, its bytes
    bool scale = false;
  };

  // On the reading thread: queues `text` when its header shows a small PNG within what is left
  // of a pet's pixels, and it is new.
  void add(const std::shared_ptr<const std::string>& from, std::string_view text) EXCLUDES(mutex) {
    Bytes head;
    QSize size;
    if (text.size() > 32 && wanderkin::decodeBase64(text.substr(0, 32), head)) size = pngSize(head);
    const int64_t area = int64_t{size.width()} * size.height();
    MutexLock lock(mutex);
    if (ended) return;
    // Every image counts towards the largest, which sets the scale; one of unknown size leaves it
    // unknown.
    if (!size.isValid()) pixelRatio = 0;
    longest = std::max({longest, size.width(), size.height()});
    if (!size.isValid() || area > kSmallArea || seen.size() >= kMostEarly ||
        natural + area > kPetNaturalArea || !seen.insert(text).second) {
      return;
    }
    natural += area;
    record = from;
    queue.push_back({text, bytesOf(size) + static_cast<int64_t>(text.size() / 4 * 3), false});
    wake();
  }

  // On the reading thread: every text has come. Those decoded already are queued to be scaled.
  void allCome() EXCLUDES(mutex) {
    MutexLock lock(mutex);
    if (ended || pixelRatio <= 0 || longest <= 0) return;
    const auto layout =
        layoutOf({Frame{.Image = {}, .Width = double(longest), .Height = double(longest)}});
    if (!layout) return;
    scale = layout->scale;
    for (auto& [text, made] : decoded) {
      if (!made.image.isNull() && !made.sized) queue.push_back({text, 0, true});
    }
    wake();
  }

  // A thread more when none is free and there are fewer than the most; else one is woken.
  void wake() REQUIRES(mutex) {
    const std::size_t most =
        std::min<std::size_t>(std::max(std::thread::hardware_concurrency(), 2u) - 1, 7);
    if (idle == 0 && threads.size() < most) {
      try {
        threads.emplace_back([this] { run(); });
      } catch (const std::system_error&) {
        // No thread: the queue waits for finish(), whose thread decodes it.
      }
    }
    changed.notify_one();
  }

  // Decodes and scales what is queued until there is nothing more to come, or it is dropped.
  void run() EXCLUDES(mutex) {
    for (;;) {
      Task task;
      double now = 0, ratio = 0;  // the scale, once known, and the pixel ratio
      Decoded made;
      {
        MutexLock lock(mutex);
        ++idle;
        while (queue.empty() && !ended) lock.wait(changed);
        --idle;
        if (queue.empty() || dropped) return;
        task = queue.front();
        queue.pop_front();
        now = scale;
        ratio = pixelRatio;
        if (task.scale) {
          const auto found = decoded.find(task.text);
          if (found == decoded.end() || found->second.sized) continue;
          made = std::move(found->second);
          decoded.erase(found);
        }
      }
      if (!task.scale) {
        if (share != nullptr) share->take(task.bytes);
        if (dropped) return;
        made = decodeText(task.text);
      }
      if (now > 0 && !made.image.isNull() && !made.sized) {
        made.sized = true;
        made.target = targetFor(made.image.size(), now, std::max(ratio, 1.0));
        made.image = scaledTo(std::move(made.image), made.target);
      }
      MutexLock lock(mutex);
      // The size became known while it was decoded: scaled next.
      if (scale > 0 && !made.image.isNull() && !made.sized) {
        queue.push_back({task.text, 0, true});
        changed.notify_one();
      }
      decoded.insert_or_assign(task.text, std::move(made));
    }
  }

  static Decoded decodeText(std::string_view text) {
    Bytes& bytes = textBuffer();
    if (!wanderkin::decodeBase64(text, bytes)) return {};
    Decoded made{.image = decodeWhole(rawData(bytes)), .target = {}, .sized = false, .bytes = {}};
    if (!made.image.isNull() && static_cast<int64_t>(bytes.size()) < bytesOf(made.image.size())) {
      made.bytes = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    return made;
  }

  // Ends the queue (dropping it when `drop`), helps decode what is left, and joins the threads.
  void end(bool drop) EXCLUDES(mutex) {
    std::vector<std::thread> started;
    {
      MutexLock lock(mutex);
      ended = true;
      if (drop) dropped = true;
      started.swap(threads);
      changed.notify_all();
    }
    if (!drop) run();
    for (std::thread& thread : started) thread.join();
  }

  Budget::Share* const share;
  Mutex mutex;
  std::condition_variable changed;
  double pixelRatio GUARDED_BY(mutex);  // 0: nothing is scaled
  int longest GUARDED_BY(mutex) = 0;    // the largest side of any image's header
  double scale GUARDED_BY(mutex) = 0;   // points per pixel, once every text has come
  // What the texts point into, held until the images are taken.
  std::shared_ptr<const std::string> record GUARDED_BY(mutex);
  std::deque<Task> queue GUARDED_BY(mutex);
  std::unordered_set<std::string_view, SampledHash> seen GUARDED_BY(mutex);
  std::unordered_map<std::string_view, Decoded, SampledHash> decoded GUARDED_BY(mutex);
  std::vector<std::thread> threads GUARDED_BY(mutex);
  int idle GUARDED_BY(mutex) = 0;  // threads waiting for a task
  int64_t natural GUARDED_BY(mutex) = 0;
  bool ended GUARDED_BY(mutex) = false;  // no text comes any more
  std::atomic<bool> dropped = false;     // nothing more is decoded
};

EarlyImages::EarlyImages(std::shared_ptr<Budget::Share> share, double pixelRatio)
    : share_(std::move(share)), work_(std::make_unique<Work>(share_.get(), pixelRatio)) {}

EarlyImages::~EarlyImages() { work_->end(true); }

Reading EarlyImages::readingFor(const std::shared_ptr<EarlyImages>& early) {
  Work* const work = early->work_.get();
  return {.share = early->share_,
          .image = [work](const std::shared_ptr<const std::string>& record,
                          std::string_view text) { work->add(record, text); },
          .imagesDone = [work] { work->allCome(); }};
}

void EarlyImages::finish(const std::atomic<bool>* cancelled) {
  work_->end(cancelled != nullptr && *cancelled);
}

std::optional<EarlyImages::Decoded> EarlyImages::take(std::string_view text) {
  MutexLock lock(work_->mutex);
  const auto found = work_->decoded.find(text);
  if (found == work_->decoded.end()) return std::nullopt;
  Decoded made = std::move(found->second);
  work_->decoded.erase(found);
  return made;
}

wanderkin::Result<Prepared> prepare(EncodedRole encoded, double pixelRatio,
                                    const std::atomic<bool>* cancelled) {
  Role& role = encoded.role;
  std::vector<Frame> all = role.Walk.value_or(std::vector<Frame>{});
  if (role.Idle) all.insert(all.end(), role.Idle->begin(), role.Idle->end());
  const auto layout = layoutOf(all);
  if (!layout) return unshowable();

  raiseAllocationLimit();
  EarlyImages* const early = encoded.early.get();
  if (early != nullptr) early->finish(cancelled);
  std::vector<Job> jobs = jobsOf(encoded);
  for (Job& job : jobs) {
    if (early == nullptr || job.same != nullptr || !job.encoded) continue;
    if (auto made = early->take(job.text)) {
      job.early = true;
      job.image = std::move(made->image);
      job.earlyTarget = made->target;
      job.source = std::move(made->bytes);
    }
  }
  Budget::Share* const share = early != nullptr ? early->share().get() : nullptr;
  if (!planAll(jobs, layout->scale, std::max(pixelRatio, 1.0)) ||
      !decodeAll(jobs, share, cancelled) || decodedBytes(jobs) > kPetImageBytes) {
    return unshowable();
  }
  Prepared prepared{.role = {}, .layout = *layout, .images = {}, .sources = {}};
  imagesOf(jobs, prepared);
  jobs.clear();
  role.Images.clear();  // decoded now; the bytes would only take memory
  encoded.images.clear();
  encoded.output.reset();
  encoded.early.reset();
  prepared.role = std::move(role);
  return prepared;
}

}  // namespace meadow
