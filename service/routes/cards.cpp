// Answers to the cards a reply carries: secret requests and approval drafts.
#include "core/ids.h"
#include "core/repo/approval_expiry.h"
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
  std::string value = opt_str(*body, "value", 20000).value_or("");
  bool cancel = opt_bool(*body, "cancel").value_or(false);
  if (!cancel && value.empty()) {
    return c.bad_request(FieldProblem{"value", "give `value`, or `cancel` true",
                                      "请提供 `value`，或将 `cancel` 设为 true"});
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
  if (closed) return c.conflict("This request was already answered.", "这个请求已经答复过了。");
  c.reply({{"ok", true}, {"secretRequest", request}});
}

void edit_draft(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  for (const char* k : {"body", "to", "subject"}) opt_str(*body, k, 20000);
  std::string refusal, refusal_zh;
  bool expired = false;
  if (!write_found(c, "approval", [&](Conn& conn) {
        auto r = conn.one("SELECT status, data FROM approvals WHERE id = ?", {c.param("id")});
        if (!r) return false;
        if ((*r)[0].s == "expired" ||
            repo::approval_expiry::sweep(conn, now_ms(), c.param("id")) > 0) {
          expired = true;
          return true;
        }
        json data = json::parse((*r)[1].s, nullptr, false);
        if (!data.is_object() || !data.contains("draft")) {
          refusal = "This approval has no draft.";
          refusal_zh = "这个审批没有草稿。";
          return true;
        }
        if ((*r)[0].s != "pending") {
          refusal = "This approval was already decided.";
          refusal_zh = "这个审批已经决定了。";
          return true;
        }
        std::string channel = data["draft"].value("channel", "");
        for (const char* k : {"body", "to", "subject"}) {
          if (!body->contains(k) || (*body)[k].is_null()) continue;
          if (std::string(k) == "subject" && channel != "email") continue;
          if (std::string(k) == "to" && channel == "x") continue;
          data["draft"][k] = (*body)[k];
        }
        // The summary line shows what will be sent now, not what was first proposed.
        if (channel == "email") {
          data["detail"] = "To: " + data["draft"].value("to", std::string()) +
                           "\nSubject: " + data["draft"].value("subject", std::string());
          data["detailZh"] = "收件人：" + data["draft"].value("to", std::string()) +
                             "\n主题：" + data["draft"].value("subject", std::string());
        } else if (data["draft"].contains("to")) {
          data["detail"] = "To: " + data["draft"].value("to", std::string());
          data["detailZh"] = "发给：" + data["draft"].value("to", std::string());
        }
        conn.exec("UPDATE approvals SET data = ? WHERE id = ?", {data.dump(), c.param("id")});
        if (data.contains("messageId")) {
          auto m = store::message(conn, data["messageId"].get<std::string>());
          if (m && m->contains("approval")) {
            (*m)["approval"]["draft"] = data["draft"];
            (*m)["approval"]["detail"] = data["detail"];
            if (data.contains("detailZh")) (*m)["approval"]["detailZh"] = data["detailZh"];
            store::update_message(conn, *m, (*m)["status"]);
          }
        }
        return true;
      })) {
    return;
  }
  if (expired) return c.error(409, "approval_expired", "Expired — nothing ran", "已过期 — 未执行");
  if (!refusal.empty()) return c.conflict(refusal, refusal_zh);
  c.no_content();
}

void register_cards(RouteTable& t) {
  t.add("provideSecret", "POST", "/v1/secret-requests/{id}", Access::Session, answer_secret);
  t.add("editApprovalDraft", "PATCH", "/v1/approvals/{id}", Access::Session, edit_draft);
}

}  // namespace

MORVEX_ROUTE_AREA("cards", register_cards);

}  // namespace morvex::service
