/*
 * Tests of JSBundler, run with GoogleTest and checked through nlohmann::json. Most tests build
 * their own bundler from a small script to pin down the contract between C++ and JavaScript: what
 * the script receives as events and meta, how its returned text is read, which scripts give a
 * bundler at all, and how failures, global state and concurrent calls behave. The BundleScript
 * fixture instead loads the shipped bundle script and checks the bundle it makes: timing,
 * sections, redaction and tolerance of malformed input. The last test reads the page script from
 * the resource folder.
 */
#include "OrvexCore/js_bundler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/crowded_names.hpp"

namespace orvex {
namespace {

using nlohmann::json;

// Copies the bundle bytes into a string so that json::parse and string comparisons can take them.
std::string text(const Bytes& bytes) { return std::string(asText(bytes)); }

// Hands back what the script received: the events text and the parsed meta object.
constexpr const char* kEchoScript = R"(
function orvexBuildBundle(events, meta) {
  return JSON.stringify({bundle: {events: events, meta: JSON.parse(meta)}});
})";

// Records a non-fatal failure, with the script as its message, when creation gives none; EXPECT
// does not stop the test, so callers still ASSERT on the pointer before using it.
std::unique_ptr<JSBundler> bundler(std::string_view script) {
  auto made = JSBundler::create(script);
  EXPECT_NE(made, nullptr) << script;
  return made;
}

// Builds with fixed meta: a recording from 1000 to 9000 with two pauses, and a device whose model
// is the non-ASCII "é", so that UTF-8 passing through the meta JSON is checked as well.
std::optional<JSBundler::Result> buildPlain(JSBundler& bundler, std::string_view events,
                                            const std::optional<std::string>& source = {},
                                            const std::optional<RedactionRules>& redaction = {}) {
  return bundler.build(asBytes(events), 1000, 9000, {{2000, 3000}, {5000, 5500}},
                       {{"os", "Debian 12"}, {"model", "é"}}, source, redaction);
}

TEST(JSBundler, HandsTheScriptTheEventsAndTheMetaObject) {
  auto echo = bundler(kEchoScript);
  ASSERT_NE(echo, nullptr);

  // Without redaction and source the meta holds exactly the four keys.
  auto plain = buildPlain(*echo, R"([{"at":1}])");
  ASSERT_TRUE(plain);
  json bundle = json::parse(text(plain->bundle));
  EXPECT_EQ(bundle["events"], R"([{"at":1}])");
  EXPECT_EQ(bundle["meta"], (json{{"startedAt", 1000},
                                  {"endedAt", 9000},
                                  {"pauses", {{2000, 3000}, {5000, 5500}}},
                                  {"device", {{"os", "Debian 12"}, {"model", "é"}}}}));

  // Empty redaction lists are rules, handed on as two empty arrays; the source goes along.
  auto full = buildPlain(*echo, "[]", "electron", RedactionRules{{}, {}});
  ASSERT_TRUE(full);
  json meta = json::parse(text(full->bundle))["meta"];
  EXPECT_EQ(meta["redaction"], (json{{"fields", json::array()}, {"headers", json::array()}}));
  EXPECT_EQ(meta["source"], "electron");
  // Six keys: the four fixed ones plus "redaction" and "source".
  EXPECT_EQ(meta.size(), 6u);

  // The field names stay in the order given ("b" before "a"), and the header name keeps its case.
  auto named = buildPlain(*echo, "[]", {}, RedactionRules{{"b", "a"}, {"Authorization"}});
  ASSERT_TRUE(named);
  EXPECT_EQ(json::parse(text(named->bundle))["meta"]["redaction"],
            (json{{"fields", {"b", "a"}}, {"headers", {"Authorization"}}}));
}

TEST(JSBundler, InvalidUTF8ReachesTheScriptAsReplacementCharacters) {
  auto echo = bundler(kEchoScript);
  ASSERT_NE(echo, nullptr);
  // The literal is split so that the hex escape \xff does not swallow the following "b", which is
  // itself a hex digit; the same holds for the expected text below.
  const std::string events =
      "[\"a\xff"
      "b\xe2\x82\"]";
  auto result = buildPlain(*echo, events);
  ASSERT_TRUE(result);
  // The lone byte 0xff and the cut-off three-byte sequence e2 82 (ended by the quote) each become
  // one U+FFFD, written as ef bf bd.
  EXPECT_EQ(json::parse(text(result->bundle))["events"],
            "[\"a\xef\xbf\xbd"
            "b\xef\xbf\xbd\"]");

  // A device text that is not UTF-8 cannot be written into the meta: no result.
  EXPECT_FALSE(echo->build(asBytes("[]"), 0, 0, {}, {{"os", "\xff"}}, {}, {}));
}

TEST(JSBundler, ReadsTheResultByItsRules) {
  struct Case {
    const char* returned;  // JavaScript expression the script returns
    std::optional<std::string> bundle;
    std::int64_t consoleErrors = 0;
    std::int64_t failedRequests = 0;
  };
  // Each row is JavaScript the script returns, so single-quoted rows are JS strings and a doubled
  // backslash is one JSON escape. The rows show the following: the bundle is written back
  // compactly with its key order kept ("b" before "a"). A counter that is a string, a fraction or
  // beyond int64 reads as 0 while the other counter is still read, so -1 is kept. A summary that
  // is no object is ignored, and so are unknown keys. Lone surrogates, a trailing comma, a leading
  // zero, trailing text and a returned object instead of its text all give none.
  const Case cases[] = {
      {R"('{"bundle":[]}')", "[]"},
      {R"('{"bundle":{ "b" : 1, "a" : [1, 2] },"summary":{"consoleErrors":3,"failedRequests":4}}')",
       R"({"b":1,"a":[1,2]})", 3, 4},
      {R"('{"bundle":{},"summary":{"consoleErrors":"3","failedRequests":4}}')", "{}", 0, 4},
      {R"('{"bundle":{},"summary":{"consoleErrors":2.5,"failedRequests":-1}}')", "{}", 0, -1},
      {R"('{"bundle":{},"summary":{"consoleErrors":18446744073709551615}}')", "{}", 0, 0},
      {R"('{"bundle":[],"summary":[1,2]}')", "[]"},
      {R"('{"bundle":[],"other":true}')", "[]"},
      {R"('{"bundle":["\\ud83d\\ude00"]}')", R"(["\ud83d\ude00"])"},
      {R"('{"bundle":5}')", std::nullopt},
      {R"('{"bundle":["\\ud800"]}')", std::nullopt},  // half a pair: not for our JSON readers
      {R"('{"bundle":["\\udc00\\ud800"]}')", std::nullopt},
      {R"('{"bundle":[1,]}')", std::nullopt},
      {R"('{"bundle":[01]}')", std::nullopt},
      {R"('{"bundle":[]} x')", std::nullopt},
      {R"('{"bundle":"text"}')", std::nullopt},
      {R"('{"bundle":null}')", std::nullopt},
      {R"('{"summary":{}}')", std::nullopt},
      {R"('[{"bundle":[]}]')", std::nullopt},
      {R"('not json')", std::nullopt},
      {R"(({bundle: []}))", std::nullopt},  // an object, not its JSON text
      {R"(undefined)", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh bundler per case, whose function returns the case's expression as written.
    auto script = std::string("function orvexBuildBundle() { return ") + c.returned + "; }";
    auto made = bundler(script);
    ASSERT_NE(made, nullptr);
    auto result = buildPlain(*made, "[]");
    // Cases without an expected bundle must give no result; continue skips the bundle and counter
    // checks.
    if (!c.bundle) {
      EXPECT_FALSE(result) << c.returned;
      continue;
    }
    ASSERT_TRUE(result) << c.returned;
    EXPECT_EQ(text(result->bundle), *c.bundle) << c.returned;
    EXPECT_EQ(result->consoleErrors, c.consoleErrors) << c.returned;
    EXPECT_EQ(result->failedRequests, c.failedRequests) << c.returned;
  }
}

TEST(JSBundler, CreationNeedsTheGlobalAndIgnoresWhatTheScriptThrows) {
  // The function is defined before the throw runs, so the global exists even though evaluation
  // ends in an exception.
  auto throwing = JSBundler::create(R"(
      function orvexBuildBundle() { return '{"bundle":[]}'; }
      throw new Error("set-up failed");)");
  ASSERT_NE(throwing, nullptr);
  EXPECT_TRUE(buildPlain(*throwing, "[]"));

  // A global that is there and not undefined makes a bundler; one that cannot be called makes
  // every build fail. A script that is not UTF-8 text is unreadable.
  struct Case {
    std::string script;
    bool bundler;
  };
  const std::string working = R"(function orvexBuildBundle() { return '{"bundle":[]}'; })";
  // A syntax error, an empty script and an undefined global give no bundler, and so does invalid
  // UTF-8, both a lone 0xff and a cut-off sequence before a newline. Any defined value, even false
  // or a string naming the function, gives a bundler whose builds fail.
  const Case cases[] = {
      {"var somethingElse = 1;", false},
      {"function orvexBuildBundle( {", false},
      {"var orvexBuildBundle = undefined;", false},
      {"", false},
      {working + " // \xff", false},
      {"// \xe2\x82\n" + working, false},
      {"var orvexBuildBundle = 5;", true},
      {"var orvexBuildBundle = null;", true},
      {"var orvexBuildBundle = {};", true},
      {"var orvexBuildBundle = 'orvexBuildBundle';", true},
      {"var orvexBuildBundle = false;", true},
  };
  for (const auto& c : cases) {
    auto made = JSBundler::create(c.script);
    EXPECT_EQ(made != nullptr, c.bundler) << c.script;
    if (made) {
      EXPECT_FALSE(buildPlain(*made, "[]")) << c.script;
    }
  }
  // A well-formed two-byte character in a comment is accepted, so the check rejects invalid UTF-8
  // rather than everything beyond ASCII.
  auto valid = JSBundler::create("// é\n" + working);
  ASSERT_NE(valid, nullptr);
  EXPECT_TRUE(buildPlain(*valid, "[]"));
}

TEST(JSBundler, AThrowingCallGivesNoResultAndTheBundlerGoesOn) {
  auto made = bundler(R"(
      function orvexBuildBundle(events) {
        if (events === "boom") throw new Error("boom");
        return JSON.stringify({bundle: [events]});
      })");
  ASSERT_NE(made, nullptr);
  // The events reach the script as text, not parsed JSON, so the raw bytes "boom" compare equal to
  // the JS string.
  EXPECT_FALSE(buildPlain(*made, "boom"));
  auto after = buildPlain(*made, "fine");
  ASSERT_TRUE(after);
  EXPECT_EQ(text(after->bundle), R"(["fine"])");
}

TEST(JSBundler, KeepsTheScriptsGlobalsFromOneBuildToTheNext) {
  auto made = bundler(R"(
      var builds = 0;
      function orvexBuildBundle() { builds += 1; return JSON.stringify({bundle: [builds]}); })");
  ASSERT_NE(made, nullptr);
  // The count climbs 1, 2, 3 because each build runs in the same engine, where `builds` persists.
  for (int expected = 1; expected <= 3; ++expected) {
    auto result = buildPlain(*made, "[]");
    ASSERT_TRUE(result);
    EXPECT_EQ(text(result->bundle), "[" + std::to_string(expected) + "]");
  }
}

TEST(JSBundler, ThreadsBuildingAtOnceEachGetTheirOwnResult) {
  auto echo = bundler(kEchoScript);
  ASSERT_NE(echo, nullptr);
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  // One counter per thread; each thread writes only its own element, so the vector needs no lock.
  std::vector<int> wrong(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < kRounds; ++round) {
          // Events unique per thread and round: thread 3, round 7 sends [3007]; with 40 rounds
          // below 1000 no two calls share a value.
          const std::string events = "[" + std::to_string(i * 1000 + round) + "]";
          auto result =
              echo->build(asBytes(events), i, round, {}, {{"thread", std::to_string(i)}}, {}, {});
          if (!result) {
            ++wrong[i];
            continue;
          }
          json bundle = json::parse(text(result->bundle));
          // The events, both times and the device must all be this call's own, which shows that
          // meta built outside the engine lock is not mixed between threads.
          if (bundle["events"] != events || bundle["meta"]["startedAt"] != i ||
              bundle["meta"]["endedAt"] != round ||
              bundle["meta"]["device"]["thread"] != std::to_string(i)) {
            ++wrong[i];
          }
        }
      });
    }
  }
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

