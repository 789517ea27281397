/*
 * Tests the record layer of the transport directly, with no network. parse_request turns JSON into
 * a request struct, from either an object with named keys or a five-element list. is_token and
 * header_problem vet methods and header fields. On the response side, reason_phrase maps status
 * codes to table phrases, group_headers filters and groups header values, and encode_response
 * writes the response record as JSON text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "transport/request.h"
#include "transport/response.h"
#include "transport/transport.h"

namespace morvex::transport {
namespace {

using nlohmann::json;

TEST(ParseRequest, AcceptsObjectAndList) {
  // The object form keeps header pairs in order, repeated names included, and turns data, an array
  // of byte values, into raw bytes. The unknown key extra is ignored.
  auto object = parse_request(json::parse(R"({"method":"POST","url":"https://x/",
      "headers":[["a","1"],["a","2"]],"data":[0,255,104],"connectTimeout":8000,"extra":1})"));
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_EQ(object->method, "POST");
  EXPECT_EQ(object->url, "https://x/");
  ASSERT_EQ(object->headers.size(), 2u);
  EXPECT_EQ(object->headers[1], (std::pair<std::string, std::string>{"a", "2"}));
  // The explicit length 3 is needed because the body starts with a zero byte, which would end a
  // plain C string. The literal is split so the hex escape stops before the h.
  EXPECT_EQ(object->body, std::string("\x00\xff"
                                      "h",
                                      3));
  EXPECT_EQ(object->connect_timeout_ms, 8000);

  // The list form is positional: method, url, headers, data, connect timeout. Null data gives an
  // empty body, a null timeout gives -1, and the method keeps its case as sent.
  auto list = parse_request(json::parse(R"(["get","https://x/",[],null,null])"));
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list->method, "get");
  EXPECT_EQ(list->body, "");
  EXPECT_EQ(list->connect_timeout_ms, -1);

  auto minimal = parse_request(json::parse(R"({"method":"GET","url":"u","headers":[]})"));
  ASSERT_TRUE(minimal.ok());
  EXPECT_EQ(minimal->connect_timeout_ms, -1);
  EXPECT_TRUE(parse_request(json::parse(R"({"method":"GET","url":"u","headers":[],"data":[]})"))
                  ->body.empty());
}

// Each record either lacks a required key or has a field of the wrong type. Other failures are a
// header pair that is not two strings, or a data entry outside 0 to 255 or not an integer. The
// rest are a negative or string timeout, a list of other than five elements, or a value that is
// neither object nor list. Every one must fail with a non-empty message.
TEST(ParseRequest, RejectsRecordsThatDoNotFit) {
  const char* bad[] = {
      R"({"url":"u","headers":[]})",
      R"({"method":"GET","headers":[]})",
      R"({"method":"GET","url":"u"})",
      R"({"method":1,"url":"u","headers":[]})",
      R"({"method":"GET","url":"u","headers":[["a"]]})",
      R"({"method":"GET","url":"u","headers":[["a","b","c"]]})",
      R"({"method":"GET","url":"u","headers":[["a",1]]})",
      R"({"method":"GET","url":"u","headers":{"a":"b"}})",
      R"({"method":"GET","url":"u","headers":[],"data":[256]})",
      R"({"method":"GET","url":"u","headers":[],"data":[-1]})",
      R"({"method":"GET","url":"u","headers":[],"data":[1.5]})",
      R"({"method":"GET","url":"u","headers":[],"data":"abc"})",
      R"({"method":"GET","url":"u","headers":[],"connectTimeout":-1})",
      R"({"method":"GET","url":"u","headers":[],"connectTimeout":"8000"})",
      R"(["GET","u"])",
      R"(["GET","u",[],null,null,null])",
      R"("GET https://x/")",
      R"(null)",
  };
  for (const char* text : bad) {
    auto r = parse_request(json::parse(text));
    EXPECT_FALSE(r.ok()) << text;
    if (!r.ok()) EXPECT_FALSE(r.error().empty());
  }
}

TEST(RequestChecks, MethodAndHeaderTokens) {
  EXPECT_TRUE(is_token("GET"));
  EXPECT_TRUE(is_token("get"));
  EXPECT_TRUE(is_token("M-SEARCH"));
  EXPECT_FALSE(is_token("GET "));
  EXPECT_FALSE(is_token(""));
  EXPECT_FALSE(is_token("GE\tT"));
  EXPECT_FALSE(is_token("GÉT"));
  // Header values may carry non-ASCII bytes and tabs. A space in a name, or a CR LF pair or a NUL
  // in a value, is reported as a problem.
  EXPECT_FALSE(header_problem({{"x-a", "caf\xc3\xa9\tok"}}).has_value());
  EXPECT_TRUE(header_problem({{"x a", "v"}}).has_value());
  EXPECT_TRUE(header_problem({{"x-a", "line\r\nx-injected: 1"}}).has_value());
  EXPECT_TRUE(header_problem({{"x-a", std::string("nul\0", 4)}}).has_value());
}

TEST(ResponseRecord, ReasonPhrasesFromTheTable) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(reason_phrase(299), "");
  EXPECT_EQ(reason_phrase(0), "");
}

TEST(ResponseRecord, HeadersGroupedByFirstOccurrenceAndFiltered) {
  HeaderList raw = {
      {"set-cookie", "a=1"},   {"x-bad", "caf\xc3\xa9"}, {"content-type", "text/plain"},
      {"set-cookie", "b=2"},   {"x-tab", "a\tb"},        {"x-ctl", "a\x01"},
      {"content-type", "dup"}, {"x-bad", "plain"}};
  // Worked trace: kept values are grouped in the order each name first appears among kept entries,
  // giving set-cookie, content-type, x-tab, then x-bad. x-bad's first value was dropped for its
  // non-ASCII bytes, so its group starts at the later plain value. x-ctl is dropped for its
  // control byte, while the tab in x-tab is allowed.
  HeaderList expected = {
      {"set-cookie", "a=1"},   {"set-cookie", "b=2"}, {"content-type", "text/plain"},
      {"content-type", "dup"}, {"x-tab", "a\tb"},     {"x-bad", "plain"}};
  EXPECT_EQ(group_headers(raw), expected);
}

TEST(ResponseRecord, EncodesKeysInOrderAndBodyAsBytes) {
  ResponseRecord record;
  record.status = 299;
  record.url = "https://morvex.ai/a\"b";
  record.headers = {{"x", "1"}};
  record.body = std::string("\x00\x7f\x80\xff", 4);
  std::string text = encode_response(record);
  // Keys come out as status, statusText, url, headers, body. 299 has no table phrase, so
  // statusText is empty, and the quote in the url is escaped. Bytes 0x80 and 0xff are written as
  // 128 and 255, not as negative chars.
  EXPECT_EQ(text,
            R"({"status":299,"statusText":"","url":"https://morvex.ai/a\"b","headers":[["x","1"]],)"
            R"("body":[0,127,128,255]})");
  record.body.clear();
  EXPECT_EQ(json::parse(encode_response(record))["body"], json::array());
}

TEST(ResponseRecord, LargeBodyRoundTrips) {
  ResponseRecord record;
  record.status = 200;
  record.body.resize(1 << 20);
  // Byte i holds (i * 7) mod 256, so i = 40 gives 280 - 256 = 24. The stride of 4099 samples 256
  // positions of the 1 MiB body.
  for (size_t i = 0; i < record.body.size(); ++i) record.body[i] = static_cast<char>(i * 7);
  json parsed = json::parse(encode_response(record));
  const auto& body = parsed["body"];
  ASSERT_EQ(body.size(), record.body.size());
  for (size_t i = 0; i < record.body.size(); i += 4099)
    ASSERT_EQ(body[i].get<int>(), static_cast<unsigned char>(record.body[i]));
}

}  // namespace
}  // namespace morvex::transport
