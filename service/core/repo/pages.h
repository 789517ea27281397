// The workspace library: pages with their revisions and public links, the vault of
// logins and contacts, meeting notes, and imported workspace templates with their
// version snapshots. Every list is newest first and read by keyset on `seq`.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/repo/page.h"

namespace morvex::service::repo {

using json = nlohmann::json;

namespace pages {
Page list(Conn& c, const PageRequest& page);
std::optional<json> find(Conn& c, const std::string& id);
json create(Conn& c, const std::string& title, const std::string& body,
            const std::optional<std::string>& bot_id);
// Keeps the replaced text as a revision and counts the revision up; nothing when the
// page does not exist.
std::optional<json> update(Conn& c, const std::string& id, const std::optional<std::string>& title,
                           const std::optional<std::string>& body);
bool remove(Conn& c, const std::string& id);
// Earlier revisions, newest first.
std::vector<json> revisions(Conn& c, const std::string& id);
// Makes revision `rev` the current text (as a new revision); nothing when the page
// or that revision does not exist.
std::optional<json> restore(Conn& c, const std::string& id, int64_t rev);
// Publishing gives the page a share id once; unpublishing keeps it but the link stops
// answering.
std::optional<json> publish(Conn& c, const std::string& id, bool published);
// A published page by its share id.
std::optional<json> shared(Conn& c, const std::string& share_id);
}  // namespace pages

namespace vault {
// Entries as lists show them: a login tells whether it has a password, never the
// password itself.
Page list(Conn& c, const PageRequest& page);
json create_login(Conn& c, const std::string& id, const std::string& site,
                  const std::string& username, const std::optional<std::string>& sealed_password,
                  const std::optional<std::string>& hint);
json create_contact(Conn& c, const std::string& name, const std::vector<std::string>& emails,
                    const std::vector<std::string>& phones);
bool remove(Conn& c, const std::string& id);
}  // namespace vault

namespace meetings {
Page list(Conn& c, const std::string& bot_id, const PageRequest& page);
// `meeting` holds title, summary, taskIds, tasks; the transcript is kept beside it.
json create(Conn& c, const std::string& bot_id, const std::optional<std::string>& thread_id,
            json meeting, const std::string& transcript);
}  // namespace meetings

namespace templates {
Page list(Conn& c, const PageRequest& page);
std::optional<json> find(Conn& c, const std::string& id);
// The stored version numbers of a template with their times, newest first.
std::vector<json> versions(Conn& c, const std::string& id);
// The current version of a template, 0 when it was never imported.
int64_t current_version(Conn& c, const std::string& id);
// Stores `tmpl` as version `version` (its snapshot too) and makes it current.
json save(Conn& c, json tmpl, int64_t version);
// The snapshot of `version`, or nothing.
std::optional<json> snapshot(Conn& c, const std::string& id, int64_t version);
bool remove(Conn& c, const std::string& id);
}  // namespace templates

}  // namespace morvex::service::repo
