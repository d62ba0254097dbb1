/*
 * Picks the interface texts for the user's languages out of a JSON file, fills their gaps from
 * English and serves them by index. loadLabels reads the file and leaves the choice to
 * chooseLabels; both only return their result, and label and plural see it once the caller hands
 * it to setLabels. The stored texts and their language are process-wide and have no lock, so they
 * are set before other threads read them.
 */
#include "labels.h"

#include <simdjson.h>

#include <fstream>
#include <map>
#include <sstream>

namespace meadow {

using wanderkin::Error;
using wanderkin::fail;

namespace {

using Table = std::map<std::string, std::vector<std::string>, std::less<>>;

// One entry of the wrong type fails the whole file, even under a language nobody asked for.
wanderkin::Result<Table> decode(std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(json.data(), json.size()).get(root)) {
    return fail(Error(std::string("not JSON: ") + simdjson::error_message(error)));
  }
  simdjson::dom::object languages;
  if (root.get_object().get(languages)) {
    return fail(Error("not an object of string arrays"));
  }
  Table table;
  for (auto [key, value] : languages) {
    simdjson::dom::array items;
    if (value.get_array().get(items)) {
      return fail(Error("the texts under \"" + std::string(key) + "\" are not an array"));
    }
    std::vector<std::string> texts;
    for (auto item : items) {
      std::string_view text;
      if (item.get_string().get(text)) {
        return fail(Error("the texts under \"" + std::string(key) + "\" are not all strings"));
      }
      // The view points into memory the parser owns, which goes when this function returns, so the
      // text is copied.
      texts.emplace_back(text);
    }
    table.insert_or_assign(std::string(key), std::move(texts));
  }
  return table;
}

// The first piece of a language code such as "zh-Hans-CN", empty pieces dropped.
std::string_view firstPiece(std::string_view code) {
  // "-zh-Hans" loses its leading dash and gives "zh"; "--" has nothing else and gives an empty
  // piece.
  const auto start = code.find_first_not_of('-');
  if (start == std::string_view::npos) return {};
  code.remove_prefix(start);
  return code.substr(0, code.find('-'));
}

}  // namespace

wanderkin::Result<std::vector<std::string>> chooseLabels(std::string_view json,
                                                         const std::vector<std::string>& languages,
                                                         std::string* language) {
  auto table = decode(json);
  if (!table) return fail(table.error());

  const auto english = table->find("en");
  auto chosen = table->end();
  for (const auto& code : languages) {
    const auto piece = firstPiece(code);
    if (piece.empty()) continue;
    // The match is exact and case-sensitive, on the first piece alone: "pt-BR" and "pt-PT" both
    // look up "pt", while "PT" does not.
    chosen = table->find(piece);
    if (chosen != table->end()) break;
  }
  if (chosen == table->end()) chosen = english;
  if (chosen == table->end()) {
    return fail(Error("no texts for the preferred languages and none under \"en\""));
  }

  // Every index below kLabelCount is read somewhere; a short language borrows the English text.
  std::vector<std::string> texts = chosen->second;
  // With ten entries required, a language with eight texts takes entries 8 and 9 from English. If
  // English itself was chosen and is short, the check below fails at once.
  for (std::size_t i = texts.size(); i < kLabelCount; ++i) {
    if (english == table->end() || english->second.size() <= i) {
      return fail(Error("the texts under \"" + chosen->first + "\" have no entry " +
                        std::to_string(i) + " and none under \"en\" stands in"));
    }
    texts.push_back(english->second[i]);
  }
  // Set only when no failure can follow, so an error leaves the caller's string as it was.
  if (language != nullptr) *language = chosen->first;
  // Past them, what the language lacks and English has.
  if (english != table->end()) {
    for (std::size_t i = texts.size(); i < english->second.size(); ++i) {
      texts.push_back(english->second[i]);
    }
  }
  return texts;
}

wanderkin::Result<std::vector<std::string>> loadLabels(const std::string& path,
                                                       const std::vector<std::string>& languages,
                                                       std::string* language) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  // Inserting a stream buffer that yields no characters sets the fail bit, so an empty file ends
  // here too.
  if (!file || !(content << file.rdbuf())) {
    return fail(Error("cannot read " + path));
  }
  auto texts = chooseLabels(content.str(), languages, language);
  if (!texts) return fail(Error(path + ": " + texts.error().message()));
  return texts;
}

namespace {
std::vector<std::string>& store() {
  static std::vector<std::string> texts(kLabelCount);
  return texts;
}
std::string& storedLanguage() {
  static std::string language = "en";
  return language;
}
}  // namespace

const std::vector<std::string>& labels() { return store(); }

void setLabels(std::vector<std::string> texts, std::string language) {
  if (texts.size() < kLabelCount) texts.resize(kLabelCount);
  store() = std::move(texts);
  storedLanguage() = std::move(language);
}

std::string label(std::size_t index, std::string_view fallback) {
  const auto& texts = store();
  if (index < texts.size() && !texts[index].empty()) return texts[index];
  return std::string(fallback);
}

std::size_t pluralForm(std::string_view language, unsigned long long n) {
  // The rules of the languages of the labels file, for whole numbers (the Unicode plural rules).
  if (language == "ja" || language == "zh") return 0;
  if (language == "fr" || language == "pt") return n <= 1 ? 0 : 1;  // Brazilian: 0 is "one" too
  if (language == "pl") {
    if (n == 1) return 0;
    const auto ones = n % 10, tens = n % 100;
    // 22 gives form 1, but 12 gives 2 because 12 to 14 are excluded; 5 and 21 give 2 as well.
    return ones >= 2 && ones <= 4 && (tens < 12 || tens > 14) ? 1 : 2;
  }
  return n == 1 ? 0 : 1;
}

std::string plural(std::size_t index, unsigned long long n, std::string_view fallback) {
  const std::string text = label(index, fallback);
  std::size_t form = pluralForm(storedLanguage(), n), start = 0;
  // Each round skips one form. For "a|b" and form 2 the first bar moves start to "b", no second
  // bar is found, and the last form stays chosen.
  for (std::size_t bar; form > 0 && (bar = text.find('|', start)) != std::string::npos; --form) {
    start = bar + 1;
  }
  return text.substr(start, text.find('|', start) - start);
}

}  // namespace meadow
