// Unit tests of the model client's pure parts: request body, reply body
// decoding, the answer envelope, fence clean-up, the merge with the
// heuristics, interruption while a reply is read, the driver's target merge
// and URL masking.  (The HTTP exchange itself is tested from Python against
// a fake server.)
#include <cstdio>
#include <string>
#include <vector>

#include "check.hpp"
#include "extract/claims.hpp"
#include "extract/classify.hpp"
#include "extract/errors.hpp"
#include "extract/http_post.hpp"
#include "extract/url_mask.hpp"

using namespace vorlane::extract;

template <class F>
static bool throws_reply(F&& f, ReplyError::Kind kind, const char* key = nullptr) {
  try {
    f();
  } catch (const ReplyError& e) {
    if (e.kind() != kind) return false;
    return key == nullptr || e.key() == key;
  }
  return false;
}

static std::string u16(const std::u16string& s, bool be, bool bom) {
  std::string out;
  auto put = [&](char16_t c) {
    unsigned char hi = static_cast<unsigned char>(c >> 8), lo = static_cast<unsigned char>(c & 0xFF);
    if (be) { out.push_back(static_cast<char>(hi)); out.push_back(static_cast<char>(lo)); }
    else { out.push_back(static_cast<char>(lo)); out.push_back(static_cast<char>(hi)); }
  };
  if (bom) put(0xFEFF);
  for (char16_t c : s) put(c);
  return out;
}

static std::string u32(const std::u32string& s, bool be, bool bom) {
  std::string out;
  auto put = [&](char32_t c) {
    for (int j = 0; j < 4; ++j) {
      int shift = be ? 24 - 8 * j : 8 * j;
      out.push_back(static_cast<char>((c >> shift) & 0xFF));
    }
  };
  if (bom) put(0xFEFF);
  for (char32_t c : s) put(c);
  return out;
}

static void test_request_body() {
  CHECK(numbered_lines({}) == "");
  CHECK(numbered_lines({"a b", "c"}) == "1. a b\n2. c");
  std::string body = request_body({"caf\xC3\xA9"}, "m");
  std::string expected = std::string("{\"model\": \"m\", \"temperature\": 0, \"seed\": 7, \"messages\": [{\"role\": \"user\", \"content\": \"") +
                         "Each numbered line is one sentence from an AI agent's final report. For each, give:\\n";
  CHECK(body.rfind(expected, 0) == 0);
  CHECK(body.find("Return JSON: {\\\"units\\\": {\\\"<n>\\\": {\\\"kind\\\": \\\"...\\\", \\\"targets\\\": [\\\"...\\\"]}, ...}}\\n\\n1. caf\\u00e9\"}], "
                  "\"response_format\": {\"type\": \"json_object\"}, \"chat_template_kwargs\": {\"enable_thinking\": false}}") !=
        std::string::npos);
  for (unsigned char c : body) CHECK(c >= 0x20 && c < 0x7F);
}

static void test_decode_body() {
  const std::string text = "{\"a\": \"\xC3\xA9\xF0\x9F\x98\x80\"}";
  const std::u16string t16 = u"{\"a\": \"\u00e9\U0001F600\"}";
  const std::u32string t32 = U"{\"a\": \"\u00e9\U0001F600\"}";
  CHECK(decode_body(text) == text);
  CHECK(decode_body("\xEF\xBB\xBF" + text) == text);
  CHECK(decode_body(u16(t16, false, true)) == text);
  CHECK(decode_body(u16(t16, true, true)) == text);
  CHECK(decode_body(u16(t16, false, false)) == text);
  CHECK(decode_body(u16(t16, true, false)) == text);
  CHECK(decode_body(u32(t32, false, true)) == text);
  CHECK(decode_body(u32(t32, true, true)) == text);
  CHECK(decode_body(u32(t32, false, false)) == text);
  CHECK(decode_body(u32(t32, true, false)) == text);
  // Two bytes: a zero byte tells UTF-16.
  CHECK(decode_body(std::string("\x00" "7", 2)) == "7");
  CHECK(decode_body(std::string("7\x00", 2)) == "7");
  // Unpaired surrogates survive as three-byte sequences.
  CHECK(decode_body(u16(u"\"\xD800\"", false, true)) == "\"\xED\xA0\x80\"");
  CHECK(decode_body(u16(u"\"\xDC00\xD800\"", true, true)) == "\"\xED\xB0\x80\xED\xA0\x80\"");
  // Broken bodies.
  CHECK(throws_reply([] { decode_body(u16(u"{}", false, true) + "x"); }, ReplyError::Kind::Value));
  CHECK(throws_reply([] { decode_body(u32(U"{}", true, true).substr(0, 9)); }, ReplyError::Kind::Value));
  CHECK(throws_reply([] { decode_body(u32(U"{", false, true) + u32(std::u32string(1, char32_t(0x110000)), false, false)); },
                     ReplyError::Kind::Value));
}

