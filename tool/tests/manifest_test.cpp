// Decoding of "manifest.json" and "character.json" under the pack's JSON rules.
#include "manifest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kennel {
namespace {

// Compact pictures of decoded records, so that one table row states a whole expected result.
std::string describe(const Manifest& m) {
  // Controls are printed in the order the map gives them, and the expected texts rely on that
  // being byte order: WALK, then Walk, then walk.
  std::string out = "v=" + std::to_string(m.SchemaVersion) + " tick=" + std::to_string(m.TickMs) +
                    " name=" + m.Name + " slug=" + m.Slug + " status=" + m.Status +
                    " character=" + m.Character + " controls={";
  for (const auto& [control, action] : m.Controls) out += control + ":" + action + ";";
  return out + "}";
}

std::string describe(const std::optional<Point>& p) {
  // A missing point prints as "-" and a present but empty one as (0,0), so the tables can tell the
  // two apart.
  if (!p) return "-";
  char buffer[64];
  // %g keeps six significant digits, enough for the short values in these tables. Exact doubles
  // are compared directly in the number tests.
  std::snprintf(buffer, sizeof buffer, "(%g,%g)", p->X, p->Y);
  return buffer;
}

// The outer brackets after an action's name hold its animations, the inner ones the poses of each.
// So c[] is an action without animations, and c[[]] one with a single animation that has no poses.
std::string describe(const CharacterSheet& s) {
  std::string out = "sprites={";
  for (const auto& [name, sprite] : s.Sprites) {
    out += name + ":" + sprite.URL + "," + std::to_string(sprite.Width) + "x" +
           std::to_string(sprite.Height) + ";";
  }
  out += "} actions=[";
  for (const Action& action : s.Actions) {
    out += action.Name + "[";
    for (const Animation& animation : action.Animations) {
      out += "[";
      for (const Pose& pose : animation.Poses) {
        out += pose.Sprite + " " + describe(pose.Anchor) + " " + describe(pose.Velocity) + " " +
               std::to_string(pose.Duration) + ";";
      }
      out += "]";
    }
    out += "]";
  }
  return out + "]";
}

// The picture of a manifest in which no field was set, expected wherever the input's keys match no
// field or carry null.
const std::string kEmptyManifest = describe(Manifest{});

// Decoding must fail with the pack error itself, not just fail. The text passed as json serves the
// failure message alone, so callers with huge inputs pass a short label. A failed ASSERT returns
// from this helper, not from the test that called it.
void expectRefused(const Result<Manifest>& decoded, std::string_view json) {
  ASSERT_FALSE(decoded) << json;
  EXPECT_TRUE(decoded.error().is(packError())) << json;
}

void expectRefused(const Result<CharacterSheet>& decoded, std::string_view json) {
  ASSERT_FALSE(decoded) << json;
  EXPECT_TRUE(decoded.error().is(packError())) << json;
}

struct Case {
  const char* name;
  std::string json;
  std::string want;  // describe() of the result
};

void expectManifests(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto decoded = decodeManifest(c.json);
    // The result may be dereferenced only after this check. A failure skips the remaining rows,
    // but the calling test goes on to its next table.
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(describe(*decoded), c.want) << c.name;
  }
}

void expectSheets(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto decoded = decodeCharacterSheet(c.json);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(describe(*decoded), c.want) << c.name;
  }
}

