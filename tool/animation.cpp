#include "animation.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "base64.h"
#include "pages.h"
#include "png.h"
#include "text.h"

namespace kennel {
namespace {

constexpr int64_t kMaxSide = 8192;
constexpr size_t kMaxImages = 160;
constexpr int64_t kImageLimit = 16 * 1024 * 1024;
constexpr int64_t kImageBudget = 32 * 1024 * 1024;
constexpr double kMaxStep = 10;
constexpr int64_t kMaxTicks = 1500;

// The base64 text of every image the budget admits, each padded to a multiple of four.
constexpr size_t kEncodedBound = (kImageBudget + 3 * kMaxImages) / 3 * 4;

// Room for the base64 text of a small pet's images, taken before the first; past it, room for the
// text of all images the budget admits. Either way the text is never moved as it grows within it,
// and only the pages written are ever taken from the system. The large room asks for large pages
// where the system offers them, as tens of MiB touched page by page cost more than encoding them;
// a small pet (or one listed only for its name) touches no large page.
constexpr size_t kSmallText = size_t{1} << 20;

void reserveText(std::string& text, size_t adding) {
  if (text.capacity() < kSmallText) text.reserve(kSmallText);
  if (text.capacity() >= kEncodedBound || text.size() + adding <= text.capacity()) return;
  text.reserve(kEncodedBound);
  preferLargePages(text.data(), text.capacity());
}

// Appends the base64 text of `bytes` to `text`. A large image is encoded a slice at a time, and
// the pages of it already encoded go back to the system as it goes: otherwise the last of a pack
// of large images would be held whole beside the text of all of them. `bytes` keeps its size and
// its storage, not its content.
void appendReleasing(std::string& text, std::string& bytes) {
  // A multiple of three, so that the texts of the slices join into the text of the whole.
  constexpr size_t kSlice = size_t{3} << 17;  // 384 KiB
  if (bytes.size() < 2 * kSlice) {
    wanderkin::appendBase64(text, bytes);
    return;
  }
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto address = reinterpret_cast<uintptr_t>(bytes.data());
  size_t released = (page - address % page) % page;  // only pages wholly inside `bytes` go
  const std::string_view all(bytes);
  for (size_t at = 0; at < all.size(); at += kSlice) {
    wanderkin::appendBase64(text, all.substr(at, kSlice));
    const size_t end = std::min(at + kSlice, all.size());
    const size_t done = end - (address + end) % page;
    if (done > released) {
      releasePages(bytes.data() + released, done - released);
      released = done;
    }
  }
}

// "images/" + 64 lower-case hexadecimal digits + ".png", nothing before or after.
bool isImagePath(std::string_view url) {
  constexpr std::string_view prefix = "images/";
  constexpr std::string_view suffix = ".png";
  constexpr size_t digits = 64;
  if (url.size() != prefix.size() + digits + suffix.size() || !url.starts_with(prefix) ||
      !url.ends_with(suffix)) {
    return false;
  }
  return wanderkin::isHash(url.substr(prefix.size(), digits));
}

// `value` clamped to 0..limit. Zero comes out as positive zero even for a negative-zero anchor,
// so that no frame carries a sign its consumers could trip over.
double clampAnchor(double value, double limit) {
  if (!(value > 0)) return 0;
  return std::min(value, limit);
}

Frame makeFrame(const Pose& pose, const Sprite& sprite) {
  Frame frame;
  frame.Image = sprite.URL;
  frame.Width = static_cast<double>(sprite.Width);
  frame.Height = static_cast<double>(sprite.Height);
  if (pose.Anchor) {
    frame.X = clampAnchor(pose.Anchor->X, frame.Width);
    frame.Y = clampAnchor(pose.Anchor->Y, frame.Height);
  } else {
    frame.X = 0.5 * frame.Width;
    frame.Y = frame.Height;
  }
  frame.Step = pose.Velocity ? std::min(std::fabs(pose.Velocity->X), kMaxStep) : 0;
  frame.Ticks = std::clamp<int64_t>(pose.Duration, 1, kMaxTicks);
  return frame;
}

// Builds the frames of actions for one pet. The pet's image table and the image budget are
// shared by every action built, so an image that several actions use is read and counted once.
class Builder {
 public:
  Builder(const CharacterSheet& sheet, Pet& pet, const EntryReader& readEntry)
      : sheet_(sheet), pet_(pet), readEntry_(&readEntry) {}
  // A builder that reads nothing: it notes in `plan` the image each read would be of, in order.
  Builder(const CharacterSheet& sheet, Pet& pet, std::vector<std::string>& plan)
      : sheet_(sheet), pet_(pet), readEntry_(nullptr), plan_(&plan) {}