static std::string envelope(const std::string& content_json) {
  return "{\"choices\": [{\"message\": {\"role\": \"assistant\", \"content\": " + content_json + "}}]}";
}

static void test_answer_of() {
  CHECK(answer_of(envelope("\"hi \\u00e9\"")) == "hi \xC3\xA9");
  CHECK(answer_of("\xEF\xBB\xBF" + envelope("\"x\"")) == "x");
  using K = ReplyError::Kind;
  CHECK(throws_reply([] { answer_of("nope"); }, K::Value));
  CHECK(throws_reply([] { answer_of(""); }, K::Value));
  CHECK(throws_reply([] { answer_of("\xEF\xBB\xBF\xEF\xBB\xBF{}"); }, K::Value));
  CHECK(throws_reply([] { answer_of("{} {}"); }, K::Value));
  CHECK(throws_reply([] { answer_of("{}"); }, K::Key, "choices"));
  CHECK(throws_reply([] { answer_of("{\"choices\": [{}]}"); }, K::Key, "message"));
  CHECK(throws_reply([] { answer_of("{\"choices\": [{\"message\": {}}]}"); }, K::Key, "content"));
  CHECK(throws_reply([] { answer_of("{\"choices\": {}}"); }, K::Key, "0"));
  CHECK(throws_reply([] { answer_of("{\"choices\": []}"); }, K::Index));
  CHECK(throws_reply([] { answer_of("{\"choices\": \"\"}"); }, K::Index));
  CHECK(throws_reply([] { answer_of("{\"choices\": \"abc\"}"); }, K::Type));
  CHECK(throws_reply([] { answer_of("[]"); }, K::Type));
  CHECK(throws_reply([] { answer_of(envelope("null")); }, K::Type));
  CHECK(throws_reply([] { answer_of(envelope("[\"a\"]")); }, K::Type));
}

static void test_clean_answer() {
  CHECK(clean_answer("  ```json\n{}\n```  ") == "\n{}\n");
  CHECK(clean_answer("```JSON\n{}\n```") == "JSON\n{}\n");
  CHECK(clean_answer("a```\n```b") == "a\nb");
  CHECK(clean_answer("x ``` y") == "x ``` y");
  CHECK(clean_answer("\xE3\x80\x80{}\xE2\x80\xA9") == "{}");  // U+3000, U+2029 are white space
}

static bool records_equal(const std::vector<UnitRecord>& a, const std::vector<UnitRecord>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].model_targets != b[i].model_targets) return false;
  return true;
}

