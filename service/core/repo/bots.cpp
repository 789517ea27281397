/*
 * Reads and writes the bot roster through the store layer and searches it with a LIKE match on the
 * lower-cased `search` column. It also keeps share links that map a share id to one of a bot's
 * messages.
 */
#include "core/repo/bots.h"

#include "core/ids.h"
#include "core/repo/columns.h"
#include "core/store.h"

namespace morvex::service::repo::bots {

std::optional<json> find(Conn& c, const std::string& id) { return store::bot(c, id); }

std::vector<json> list(Conn& c, const std::string& q) {
  if (q.empty()) return store::bots(c);
  // The query is lower-cased to match the column, and `%`, `_` and `\` are escaped, so "50%"
  // becomes the pattern "%50\%%" and its percent sign matches literally.
  std::string pattern = "%";
  for (char ch : lower(q)) {
    if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
    pattern += ch;
  }
  pattern += "%";
  std::vector<json> out;
  for (auto& r : c.exec(
           "SELECT id FROM bots WHERE search LIKE ? ESCAPE '\\' ORDER BY position, created_at",
           {pattern})) {
    // Each matching id is read back through the store, and an id that yields no bot is skipped.
    if (auto b = store::bot(c, r[0].s)) out.push_back(std::move(*b));
  }
  return out;
}

json hire(Conn& c, const json& bot, bool announce) {
  std::string id = bot["id"];
  store::save_bot(c, bot);
  store::add_default_thread(c, id);
  if (announce) {
    std::string name = bot.value("name", std::string());
    store::add_activity(c, id, "Hired " + name, "新同事 " + name);
  }
  // Answers the bot as stored, falling back to the input when it cannot be read back.
  return store::bot(c, id).value_or(bot);
}

bool share_message(Conn& c, const std::string& bot_id, const std::string& message_id,
                   const std::string& share_id) {
  auto m = store::message(c, message_id);
  // Refuses a missing message or one of another bot, and writes no share row.
  if (!m || (*m)["botId"] != bot_id) return false;
  c.exec("INSERT INTO shares (id, bot_id, message_id, created_at) VALUES (?, ?, ?, ?)",
         {share_id, bot_id, message_id, now_ms()});
  return true;
}

std::optional<json> shared_message(Conn& c, const std::string& share_id) {
  auto r = c.one("SELECT message_id FROM shares WHERE id = ?", {share_id});
  if (!r) return std::nullopt;
  return store::message(c, (*r)[0].s);
}

}  // namespace morvex::service::repo::bots