// The bundle script of the resource folder, as the kit ships it.
class BundleScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // The no-argument create() reads the script from the resource folder; an ASSERT in SetUp ends
    // the test before the body runs.
    shipped_ = JSBundler::create();
    ASSERT_NE(shipped_, nullptr);
  }

  // Builds from `events` (a JSON array text) for a recording from 1000 to 9000 with a pause
  // from 2000 to 3000; gives the bundle and the result.
  std::pair<json, JSBundler::Result> build(const std::string& events,
                                           const std::optional<RedactionRules>& redaction = {}) {
    auto result = shipped_->build(asBytes(events), 1000, 9000, {{2000, 3000}},
                                  {{"os", "Debian 12"}}, "electron", redaction);
    EXPECT_TRUE(result) << events;
    // On failure an empty JSON value and a default Result are given back, so the test goes on to
    // report failing expectations instead of crashing in json::parse.
    if (!result) return {json(), {}};
    return {json::parse(text(result->bundle)), *result};
  }

  std::unique_ptr<JSBundler> shipped_;
};

TEST_F(BundleScript, MakesSectionsWithTimesFromTheStartWithoutPauses) {
  auto [bundle, result] = build(R"([
    {"kind":"console","at":4000,"level":"warn","text":"late"},
    {"kind":"console","at":1500,"level":"log","text":"early"},
    {"kind":"console","at":2500,"level":"error","text":"while paused"},
    {"kind":"error","at":3500,"text":"Uncaught TypeError: x","stack":"at f"},
    {"kind":"rejection","at":3600,"text":"no"},
    {"kind":"network","at":5000,"api":"fetch","method":"post","url":"http://a.test/x",
     "status":0,"durationMs":12.7,"requestHeaders":{},"responseHeaders":{},"error":"Failed"},
    {"kind":"network","at":5100,"method":"GET","url":"http://a.test/y","status":404,"durationMs":3},
    {"kind":"network","at":5200,"method":"GET","url":"http://a.test/z","status":200,"durationMs":3},
    {"kind":"websocket","at":6000,"url":"ws://a.test/s","event":"message","data":"hi"},
    {"kind":"navigation","at":1000,"url":"http://a.test/"}
  ])");
  // Gathers the "t" of every entry in one section, in bundle order.
  auto times = [&](const char* section) {
    std::vector<std::int64_t> out;
    for (const auto& entry : bundle[section]) out.push_back(entry["t"]);
    return out;
  };
  // Times count from the start with paused time left out, and entries come out sorted. For
  // example, 1500 gives 500; 2500 falls in the 2000–3000 pause and gives 1000; 3500 gives
  // 3500−1000−1000 = 1500.
  EXPECT_EQ(times("console"), (std::vector<std::int64_t>{500, 1000, 1500, 1600, 2000}));
  EXPECT_EQ(bundle["console"][0], (json{{"t", 500}, {"level", "log"}, {"text", "early"}}));
  EXPECT_EQ(bundle["console"][1]["level"], "error");
  EXPECT_EQ(bundle["console"][2]["level"], "error");
  // Entry 2 is the uncaught error (t 1500), listed at level error and carrying its stack; entry 1
  // is the error logged during the pause.
  EXPECT_EQ(bundle["console"][2]["stack"], "at f");
  EXPECT_EQ(bundle["console"][4]["level"], "warn");
  EXPECT_EQ(times("network"), (std::vector<std::int64_t>{3000, 3100, 3200}));
  const json& failed = bundle["network"][0];
  EXPECT_EQ(failed["method"], "POST");
  EXPECT_EQ(failed["status"], 0);
  // 12.7 becomes 12, so durations are cut rather than rounded; the method is upper-cased.
  EXPECT_EQ(failed["durationMs"], 12);
  EXPECT_EQ(failed["error"], "Failed");
  EXPECT_FALSE(bundle["network"][2].contains("error"));
  EXPECT_EQ(times("websocket"), (std::vector<std::int64_t>{4000}));
  EXPECT_EQ(times("navigations"), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(bundle["actions"], json::array());
  // 9000 − 1000 − the 1000 paused = 7000.
  EXPECT_EQ(bundle["durationMs"], 7000);
  EXPECT_EQ(bundle["device"], (json{{"os", "Debian 12"}}));
  EXPECT_EQ(bundle["source"], "electron");
  EXPECT_EQ(result.consoleErrors, 3);   // the error call, the uncaught error, the rejection
  EXPECT_EQ(result.failedRequests, 2);  // the failure and the 404
}