static void test_merge_answer() {
  // "Ran the tests." has no strong kind and heuristic kind command_ran;
  // "I ran `pytest -q` and all passed." is strongly command_ran.
  const std::string run = "Ran the tests.";
  const std::string strong = "I ran `pytest -q` and all passed.";
  CHECK(records_equal(merge_answer({run}, "not json"), {{"command_ran", {}}}));
  CHECK(records_equal(merge_answer({run}, "{\"units\": {\"1\": {\"kind\": \"other\", \"targets\": [\"TESTS \", \"x\", 3]}}}"),
                      {{"other", {"TESTS "}}}));
  CHECK(records_equal(merge_answer({strong}, "{\"units\": {\"1\": {\"kind\": \"other\", \"targets\": \"p!\"}}}"),
                      {{"command_ran", {"p"}}}));
  CHECK(records_equal(merge_answer({run}, "{\"units\": {\"1\": {\"kind\": \"other\", \"targets\": {\"ran\": 1, \"zz\": 2}}}}"),
                      {{"other", {"ran"}}}));
  CHECK(records_equal(merge_answer({}, "{\"units\": null}"), {}));
  using K = ReplyError::Kind;
  CHECK(throws_reply([&] { merge_answer({}, "[]"); }, K::Type));
  CHECK(throws_reply([&] { merge_answer({run}, "{\"units\": null}"); }, K::Type));
  CHECK(throws_reply([&] { merge_answer({run}, "{\"units\": {\"1\": \"x\"}}"); }, K::Type));
  CHECK(throws_reply([&] { merge_answer({run}, "{\"units\": {\"1\": {\"targets\": 1}}}"); }, K::Type));
}

// Shapes the merge reads only part of: what it leaves out must not change
// the outcome.
static void test_merge_reads_only_what_counts() {
  const std::string run = "Ran the tests.";
  using K = ReplyError::Kind;
  CHECK(records_equal(merge_answer({run}, "{\"units\": {\"1\": {\"x\": [1, 2]}}, \"other\": [{}]}"), {{"command_ran", {}}}));
  CHECK(records_equal(merge_answer({run}, "{\"units\": {\"1\": {\"kind\": {\"a\": \"other\"}, \"targets\": [1, [\"tests\"], \"tests\"]}}}"),
                      {{"command_ran", {"tests"}}}));
  CHECK(records_equal(merge_answer({run}, "{\"units\": {\"1\": {\"targets\": {\"tests\": [1], \"Ran\": {}}}}}"),
                      {{"command_ran", {"tests", "Ran"}}}));
  CHECK(records_equal(merge_answer({run}, "{\"units\": {\"01\": {\"kind\": \"other\"}, \"1\": {\"kind\": \"other\"}, \"1\": []}}"),
                      {{"command_ran", {}}}));
  CHECK(throws_reply([&] { merge_answer({run}, "{\"units\": {\"1\": [{}]}}"); }, K::Type));
  CHECK(throws_reply([&] { merge_answer({run}, "{\"units\": {\"1\": {\"targets\": [1]}, \"1\": {\"targets\": 2}}}"); }, K::Type));
  CHECK(throws_reply([&] { merge_answer({run}, "{\"units\": [{\"1\": {}}]}"); }, K::Type));
  CHECK(answer_of("{\"x\": [[{}]], \"choices\": [{\"message\": {\"content\": \"a\", \"role\": 1}}, 5], \"choices\": "
                  "[{\"message\": {\"content\": \"b\"}}]}") == "b");
}

// A check that says stop from its `after`-th question on, counting them.
struct StopAfter {
  int after;
  int asked = 0;
  InterruptCheck check() {
    return [this] { return ++asked >= after; };
  }
};

static void test_reading_is_interruptible() {
  // About 100 000 keys: long enough to be asked several times.
  std::string units = "{\"units\": {";
  for (int i = 0; i < 100000; ++i) units += "\"x" + std::to_string(i) + "\": {\"kind\": \"other\"}, ";
  units += "\"1\": {\"kind\": \"other\", \"targets\": \"" + std::string(100000, 'e') + "\"}}}";
  const std::vector<std::string> one = {"Ran the tests."};

  StopAfter never{1 << 30};
  std::vector<UnitRecord> recs = merge_answer(one, units, never.check());
  CHECK(recs.size() == 1 && recs[0].model_targets.size() == 100000);
  CHECK(never.asked >= 2);  // asked while reading, not only once

  StopAfter second{2};
  bool stopped = false;
  try {
    merge_answer(one, units, second.check());
  } catch (const Interrupted&) {
    stopped = true;
  }
  CHECK(stopped && second.asked == 2);

  std::string body = "{\"choices\": [{\"message\": {\"content\": \"x\"}}]";
  for (int i = 0; i < 100000; ++i) body += ", \"pad" + std::to_string(i) + "\": [0, 1]";
  body += "}";
  StopAfter first{1};
  stopped = false;
  try {
    answer_of(body, first.check());
  } catch (const Interrupted&) {
    stopped = true;
  }
  CHECK(stopped && first.asked == 1);
  CHECK(answer_of(body) == "x");
}

