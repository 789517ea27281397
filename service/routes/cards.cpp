// Answers to the cards a reply carries: secret requests and approval drafts.
#include "core/ids.h"
#include "contract/requests.gen.h"
#include "core/approvals.h"
#include "core/repo/governance.h"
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
  // One route for both answers: a value given, or the request cancelled.
  std::string value = contract::ProvideSecretRequest::from(*body).value;
  bool cancel = contract::CancelSecretRequestRequest::from(*body).cancel;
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
        std::string label = r->value("label", std::string());
        repo::governance::append_audit(
            conn, {cancel ? "secret_cancelled" : "secret_provided",
                   (cancel ? "Key cancelled: " : "Key provided: ") + label, r->value("botId", ""),
                   repo::governance::actor_name(conn, c.session->user_id), ""});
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
  auto rq = contract::EditApprovalDraftRequest::from(*body);
  approvals::DraftChange change{rq.body, rq.to, rq.subject};
  auto outcome = approvals::Outcome::Done;
  if (!write_found(c, "approval", [&](Conn& conn) {
        change.actor = repo::governance::actor_name(conn, c.session->user_id);
        outcome = approvals::edit_draft(conn, c.param("id"), change, now_ms());
        return outcome != approvals::Outcome::NotFound;
      })) {
    return;
  }
  if (auto r = approvals::refusal_of(outcome)) return c.error(r->status, r->code, r->message, r->message_zh);
  c.no_content();
}

void register_cards(RouteTable& t) {
  t.add("provideSecret", "POST", "/v1/secret-requests/{id}", Access::Session, answer_secret);
  t.add("editApprovalDraft", "PATCH", "/v1/approvals/{id}", Access::Session, edit_draft);
}

}  // namespace

MORVEX_ROUTE_AREA("cards", register_cards);

}  // namespace morvex::service
