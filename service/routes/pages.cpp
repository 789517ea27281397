// Pages: living documents with revisions, and their public read-only link.
#include "contract/requests.gen.h"
#include "core/pages_rules.h"
#include "core/repo/pages.h"
#include "routes/area.h"
#include "routes/paging.h"

namespace morvex::service {

namespace {

// Runs a change that yields the page after it, or nothing when the page is missing
// (answered 404); replies {page} on success.
void page_change(Ctx& c, const std::function<std::optional<json>(Conn&)>& fn, json extra = {}) {
  std::optional<json> page;
  if (!write_found(c, "page", [&](Conn& conn) {
        page = fn(conn);
        return page.has_value();
      })) {
    return;
  }
  json reply = {{"page", *page}};
  // Merges extra fields into the reply only when they form an object. With the default argument
  // nothing is added.
  if (extra.is_object()) reply.update(extra);
  c.reply(reply);
}

void list_pages(Ctx& c) {
  // Pages come in pages of 200 by default, with at most 500 per page.
  auto p = page_query(c, 200, 500);
  if (!p) return;
  Page page;
  if (!read_or_500(c, [&](Conn& conn) { page = repo::pages::list(conn, *p); })) return;
  json reply = {{"pages", page.items}};
  add_next_cursor(reply, page);
  c.reply(reply);
}

void create_page(Ctx& c) {
  auto rq = read_request<contract::CreatePageRequest>(c);
  if (!rq) return;
  json page;
  if (!write_or_500(c, [&](Conn& conn) {
        page = repo::pages::create(conn, rq->title, rq->body.value_or(""), rq->botId);
        return true;
      })) {
    return;
  }
  // A new page is answered with 201.
  c.reply({{"page", page}}, 201);
}

void update_page(Ctx& c) {
  auto rq = read_request<contract::UpdatePageRequest>(c);
  if (!rq) return;
  page_change(c, [&](Conn& conn) {
    return repo::pages::update(conn, c.param("id"), rq->title, rq->body);
  });
}

void page_revisions(Ctx& c) {
  std::vector<json> revs;
  bool found = false;
  if (!read_or_500(c, [&](Conn& conn) {
        // Checks the page first, so an unknown page gets 404 instead of an empty revision list.
        found = repo::pages::find(conn, c.param("id")).has_value();
        if (found) revs = repo::pages::revisions(conn, c.param("id"));
      })) {
    return;
  }
  if (!found) return c.not_found("page");
  c.reply({{"revisions", revs}});
}

void restore_page(Ctx& c) {
  auto rq = read_request<contract::RestorePageRequest>(c);
  if (!rq) return;
  // Restores revision `rev`. A missing page, or a restore that yields nothing, ends as not found
  // through page_change.
  page_change(c, [&](Conn& conn) { return repo::pages::restore(conn, c.param("id"), rq->rev); });
}

void publish_page(Ctx& c) {
  auto rq = read_request<contract::PublishPageRequest>(c);
  if (!rq) return;
  bool published = rq->published;
  std::optional<json> page;
  if (!write_found(c, "page", [&](Conn& conn) {
        page = repo::pages::publish(conn, c.param("id"), published);
        return page.has_value();
      })) {
    return;
  }
  json reply = {{"page", *page}};
  // A URL is added only when publishing. It is built from this service's origin and the page's
  // publicShareId, in the shape served by the /s/{shareId} route.
  if (published) reply["url"] = c.origin() + "/s/" + page->value("publicShareId", "");
  c.reply(reply);
}

// The public link: no sign-in, read-only, and the page's own markup runs in a sandbox
// with no script and an opaque origin, so it can reach nothing of this service.
void public_page(Ctx& c) {
  const std::string& id = c.param("shareId");
  std::optional<json> page;
  // Only a 32-character lowercase hexadecimal share id is looked up. Any other shape goes straight
  // to 404 without touching the store.
  if (id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos) {
    if (!read_or_500(c, [&](Conn& conn) { page = repo::pages::shared(conn, id); })) return;
  }
  if (!page) return c.not_found("page");
  c.res.set_header("Content-Security-Policy",
                   "sandbox; default-src 'none'; style-src 'unsafe-inline'; img-src data: https:; "
                   "form-action 'none'; frame-ancestors 'none'; base-uri 'none'");
  // The page must not be sniffed as another type, must send no referrer from its links, and must
  // not be cached.
  c.res.set_header("X-Content-Type-Options", "nosniff");
  c.res.set_header("Referrer-Policy", "no-referrer");
  c.res.set_header("Cache-Control", "no-store");
  c.res.set_content(library::public_page_html(page->value("title", ""), page->value("body", "")),
                    "text/html; charset=utf-8");
}

void register_pages(RouteTable& t) {
  t.add("pages", "GET", "/v1/pages", Access::Session, list_pages);
  t.add("createPage", "POST", "/v1/pages", Access::Session, create_page);
  t.add("updatePage", "PATCH", "/v1/pages/{id}", Access::Session, update_page);
  t.add("deletePage", "DELETE", "/v1/pages/{id}", Access::Session, [](Ctx& c) {
    if (!write_found(c, "page", [&](Conn& conn) { return repo::pages::remove(conn, c.param("id")); }))
      return;
    c.no_content();
  });
  t.add("pageRevisions", "GET", "/v1/pages/{id}/revisions", Access::Session, page_revisions);
  t.add("restorePage", "POST", "/v1/pages/{id}/restore", Access::Session, restore_page);
  t.add("publishPage", "POST", "/v1/pages/{id}/publish", Access::Session, publish_page);
  // This is the only route in this area open without a session.
  t.add("publicPage", "GET", "/s/{shareId}", Access::Public, public_page);
}

}  // namespace

MORVEX_ROUTE_AREA("pages", register_pages);

}  // namespace morvex::service
