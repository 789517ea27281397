// The vault: logins whose passwords are sealed at rest and never answered, and contacts.
#include "common/text.h"
#include "contract/requests.gen.h"
#include "core/crypto.h"
#include "core/ids.h"
#include "core/repo/pages.h"
#include "routes/area.h"
#include "routes/paging.h"

namespace morvex::service {

namespace {

void list_entries(Ctx& c) {
  auto p = page_query(c, 200, 500);
  if (!p) return;
  Page page;
  if (!read_or_500(c, [&](Conn& conn) { page = repo::vault::list(conn, *p); })) return;
  json reply = {{"entries", page.items}};
  add_next_cursor(reply, page);
  c.reply(reply);
}

void create_login(Ctx& c) {
  auto rq = read_request<contract::CreateVaultLoginRequest>(c);
  if (!rq) return;
  // Site and username are trimmed, and an absent username becomes an empty string.
  std::string site = trim(rq->site);
  std::string user = trim(rq->username.value_or(""));
  const auto& password = rq->password;
  auto hint = rq->hint;
  if (hint) *hint = trim(*hint);
  // A hint that is blank after trimming is dropped, so it is stored as absent rather than as an
  // empty string.
  if (hint && hint->empty()) hint.reset();
  // The id is made before sealing because seal receives it, and the same id is the one stored with
  // the entry.
  std::string id = new_id("vault-");
  std::optional<std::string> sealed;
  // An absent or empty password skips the key file entirely and stores no sealed value.
  if (password && !password->empty()) {
    auto box = crypto::SecretBox::open(c.app.options.data_dir + "/vault.key");
    // If the key file cannot be opened, the request ends with a server error and no entry is
    // written.
    if (!box) return c.server_error(box.error());
    sealed = box->seal(*password, id);
  }
  json entry;
  if (!write_or_500(c, [&](Conn& conn) {
        entry = repo::vault::create_login(conn, id, site, user, sealed, hint);
        return true;
      })) {
    return;
  }
  c.reply({{"entry", entry}}, 201);
}

void create_contact(Ctx& c) {
  auto rq = read_request<contract::CreateVaultContactRequest>(c);
  if (!rq) return;
  std::string name = trim(rq->name);
  // Trims each item and drops the ones that are blank, so ["  a@b ", " "] becomes ["a@b"]. An
  // absent list becomes empty.
  auto clean = [](const std::optional<std::vector<std::string>>& v) {
    std::vector<std::string> out;
    for (const auto& s : v.value_or(std::vector<std::string>{}))
      if (auto t = trim(s); !t.empty()) out.push_back(t);
    return out;
  };
  auto emails = clean(rq->emails);
  auto phones = clean(rq->phones);
  json entry;
  if (!write_or_500(c, [&](Conn& conn) {
        entry = repo::vault::create_contact(conn, name, emails, phones);
        return true;
      })) {
    return;
  }
  c.reply({{"entry", entry}}, 201);
}

void register_vault(RouteTable& t) {
  t.add("vaultEntries", "GET", "/v1/vault", Access::Session, list_entries);
  t.add("createVaultLogin", "POST", "/v1/vault/logins", Access::Session, create_login);
  t.add("createVaultContact", "POST", "/v1/vault/contacts", Access::Session, create_contact);
  t.add("deleteVaultEntry", "DELETE", "/v1/vault/{id}", Access::Session, [](Ctx& c) {
    if (!write_found(c, "vault entry", [&](Conn& conn) { return repo::vault::remove(conn, c.param("id")); }))
      return;
    c.no_content();
  });
}

}  // namespace

MORVEX_ROUTE_AREA("vault", register_vault);

}  // namespace morvex::service
