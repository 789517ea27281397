// Reading the `request` argument into a LocalRequest.
#include <array>
#include <string_view>

#include "local_computer/local_computer.h"

namespace morvex::local_computer {
namespace {

using nlohmann::json;

// The order fixes each field's position in list form: index 0 is op, 1 path, 2 command, 3 limit
// and 4 reason. fields_of and parse_request both index by these positions.
constexpr std::array<std::string_view, 5> kFields = {"op", "path", "command", "limit", "reason"};

// Integers of either signedness are reported as "integer" and floats as "floating point number".
// Every other kind uses the JSON library's own type name, so messages read like "invalid type for
// `path`: integer, expected a string or null".
std::string type_name(const json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return "integer";
  if (v.is_number_float()) return "floating point number";
  return v.type_name();
}

morvex::Error wrong_type(std::string_view field, const json& v, std::string_view expected) {
  return morvex::fail("invalid type for `" + std::string(field) + "`: " + type_name(v) +
                      ", expected " + std::string(expected));
}

// A string field that may be absent or null.
morvex::Result<std::optional<std::string>> optional_string(std::string_view field, const json* v) {
  // An absent field and an explicit JSON null both give an empty optional.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return wrong_type(field, *v, "a string or null");
  return std::optional<std::string>(v->get<std::string>());
}

// Only whole non-negative numbers pass. For example, 3.0 fails as a "floating point number", and
// -1 fails with its value quoted in the message.
morvex::Result<std::optional<uint64_t>> optional_limit(const json* v) {
  if (v == nullptr || v->is_null()) return std::optional<uint64_t>();
  if (v->is_number_unsigned()) return std::optional<uint64_t>(v->get<uint64_t>());
  // A value stored as signed can still be non-negative: 5 becomes 5, and only values below zero
  // are refused.
  if (v->is_number_integer()) {
    auto n = v->get<int64_t>();
    if (n < 0) {
      return morvex::fail("invalid value for `limit`: " + std::to_string(n) +
                          ", expected a non-negative integer or null");
    }
    return std::optional<uint64_t>(static_cast<uint64_t>(n));
  }
  return wrong_type("limit", *v, "a non-negative integer or null");
}

// The five fields by position (object key or list index); nullptr when absent.
morvex::Result<std::array<const json*, 5>> fields_of(const json& request) {
  // Every slot starts as nullptr, so any field not filled in below reads as absent.
  std::array<const json*, 5> fields{};
  // In object form, keys other than the five are ignored.
  if (request.is_object()) {
    for (size_t i = 0; i < kFields.size(); ++i) {
      auto it = request.find(std::string(kFields[i]));
      if (it != request.end()) fields[i] = &*it;
    }
    return fields;
  }
  if (request.is_array()) {
    // A shorter list leaves its trailing fields absent; for example, ["read", "/tmp"] sets only op
    // and path. A list of six or more elements fails.
    if (request.size() > kFields.size()) {
      return morvex::fail("invalid length " + std::to_string(request.size()) +
                          ", expected a list of at most 5 elements");
    }
    // A null element is kept as a pointer to null, which the optional readers treat the same as
    // absent.
    for (size_t i = 0; i < request.size(); ++i) fields[i] = &request[i];
    return fields;
  }
  return morvex::fail("invalid type: " + type_name(request) + ", expected an object or a list");
}

}  // namespace

// op must be present and a string. The other fields are checked in the order path, command, limit,
// reason, and the first failure's message is returned. Nothing is moved into req until every check
// has passed.
morvex::Result<LocalRequest> parse_request(const json& request) {
  auto fields = fields_of(request);
  if (!fields) return morvex::fail(fields.error());
  const auto& f = fields.value();

  // Unlike the other fields, op cannot be absent or null, so an empty list or an empty object
  // fails here.
  if (f[0] == nullptr) return morvex::fail("missing field `op`");
  if (!f[0]->is_string()) return wrong_type("op", *f[0], "a string");
  LocalRequest req;
  req.op = f[0]->get<std::string>();

  auto path = optional_string("path", f[1]);
  if (!path) return morvex::fail(path.error());
  auto command = optional_string("command", f[2]);
  if (!command) return morvex::fail(command.error());
  auto limit = optional_limit(f[3]);
  if (!limit) return morvex::fail(limit.error());
  auto reason = optional_string("reason", f[4]);
  if (!reason) return morvex::fail(reason.error());

  req.path = std::move(path).value();
  req.command = std::move(command).value();
  req.limit = limit.value();
  req.reason = std::move(reason).value();
  return req;
}

}  // namespace morvex::local_computer