TEST_F(BundleScript, RedactsNamedFieldsAndHeadersWithoutRegardToCase) {
  const RedactionRules rules{{"apiKey", "password"}, {"X-Session"}};
  auto [bundle, result] = build(R"([
    {"kind":"console","at":1100,"level":"log","text":"login {\"PASSWORD\":\"pw-1\",\"user\":\"ann\"}"},
    {"kind":"console","at":1200,"level":"log","text":"password: pw-2 and passwordHint=kept"},
    {"kind":"network","at":1300,"method":"GET","url":"https://a.test/p?apikey=key-3&page=2",
     "status":200,"durationMs":1,"requestHeaders":{"x-session":"hdr-4","accept":"*/*"},
     "responseHeaders":{"X-SESSION":"hdr-5"}},
    {"kind":"websocket","at":1400,"url":"wss://a.test/s","event":"send","data":"{'apiKey': 'key-6'}"}
  ])",
                                rules);
  // Searching the raw bundle bytes fails if a secret survives anywhere, not only in the fields
  // checked below.
  const std::string bytes = text(result.bundle);
  for (const char* secret : {"pw-1", "pw-2", "key-3", "hdr-4", "hdr-5", "key-6"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << bytes;
  }
  EXPECT_EQ(bundle["console"][0]["text"], R"(login {"PASSWORD":"[REDACTED]","user":"ann"})");
  // Names match case-insensitively (PASSWORD, apikey, x-session) but only as whole names, so
  // passwordHint keeps its value; header names keep their own case.
  EXPECT_EQ(bundle["console"][1]["text"], "password: [REDACTED] and passwordHint=kept");
  EXPECT_EQ(bundle["network"][0]["url"], "https://a.test/p?apikey=[REDACTED]&page=2");
  EXPECT_EQ(bundle["network"][0]["requestHeaders"],
            (json{{"x-session", "[REDACTED]"}, {"accept", "*/*"}}));
  EXPECT_EQ(bundle["network"][0]["responseHeaders"], (json{{"X-SESSION", "[REDACTED]"}}));

  // Without rules nothing is hidden.
  auto [plain, plainResult] = build(R"([{"kind":"console","at":1100,"text":"password: pw-1"}])");
  EXPECT_EQ(plain["console"][0]["text"], "password: pw-1");
}

