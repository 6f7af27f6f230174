/*
 * Checks the extraction rules by tables of input and expected result. ParseAuthTest runs parseAuth
 * over whole redirect texts, while the JsonString and ExtractParam tests call the two helpers
 * directly to pin number formatting, key order and value endings. The last tests cover deep
 * nesting and white space beyond ASCII. The tests share no changing state, so their order does not
 * matter.
 */
#include "oauth/auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dorvel::oauth {
namespace {

// An empty want means that parseAuth must return nothing; otherwise all three fields are compared,
// so an absent email is expected as an empty string.
struct authCase {
  const char* name;
  std::string text;
  std::optional<samsungAuth> want;
};

// The order is token, user, email; all three are strings, so the compiler does not notice a swap.
samsungAuth rec(std::string t, std::string u, std::string e) { return {std::move(t), std::move(u), std::move(e)}; }

class ParseAuthTest : public testing::TestWithParam<authCase> {};

TEST_P(ParseAuthTest, Extracts) {
  const auto& c = GetParam();
  auto got = parseAuth(c.text);
  // A fatal check, because the lines below read c.want whenever a result came back.
  ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
  if (got) {
    EXPECT_EQ(got->AccessToken, c.want->AccessToken);
    EXPECT_EQ(got->UserID, c.want->UserID);
    EXPECT_EQ(got->Email, c.want->Email);
  }
}

// Several entries show which source wins. In JsonNullTokenFallsToQuery the JSON has user J but a
// null token, and the result is Q with QU: both fields come from the query, not one from each. In
// HugeNumberRejectsJson the number 1e400 spoils the document, and the scan then finds no
// "access_token=" because JSON puts a quote and a colon after the key, so nothing is returned.
const authCase authCases[] = {
    {"QueryAllThree",
     "/signin/callback?access_token=tok123&userId=u42&inputEmailID=ali%40example.com&",
     rec("tok123", "u42", "ali@example.com")},
    {"QueryUserIdUnderscore",
     "/signin/callback?access_token=tok123&user_id=u42&inputEmailID=ali%40example.com&",
     rec("tok123", "u42", "ali@example.com")},
    {"UserIdPreferredOverUnderscore", "/cb?user_id=a&userId=b&access_token=t&", rec("t", "b", "")},
    {"FormBodyAfterAmpersand", "/signin/callback&access_token=T1&userId=U1&inputEmailID=x%40y.tr",
     rec("T1", "U1", "x@y.tr")},
    {"JsonBodyEmailKey", R"(/signin/callback&{"access_token":"T","userId":"U","email":"e@x.com"})",
     rec("T", "U", "e@x.com")},
    {"JsonPrefersInputEmailID",
     R"(/&{"access_token":"T","userId":"U","email":"e@x.com","inputEmailID":"i@x.com"})",
     rec("T", "U", "i@x.com")},
    {"QueryEmailKeyIgnored", "/cb?access_token=T&userId=U&email=e%40x.com", rec("T", "U", "")},
    {"JsonNumberMillion", R"(/&{"access_token":"T","userId":1000000})", rec("T", "1e+06", "")},
    {"JsonStringMillion", R"(/&{"access_token":"T","userId":"1000000"})", rec("T", "1000000", "")},
    {"JsonNumberPlain", R"(/&{"access_token":"T","user_id":123456})", rec("T", "123456", "")},
    {"JsonBooleanUser", R"(/&{"access_token":"T","userId":true})", rec("T", "true", "")},
    {"JsonNullTokenFallsToQuery", R"(/cb?access_token=Q&userId=QU&{"access_token":null,"userId":"J"})",
     rec("Q", "QU", "")},
    {"JsonBlankTokenFallsToQuery", R"(/cb?access_token=Q&userId=QU&{"access_token":"  ","userId":"J"})",
     rec("Q", "QU", "")},
    {"JsonTrimsValues", R"(/&{"access_token":"  T \t","userId":" U\n"})", rec("T", "U", "")},
    {"JsonEncodedInQuery", "/cb?data=%7B%22access_token%22%3A%22T%22%2C%22userId%22%3A%22U%22%7D",
     rec("T", "U", "")},
    {"LonePercentStopsUnescaping", "/cb?access_token=a%2Bb&userId=U&inputEmailID=x%40y&note=100%",
     rec("a%2Bb", "U", "x%40y")},
    {"PercentWithOneHexDigitAtEnd", "/cb?access_token=T&userId=U%4", rec("T", "U%4", "")},
    {"PlusBecomesSpaceAndEnds", "/cb?access_token=ab+cd&userId=U", rec("ab", "U", "")},
    {"EscapedAmpersandEnds", "/cb?access_token=ab%26cd&userId=U", rec("ab", "U", "")},
    {"TokenWithoutUser", "/cb?access_token=T&", std::nullopt},
    {"UserWithoutToken", "/cb?userId=U&", std::nullopt},
    {"Empty", "", std::nullopt},
    {"FaviconVisit", "/favicon.ico&", std::nullopt},
    {"EmptyValues", "/cb?access_token=&userId=U", std::nullopt},
    {"BracesSplitAcrossTargetAndBody", "/cb?x={&access_token=T&userId=U&y=}", rec("T", "U", "")},
    {"ValueEndsAtQuote", "access_token=T\"rest userId=U'x", rec("T", "U", "")},
    {"ValueEndsAtLineBreaks", "access_token=T\r\nuserId=U\nmore", rec("T", "U", "")},
    {"ValueRunsToEnd", "userId=U&access_token=tail", rec("tail", "U", "")},
    {"LongerKeyEndingWithKeyCounts", "/cb?my_access_token=T&xuserId=U", rec("T", "U", "")},
    {"KeyInsidePath", "/access_token=P/cb&userId=U", rec("P/cb", "U", "")},
    {"KeysAreCaseSensitive", "/cb?ACCESS_TOKEN=T&userid=U", std::nullopt},
    {"FirstOccurrenceWins", "/cb?access_token=one&access_token=two&userId=U", rec("one", "U", "")},
    {"InvalidJsonFallsToScan", R"(/cb?access_token=T&userId=U&{"access_token": broken})", rec("T", "U", "")},
    {"JsonObjectInsideArray", R"(/&[{"access_token":"T","userId":"U"}])", rec("T", "U", "")},
    {"HugeNumberRejectsJson", R"(/&{"access_token":"T","userId":1e400})", std::nullopt},
};

// The entry names become part of the test names, so each must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParseAuthTest, testing::ValuesIn(authCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The entries sit on both sides of the switch in notation: 999999 has exponent 5 and stays plain,
// 1000000 has 6 and does not; 0.0001 has -4 and stays plain, 0.00001 has -5 and does not. The last
// one is 2^53 + 1, which lies halfway between two doubles and rounds to the even one, ending in
// 992.
TEST(JsonString, NumbersLikeShortestG) {
  struct {
    nlohmann::json v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {999999, "999999"},
      {1000000, "1e+06"},
      {2500000, "2.5e+06"},
      {0.5, "0.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000012345, "1.2345e-05"},
      {123456.5, "123456.5"},
      {-1234567, "-1.234567e+06"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0"},
      {9007199254740993ULL, "9.007199254740992e+15"},
  };
  for (const auto& c : cases) {
    // A list of pairs that start with a string builds an object here, not an array.
    nlohmann::json obj = {{"k", c.v}};
    EXPECT_EQ(jsonString(obj, {"k"}), c.want) << c.v.dump();
  }
}

// Key a is null and b is blank, so both are passed over and c is the first to give text, trimmed
// to x.
TEST(JsonString, FirstNonEmptyKeyInOrder) {
  auto obj = nlohmann::json::parse(R"({"a":null,"b":" ","c":"  x  ","d":"y","o":{"z":1},"l":[]})");
  EXPECT_EQ(jsonString(obj, {"a", "b", "c", "d"}), "x");
  EXPECT_EQ(jsonString(obj, {"missing", "d"}), "y");
  EXPECT_EQ(jsonString(obj, {"a", "b", "missing"}), "");
  // Objects and arrays count as text even when empty: l gives its two brackets.
  EXPECT_FALSE(jsonString(obj, {"o"}).empty());
  EXPECT_FALSE(jsonString(obj, {"l"}).empty());
  EXPECT_EQ(jsonString(nlohmann::json::array({1}), {"a"}), "");
}

// In "a= 1 &b" the value starts with a space, which ends it at once and leaves nothing. In "a==b"
// only the first equals sign belongs to the key, so the second is part of the value. "ba=1"
// answers for a because the key is matched as a plain substring.
TEST(ExtractParam, TerminatorsAndTrim) {
  struct {
    const char* text;
    const char* key;
    const char* want;
  } cases[] = {
      {"a=1&b=2", "b", "2"},
      {"a=1&b=2", "a", "1"},
      {"a= 1 &b", "a", ""},
      {"a=x y", "a", "x"},
      {"a=x\"y", "a", "x"},
      {"a=x'y", "a", "x"},
      {"a=x\ry", "a", "x"},
      {"a=x\ny", "a", "x"},
      {"a=x\ty", "a", "x\ty"},
      {"a=\tx\t\v&", "a", "x"},
      {"a", "a", ""},
      {"b=1", "a", ""},
      {"ba=1", "a", "1"},
      {"a=", "a", ""},
      {"a==b", "a", "=b"},
  };
  for (const auto& c : cases) EXPECT_EQ(extractParam(c.text, c.key), c.want) << c.text;
}

// The 20000 nested arrays exceed the depth limit, so the JSON is given up and the pairs in front
// of it are used. A user of J would mean that the JSON had been accepted.
TEST(ParseAuth, DeepJsonIsRefusedWithoutCrash) {
  std::string deep = "access_token=T&userId=U&{\"access_token\":";
  for (int i = 0; i < 20000; ++i) deep += "[";
  for (int i = 0; i < 20000; ++i) deep += "]";
  deep += ",\"userId\":\"J\"}";
  auto got = parseAuth(deep);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->AccessToken, "T");
  EXPECT_EQ(got->UserID, "U");
}

// The token is wrapped in a no-break space and an ideographic space, both trimmed; the other
// letters outside ASCII must come through unchanged.
TEST(ParseAuth, TrimsUnicodeSpaceAndKeepsUtf8) {
  auto got = parseAuth("{\"access_token\":\"\u00a0T\u3000\",\"userId\":\"\u00e7a\u011f\",\"email\":\"\u015f@x\"}");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->AccessToken, "T");
  EXPECT_EQ(got->UserID, "\u00e7a\u011f");
  EXPECT_EQ(got->Email, "\u015f@x");
}

// Only shortest UTF-8 forms are white space: overlong forms (C0 A0, E0 80
// 85, E0 82 A0) stay part of the value.
TEST(ParseAuth, OverlongFormsAreNotTrimmed) {
  struct {
    const char* what;
    std::string text;
    std::string token;
  } cases[] = {
      {"query, C0 A0 around", "access_token=%C0%A0T%C0%A0&userId=U", "\xc0\xa0T\xc0\xa0"},
      {"query, E0 80 85 around", "access_token=%E0%80%85T%E0%80%85&userId=U", "\xe0\x80\x85T\xe0\x80\x85"},
      {"query, three-byte overlong no-break space", "access_token=%E0%82%A0T&userId=U", "\xe0\x82\xa0T"},
      {"query, real spaces around", "access_token=%C2%A0T%E3%80%80&userId=U", "T"},
      {"query, only a no-break space", "access_token=%C2%A0&userId=U", ""},
  };
  for (const auto& c : cases) {
    auto got = parseAuth(c.text);
    // An empty token stands for a refusal: a lone no-break space trims to nothing, and parseAuth
    // needs a token.
    if (c.token.empty()) {
      EXPECT_FALSE(got) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(got->AccessToken, c.token) << c.what;
  }
}

}  // namespace
}  // namespace dorvel::oauth