TEST(ManifestTest, DecodesEveryField) {
  expectManifests({
      {"manifest",
       R"({"SchemaVersion":2,"TickMs":50,"Name":"Pip","Slug":"pip","Status":"ready",)"
       R"("Character":"character.json","Controls":{"walk":"Walk","idle":"Rest"}})",
       "v=2 tick=50 name=Pip slug=pip status=ready character=character.json "
       "controls={idle:Rest;walk:Walk;}"},
      {"white space around and inside", " \t\r\n{ \"Name\" : \"a\" }\n ",
       "v=0 tick=0 name=a slug= status= character= controls={}"},
  });
  // The second pose names just its sprite: its points stay absent and its duration is 0, which
  // prints as "b - - 0;". The empty Poses array still yields an animation, printed as [].
  expectSheets(
      {{"sheet",
        R"({"Sprites":{"a":{"URL":"images/x.png","Width":64,"Height":48}},)"
        R"("Actions":[{"Name":"Walk","Animations":[{"Poses":[)"
        R"({"Sprite":"a","Anchor":{"X":32,"Y":47.5},"Velocity":{"X":-2.5,"Y":1},"Duration":3},)"
        R"({"Sprite":"b"}]},{"Poses":[]}]}]})",
        "sprites={a:images/x.png,64x48;} actions=[Walk[[a (32,47.5) (-2.5,1) 3;b - - 0;][]]]"}});
}

// Folding works on single code points, so K (U+212A) matches k and the long s (U+017F) matches s,
// while the dotted capital and the dotless i match nothing. It applies to field names only:
// control and sprite names are map keys, so Walk, walk and WALK remain three entries. Keys that
// match no field are skipped with whatever they hold.
TEST(ManifestTest, KeysMatchFieldsUnderSimpleCaseFolding) {
  const std::string rest = " tick=0 name= slug= status= character= controls={}";
  expectManifests({
      {"exact", R"({"SchemaVersion":2})", "v=2" + rest},
      {"lower", R"({"schemaversion":2})", "v=2" + rest},
      {"upper", R"({"SCHEMAVERSION":2})", "v=2" + rest},
      {"escaped letters", R"({"\u0053chema\u0056ersion":2})", "v=2" + rest},
      {"kelvin sign folds to k", "{\"Tic\xE2\x84\xAAMs\":7}",
       "v=0 tick=7 name= slug= status= "
       "character= controls={}"},
      {"long s folds to s", "{\"\xC5\xBFlug\":\"x\"}",
       "v=0 tick=0 name= slug=x status= character= controls={}"},
      {"dotted capital I is not i", "{\"T\xC4\xB0\x63kMs\":7}", kEmptyManifest},
      {"dotless i is not i", "{\"T\xC4\xB1\x63kMs\":7}", kEmptyManifest},
      {"fullwidth letters are not ASCII",
       "{\"\xEF\xBC\xAE"
       "ame\":\"x\"}",
       kEmptyManifest},
      {"no trimming", R"({"SchemaVersion ":2,"Schema_Version":2})", kEmptyManifest},
      {"unknown keys at every level",
       R"({"Extra":[1,{"a":[true,null]}],"Controls":{"walk":"w"},"Name":"n","x":{"Name":"y"}})",
       "v=0 tick=0 name=n slug= status= character= controls={walk:w;}"},
      {"control keys are data", R"({"controls":{"Walk":"a","walk":"b","WALK":"c"}})",
       "v=0 tick=0 name= slug= status= character= controls={WALK:c;Walk:a;walk:b;}"},
  });
  // The sprites A and a stay two records although their fields fold. A coordinate that is left out
  // is 0, so the velocity {"X":3} prints as (3,0).
  expectSheets({
      {"nested fields fold, sprite names do not",
       R"({"sprites":{"A":{"url":"u","WIDTH":1},"a":{"Height":2}},)"
       R"("ACTIONS":[{"name":"n","animations":[{"POSES":[{"sprite":"A","anchor":{"x":1,"Y":2},)"
       R"("VELOCITY":{"X":3},"duration":4}]}]}]})",
       "sprites={A:u,1x0;a:,0x2;} actions=[n[[A (1,2) (3,0) 4;]]]"},
  });
}

