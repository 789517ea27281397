// The team record (primary bot, hand-offs) and saved form fields.
#include <regex>

#include "contract/requests.gen.h"
#include "core/ids.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

// Moves each element into a new JSON array, so an empty vector becomes an empty array.
json to_array(std::vector<json> v) {
  json a = json::array();
  for (auto& x : v) a.push_back(std::move(x));
  return a;
}

void team(Ctx& c) {
  json out;
  if (!read_or_500(c, [&](Conn& conn) {
        out["bots"] = to_array(store::bots(conn));
        auto primary = store::record(conn, "setting", "primaryBot");
        // When there is no primaryBot setting, or it has no value, the id falls back to
        // "chief-of-staff". The existence check below applies to that fallback as well.
        std::string id = primary ? primary->value("value", "chief-of-staff") : "chief-of-staff";
        // Left out once that bot is gone: the panel then asks for a new one.
        if (store::bot(conn, id)) out["primaryBotId"] = id;
        out["handoffs"] = to_array(store::records(conn, "handoff"));
      })) {
    return;
  }
  c.reply(out);
}

void set_primary(Ctx& c) {
  auto rq = read_request<contract::SetPrimaryBotRequest>(c);
  if (!rq) return;
  const std::string& id = rq->botId;
  if (!write_found(c, "bot", [&](Conn& conn) {
        // An unknown bot id makes the callback return false before anything is saved, so the
        // setting is only ever written with a bot that exists.
        if (!store::bot(conn, id)) return false;
        store::save_record(conn, "setting", {{"id", "primaryBot"}, {"value", id}});
        return true;
      })) {
    return;
  }
  c.no_content();
}

void upsert_form_value(Ctx& c) {
  auto rq = read_request<contract::UpsertFormValueRequest>(c);
  if (!rq) return;
  const std::string& key = rq->key;
  // The key must start with a letter or digit, followed by up to 63 letters, digits, dots,
  // underscores or hyphens: 1 to 64 characters in all. "full-name" passes, while "-x" or a
  // 65-character key is refused.
  static const std::regex slug("[A-Za-z0-9][A-Za-z0-9._-]{0,63}");
  if (!std::regex_match(key, slug)) {
    throw_field("key", "must be a short slug such as full-name", "必须是简短的标识，例如 full-name");
  }
  // The id and the key are the same value, so a later PUT with the same key saves under the same
  // id. The label falls back to the key.
  json field = {{"id", key},
                {"key", key},
                {"label", rq->label.value_or(key)},
                {"value", rq->value},
                {"updatedAt", iso_time(now_ms())}};
  if (rq->labelZh) field["labelZh"] = *rq->labelZh;
  if (!write_or_500(c, [&](Conn& conn) {
        store::save_record(conn, "form_value", field);
        return true;
      })) {
    return;
  }
  c.reply({{"formValue", field}});
}

void register_team(RouteTable& t) {
  t.add("team", "GET", "/v1/team", Access::Session, team);
  t.add("setPrimaryBot", "PUT", "/v1/team/primary", Access::Session, set_primary);
  t.add("formValues", "GET", "/v1/form-values", Access::Session, [](Ctx& c) {
    json out;
    if (!read_or_500(c, [&](Conn& conn) { out = to_array(store::records(conn, "form_value")); })) {
      return;
    }
    c.reply({{"formValues", out}});
  });
  t.add("upsertFormValue", "PUT", "/v1/form-values", Access::Session, upsert_form_value);
  t.add("deleteFormValue", "DELETE", "/v1/form-values/{key}", Access::Session, [](Ctx& c) {
    if (!write_found(c, "form value", [&](Conn& conn) {
          // The path key is used as the record id, matching the id that the upsert sets.
          return store::delete_record(conn, "form_value", c.param("key"));
        })) {
      return;
    }
    c.no_content();
  });
}

}  // namespace

MORVEX_ROUTE_AREA("team", register_team);

}  // namespace morvex::service