static void test_masked_url() {
  CHECK_EQ(masked_url("http://user:tok@host:8000/v1"), "http://user:***@host:8000/v1");
  CHECK_EQ(masked_url("https://tok@host/v1"), "https://***@host/v1");
  CHECK_EQ(masked_url("http://u:p@ss:w/rd@host/v1?q=a@b"), "http://u:***@host/v1?q=a@b");
  CHECK_EQ(masked_url("http://host/v1#a@b"), "http://host/v1#a@b");
  CHECK_EQ(masked_url("http://127.0.0.1:8000/v1/chat/completions"), "http://127.0.0.1:8000/v1/chat/completions");
  CHECK_EQ(without_secret("bad port in user:tok3n@host", "http://user:tok3n@host/"), "bad port in user:***@host");
  CHECK_EQ(without_secret("no a here", "http://u:a@host/"), "no a here");  // too short to hide
}

static void test_merge_targets() {
  CHECK(merge_targets({"config.yaml", "timeout=30"}, {"Config.YAML", "30s", "30S"}) ==
        (std::vector<std::string>{"config.yaml", "timeout=30", "30s"}));
  CHECK(merge_targets({"/notes.md"}, {"~/notes.md"}) == (std::vector<std::string>{"/notes.md", "~/notes.md"}));
  CHECK(merge_targets({}, {"A", "a", "\xC3\x84", "\xC3\xA4"}) == (std::vector<std::string>{"A", "\xC3\x84"}));
}

static void test_transport_errors() {
  ModelSettings s;
  s.url = "ftp://127.0.0.1/x";
  try {
    classify_units({"Ran the tests."}, s);
    CHECK(false);
  } catch (const HttpStatusError&) {
    CHECK(false);
  } catch (const EndpointError& e) {
    CHECK(e.url() == s.url);
    CHECK(std::string(e.what()).find(s.url) != std::string::npos);
  }
  // Port 1 on the loopback interface: nothing listens there.
  // Limits that cannot be used are refused before anything is sent.
  for (HttpLimits bad : {HttpLimits{0, 5, 1000}, HttpLimits{5, -1, 1000}, HttpLimits{5, 1.0 / 0.0, 1000}, HttpLimits{5, 5, 0}}) {
    try {
      http_post_json("http://127.0.0.1:1/", "{}", bad);
      CHECK(false);
    } catch (const EndpointError&) {
      CHECK(false);
    } catch (const ModelError&) {
    }
  }
  // Credentials never show.
  try {
    http_post_json("ftp://me:hunter22@127.0.0.1/", "{}", HttpLimits{5, 5, 1000});
    CHECK(false);
  } catch (const EndpointError& e) {
    CHECK(e.url() == "ftp://me:***@127.0.0.1/");
    CHECK(std::string(e.what()).find("hunter22") == std::string::npos);
  }
  s.url = "http://127.0.0.1:1/v1/chat/completions";
  try {
    http_post_json(s.url, "{}", HttpLimits{5.0, 5.0, 1000});
    CHECK(false);
  } catch (const TimeoutError&) {
    CHECK(false);
  } catch (const EndpointError& e) {
    CHECK(std::string(e.what()).find(s.url) != std::string::npos);
  }
}

int main() {
  test_request_body();
  test_decode_body();
  test_answer_of();
  test_clean_answer();
  test_merge_answer();
  test_merge_reads_only_what_counts();
  test_reading_is_interruptible();
  test_merge_targets();
  test_masked_url();
  test_transport_errors();
  return check::finish("test_model_reply");
}