// A repeated key decodes into what the earlier one left. Null leaves text and numbers as they are
// but empties a map, an array or a point. Inside Controls a null value is different: it stores
// empty text under its key, even over an earlier action.
TEST(ManifestTest, RepeatedKeysDecodeOverEarlierValues) {
  expectManifests({
      {"later scalar wins", R"({"Name":"a","Name":"b"})",
       "v=0 tick=0 name=b slug= status= character= controls={}"},
      {"later spelling wins", R"({"schemaversion":1,"SchemaVersion":2,"SCHEMAVERSION":3})",
       "v=3 tick=0 name= slug= status= character= controls={}"},
      {"null leaves a string", R"({"Name":"a","Name":null})",
       "v=0 tick=0 name=a slug= status= character= controls={}"},
      {"null leaves an integer", R"({"SchemaVersion":2,"SchemaVersion":null})",
       "v=2 tick=0 name= slug= status= character= controls={}"},
      {"maps merge", R"({"Controls":{"walk":"a","run":"r"},"Controls":{"idle":"b","walk":"c"}})",
       "v=0 tick=0 name= slug= status= character= controls={idle:b;run:r;walk:c;}"},
      {"null clears a map", R"({"Controls":{"walk":"a"},"Controls":null})", kEmptyManifest},
      {"null control stores empty text", R"({"Controls":{"walk":"a","walk":null,"idle":null}})",
       "v=0 tick=0 name= slug= status= character= controls={idle:;walk:;}"},
      {"bare null", "null", kEmptyManifest},
      {"null members", R"({"Name":null,"Controls":null,"SchemaVersion":null})", kEmptyManifest},
  });
  // Arrays start again on a repeat, while points merge: {"X":1} followed by {"Y":2} gives (1,2).
  // Values in the sprite map do not merge: sprite a first has URL u and width 5, then {"Height":3}
  // replaces it whole, leaving an empty URL and 0x3.
  expectSheets({
      {"arrays are replaced",
       R"({"Actions":[{"Name":"a","Animations":[{"Poses":[{"Sprite":"s"}]}]},{"Name":"b"}],)"
       R"("Actions":[{"Name":"c"}]})",
       "sprites={} actions=[c[]]"},
      {"null clears an array", R"({"Actions":[{"Name":"a"}],"Actions":null})",
       "sprites={} actions=[]"},
      {"null elements are zero records", R"({"Actions":[null,{"Animations":[null]}]})",
       "sprites={} actions=[[][[]]]"},
      {"records merge field by field",
       R"({"Actions":[{"Name":"a","Animations":[{"Poses":[{"Sprite":"s","Duration":3,)"
       R"("Sprite":"t","Anchor":{"X":1},"Anchor":{"Y":2},"Velocity":{"X":5},"Velocity":null,)"
       R"("Duration":null}]}]}]})",
       "sprites={} actions=[a[[t (1,2) - 3;]]]"},
      {"null leaves a coordinate",
       R"({"Actions":[{"Animations":[{"Poses":[{"Anchor":{"X":1,"X":null}}]}]}]})",
       "sprites={} actions=[[[ (1,0) - 0;]]]"},
      {"null clears a point",
       R"({"Actions":[{"Animations":[{"Poses":[{"Anchor":{"X":1},"Anchor":null}]}]}]})",
       "sprites={} actions=[[[ - - 0;]]]"},
      {"empty point is a point", R"({"Actions":[{"Animations":[{"Poses":[{"Anchor":{}}]}]}]})",
       "sprites={} actions=[[[ (0,0) - 0;]]]"},
      {"sprite maps merge, a repeated sprite starts afresh",
       R"({"Sprites":{"a":{"URL":"u","Width":5},"b":{"URL":"v"}},)"
       R"("Sprites":{"a":{"Height":3},"c":null}})",
       "sprites={a:,0x3;b:v,0x0;c:,0x0;} actions=[]"},
  });
}

// The value is compared only when the literal is accepted; refused rows carry 0 as filler.
struct NumberCase {
  const char* literal;
  bool accepted;
  double value;
};

