// The records of the oversight views: a conversation's tasks, coding jobs, and the
// day's journal read from the bots' replies.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/repo/page.h"

namespace morvex::service::repo::oversight {

using json = nlohmann::json;

// Tasks of one bot's thread: pinned first, open before the rest, newest change first.
std::vector<json> tasks(Conn& c, const std::string& bot_id, const std::string& thread_id,
                        const std::string& status);
json create_task(Conn& c, const std::string& bot_id, const std::string& thread_id,
                 const std::string& title, const std::string& notes, bool pinned);
std::optional<json> task(Conn& c, const std::string& bot_id, const std::string& thread_id,
                         const std::string& id);
void save_task(Conn& c, const std::string& bot_id, const std::string& thread_id,
               const json& task);
bool delete_task(Conn& c, const std::string& bot_id, const std::string& thread_id,
                 const std::string& id);

// Coding jobs, newest first; each runs as the background worker it names.
struct CodingJob {
  json job;
  std::string worker_id;
};
std::vector<CodingJob> coding_jobs(Conn& c);
std::optional<CodingJob> coding_job(Conn& c, const std::string& id);
void save_coding_job(Conn& c, const json& job, const std::string& worker_id);

// Finished bot replies created in [from, to) (Unix ms), oldest first: id, bot id, status,
// the reply's text and the record's data.
struct Reply {
  std::string id, bot_id, status, text;
  json data;
  int64_t created_at;
};
std::vector<Reply> replies_between(Conn& c, int64_t from, int64_t to);

// A bot's runs: each reply it gave is one run, started by the request just before it in
// its thread. Newest first, paged by the reply's position; steps only in `run`. Each carries its botId and
// threadId, where a replay runs.
Page bot_runs(Conn& c, const std::string& bot_id, const PageRequest& page);
std::optional<json> run(Conn& c, const std::string& id);
// Marks a reply as the replay of another run.
void mark_replay(Conn& c, const std::string& id, const std::string& replay_of);

}  // namespace morvex::service::repo::oversight