// Rule names are data: each is looked for as written (without regard to case), whatever
// characters of regular expressions it holds, and the time is linear in the text for any names.
TEST_F(BundleScript, MatchesFieldNamesLiterally) {
  const std::string million(1000000, ' ');
  const auto inOneRun = testing::unitXNames(3000, 1, true);
  const std::string lastInRunUpper = inOneRun.back().substr(0, 3) + "X";
  auto withEx = inOneRun;
  withEx.push_back("ex");
  struct Case {
    std::vector<std::string> fields;
    std::string text;
    std::string redacted;
  };
  // Rows show names with regex characters matching only themselves. Where two names fit, the first
  // in rule order wins: with "x" first, "x:y=one" is read as the name x with separator ":" and
  // value "y=one", giving "x:[REDACTED]". A million-space name matches only a million spaces
  // before the separator; one space fewer is left alone.
  const Case cases[] = {
      {{".*"}, "a .*: one, .*=two; abc: three", "a .*: [REDACTED], .*=[REDACTED]; abc: three"},
      {{"(a+)+$"},
       "(A+)+$=one aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa: two (a+)+: three",
       "(A+)+$=[REDACTED] aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa: two (a+)+: three"},
      {{"\\"},
       R"(\: one "\": "two" x\=three \\=four)",
       R"(\: [REDACTED] "\": "[REDACTED]" x\=three \\=[REDACTED])"},
      {{"["}, "[= one; a[=two [[: three", "[= [REDACTED]; a[=two [[: [REDACTED]"},
      {{"[a-z]+", "a|b"},
       "key: one [A-Z]+: two a: three a|b=four",
       "key: one [A-Z]+: [REDACTED] a: three a|b=[REDACTED]"},
      // A name holding a separator, and the first name in the rules' order where both fit.
      {{"x:y"}, "x:y=one x: two", "x:y=[REDACTED] x: two"},
      {{"x", "x:y"}, "x:y=one", "x:[REDACTED]"},
      {{"x:y", "x"}, "x:y=one", "x:y=[REDACTED]"},
      {{" "}, "a : one, : two", "a : one, : [REDACTED]"},
      {{million}, million + ": one", million + ": [REDACTED]"},
      {{million}, million + million + "=one", million + million + "=[REDACTED]"},
      {{million},
       million.substr(1) + ": one password: two",
       million.substr(1) + ": one password: two"},
      {{million, "password"},
       million + million + "password: two",
       million + million + "password: [REDACTED]"},
      // Names whose steps all shared one run of slots under a fixed hash, and a name whose step
      // was looked up at the start of that run.
      {inOneRun, inOneRun[0] + ": one ex: two " + lastInRunUpper + "=three",
       inOneRun[0] + ": [REDACTED] ex: two " + lastInRunUpper + "=[REDACTED]"},
      {withEx, "ex: one " + inOneRun[1] + ": two; ax=three",
       "ex: [REDACTED] " + inOneRun[1] + ": [REDACTED]; ax=three"},
  };
  for (const auto& c : cases) {
    // nlohmann writes the events, so quotes and backslashes in the texts come out properly
    // escaped.
    const json events = json::array({{{"kind", "console"}, {"at", 1100}, {"text", c.text}}});
    auto [bundle, result] = build(events.dump(), RedactionRules{c.fields, {}});
    ASSERT_EQ(bundle["console"].size(), 1u) << c.text.substr(0, 80);
    // EXPECT_TRUE on == instead of EXPECT_EQ, so a failure does not print million-character
    // strings; the messages are cut to 20 and 80 characters.
    EXPECT_TRUE(bundle["console"][0]["text"] == c.redacted)
        << c.fields.front().substr(0, 20) << " in " << c.text.substr(0, 80);
  }
}