// The form of the literal counts, not just its value: 2.0 and 2e0 are refused although both equal
// 2. The range is that of a signed 64-bit integer, with both ends accepted and the next integer
// beyond each refused.
TEST(ManifestTest, IntegerFieldsTakeOnlyIntegerLiteralsThatFit) {
  const NumberCase cases[] = {
      {"2", true, 2},
      {"-5", true, -5},
      {"-0", true, 0},
      {"9223372036854775807", true, 9223372036854775807.0},
      {"-9223372036854775808", true, -9223372036854775808.0},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"2.0", false, 0},
      {"2.5", false, 0},
      {"2e0", false, 0},
      {"2E+0", false, 0},
      {"1e400", false, 0},
      {"02", false, 0},
      {"+2", false, 0},
      {"\"2\"", false, 0},
      {"true", false, 0},
      {"[2]", false, 0},
      {"{}", false, 0},
  };
  for (const auto& c : cases) {
    // One literal goes into TickMs, Width and Duration, so the three integer fields are held to
    // the same rule.
    const std::string manifest = std::string(R"({"TickMs":)") + c.literal + "}";
    const std::string sheet = std::string(R"({"Sprites":{"a":{"Width":)") + c.literal +
                              R"(}},"Actions":[{"Animations":)"
                              R"([{"Poses":[{"Duration":)" +
                              c.literal + "}]}]}]}";
    const auto m = decodeManifest(manifest);
    const auto s = decodeCharacterSheet(sheet);
    if (!c.accepted) {
      expectRefused(m, manifest);
      expectRefused(s, sheet);
      continue;
    }
    ASSERT_TRUE(m) << c.literal;
    ASSERT_TRUE(s) << c.literal;
    // As doubles, 9223372036854775807 and its neighbour 9223372036854775808 are the same number,
    // so this comparison cannot tell them apart. The refused row for the larger literal is what
    // pins the upper limit.
    EXPECT_EQ(static_cast<double>(m->TickMs), c.value) << c.literal;
    EXPECT_EQ(static_cast<double>(s->Sprites.at("a").Width), c.value) << c.literal;
    EXPECT_EQ(static_cast<double>(s->Actions[0].Animations[0].Poses[0].Duration), c.value)
        << c.literal;
  }
}

// Coordinates are not bound to the 64-bit integer range, and long literals round to the nearest
// double. Underflow is accepted, so 1e-400 becomes 0, but 1e400 would overflow to infinity and is
// refused.
TEST(ManifestTest, PointFieldsTakeAnyNumberADoubleHolds) {
  const NumberCase cases[] = {
      {"1", true, 1},
      {"-3.5", true, -3.5},
      {"2e3", true, 2000},
      {"1.7976931348623157e308", true, 1.7976931348623157e308},
      {"1e-400", true, 0},
      {"12345678901234567890123", true, 1.2345678901234568e22},
      {"18446744073709551615", true, 18446744073709551615.0},
      {"-9223372036854775809", true, -9223372036854775809.0},
      {"1e400", false, 0},
      {"-1e400", false, 0},
      {"1.", false, 0},
      {".5", false, 0},
      {"\"1\"", false, 0},
      {"false", false, 0},
  };
  for (const auto& c : cases) {
    const std::string sheet =
        std::string(R"({"Actions":[{"Animations":[{"Poses":[{"Anchor":{"X":)") + c.literal +
        R"(},"Velocity":{"Y":)" + c.literal + "}}]}]}]}";
    const auto s = decodeCharacterSheet(sheet);
    if (!c.accepted) {
      expectRefused(s, sheet);
      continue;
    }
    ASSERT_TRUE(s) << c.literal;
    const Pose& pose = s->Actions[0].Animations[0].Poses[0];
    // Both points exist because their objects were present in the text, so the optionals can be
    // dereferenced.
    EXPECT_EQ(pose.Anchor->X, c.value) << c.literal;
    EXPECT_EQ(pose.Velocity->Y, c.value) << c.literal;
    EXPECT_TRUE(std::isfinite(pose.Anchor->X));
  }
}

