// The JSON member getters over real json-glib objects parsed from text, as
// the settings file holds them (every value a string), and over members that
// hold other kinds of value.
#include "Utility/JsonHelper.h"
#include "support/Observe.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

namespace jh = ombrix::json_helper;
using quorvin::test::stdout_of;

// Pins what the JSON getters return when a member is present, when it is absent and when there is
// no object at all. The fixture parses this text anew for each of its tests, and the table tests
// then send chosen members through the getters. What the getters log is captured along with their
// results, from standard output or through GLib's default log handler. The last test does without
// the fixture and takes text to an object and back again.
constexpr const char* kSettings = R"({
  "use_custom_tray_icon": "true",
  "upper_true": "True",
  "one": "1",
  "int_text": " 42abc",
  "negative": "-17",
  "letters": "abc",
  "octal": "010",
  "hex": "0x10",
  "big": "9000000000",
  "double_text": "1.5",
  "double_letter": "1.5x",
  "exponent": "2.5e3",
  "empty": "",
  "number": 7,
  "boolean": true,
  "null": null,
  "object": {"a": "b"},
  "list": ["a", "b b", 3, null, "it's"],
  "empty_list": [],
  "hostile": "a'b$(touch X) \"q\" <b>m</b> \u00e9"
})";

class JsonHelperTest : public testing::Test {
protected:
  void SetUp() override {
    std::string error;
    // A failed parse ends SetUp with a fatal failure, and googletest then skips the test body, so
    // obj() is not used on a null object.
    settings_ = jh::parse_object(kSettings, &error);
    ASSERT_TRUE(settings_) << error;
  }
  // Lends the pointer without giving up ownership; it is valid as long as settings_ lives, which
  // is the length of one test.
  JsonObject* obj() const { return settings_.get(); }
  jh::JsonObjectPtr settings_;
};

