#include "manifest.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>
#include <vector>

#include "text.h"

namespace kennel {
namespace {

using nlohmann::json;

// Deeper nesting is refused: each open object or array costs the decoder a stack entry, and
// 10,000 levels are far beyond any real pack.
constexpr size_t kMaxDepth = 10000;

// What an allocation of `bytes` takes from the heap: glibc's malloc adds an 8-byte header,
// rounds up to 16 and never gives less than 32.
constexpr size_t heapCost(size_t bytes) {
  return bytes == 0 ? 0 : std::max<size_t>(32, (bytes + 8 + 15) & ~size_t{15});
}

// A tree node of std::map: its colour and three links, then the value.
template <class Map>
constexpr size_t nodeCost() {
  return heapCost(4 * sizeof(void*) + sizeof(typename Map::value_type));
}

// What a string of this capacity holds beyond its own object: nothing while it fits the object.
size_t textCost(size_t capacity) {
  static const size_t inside = std::string().capacity();
  return capacity > inside ? heapCost(capacity + 1) : 0;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The four hexadecimal digits at in[at], or -1.
int hex4(std::string_view in, size_t at) {
  if (in.size() - at < 4) return -1;
  int value = 0;
  for (size_t k = at; k < at + 4; ++k) {
    const char c = in[k];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

struct UnicodeEscape {
  size_t length;  // of the escape as it stands, a pair of surrogates counting as one
  bool lone;      // a surrogate without its partner, which stands for U+FFFD
};

// The \u escape at in[at]. One not followed by four hexadecimal digits is taken as its two
// characters and left for the parser to refuse.
UnicodeEscape unicodeEscape(std::string_view in, size_t at) {
  const int unit = hex4(in, at + 2);
  if (unit < 0) return {2, false};
  if (unit < 0xD800 || unit > 0xDFFF) return {6, false};
  if (unit <= 0xDBFF && in.size() - at >= 12 && in[at + 6] == '\\' && in[at + 7] == 'u') {
    const int low = hex4(in, at + 8);
    if (low >= 0xDC00 && low <= 0xDFFF) return {12, false};
  }
  return {6, true};
}

enum class Repair : uint8_t { Unchanged, Rewritten, TooLong };

// Our rules accept text that the parser refuses: each byte that is not UTF-8 stands for U+FFFD,
// and so does the escape of a surrogate without its partner. Rewriting those first leaves every
// other judgement to the parser. Gives Unchanged, with `out` untouched, when nothing needed
// rewriting, so that the common case costs no copy; TooLong, as soon as it is known, when the
// rewritten text would be longer than `limit` (each replaced byte becomes three).
Repair repairText(std::string_view in, std::string& out, size_t limit) {
  bool changed = false;
  size_t grown = 0;   // how much longer than `in` the rewritten text is
  size_t copied = 0;  // in[copied, at) is still to be appended to out
  const auto replace = [&](size_t at, size_t length, std::string_view with) {
    grown += with.size() - length;  // never shorter: a byte becomes three, an escape stays six
    if (in.size() + grown > limit) return false;
    if (!changed) {
      out.reserve(in.size() + 64);
      changed = true;
    }
    out.append(in.substr(copied, at - copied)).append(with);
    copied = at + length;
    return true;
  };
  bool inString = false;
  size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c >= 0x80) {
      const size_t length = wanderkin::utf8SequenceLength(in.substr(i));
      if (length == 0 && !replace(i, 1, kReplacement)) return Repair::TooLong;
      i += length == 0 ? 1 : length;
      continue;
    }
    ++i;
    if (c == '"') {
      inString = !inString;
      continue;
    }
    if (!inString || c != '\\' || i >= in.size()) continue;
    // An escape: in[i] is the letter after the backslash. Any but \u is passed over whole; a
    // broken one is the parser's to refuse, and a byte beyond ASCII still needs its check.
    if (in[i] != 'u') {
      if (static_cast<unsigned char>(in[i]) < 0x80) ++i;
      continue;
    }
    const size_t escape = i - 1;
    const UnicodeEscape unicode = unicodeEscape(in, escape);
    if (unicode.lone && !replace(escape, 6, "\\ufffd")) return Repair::TooLong;
    i = escape + unicode.length;
  }
  if (!changed) return Repair::Unchanged;
  out.append(in.substr(copied));
  return Repair::Rewritten;
}

// Whether a key names the field whose all-ASCII name is given in lower case, under simple case
// folding. Besides the ASCII letters only two characters fold into ASCII: U+212A KELVIN SIGN (k)
// and U+017F LATIN SMALL LETTER LONG S (s). No two fields of one record fold alike, so matching
// by folding finds the same field as an exact match would.
bool namesField(std::string_view key, std::string_view lower) {
  size_t i = 0;
  for (const char want : lower) {
    if (i == key.size()) return false;
    char c = key[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != want) return false;
      ++i;
    } else if (want == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else if (want == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else {
      return false;
    }
  }
  return i == key.size();
}

// A key that names no field, or anything inside one.
struct Skip {};

// The poses of an animation. Once the array is open, `mark` is the budget that was left when it
// opened, and `surplus` tells that it has been found to have too many: the rest of its poses are
// checked, then dropped.
struct Poses {
  std::vector<Pose>* list = nullptr;
  size_t mark = 0;
  bool surplus = false;
};

using Controls = std::map<std::string, std::string>;
using Sprites = std::map<std::string, Sprite>;

// Where a value goes: the field, record, map or array it is decoded into, typed, so that only the
// events a target can take reach it. Also what the decoder's stack holds for open objects and
// arrays.
using Target =
    std::variant<Skip, int64_t*, double*, std::string*, Manifest*, CharacterSheet*, Sprite*,
                 Action*, Animation*, Pose*, Point*, std::optional<Point>*, Controls*, Sprites*,
                 std::vector<Action>*, std::vector<Animation>*, Poses>;

// The targets that a JSON object decodes into.
template <class T>
constexpr bool kIsObject =
    std::is_same_v<T, Manifest> || std::is_same_v<T, CharacterSheet> || std::is_same_v<T, Sprite> ||
    std::is_same_v<T, Action> || std::is_same_v<T, Animation> || std::is_same_v<T, Pose> ||
    std::is_same_v<T, Point> || std::is_same_v<T, Controls> || std::is_same_v<T, Sprites>;

// The events of the parser that carry one value.
struct Null {};
struct Boolean {};
struct Signed {
  int64_t value;
};
struct Unsigned {
  uint64_t value;
};
struct Float {
  double value;
};
struct Text {
  const std::string& value;
};
struct ObjectStart {};
struct ArrayStart {};

// The fields of each record by key; a key that names none is skipped.
Target field(Manifest& m, std::string_view key) {
  if (namesField(key, "schemaversion")) return &m.SchemaVersion;
  if (namesField(key, "tickms")) return &m.TickMs;
  if (namesField(key, "name")) return &m.Name;
  if (namesField(key, "slug")) return &m.Slug;
  if (namesField(key, "status")) return &m.Status;
  if (namesField(key, "character")) return &m.Character;
  if (namesField(key, "controls")) return &m.Controls;
  return Skip{};
}

Target field(CharacterSheet& s, std::string_view key) {
  if (namesField(key, "sprites")) return &s.Sprites;
  if (namesField(key, "actions")) return &s.Actions;
  return Skip{};
}

Target field(Sprite& s, std::string_view key) {
  if (namesField(key, "url")) return &s.URL;
  if (namesField(key, "width")) return &s.Width;
  if (namesField(key, "height")) return &s.Height;
  return Skip{};
}

Target field(Action& a, std::string_view key) {
  if (namesField(key, "name")) return &a.Name;
  if (namesField(key, "animations")) return &a.Animations;
  return Skip{};
}

Target field(Animation& a, std::string_view key) {
  if (namesField(key, "poses")) return Poses{&a.Poses};
  return Skip{};
}

Target field(Pose& p, std::string_view key) {
  if (namesField(key, "sprite")) return &p.Sprite;
  if (namesField(key, "anchor")) return &p.Anchor;
  if (namesField(key, "velocity")) return &p.Velocity;
  if (namesField(key, "duration")) return &p.Duration;
  return Skip{};
}

Target field(Point& p, std::string_view key) {
  if (namesField(key, "x")) return &p.X;
  if (namesField(key, "y")) return &p.Y;
  return Skip{};
}

// Decodes the events of nlohmann's SAX parser straight into our records. A value met again
// under a repeated key is decoded over the earlier one: records (and the points behind Anchor
// and Velocity) merge field by field, a map keeps its other entries while the repeated entry
// starts afresh, an array and a scalar are replaced. Null clears a point, a map or an array and
// leaves a scalar or a record as it was.
//
// Every allocation the records make is paid for from the budget before it is made: a vector's
// growth, a map's node and key, a text longer than a string holds in itself. What a repeated key
// or a null replaces still counts, so the count bounds both what the records hold and the heap
// they leave behind. Only the poses of an animation found to have too many are given back, as
// they are freed at once and their room serves the next. The first event that would overspend
// stops the parse, having allocated nothing more.
class Decoder {
 public:
  Decoder(Target root, size_t& budget) : root_(root), budget_(budget) {}

  bool null() { return take(Null{}); }
  bool boolean(bool) { return take(Boolean{}); }
  bool number_integer(json::number_integer_t value) { return take(Signed{value}); }
  // Every literal without a sign comes here, also those beyond the range of int64_t.
  bool number_unsigned(json::number_unsigned_t value) { return take(Unsigned{value}); }
  // A fraction, an exponent, or an integer too large for 64 bits: never an integer field. The
  // parser itself refuses a magnitude that overflows a double.
  bool number_float(json::number_float_t value, const json::string_t&) {
    return take(Float{value});
  }
  bool string(json::string_t& value) { return take(Text{value}); }
  bool binary(json::binary_t&) { return false; }

  bool start_object(size_t) { return open_.size() < kMaxDepth && take(ObjectStart{}); }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(size_t) { return open_.size() < kMaxDepth && take(ArrayStart{}); }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  bool key(json::string_t& name) {
    pending_ = std::visit([&](auto object) { return member(object, name); }, open_.back());
    return !over_;
  }

  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Puts one value where it goes; false when its target cannot take it or the budget is spent.
  template <class Event>
  bool take(const Event& event) {
    return std::visit([&](auto to) { return put(to, event); }, next()) && !over_;
  }

  // Null leaves anything it does not clear as it was; every other value a target has no overload
  // for is refused.
  template <class To, class Event>
  bool put(To, const Event&) {
    return std::is_same_v<Event, Null>;
  }

  // Anything is taken inside a skipped value; what opens there is skipped whole.
  template <class Event>
  bool put(Skip, const Event&) {
    return true;
  }
  bool put(Skip, ObjectStart) {
    open_.emplace_back(Skip{});
    return true;
  }
  bool put(Skip, ArrayStart) {
    open_.emplace_back(Skip{});
    return true;
  }

  bool put(int64_t* to, Signed number) {
    *to = number.value;
    return true;
  }
  bool put(int64_t* to, Unsigned number) {
    if (number.value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    *to = static_cast<int64_t>(number.value);
    return true;
  }
  bool put(double* to, Signed number) {
    *to = static_cast<double>(number.value);
    return true;
  }
  bool put(double* to, Unsigned number) {
    *to = static_cast<double>(number.value);
    return true;
  }
  bool put(double* to, Float number) {
    *to = number.value;
    return true;
  }

  // The text is copied, not moved: the parser's buffer may be far larger than the text it holds
  // now, and it is better reused for the next token. A copy made to measure is paid for before
  // it is made.
  bool put(std::string* to, const Text& text) {
    if (text.value.size() <= to->capacity()) {
      to->assign(text.value);
    } else if (spend(textCost(text.value.size()))) {
      std::string(text.value).swap(*to);
    }
    return true;
  }

  template <class Record>
  requires kIsObject<Record>
  bool put(Record* to, ObjectStart) {
    open_.emplace_back(to);
    return true;
  }
  bool put(std::optional<Point>* to, ObjectStart) {
    if (!*to) to->emplace();
    open_.emplace_back(&**to);
    return true;
  }
  bool put(std::optional<Point>* to, Null) {
    to->reset();
    return true;
  }

  template <class Map>
  requires std::is_same_v<Map, Controls> || std::is_same_v<Map, Sprites>
  bool put(Map* to, Null) {
    to->clear();
    return true;
  }
  template <class T>
  bool put(std::vector<T>* to, Null) {
    to->clear();
    return true;
  }
  template <class T>
  bool put(std::vector<T>* to, ArrayStart) {
    to->clear();
    open_.emplace_back(to);
    return true;
  }
  bool put(Poses to, Null) {
    to.list->clear();
    return true;
  }
  bool put(Poses to, ArrayStart) {
    to.list->clear();
    to.mark = budget_;
    open_.emplace_back(to);
    return true;
  }

  // Where the value of the key `name` in the open object goes. An entry of a map is made, or
  // begun afresh, for it.
  template <class Object>
  Target member(Object, const std::string&) {
    return Skip{};  // a skipped object
  }
  template <class Record>
  requires kIsObject<Record> Target member(Record* record, const std::string& name) {
    return field(*record, name);
  }
  Target member(Controls* controls, const std::string& name) {
    std::string* entry = entryOf(*controls, name);
    if (entry == nullptr) return Skip{};
    entry->clear();
    return entry;
  }
  Target member(Sprites* sprites, const std::string& name) {
    Sprite* entry = entryOf(*sprites, name);
    if (entry == nullptr) return Skip{};
    *entry = Sprite{};
    return entry;
  }

  // Takes `bytes` from the budget, or marks the parse as over it and gives false.
  bool spend(size_t bytes) {
    if (bytes > budget_) over_ = true;
    if (over_) return false;
    budget_ -= bytes;
    return true;
  }

  // Appends a fresh element, or nothing when the budget cannot pay for the storage the vector
  // grows into (twice what it had), which is taken before it is allocated.
  template <class T>
  T* append(std::vector<T>& into) {
    if (into.size() == into.capacity()) {
      const size_t grown = std::max<size_t>(1, 2 * into.capacity());
      if (!spend(heapCost(grown * sizeof(T)))) return nullptr;
      into.reserve(grown);
    }
    return &into.emplace_back();
  }

  // The entry of `map` under `name`, made when it is new and the budget pays for its node and its
  // key; nothing when it does not.
  template <class Map>
  typename Map::mapped_type* entryOf(Map& map, const std::string& name) {
    auto at = map.lower_bound(name);
    if (at == map.end() || at->first != name) {
      if (!spend(nodeCost<Map>() + textCost(name.size()))) return nullptr;
      at = map.emplace_hint(at, name, typename Map::mapped_type());
    }
    return &at->second;
  }

  // The target of a fresh element, or a skip (with the parse over its budget) when it cannot be
  // paid for.
  template <class T>
  static Target made(T* element) {
    if (element == nullptr) return Skip{};
    return element;
  }

  // Where the value that is about to begin goes. An array element is appended afresh; a member
  // goes where its key pointed. Elements live until their array is closed, so the addresses
  // handed out stay valid while they are in use.
  Target next() {
    if (open_.empty()) return root_;
    return std::visit([this](auto& open) { return element(open); }, open_.back());
  }

  template <class Object>
  Target element(Object) {
    return pending_;  // an open object: where its key pointed
  }
  Target element(Skip) { return Skip{}; }
  Target element(std::vector<Action>* actions) { return made(append(*actions)); }
  Target element(std::vector<Animation>* animations) { return made(append(*animations)); }
  Target element(Poses& poses) {
    if (!poses.surplus) {
      if (poses.list->size() < kMaxPoses) return made(append(*poses.list));
      // One pose too many: the animation can never be used, so it keeps none, and the rest of
      // its poses are checked in one reused record. What its poses took is free again.
      std::vector<Pose>().swap(*poses.list);
      budget_ = poses.mark;
      poses.surplus = true;
    }
    // Cleared field by field, so that its text keeps its storage.
    surplus_.Sprite.clear();
    surplus_.Anchor.reset();
    surplus_.Velocity.reset();
    surplus_.Duration = 0;
    return &surplus_;
  }

  Target root_;
  Target pending_;
  size_t& budget_;
  bool over_ = false;
  Pose surplus_;              // a pose past those kept, decoded only to be checked
  std::vector<Target> open_;  // the objects and arrays entered and not yet closed
};

template <class Record>
Result<Record> decode(std::string_view text, size_t& budget) {
  // The parser would skip a byte-order mark; we refuse it. A NUL byte is never valid JSON text.
  if (text.size() > kMaxText || text.starts_with(kByteOrderMark) ||
      text.find('\0') != std::string_view::npos) {
    return fail(packError());
  }
  std::string repaired;
  switch (repairText(text, repaired, kMaxText)) {
    case Repair::Unchanged:
      break;
    case Repair::Rewritten:
      text = repaired;
      break;
    case Repair::TooLong:
      return fail(packError());
  }
  Record record;
  Decoder decoder(&record, budget);
  if (!json::sax_parse(text.begin(), text.end(), &decoder)) return fail(packError());
  return record;
}

}  // namespace

Result<Manifest> decodeManifest(std::string_view json, size_t& budget) {
  return decode<Manifest>(json, budget);
}

Result<CharacterSheet> decodeCharacterSheet(std::string_view json, size_t& budget) {
  return decode<CharacterSheet>(json, budget);
}

Result<Manifest> decodeManifest(std::string_view json) {
  size_t budget = kRecordBudget;
  return decodeManifest(json, budget);
}

Result<CharacterSheet> decodeCharacterSheet(std::string_view json) {
  size_t budget = kRecordBudget;
  return decodeCharacterSheet(json, budget);
}

}  // namespace kennel