TEST(ManifestTest, WholeTextRules) {
  // Strings with a NUL inside are built with an explicit length, since a plain literal would end
  // at it: the first has 14 bytes, counting the NUL between a and b. A byte order mark, bytes
  // after the closing brace and a stray 0xFF outside a string are refused, not repaired.
  const std::string refused[] = {
      "",
      " \n",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB\xBF",
      std::string("{\"Name\":\"a\0b\"}", 14),
      std::string("{}\0", 3),
      "{}{}",
      "{} x",
      "{},",
      "{\"Name\":\"a\"}\xFF",
      "{\xFF\"Name\":\"a\"}",
      "[]",
      "\"text\"",
      "2",
      "true",
      "false",
      "nul",
      "{",
      "{\"Name\":\"a\",}",
      "{/* note */}",
      "{\"Name\":'a'}",
      "{\"Name\":\"tab\there\"}",
      "{\"Name\":\"\\x41\"}",
  };
  for (const std::string& json : refused) {
    expectRefused(decodeManifest(json), json);
    expectRefused(decodeCharacterSheet(json), json);
  }
  // White space may surround the value, and a bare null is accepted as an empty record.
  EXPECT_TRUE(decodeManifest(" {} "));
  EXPECT_TRUE(decodeCharacterSheet("null"));
}

TEST(ManifestTest, StringsKeepTheirBytesWithInvalidUtf8AndLoneSurrogatesReplaced) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string literal;  // between the quotes of "Name"
    std::string want;
  } cases[] = {
      {"escapes", R"(a\"b\\c\/d\b\f\n\r\t)", "a\"b\\c/d\b\f\n\r\t"},
      {"escaped NUL", R"(a\u0000b)", std::string("a\0b", 3)},
      {"valid UTF-8 untouched", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD"},
      {"escaped pair", R"(\ud83d\uDE00)", "\xF0\x9F\x98\x80"},
      {"stray byte",
       "a\xFF"
       "b",
       "a" + fffd + "b"},
      {"truncated sequence, one per byte",
       "\xE2\x82"
       "b",
       fffd + fffd + "b"},
      {"overlong form", "\xC0\xAF", fffd + fffd},
      {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"lone high surrogate", R"(\ud800)", fffd},
      {"lone low surrogate", R"(x\uDC00y)", "x" + fffd + "y"},
      {"high before a letter", R"(\uD800\u0041)", fffd + "A"},
      {"two highs then a low", R"(\ud800\ud800\udc00)", fffd + "\xF0\x90\x80\x80"},
      {"low then high", R"(\udc00\ud800)", fffd + fffd},
      {"escaped backslash is no escape", R"(\\ud800)", "\\ud800"},
      {"surrogate at the end", R"(a\uDBFF)", "a" + fffd},
  };
  for (const auto& c : cases) {
    // The lone surrogate in Slug follows every tested Name. A repair that lost its place inside
    // Name, say at an escaped backslash, or that paired a surrogate across the two strings would
    // get Slug wrong.
    const std::string json = "{\"Name\":\"" + c.literal + "\",\"Slug\":\"\\ud800\"}";
    const auto decoded = decodeManifest(json);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->Name, c.want) << c.name;
    EXPECT_EQ(decoded->Slug, fffd) << c.name;
  }
  // A replaced key names no field, so it is ignored.
  const auto key = decodeManifest("{\"Na\xFFme\":\"x\",\"N\\ud800ame\":\"y\"}");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->Name, "");
}

