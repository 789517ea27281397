// Scenario desks: the catalogue (by desk family, in pages), suggestions for a text,
// and hiring a desk (owners only).
#include "core/playbooks.h"
#include "contract/requests.gen.h"
#include "routes/area.h"
#include "routes/paging.h"

namespace morvex::service {

namespace {

// These are the accepted values of the `pillar` filter.
const char* kPillars[] = {"sales",       "marketing", "success", "hr",    "engineering",
                          "personal",    "life",      "finance", "travel"};

void list_playbooks(Ctx& c) {
  std::string pillar = c.query("pillar");
  if (!pillar.empty() && std::find(std::begin(kPillars), std::end(kPillars), pillar) == std::end(kPillars)) {
    return c.bad_field("pillar", "is not a desk family", "不是已知的场景方向");
  }
  auto page = page_query(c, 100, 100);
  if (!page) return;
  const auto& all = playbooks::catalogue();
  // The cursor holds the catalogue index of the last item returned, so the next page starts just
  // after it.
  int64_t from = page->after.empty() ? 0 : page->after[0] + 1;
  json out = json::array();
  json next = nullptr;
  int64_t last = -1;
  // Clamping at 0 keeps a negative cursor value from indexing before the catalogue's start.
  for (int64_t i = std::max<int64_t>(from, 0); i < static_cast<int64_t>(all.size()); ++i) {
    if (!pillar.empty() && all[i]["pillar"] != pillar) continue;
    // The limit is checked only when another matching item is found, so a cursor is given out only
    // when more remain. For example, with limit 2, three matches give a cursor at the second's
    // index, while exactly two give none.
    if (static_cast<int>(out.size()) == page->limit) {
      next = encode_cursor({last});
      break;
    }
    out.push_back(all[i]);
    last = i;
  }
  // nextCursor is always present, and null on the last page.
  c.reply({{"playbooks", out}, {"nextCursor", next}});
}

void suggest_playbooks(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  auto rq = contract::SuggestPlaybooksRequest::from(*body);
  json out = json::array();
  // With no limit given, at most 3 suggestions are asked for.
  for (const auto& hit : playbooks::search(rq.text, static_cast<int>(rq.limit.value_or(3)))) {
    json p = *hit.playbook;
    // The score is added to a copy, leaving the catalogue entry unchanged.
    p["score"] = hit.score;
    out.push_back(std::move(p));
  }
  c.reply({{"playbooks", out}});
}

void hire_playbook(Ctx& c) {
  json result;
  if (!write_or_500(c, [&](Conn& conn) {
        result = playbooks::hire(conn, c.param("playbookId"));
        return true;
      })) {
    return;
  }
  c.reply(result, 201);
}

void register_playbooks(RouteTable& t) {
  t.add("playbooks", "GET", "/v1/playbooks", Access::Session, list_playbooks);
  t.add("suggestPlaybooks", "POST", "/v1/playbooks/suggest", Access::Session, suggest_playbooks);
  // Hiring a desk needs an owner, unlike the other two routes here.
  t.add("hirePlaybook", "POST", "/v1/playbooks/{playbookId}/hire", Access::Owner, hire_playbook);
}

}  // namespace

MORVEX_ROUTE_AREA("playbooks", register_playbooks);

}  // namespace morvex::service