TEST_F(JsonHelperTest, StringAndBoolTable) {
  struct Case {
    const char* member;
    std::optional<std::string> text;
    bool flag;
  };
  // The flag is true for the exact lower-case text "true" and for nothing else here: "True", "1"
  // and even the JSON boolean true give false. A present member of another kind yields nullopt,
  // although "default" was passed.
  const std::vector<Case> cases = {
      {"use_custom_tray_icon", "true", true},
      {"upper_true", "True", false},
      {"one", "1", false},
      {"empty", "", false},
      {"hostile", "a'b$(touch X) \"q\" <b>m</b> \xc3\xa9", false},
      {"number", std::nullopt, false},
      {"boolean", std::nullopt, false},
      {"null", std::nullopt, false},
      {"object", std::nullopt, false},
      {"list", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const std::string out = stdout_of([&] {
      EXPECT_EQ(jh::json_get_string(obj(), c.member, "default"), c.text);
      EXPECT_EQ(jh::json_get_bool(obj(), c.member, true), c.flag);
    });
    EXPECT_EQ(out, "") << "present members log nothing";
  }
}

TEST_F(JsonHelperTest, NumberTable) {
  struct Case {
    const char* member;
    int as_int;
    int64_t as_int64;
    double as_double; // with the default 0.25
  };
  // The three getters read the same text by different rules. "010" is 10 as int, 8 as int64, where
  // a leading zero means octal, and 10 as double. "0x10" stops at the x for int and gives 0, but
  // is 16 for the other two. "1.5x" gives the integers their leading 1, while the double getter
  // refuses trailing characters and returns its default.
  const std::vector<Case> cases = {
      {"int_text", 42, 42, 0.25}, {"negative", -17, -17, -17},
      {"letters", 0, 0, 0.25},    {"octal", 10, 8, 10},
      {"hex", 0, 16, 16},         {"big", 0, 9000000000LL, 9e9},
      {"double_text", 1, 1, 1.5}, {"double_letter", 1, 1, 0.25},
      {"exponent", 2, 2, 2500},   {"empty", 0, 0, 0.25},
      {"number", 0, 0, 0.25},     {"boolean", 0, 0, 0.25},
      {"null", 0, 0, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    if (std::string(c.member) != "big") { // beyond int: atoi gives no defined value
      EXPECT_EQ(jh::json_get_int(obj(), c.member, 99), c.as_int);
    }
    // The default of 99 would show up if it were used for text that is no number; "letters" gives
    // 0 instead.
    EXPECT_EQ(jh::json_get_int64(obj(), c.member, 99), c.as_int64);
    EXPECT_DOUBLE_EQ(jh::json_get_double(obj(), c.member, 0.25), c.as_double);
  }
}

TEST_F(JsonHelperTest, MissingMemberGivesTheDefaultWithAWarning) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  // The null entry checks that a default list comes back unchanged, gaps included.
  const std::vector<std::optional<std::string>> default_list = {"x", std::nullopt};
  const std::vector<Case> cases = {
      {"string", [&] { EXPECT_EQ(jh::json_get_string(obj(), "custom_tray_icon_path", "/d"), "/d"); }},
      {"bool", [&] { EXPECT_TRUE(jh::json_get_bool(obj(), "custom_tray_icon_path", true)); }},
      {"int", [&] { EXPECT_EQ(jh::json_get_int(obj(), "custom_tray_icon_path", -3), -3); }},
      {"int64", [&] { EXPECT_EQ(jh::json_get_int64(obj(), "custom_tray_icon_path", 1LL << 40), 1LL << 40); }},
      {"double", [&] { EXPECT_EQ(jh::json_get_double(obj(), "custom_tray_icon_path", 0.1), 0.1); }},
      {"double extreme",
       [&] {
         EXPECT_EQ(jh::json_get_double(obj(), "custom_tray_icon_path", -1.7976931348623157e308),
                   -1.7976931348623157e308);
       }},
      {"array",
       [&] { EXPECT_EQ(jh::json_get_array(obj(), "custom_tray_icon_path", default_list), default_list); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check runs inside the capture, so the comparison below covers the whole output: one
    // warning line and nothing more.
    const std::string out = stdout_of(c.check);
    EXPECT_EQ(out, "W: Member not found in JSON object: custom_tray_icon_path\n");
  }
}

// Without an object: a critical warning naming the condition, the getter's
// neutral result (not the default) and no missing-member line.
TEST(JsonNullObjectTest, GettersGiveTheirNeutralResult) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  const std::vector<std::optional<std::string>> default_list = {"x"};
  const std::vector<Case> cases = {
      {"string", [] { EXPECT_EQ(jh::json_get_string(nullptr, "m", "d"), std::nullopt); }},
      {"bool", [] { EXPECT_FALSE(jh::json_get_bool(nullptr, "m", true)); }},
      {"int", [] { EXPECT_EQ(jh::json_get_int(nullptr, "m", 5), 0); }},
      {"int64", [] { EXPECT_EQ(jh::json_get_int64(nullptr, "m", 5), 0); }},
      {"double", [] { EXPECT_EQ(jh::json_get_double(nullptr, "m", 0.5), 0); }},
      {"array", [&] { EXPECT_TRUE(jh::json_get_array(nullptr, "m", default_list).empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string warning;
    // A lambda can become a GLogFunc as long as it captures nothing, so the string to fill travels
    // through the data pointer. A later message overwrites an earlier one.
    const GLogFunc previous =
        g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar* message,
                                     gpointer data) { *static_cast<std::string*>(data) = message; },
                                  &warning);
    const std::string out = stdout_of(c.check);
    // The handler must go back before the iteration ends, because it holds the address of the
    // local string.
    g_log_set_default_handler(previous, nullptr);
    EXPECT_NE(warning.find("jobj != NULL"), std::string::npos) << warning;
    EXPECT_EQ(out, "");
  }
}

TEST_F(JsonHelperTest, ArrayTable) {
  const std::vector<std::optional<std::string>> fallback = {"fallback"};
  using List = std::vector<std::optional<std::string>>;
  // The number 3 and the null both turn into nullopt but keep their places, so five elements give
  // five entries.
  EXPECT_EQ(jh::json_get_array(obj(), "list", fallback),
            (List{"a", "b b", std::nullopt, std::nullopt, "it's"}));
  EXPECT_EQ(jh::json_get_array(obj(), "empty_list", fallback), List{}) << "an empty array is not the default";
  // A present member that is not an array gives an empty list, not the fallback.
  EXPECT_EQ(jh::json_get_array(obj(), "object", fallback), List{});
}

TEST(JsonParseTest, ParseAndWriteBack) {
  std::string error;
  EXPECT_FALSE(jh::parse_object("{not json", &error));
  EXPECT_FALSE(error.empty());
  // Valid JSON is not enough: the root must be an object, so an array is refused like broken text.
  EXPECT_FALSE(jh::parse_object("[1, 2]", &error));
  EXPECT_FALSE(jh::parse_object("", &error));
  auto obj = jh::parse_object(R"({"a": "it's \"q\"", "b": "\u00e9"})");
  ASSERT_TRUE(obj);
  auto again = jh::parse_object(jh::object_to_text(obj.get()));
  ASSERT_TRUE(again);
  EXPECT_EQ(jh::json_get_string(again.get(), "a", ""), "it's \"q\"");
  EXPECT_EQ(jh::json_get_string(again.get(), "b", ""), "\xc3\xa9");
  // With false as the second argument the text has no spaces between its tokens, and the é parsed
  // from an escape is written as the character itself.
  EXPECT_EQ(jh::object_to_text(obj.get(), false), R"({"a":"it's \"q\"","b":"é"})");
}

} // namespace