// Each row holds one value of the wrong type, and that alone must refuse the whole text, even for
// a control called unused. In the row with a null Name the fault is the object given for
// Animations, since null is accepted for any field.
TEST(ManifestTest, WrongTypesAreRefusedEvenWhereNeverUsed) {
  const std::string manifests[] = {
      R"({"Name":1})",
      R"({"Slug":true})",
      R"({"Status":{}})",
      R"({"Character":["character.json"]})",
      R"({"SchemaVersion":"2"})",
      R"({"Controls":[]})",
      R"({"Controls":"walk"})",
      R"({"Controls":{"walk":1}})",
      R"({"Controls":{"unused":false}})",
      R"({"Controls":{"walk":{}}})",
  };
  for (const std::string& json : manifests) expectRefused(decodeManifest(json), json);
  const std::string sheets[] = {
      R"({"Sprites":[]})",
      R"({"Sprites":{"a":1}})",
      R"({"Sprites":{"a":{"URL":5}}})",
      R"({"Sprites":{"a":{"Height":"1"}}})",
      R"({"Actions":{}})",
      R"({"Actions":[1]})",
      R"({"Actions":[{"Name":null,"Animations":{}}]})",
      R"({"Actions":[{"Animations":[[]]}]})",
      R"({"Actions":[{"Animations":[{"Poses":{}}]}]})",
      R"({"Actions":[{"Animations":[{"Poses":[{"Sprite":1}]}]}]})",
      R"({"Actions":[{"Animations":[{"Poses":[{"Anchor":[1,2]}]}]}]})",
      R"({"Actions":[{"Animations":[{"Poses":[{"Velocity":5}]}]}]})",
      R"({"Actions":[{"Animations":[{"Poses":[{"Anchor":{"X":"1"}}]}]}]})",
      R"({"Actions":[{"Animations":[{"Poses":[{"Duration":1.5}]}]}]})",
  };
  for (const std::string& json : sheets) expectRefused(decodeCharacterSheet(json), json);
}

TEST(ManifestTest, NestingDeeperThanTenThousandLevelsIsRefused) {
  // The outer object is the first level.
  const auto nested = [](size_t arrays) {
    // The key x names no field, so the limit also holds for values that are skipped. With 9999
    // arrays the depth is 1 + 9999 = 10000 and passes; one array more makes 10001.
    return "{\"x\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_TRUE(decodeManifest(nested(9999)));
  EXPECT_TRUE(decodeCharacterSheet(nested(9999)));
  expectRefused(decodeManifest(nested(10000)), "10001 levels");
  expectRefused(decodeCharacterSheet(nested(10000)), "10001 levels");
  // Objects count like arrays. Here 10001 of them are opened and properly closed, so depth is all
  // that is wrong with the text.
  std::string objects;
  for (int i = 0; i < 10001; ++i) objects += "{\"a\":";
  objects += "1" + std::string(10001, '}');
  expectRefused(decodeManifest(objects), "10001 objects");
}

}  // namespace
}  // namespace kennel

