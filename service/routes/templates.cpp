// Template exchange: workspace templates imported as JSON, each import a new version
// with its snapshot, restorable; nothing here installs anything.
#include "contract/requests.gen.h"
#include "core/pages_rules.h"
#include "core/repo/pages.h"
#include "routes/area.h"
#include "routes/paging.h"

namespace morvex::service {

namespace {

void list_templates(Ctx& c) {
  auto p = page_query(c, 200, 500);
  if (!p) return;
  Page page;
  if (!read_or_500(c, [&](Conn& conn) { page = repo::templates::list(conn, *p); })) return;
  json reply = {{"templates", page.items}};
  add_next_cursor(reply, page);
  c.reply(reply);
}

void get_template(Ctx& c) {
  const std::string& id = c.param("id");
  std::optional<json> t;
  std::vector<json> versions;
  if (!read_or_500(c, [&](Conn& conn) {
        t = repo::templates::find(conn, id);
        // Versions are read only when a stored template exists.
        if (t) versions = repo::templates::versions(conn, id);
      })) {
    return;
  }
  // A stored template takes precedence. The built-in one is used only when none is stored under
  // this id, and then `versions` stays empty.
  if (!t) t = library::builtin_template(id);
  if (!t) return c.not_found("template");
  c.reply({{"template", *t}, {"versions", versions}});
}

// An import replaces the template whole, as one new version; when the JSON names a
// version it must be the next one, so an edit made from a stale copy is refused
// instead of silently overwriting a newer one.
void import_template(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  // A problem reported by check_template ends the import with a 400 that carries its code and
  // field; nothing is written.
  if (auto p = library::check_template(*body)) {
    return c.error(400, p->code, p->message, p->message_zh, {{"code", p->code}, {"field", p->field}});
  }
  json tmpl = library::template_fields(*body);
  std::optional<int64_t> asked;
  // A null or absent version means "append", so the import becomes current + 1, whatever that is.
  if (body->contains("version") && !(*body)["version"].is_null()) asked = (*body)["version"].get<int64_t>();
  int64_t current = 0;
  bool stale = false;
  if (!write_or_500(c, [&](Conn& conn) {
        // The current version is read and the new version is saved inside the same write callback.
        current = repo::templates::current_version(conn, tmpl["id"]);
        // For example, at version 3 only an asked version of 4 is accepted; asking for 3 or 5 is
        // stale and gets a 409 naming 3 and 4. A template that was never imported has current 0,
        // so 1 is the version to ask for.
        stale = asked && *asked != current + 1;
        if (stale) return false;
        tmpl = repo::templates::save(conn, tmpl, current + 1);
        return true;
      })) {
    // A false return that is not stale is a failure that write_or_500 has already answered, so
    // this branch only returns.
    if (stale) {
      std::string n = std::to_string(current), next = std::to_string(current + 1);
      c.error(409, "version_conflict",
              "version_conflict: this template is at version " + n + "; import version " + next +
                  " or leave the version out",
              "version_conflict：此模板当前为第 " + n + " 版；请导入第 " + next + " 版或去掉版本号",
              {{"code", "version_conflict"}, {"field", "version"}});
    }
    return;
  }
  c.reply({{"template", tmpl}}, 201);
}

void restore_template(Ctx& c) {
  auto rq = read_request<contract::TemplateExchangeRestoreRequest>(c);
  if (!rq) return;
  int64_t version = rq->version;
  std::optional<json> t;
  bool missing = false;
  if (!write_or_500(c, [&](Conn& conn) {
        auto snap = repo::templates::snapshot(conn, c.param("id"), version);
        // `missing` covers two cases: an unknown snapshot, and a template with no stored version
        // (current 0).
        missing = !snap || repo::templates::current_version(conn, c.param("id")) == 0;
        if (missing) return false;
        // A restore never rewinds: the snapshot is saved as a new version. For example, at version
        // 5, restoring version 2 stores version 6 with the content of version 2.
        t = repo::templates::save(conn, *snap,
                                  repo::templates::current_version(conn, c.param("id")) + 1);
        return true;
      })) {
    if (missing)
      c.error(404, "not_found", "not_found: that version has no snapshot", "这个版本没有快照",
              {{"code", "not_found"}});
    return;
  }
  c.reply({{"template", *t}});
}

void register_templates(RouteTable& t) {
  t.add("templateExchangeList", "GET", "/v1/template-exchange", Access::Session, list_templates);
  t.add("templateExchangeGet", "GET", "/v1/template-exchange/{id}", Access::Session, get_template);
  t.add("templateExchangeImport", "POST", "/v1/template-exchange", Access::Session, import_template);
  t.add("templateExchangeRestore", "POST", "/v1/template-exchange/{id}/restore", Access::Session,
        restore_template);
  t.add("templateExchangeDelete", "DELETE", "/v1/template-exchange/{id}", Access::Session, [](Ctx& c) {
    if (!write_found(c, "template", [&](Conn& conn) {
          return repo::templates::remove(conn, c.param("id"));
        })) {
      return;
    }
    c.no_content();
  });
}

}  // namespace

MORVEX_ROUTE_AREA("templates", register_templates);

}  // namespace morvex::service
