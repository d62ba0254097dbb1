/*
 * Checks how texts are chosen by language from a JSON object of string arrays, and how they are
 * read back by index. Generated JSON drives chooseLabels through matching, borrowing from English
 * and failing; loadLabels is run on temporary files and on the shipped resource. setLabels
 * replaces the shared list that label, plural and labels read, and the list stays in place after a
 * test, so a test sets what it compares.
 */
#include "labels.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <fstream>

#include "process.h"

namespace meadow {
namespace {

// Ten texts "<code>0" ... "<code>9", or the first `count` of them.
std::string texts(const std::string& code, std::size_t count = kLabelCount) {
  // Each text is its code and index, so a failed comparison shows which language and entry was
  // taken: texts("de", 2) gives ["de0","de1"]. Nothing is escaped, so a code must not hold quotes
  // or backslashes.
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    out += (i ? ",\"" : "\"") + code + std::to_string(i) + "\"";
  }
  return out + "]";
}

// The keys en-GB and EN are there to be missed: looking up the whole tag would give gb0, and
// ignoring case could give EN0 for en.
const std::string kFile = "{\"en\":" + texts("en") + ",\"fr\":" + texts("fr") +
                          ",\"zh\":" + texts("zh") + ",\"pt\":" + texts("pt") +
                          ",\"en-GB\":" + texts("gb") + ",\"EN\":" + texts("EN") + "}";

TEST(ChooseLabels, TakesTheFirstPieceOfThePreferredLanguages) {
  struct Case {
    const char* name;
    std::vector<std::string> languages;
    const char* first;
  };
  // The first non-empty piece of a tag is looked up: zh-Hans-CN gives zh, -fr-CA gives fr, and --
  // gives nothing. Tags are tried in order, so de-CH finds no de in kFile and fr is next. With no
  // match, en is taken.
  const Case cases[] = {
      {"de-CH then fr", {"de-CH", "fr"}, "fr0"},
      {"en-GB uses en, never the en-GB key", {"en-GB"}, "en0"},
      {"zh-Hans-CN uses zh", {"zh-Hans-CN"}, "zh0"},
      {"pt-BR and pt-PT both use pt", {"pt-BR"}, "pt0"},
      {"empty pieces are dropped", {"", "--", "-fr-CA"}, "fr0"},
      {"keys are case-sensitive", {"En-US", "FR"}, "en0"},
      {"a key in capitals matches only capitals", {"EN-US"}, "EN0"},
      {"nothing matches", {"ko", "sv-SE"}, "en0"},
      {"no preferred languages", {}, "en0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto labels = chooseLabels(kFile, c.languages);
    ASSERT_TRUE(labels) << labels.error().message();
    ASSERT_EQ(labels->size(), kLabelCount);
    EXPECT_EQ(labels->front(), c.first);
  }
}

TEST(ChooseLabels, AShortLanguageBorrowsFromEnglish) {
  const auto labels =
      chooseLabels("{\"en\":" + texts("en") + ",\"de\":" + texts("de", 7) + "}", {"de-AT"});
  ASSERT_TRUE(labels) << labels.error().message();
  EXPECT_EQ(*labels, (std::vector<std::string>{"de0", "de1", "de2", "de3", "de4", "de5", "de6",
                                               "en7", "en8", "en9"}));
}

TEST(ChooseLabels, EntriesPastTheTenBorrowFromEnglishOrAreMissing) {
  const auto labels =
      chooseLabels("{\"en\":" + texts("en", 13) + ",\"de\":" + texts("de", 11) + "}", {"de"});
  ASSERT_TRUE(labels) << labels.error().message();
  EXPECT_EQ(labels->size(), 13u);
  EXPECT_EQ((*labels)[10], "de10");
  EXPECT_EQ((*labels)[12], "en12");

  setLabels(*labels);
  EXPECT_EQ(label(12, "x"), "en12");
  EXPECT_EQ(label(13, "x"), "x");  // no language has it
  // The empty entry is at index 10, inside the list, so here it is the empty text and not the
  // length that brings the fallback.
  setLabels({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", ""});
  EXPECT_EQ(label(10, "j"), "j");  // an empty entry is missing too
}

TEST(ChooseLabels, ACompleteLanguageNeedsNoEnglish) {
  const auto labels = chooseLabels("{\"ja\":" + texts("ja", 11) + "}", {"ja-JP"});
  ASSERT_TRUE(labels) << labels.error().message();
  EXPECT_EQ(labels->size(), 11u);  // kept whole; later entries are simply never read
  EXPECT_EQ((*labels)[kLabelCount - 1], "ja9");
}

TEST(ChooseLabels, FailsWithAReason) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<std::string> languages;
    const char* message;
  };
  // The number in a message is the first index neither list fills: with three fr texts and four en
  // ones, en3 fills index 3 and entry 4 is reported. The case with fr as a string asks for en, so
  // a language that is not chosen is checked too.
  const Case cases[] = {
      {"no match and no en",
       "{\"fr\":" + texts("fr") + "}",
       {"de"},
       "no texts for the preferred languages and none under \"en\""},
      {"short language, no en",
       "{\"fr\":" + texts("fr", 9) + "}",
       {"fr"},
       "the texts under \"fr\" have no entry 9 and none under \"en\" stands in"},
      {"short language, short en",
       "{\"en\":" + texts("en", 4) + ",\"fr\":" + texts("fr", 3) + "}",
       {"fr"},
       "the texts under \"fr\" have no entry 4 and none under \"en\" stands in"},
      {"short en itself",
       "{\"en\":" + texts("en", 9) + "}",
       {"en"},
       "the texts under \"en\" have no entry 9 and none under \"en\" stands in"},
      {"top level an array", "[" + texts("en") + "]", {"en"}, "not an object of string arrays"},
      {"a value not an array",
       "{\"en\":" + texts("en") + ",\"fr\":\"x\"}",
       {"en"},
       "the texts under \"fr\" are not an array"},
      {"a text not a string",
       "{\"en\":[\"a\",1,\"c\",\"d\",\"e\",\"f\",\"g\",\"h\",\"i\",\"j\"]}",
       {"en"},
       "the texts under \"en\" are not all strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto labels = chooseLabels(c.json, c.languages);
    ASSERT_FALSE(labels);
    EXPECT_EQ(labels.error().message(), c.message);
  }
  EXPECT_TRUE(chooseLabels("{\"en\": [", {"en"}).error().message().starts_with("not JSON: "));
}

TEST(LoadLabels, ReadsTheFileAndNamesItInErrors) {
  wanderkin::testing::TempDir dir;
  const std::string path = dir.path() + "/labels.json";
  EXPECT_EQ(loadLabels(path, {"en"}).error().message(), "cannot read " + path);
  // The unnamed stream closes at the end of its statement, so the text is written out before
  // loadLabels reads it. Opening the path again below truncates the file.
  std::ofstream(path) << "{}";
  EXPECT_EQ(loadLabels(path, {"en"}).error().message(),
            path + ": no texts for the preferred languages and none under \"en\"");
  std::ofstream(path) << kFile;
  EXPECT_EQ(loadLabels(path, {"fr"})->at(3), "fr3");
}

// The shipped resource: every language complete, every text set, nothing borrowed.
TEST(LabelsResource, EveryLanguageHasEveryText) {
  // Owns the parsed document that languages, key and the items point into, so it must outlive
  // them.
  simdjson::dom::parser parser;
  const auto content = wanderkin::testing::readFile(LABELS_JSON);
  simdjson::dom::object languages;
  ASSERT_FALSE(parser.parse(content).get_object().get(languages));
  std::vector<std::string> codes;
  for (auto [key, value] : languages) {
    codes.emplace_back(key);
    simdjson::dom::array items;
    ASSERT_FALSE(value.get_array().get(items)) << key;
    EXPECT_EQ(items.size(), kLastLabel + 1) << key;
    for (auto item : items) EXPECT_FALSE(std::string_view(item.get_string()).empty()) << key;
  }
  // Order counts: simdjson walks an object in document order, so a language added to the resource
  // must be added at the same place here.
  EXPECT_EQ(codes,
            (std::vector<std::string>{"en", "de", "fr", "es", "it", "pt", "nl", "pl", "ja", "zh"}));
  for (const auto& code : codes) {
    SCOPED_TRACE(code);
    const auto chosen = loadLabels(LABELS_JSON, {code + "-XX"});
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_EQ(chosen->size(), kLastLabel + 1);
  }
}

// Each language's word for a number of things: the form its rule gives, the last where fewer.
TEST(Labels, PluralFormsFollowEachLanguagesRule) {
  struct Case {
    const char* language;
    std::vector<unsigned long long> numbers;
    std::size_t form;
  };
  // Polish depends on the last two digits: 22 and 102 take form 1, while 12 and 112 take form 2,
  // as does 21 although it ends in 1. French and Portuguese put 0 with 1.
  const Case cases[] = {
      {"en", {1}, 0},
      {"en", {0, 2, 11, 21, 101}, 1},
      {"de", {1}, 0},
      {"de", {2, 4}, 1},
      {"fr", {0, 1}, 0},
      {"fr", {2, 21}, 1},
      {"pt", {0, 1}, 0},
      {"pl", {1}, 0},
      {"pl", {2, 3, 4, 22, 24, 102}, 1},
      {"pl", {0, 5, 11, 12, 14, 21, 25, 112}, 2},
      {"ja", {0, 1, 2, 100}, 0},
      {"zh", {1, 3}, 0},
      {"ko", {1}, 0},  // not known here: as English
      {"ko", {3}, 1},
  };
  for (const auto& c : cases) {
    for (const auto n : c.numbers) {
      SCOPED_TRACE(std::string(c.language) + " " + std::to_string(n));
      EXPECT_EQ(pluralForm(c.language, n), c.form);
    }
  }
  std::vector<std::string> texts(kLastLabel + 1, "x");
  // Forms are divided by | and numbered from 0. By the Polish rule 3 takes form 1 and 5 takes form
  // 2; plural returns the form with %1 still in it.
  texts[kFailedCount] = "one %1|few %1|many %1";
  setLabels(texts, "pl");
  EXPECT_EQ(plural(kFailedCount, 3, "?"), "few %1");
  EXPECT_EQ(plural(kFailedCount, 5, "?"), "many %1");
  setLabels(texts, "en");
  EXPECT_EQ(plural(kFailedCount, 3, "?"), "few %1");  // the second form is English's "other"
  texts[kFailedCount] = "only %1";
  setLabels(texts, "pl");
  EXPECT_EQ(plural(kFailedCount, 5, "?"), "only %1");
  // Cutting the list to ten drops the entry at kFailedCount, so plural takes its form from the
  // fallback, by the same rule.
  texts.resize(kLabelCount);
  setLabels(texts, "en");
  EXPECT_EQ(plural(kFailedCount, 1, "a|b"), "a");
  EXPECT_EQ(plural(kFailedCount, 2, "a|b"), "b");
}

// The shipped counted texts have as many forms as their language's rule tells apart, each with
// its number.
TEST(LabelsResource, CountedTextsHaveTheirLanguagesForms) {
  for (const char* code : {"en", "de", "fr", "es", "it", "pt", "nl", "pl", "ja", "zh"}) {
    SCOPED_TRACE(code);
    std::string chosen;
    const auto texts = loadLabels(LABELS_JSON, {code}, &chosen);
    ASSERT_TRUE(texts) << texts.error().message();
    EXPECT_EQ(chosen, code);
    std::size_t forms = 0;
    // Forms start at 0, so their number is the highest one plus 1. In Polish 1, 2 and 5 give 0, 1
    // and 2, so three forms and two separators are expected.
    for (unsigned long long n = 0; n < 200; ++n) forms = std::max(forms, pluralForm(code, n) + 1);
    const std::string& counted = (*texts)[kFailedCount];
    EXPECT_EQ(static_cast<std::size_t>(std::count(counted.begin(), counted.end(), '|')) + 1, forms);
    std::size_t start = 0;
    for (std::size_t f = 0; f < forms; ++f) {
      // The last form has no separator after it: find gives npos, and substr cuts the huge length
      // npos - start at the end of the text. start then wraps to 0, with the loop done if the
      // count above held.
      const auto end = counted.find('|', start);
      EXPECT_NE(counted.substr(start, end - start).find("%1"), std::string::npos) << f;
      start = end + 1;
    }
    for (const auto index : {kRemoveQuestion, kRemoveOnScreen}) {
      EXPECT_NE((*texts)[index].find("%1"), std::string::npos) << index;
    }
    // The question for a character on screen says more than the other.
    EXPECT_TRUE((*texts)[kRemoveOnScreen].size() > (*texts)[kRemoveQuestion].size());
  }
}

TEST(Labels, AreAlwaysReadableUpToTheLastIndex) {
  // Earlier tests may have left a longer list, so only a lower bound holds here.
  EXPECT_GE(labels().size(), kLabelCount);
  setLabels({"only"});
  EXPECT_EQ(labels().size(), kLabelCount);
  EXPECT_EQ(labels().front(), "only");
  setLabels(*chooseLabels(kFile, {"fr"}));
  EXPECT_EQ(labels()[kLabelCount - 1], "fr9");
}

}  // namespace
}  // namespace meadow