namespace kennel {
namespace {

// {"Actions":[{"Animations":[{"Poses":[<count times pose>,<last>]<rest>}]}]}
std::string posesSheet(size_t count, const std::string& pose, const std::string& last = "",
                       const std::string& rest = "") {
  // The poses before last are joined by commas and last brings its own, so a call that gives last
  // needs a count of at least 1. The text in rest lands inside the animation object, after its
  // Poses array, and must start with a comma.
  std::string poses;
  for (size_t i = 0; i < count; ++i) poses += (i > 0 ? "," : "") + pose;
  if (!last.empty()) poses += "," + last;
  return R"({"Actions":[{"Animations":[{"Poses":[)" + poses + "]" + rest + "}]}]}";
}

// n copies of `item`, comma-separated, between `head` and `tail`.
std::string repeated(const std::string& head, const std::string& item, size_t n,
                     const std::string& tail) {
  std::string out = head;
  // The reserve counts a comma for every item, one more than is written, so the loop never has to
  // reallocate even for very large n.
  out.reserve(head.size() + n * (item.size() + 1) + tail.size());
  for (size_t i = 0; i < n; ++i) out.append(i > 0 ? "," : "").append(item);
  return out + tail;
}

// n entries "0":<value>, "1":<value>, ... of one object, between `head` and `tail`.
std::string entries(const std::string& head, const std::string& value, size_t n,
                    const std::string& tail) {
  // The keys are the numbers from 0 up, all different, so each entry takes a place of its own in
  // the map instead of replacing an earlier one. For n = 2 the middle part is "0":v,"1":v.
  std::string out = head;
  for (size_t i = 0; i < n; ++i) out += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":" + value;
  return out + tail;
}

// An animation of more than 512 poses is never used, so it keeps none of them; every pose is
// still checked, and a repeated Poses key still starts the list afresh.
TEST(ManifestTest, AnimationsOfMoreThan512PosesKeepNoneButAreChecked) {
  struct Case {
    const char* name;
    size_t count;
    size_t kept;
  };
  // 512 is the last count that is kept. One pose more drops the whole list, not just the surplus,
  // and the sheet itself still decodes.
  for (const Case& c :
       {Case{"512 poses", 512, 512}, Case{"513 poses", 513, 0}, Case{"100,000 poses", 100000, 0}}) {
    SCOPED_TRACE(c.name);
    const auto sheet = decodeCharacterSheet(posesSheet(c.count, R"({"Sprite":"s","Duration":2})"));
    ASSERT_TRUE(sheet);
    const auto& poses = sheet->Actions[0].Animations[0].Poses;
    ASSERT_EQ(poses.size(), c.kept);
    if (c.kept > 0) {
      EXPECT_EQ(poses.back().Sprite, "s");
    }
  }
  for (const char* bad : {R"({"Sprite":1})", R"({"Anchor":{"X":"1"}})", R"({"Duration":1.5})"}) {
    // The bad pose is number 601, so it arrives after the list has already been given up. Skipping
    // the rest of the array unread would let it through.
    const std::string json = posesSheet(600, "{}", bad);
    expectRefused(decodeCharacterSheet(json), bad);
  }
  // The first Poses array exceeds the limit and the second, under the same key, has a single pose.
  // That pose must be kept, so the excess of the first array may not carry over.
  const auto replaced = decodeCharacterSheet(
      posesSheet(600, "{}", "", R"(,"Poses":[{"Sprite":"t","Anchor":{"X":1}}])"));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(describe(*replaced), "sprites={} actions=[[[t (1,0) - 0;]]]");

  // What the poses of such an animation took is free again once it has too many, so a sheet of
  // a hundred of them needs no more budget than one.
  const std::string pose = R"({"Sprite":"a sprite name too long to fit a string's own room"})";
  // This makes 100 animations of 513 poses, 51300 in all. Each animation goes one pose over the
  // limit, so the budget for its poses is handed back before the next one starts.
  const std::string hundred = repeated(R"({"Actions":[{"Animations":[)",
                                       repeated(R"({"Poses":[)", pose, 513, "]}"), 100, "]}]}");
  size_t budget = 256 * 1024;  // nearly half of it goes on one animation, before it has too many
  const auto sheet = decodeCharacterSheet(hundred, budget);
  ASSERT_TRUE(sheet);
  // The animations themselves remain, though without poses, so positions in the list still match
  // the text.
  EXPECT_EQ(sheet->Actions[0].Animations.size(), 100u);
}

// Records cost far more than their text when they are empty. Each shape below decodes at a size
// whose records fit the budget and is refused at one whose records do not, though the text of
// all but the name (which costs what its text does) is then at most 600 KB of the 8 MiB a
// member may have.
TEST(ManifestTest, RecordsAreHeldToTheirBudget) {
  // In each row make builds the text for a given n; fits and overspends are the two values of n to
  // try. The field manifest selects the decoder.
  const struct {
    const char* name;
    bool manifest;
    std::string (*make)(size_t n);
    size_t fits, overspends;
  } cases[] = {
      {"empty actions", false, [](size_t n) { return repeated(R"({"Actions":[)", "{}", n, "]}"); },
       10000, 100000},
      {"empty animations", false,
       [](size_t n) { return repeated(R"({"Actions":[{"Animations":[)", "{}", n, "]}]}"); }, 10000,
       200000},
      {"animations of 512 empty poses", false,
       [](size_t n) {
         // 512 poses is the most an animation keeps, so none are dropped and all of them count: 10
         // animations hold 5120 poses and fit, 100 hold 51200 and do not.
         const std::string animation = repeated(R"({"Poses":[)", "{}", 512, "]}");
         return repeated(R"({"Actions":[{"Animations":[)", animation, n, "]}]}");
       },
       10, 100},
      {"empty sprites", false, [](size_t n) { return entries(R"({"Sprites":{)", "{}", n, "}}"); },
       5000, 50000},
      {"controls", true, [](size_t n) { return entries(R"({"Controls":{)", "\"\"", n, "}}"); },
       5000, 50000},
      {"a long name", true, [](size_t n) { return R"({"Name":")" + std::string(n, 'n') + R"("})"; },
       kRecordBudget / 2, kRecordBudget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fits = c.make(c.fits);
    const std::string overspends = c.make(c.overspends);
    if (c.manifest) {
      EXPECT_TRUE(decodeManifest(fits));
      expectRefused(decodeManifest(overspends), c.name);
    } else {
      EXPECT_TRUE(decodeCharacterSheet(fits));
      expectRefused(decodeCharacterSheet(overspends), c.name);
    }
  }
}

// readPack decodes both records against one budget: what the manifest takes, the character sheet
// cannot.
TEST(ManifestTest, OneBudgetServesBothRecords) {
  // The manifest uses up more than half of the budget. The sheet decodes with a full budget of its
  // own, so its refusal at the end can come only from what the manifest has already taken.
  const std::string manifest = entries(R"({"Controls":{)", "\"\"", 20000, "}}");
  const std::string sheet = repeated(R"({"Actions":[)", "{}", 20000, "]}");
  size_t budget = kRecordBudget;
  // The decoder lowers budget in place, and the same variable then goes to the sheet.
  ASSERT_TRUE(decodeManifest(manifest, budget));
  EXPECT_LT(budget, kRecordBudget / 2);
  EXPECT_TRUE(decodeCharacterSheet(sheet));
  expectRefused(decodeCharacterSheet(sheet, budget), "the sheet after the manifest");
}

// The parser is given at most 8 MiB, counted after repair: each byte that is not UTF-8 becomes
// three, while a lone surrogate's escape keeps its six.
TEST(ManifestTest, TextIsHeldTo8MiBAfterRepair) {
  // Trailing spaces are legal JSON white space, so padding changes the size of the text and
  // nothing else. The total must not be less than the text's own length, or resize would cut it.
  const auto padded = [](std::string json, size_t total) {
    json.resize(total, ' ');
    return json;
  };
  EXPECT_TRUE(decodeManifest(padded("{}", kMaxText)));
  expectRefused(decodeManifest(padded("{}", kMaxText + 1)), "8 MiB + 1");

  // Each of the 1000 bad bytes grows from one byte to three, adding 2000. A text of kMaxText -
  // 2000 bytes therefore reaches the limit exactly, and one of kMaxText - 1999 passes it by one.
  const std::string invalid = R"({"Name":")" + std::string(1000, '\xFF') + R"("})";
  EXPECT_TRUE(decodeManifest(padded(invalid, kMaxText - 2000)));
  expectRefused(decodeManifest(padded(invalid, kMaxText - 1999)), "repaired to 8 MiB + 1");

  // The 1000 escapes take 6000 bytes before and after repair, so a text already at kMaxText still
  // fits. If the repair lengthened them, it would be refused.
  std::string surrogates = R"({"Name":")";
  for (int i = 0; i < 1000; ++i) surrogates += R"(\ud800)";
  EXPECT_TRUE(decodeManifest(padded(surrogates + R"("})", kMaxText)));
}

}  // namespace
}  // namespace kennel
