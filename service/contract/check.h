// The body rules of contract/catalogue.json, checked before a handler runs: types,
// required and nullable fields, enums and limits. The rules themselves are generated
// (requests.gen.cpp); this is the checker and the hook the server calls.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace morvex::contract {

enum class FieldType { String, Boolean, Number, Integer, Object, Any, StringList, ObjectList, File };
enum class BodyKind { None, EmptyObject, Json, Multipart };

struct FieldSpec {
  const char* name;
  FieldType type;
  bool required;
  bool nullable;
  std::vector<std::string> allowed;  // for strings: the only values accepted
  int64_t min_length;                // characters (code points); -1: none
  int64_t max_length;
  double min;
  bool has_min;
  double max;
  bool has_max;
  int64_t min_items;  // lists; -1: none
  int64_t max_items;
  int64_t item_max_length;  // characters of each string in a list; -1: none
};

// The body of one route (method and path template), from every operation on it.
struct BodySpec {
  const char* method;
  const char* pattern;
  const char* operations;  // "provideSecret,cancelSecretRequest"
  BodyKind kind;
  std::vector<FieldSpec> fields;
};

// The field names of a record of the catalogue.
struct RecordFields {
  const char* name;
  std::vector<std::string> fields;
};

const std::vector<BodySpec>& body_specs();      // generated
const std::vector<RecordFields>& record_fields();  // generated

// A rejected body: which field, and what is wrong with it in English and Chinese.
struct Problem {
  std::string field;  // "name", "tags[2]", or "body" for the body as a whole
  std::string message;
  std::string message_zh;
};

const BodySpec* find_body_spec(const std::string& method, const std::string& pattern);
const RecordFields* find_record(const std::string& name);

// Checks a parsed body against a spec; nothing when it passes.
std::optional<Problem> check_body(const BodySpec& spec, const nlohmann::json& body);
// Parses and checks a raw request body (an empty body counts as {}).
std::optional<Problem> check_raw_body(const BodySpec& spec, const std::string& raw);

// The server's hook: true when the request may reach its handler; otherwise the
// 400 reply {"error":"bad_request","message":"<field>: …","messageZh":"…"} is set.
bool admit_request(const std::string& method, const std::string& pattern,
                   const httplib::Request& req, httplib::Response& res);

}  // namespace morvex::contract
