// Answers to the cards a reply carries: secret requests and approval drafts.
#include "core/ids.h"
#include "routes/area.h"

namespace morvex::service {

namespace {

// Copies a changed card back into the message that carries it.
void update_card(Conn& c, const std::string& message_id, const char* field, const json& card) {
  auto m = store::message(c, message_id);
  if (!m) return;
  (*m)[field] = card;
  store::update_message(c, *m, (*m)["status"]);
}

void answer_secret(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  if (auto e = check_string(*body, "value", false)) return c.bad_request(*e);
  if (auto e = check_bool(*body, "cancel")) return c.bad_request(*e);
  bool cancel = body->value("cancel", false);
  if (!cancel && body->value("value", std::string()).empty()) {
    return c.bad_request("give `value`, or `cancel` true");
  }
  bool closed = false;
  json request;
  if (!write_found(c, "secret request", [&](Conn& conn) {
        auto r = store::record(conn, "secret_request", c.param("id"));
        if (!r) return false;
        if (r->value("status", "") != "pending") {
          closed = true;
          return true;
        }
        // The local demo has nothing that uses the value, so it is not kept at all;
        // only the fact that it was given is.
        (*r)["status"] = cancel ? "cancelled" : "provided";
        if (!cancel) (*r)["key"] = "secret." + c.param("id");
        (*r)["answeredAt"] = iso_time(now_ms());
        store::save_record(conn, "secret_request", *r);
        json card = *r;
        card.erase("messageId");
        update_card(conn, r->value("messageId", ""), "secretRequest", card);
        request = card;
        return true;
      })) {
    return;
  }
  if (closed) return c.error(409, "conflict", "This request was already answered.");
  c.reply({{"ok", true}, {"secretRequest", request}});
}

void edit_draft(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  for (const char* k : {"body", "to", "subject"}) {
    if (auto e = check_string(*body, k, false)) return c.bad_request(*e);
  }
  std::string refusal;
  if (!write_found(c, "approval", [&](Conn& conn) {
        auto r = conn.one("SELECT status, data FROM approvals WHERE id = ?", {c.param("id")});
        if (!r) return false;
        json data = json::parse((*r)[1].s, nullptr, false);
        if (!data.is_object() || !data.contains("draft")) {
          refusal = "This approval has no draft.";
          return true;
        }
        if ((*r)[0].s != "pending") {
          refusal = "This approval was already decided.";
          return true;
        }
        std::string channel = data["draft"].value("channel", "");
        for (const char* k : {"body", "to", "subject"}) {
          if (!body->contains(k)) continue;
          if (std::string(k) == "subject" && channel != "email") continue;
          if (std::string(k) == "to" && channel == "x") continue;
          data["draft"][k] = (*body)[k];
        }
        conn.exec("UPDATE approvals SET data = ? WHERE id = ?", {data.dump(), c.param("id")});
        if (data.contains("messageId")) {
          auto m = store::message(conn, data["messageId"].get<std::string>());
          if (m && m->contains("approval")) {
            (*m)["approval"]["draft"] = data["draft"];
            store::update_message(conn, *m, (*m)["status"]);
          }
        }
        return true;
      })) {
    return;
  }
  if (!refusal.empty()) return c.error(409, "conflict", refusal);
  c.no_content();
}

void register_cards(RouteTable& t) {
  t.add("provideSecret", "POST", "/v1/secret-requests/{id}", Access::Session, answer_secret);
  t.add("editApprovalDraft", "PATCH", "/v1/approvals/{id}", Access::Session, edit_draft);
}

}  // namespace

MORVEX_ROUTE_AREA("cards", register_cards);

}  // namespace morvex::service