TEST_F(BundleScript, BuildsFromWhatIsReadableInMalformedInput) {
  // Events that are not JSON, or not an array, give a bundle with empty sections.
  for (const char* events : {"", "not json", "{\"kind\":\"console\"}", "[", "null"}) {
    auto [bundle, result] = build(events);
    EXPECT_EQ(bundle["console"], json::array()) << events;
    EXPECT_EQ(bundle["durationMs"], 7000) << events;
  }
  // Elements of the wrong kind are left out; fields of the wrong type take their defaults.
  auto [bundle, result] = build(R"([
    5, null, "text", [1], {}, {"kind":7}, {"kind":"unknown","at":1},
    {"kind":"console","at":"soon","level":5,"text":{"a":1}},
    {"kind":"network","at":1100,"method":3,"url":null,"status":"200","durationMs":"x",
     "requestHeaders":[1,2],"responseHeaders":{"a":{"deep":1},"b":2,"constructor":"c"},
     "error":9},
    {"kind":"websocket","at":1100,"event":"invented"},
    {"kind":"websocket","at":1100,"event":"toString"},
    {"kind":"console","at":1200,"level":"log","text":"kept"},
    {"kind":"console","at":1300,"level":"log","text":"half \ud83d"},
    {"kind":"console","at":1400,"level":"constructor","text":"odd level"}
  ])",
                                RedactionRules{{"a"}, {}});
  // Four console entries: the one with mistyped fields, "kept", the half surrogate pair, and the
  // odd level.
  ASSERT_EQ(bundle["console"].size(), 4u);
  // A mistyped time gives t 0, a mistyped level gives "log", and non-string text gives "".
  EXPECT_EQ(bundle["console"][0], (json{{"t", 0}, {"level", "log"}, {"text", ""}}));
  EXPECT_EQ(bundle["console"][1]["text"], "kept");
  // The lone high surrogate in the JSON escape comes out as U+FFFD.
  EXPECT_EQ(bundle["console"][2]["text"], "half \uFFFD");
  // Names an object inherits are no level, event or header rule.
  EXPECT_EQ(bundle["console"][3], (json{{"t", 400}, {"level", "log"}, {"text", "odd level"}}));
  ASSERT_EQ(bundle["network"].size(), 1u);
  EXPECT_EQ(bundle["network"][0]["method"], "GET");
  EXPECT_EQ(bundle["network"][0]["url"], "");
  EXPECT_EQ(bundle["network"][0]["status"], 0);
  EXPECT_EQ(bundle["network"][0]["requestHeaders"], json::object());
  // The header holding an object is dropped, the number 2 becomes the text "2", and "constructor"
  // survives as an ordinary own key. The field rule "a" does not touch headers.
  EXPECT_EQ(bundle["network"][0]["responseHeaders"], (json{{"b", "2"}, {"constructor", "c"}}));
  // Both websocket entries go: "invented" is no known event, and "toString" is only inherited.
  EXPECT_EQ(bundle["websocket"], json::array());
  // The one request, whose status falls back to 0, counts as failed.
  EXPECT_EQ(result.failedRequests, 1);

  // A malformed meta: its members take their defaults and the events are still built.
  auto odd = shipped_->build(asBytes(R"([{"kind":"console","at":5,"text":"x"}])"), 0, -5,
                             {{7}, {9, 3}}, {}, {}, RedactionRules{{""}, {""}});
  ASSERT_TRUE(odd);
  json oddBundle = json::parse(text(odd->bundle));
  EXPECT_EQ(oddBundle["console"][0]["t"], 5);
  EXPECT_EQ(oddBundle["console"][0]["text"], "x");
  EXPECT_EQ(oddBundle["durationMs"], 0);
}

TEST(JSBundlerResources, ThePageScriptIsReadFromTheResourceFolder) {
  auto page = JSBundler::pageScript();
  ASSERT_TRUE(page);
  // Only the presence of this name in the shipped page text is checked.
  EXPECT_NE(page->find("__orvexEmit"), std::string::npos);
}

}  // namespace
}  // namespace orvex
