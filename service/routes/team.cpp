// The team record (primary bot, hand-offs) and saved form fields.
#include <regex>

#include "core/ids.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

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
        out["primaryBotId"] =
            primary ? primary->value("value", "chief-of-staff") : "chief-of-staff";
        out["handoffs"] = json::array();
      })) {
    return;
  }
  c.reply(out);
}

void set_primary(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  if (auto e = check_string(*body, "botId", true)) return c.bad_request(*e);
  std::string id = (*body)["botId"];
  if (!write_found(c, "bot", [&](Conn& conn) {
        if (!store::bot(conn, id)) return false;
        store::save_record(conn, "setting", {{"id", "primaryBot"}, {"value", id}});
        return true;
      })) {
    return;
  }
  c.no_content();
}

void upsert_form_value(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  for (const char* k : {"key", "label", "labelZh", "value"}) {
    if (auto e = check_string(*body, k, std::string(k) == "key" || std::string(k) == "value")) {
      return c.bad_request(*e);
    }
  }
  std::string key = (*body)["key"];
  static const std::regex slug("[A-Za-z0-9][A-Za-z0-9._-]{0,63}");
  if (!std::regex_match(key, slug)) {
    return c.bad_request("`key` must be a short slug such as full-name");
  }
  if ((*body)["value"].get<std::string>().size() > 8000) {
    return c.bad_request("`value` is too long");
  }
  json field = {{"id", key},
                {"key", key},
                {"label", body->value("label", key)},
                {"value", (*body)["value"]},
                {"updatedAt", iso_time(now_ms())}};
  if (body->contains("labelZh")) field["labelZh"] = (*body)["labelZh"];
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
