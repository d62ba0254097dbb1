/*
 * Turns a JSON table of texts into one list for the user's language and holds that list for the
 * whole process. loadLabels reads the file and passes its content to chooseLabels, which decodes
 * the table, picks a language and fills its gaps from English. Failures travel back as messages,
 * with the path put in front. The result reaches the shared store only through setLabels; until
 * then label answers with its fallback. Nothing locks the store, so setting it must not overlap
 * with reading.
 */
#include "labels.h"

#include <simdjson.h>

#include <fstream>
#include <map>
#include <sstream>

namespace meadow {
namespace {

using Table = std::map<std::string, std::vector<std::string>, std::less<>>;

// One malformed language fails the whole table, even if it would not have been chosen. Keys and
// texts are copied into strings because simdjson's views die with the local parser.
std::expected<Table, std::string> decode(std::string_view json) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto error = parser.parse(json.data(), json.size()).get(root)) {
    return std::unexpected(std::string("not JSON: ") + simdjson::error_message(error));
  }
  simdjson::dom::object languages;
  if (root.get_object().get(languages)) {
    return std::unexpected(std::string("not an object of string arrays"));
  }
  Table table;
  for (auto [key, value] : languages) {
    simdjson::dom::array items;
    if (value.get_array().get(items)) {
      return std::unexpected("the texts under \"" + std::string(key) + "\" are not an array");
    }
    std::vector<std::string> texts;
    for (auto item : items) {
      std::string_view text;
      if (item.get_string().get(text)) {
        return std::unexpected("the texts under \"" + std::string(key) + "\" are not all strings");
      }
      texts.emplace_back(text);
    }
    // A key that occurs twice keeps its last array.
    table.insert_or_assign(std::string(key), std::move(texts));
  }
  return table;
}

// The first piece of a language code such as "zh-Hans-CN", empty pieces dropped.
std::string_view firstPiece(std::string_view code) {
  const auto start = code.find_first_not_of('-');
  if (start == std::string_view::npos) return {};
  code.remove_prefix(start);
  return code.substr(0, code.find('-'));
}

}  // namespace

std::expected<std::vector<std::string>, std::string> chooseLabels(
    std::string_view json, const std::vector<std::string>& languages) {
  auto table = decode(json);
  if (!table) return std::unexpected(table.error());

  const auto english = table->find("en");
  auto chosen = table->end();
  for (const auto& code : languages) {
    const auto piece = firstPiece(code);
    if (piece.empty()) continue;
    // A miss leaves `chosen` at end(), so after the loop end() still means that no language
    // matched.
    chosen = table->find(piece);
    if (chosen != table->end()) break;
  }
  if (chosen == table->end()) chosen = english;
  if (chosen == table->end()) {
    return std::unexpected(
        std::string("no texts for the preferred languages and none under \"en\""));
  }

  // Every index below kLabelCount is read somewhere; a short language borrows the English text.
  std::vector<std::string> texts = chosen->second;
  // With 7 texts against 12 in English, this loop adds 7 to 9 and the next one 10 and 11.
  for (std::size_t i = texts.size(); i < kLabelCount; ++i) {
    if (english == table->end() || english->second.size() <= i) {
      return std::unexpected("the texts under \"" + chosen->first + "\" have no entry " +
                             std::to_string(i) + " and none under \"en\" stands in");
    }
    texts.push_back(english->second[i]);
  }
  // Past them, what the language lacks and English has.
  if (english != table->end()) {
    for (std::size_t i = texts.size(); i < english->second.size(); ++i) {
      texts.push_back(english->second[i]);
    }
  }
  return texts;
}

std::expected<std::vector<std::string>, std::string> loadLabels(
    const std::string& path, const std::vector<std::string>& languages) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  // Inserting a buffer that yields no characters sets failbit, so an empty file also ends here.
  if (!file || !(content << file.rdbuf())) {
    return std::unexpected("cannot read " + path);
  }
  auto texts = chooseLabels(content.str(), languages);
  if (!texts) return std::unexpected(path + ": " + texts.error());
  return texts;
}

namespace {
std::vector<std::string>& store() {
  static std::vector<std::string> texts(kLabelCount);
  return texts;
}
}  // namespace

const std::vector<std::string>& labels() { return store(); }

void setLabels(std::vector<std::string> texts) {
  if (texts.size() < kLabelCount) texts.resize(kLabelCount);
  // References to single texts taken through labels() do not survive this; label returns copies.
  store() = std::move(texts);
}

std::string label(std::size_t index, std::string_view fallback) {
  const auto& texts = store();
  if (index < texts.size() && !texts[index].empty()) return texts[index];
  return std::string(fallback);
}

}  // namespace meadow