  // The frames of the action's first animation that gives any; none when no animation does.
  Result<std::vector<Frame>> buildFrames(const Action& action) {
    for (const Animation& animation : action.Animations) {
      if (animation.Poses.size() > kMaxPoses) continue;  // the decoder keeps none of such
      std::vector<Frame> frames;
      for (const Pose& pose : animation.Poses) {
        const auto found = sheet_.Sprites.find(pose.Sprite);
        if (found == sheet_.Sprites.end()) continue;
        const Sprite& sprite = found->second;
        if (!isImagePath(sprite.URL)) continue;
        if (sprite.Width < 1 || sprite.Width > kMaxSide || sprite.Height < 1 ||
            sprite.Height > kMaxSide) {
          return fail(packError());
        }
        if (!pet_.Images.contains(sprite.URL)) {
          if (auto loaded = loadImage(sprite); !loaded) return fail(loaded.error());
        }
        frames.push_back(makeFrame(pose, sprite));
      }
      if (!frames.empty()) return frames;
    }
    return {};
  }

 private:
  // Reads the sprite's image into the pet once; only this first sprite is held to the size its
  // PNG header gives.
  Status loadImage(const Sprite& sprite) {
    if (pet_.Images.size() >= kMaxImages) return fail(packError());
    if (plan_ != nullptr) {
      plan_->push_back(sprite.URL);
      pet_.Images.emplace(sprite.URL, TextSlice{});
      return {};
    }
    const int64_t limit = std::min(kImageLimit, budget_);
    if (auto read = (*readEntry_)(sprite.URL, limit, bytes_); !read) return fail(read.error());
    if (static_cast<int64_t>(bytes_.size()) > limit) return fail(packError());
    const auto size = readPngHeader(bytes_);
    if (!size || size->width != sprite.Width || size->height != sprite.Height) {
      return fail(packError());
    }
    budget_ -= static_cast<int64_t>(bytes_.size());
    std::string& text = pet_.ImageText;
    reserveText(text, wanderkin::base64Length(bytes_.size()));
    const size_t at = text.size();
    appendReleasing(text, bytes_);
    pet_.Images.emplace(sprite.URL, TextSlice{at, text.size() - at});
    return {};
  }

  const CharacterSheet& sheet_;
  Pet& pet_;
  const EntryReader* readEntry_;
  std::vector<std::string>* plan_ = nullptr;
  int64_t budget_ = kImageBudget;
  std::string bytes_;  // the image being read, its storage reused for the next
};

// The action that a control names: the first one bearing that name. A missing control, an empty
// name or a name no action bears gives none.
const Action* controlled(const CharacterSheet& sheet,
                         const std::map<std::string, std::string>& controls,
                         const std::string& control) {
  const auto named = controls.find(control);
  if (named == controls.end() || named->second.empty()) return nullptr;
  for (const Action& action : sheet.Actions) {
    if (action.Name == named->second) return &action;
  }
  return nullptr;
}

}  // namespace

namespace {

Status buildWith(Builder& builder, const CharacterSheet& sheet,
                 const std::map<std::string, std::string>& controls, Pet& pet) {
  const auto build = [&](const std::string& control, std::vector<Frame>& into) -> Status {
    const Action* action = controlled(sheet, controls, control);
    if (action == nullptr) return {};
    auto frames = builder.buildFrames(*action);
    if (!frames) return fail(frames.error());
    into = std::move(*frames);
    return {};
  };

  if (auto built = build("walk", pet.Walk); !built) return built;
  if (pet.Walk.empty()) {
    if (auto built = build("run", pet.Walk); !built) return built;
  }
  if (auto built = build("idle", pet.Idle); !built) return built;

  // Without any controlled animation the pet idles with the first action that gives frames.
  if (pet.Walk.empty() && pet.Idle.empty()) {
    for (const Action& action : sheet.Actions) {
      auto frames = builder.buildFrames(action);
      if (!frames) return fail(frames.error());
      if (!frames->empty()) {
        pet.Idle = std::move(*frames);
        break;
      }
    }
  }
  if (pet.Walk.empty() && pet.Idle.empty()) return fail(packError());
  return {};
}

}  // namespace

Status buildAnimations(const CharacterSheet& sheet,
                       const std::map<std::string, std::string>& controls, Pet& pet,
                       const EntryReader& readEntry) {
  Builder builder(sheet, pet, readEntry);
  return buildWith(builder, sheet, controls, pet);
}

std::vector<std::string> plannedImages(const CharacterSheet& sheet,
                                       const std::map<std::string, std::string>& controls) {
  std::vector<std::string> plan;
  Pet pet;
  Builder builder(sheet, pet, plan);
  (void)buildWith(builder, sheet, controls, pet);
  return plan;
}

}  // namespace kennel
