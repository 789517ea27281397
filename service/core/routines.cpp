/*
 * Turns editor input into checked routine records, works out clock due times, seals hook signing
 * secrets and drives routine runs. check builds a record from an Edit through checked_trigger and
 * the cron parser, and returns next_due's answer beside it. The Scheduler's loop thread refreshes
 * its heartbeat, claims due times in tick and pushes run ids onto queue_. The pool threads pop
 * those ids in work and hand each to execute_run, which moves the run from queued to running, runs
 * a bot turn or a background worker, then writes the outcome. mu_ guards queue_, running_,
 * stopping_ and woken_; cv_ wakes the loop, work_cv_ wakes the pool, and stop ends both.
 */
#include "core/routines.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <regex>

#include "common/text.h"
#include "core/ids.h"
#include "core/repo/routines.h"
#include "core/router.h"
#include "core/schedule/cron.h"
#include "core/schedule/zone.h"
#include "core/store.h"
#include "core/turns.h"
#include "core/workers.h"

namespace morvex::service::routines {

namespace repo = ::morvex::service::repo::routines;

namespace {

// A due time claimed later than this counts as caught up rather than on time.
constexpr int64_t kLateMs = 60'000;
// Worker threads that start() creates to execute queued runs.
constexpr int kPoolThreads = 4;
// A scheduler not seen for this long has stopped; its runs were cut short.
constexpr int64_t kStaleMs = 5'000;

// Reads only the "YYYY-MM-DDTHH:MM:SS" part, as UTC through timegm. Only a null result from
// strptime counts as failure, so a trailing "Z" or fraction makes no difference. A text that does
// not parse gives 0, which clock_offset reads as "no test clock".
int64_t parse_iso_ms(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!end) return 0;
  return int64_t(timegm(&tm)) * 1000;
}

// The offset is the test time minus the real time at the first call, so clock_now starts at the
// test time and then moves at real speed. An unset, empty or unparsable variable gives 0.
int64_t clock_offset() {
  const char* v = std::getenv("MORVEX_TEST_CLOCK");
  if (!v || !*v) return 0;
  int64_t at = parse_iso_ms(v);
  return at ? at - now_ms() : 0;
}

// Every value trigger.type may take; "group" has no branch of its own in checked_trigger and is
// kept as sent.
const std::vector<std::string> kTriggerTypes = {"cron", "webhook", "slack", "gmail", "github",
                                                "group"};

// A text of a trigger that must be one of `allowed`; `fallback` when absent. A bad one is
// a 400 naming the field by its path ("trigger.format").
std::string one_of(const json& obj, const char* key, const std::vector<std::string>& allowed,
                   const std::string& field, const char* fallback) {
  // A missing or null key takes the fallback; with no fallback (nullptr) the field is required. A
  // value that is present but not a string, or not in the list, falls through to the error below.
  if (!obj.contains(key) || obj[key].is_null()) {
    if (fallback) return fallback;
    throw_field(field, "is required", "是必填的");
  }
  // Builds the comma-separated list for the error text, e.g. "generic, github, slack".
  std::string list;
  for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
  if (obj[key].is_string()) {
    std::string v = obj[key];
    if (std::find(allowed.begin(), allowed.end(), v) != allowed.end()) return v;
  }
  throw_field(field, "must be one of " + list, "只能是 " + list + " 之一");
}

// The trigger object of a body, checked field by field.
json checked_trigger(const json& t) {
  if (!t.is_object()) throw_field("trigger", "must be an object", "必须是对象");
  std::string type = one_of(t, "type", kTriggerTypes, "trigger.type", nullptr);
  // The result is built afresh, so keys a type does not use are dropped; only the room trigger
  // keeps its object unchanged.
  json out = {{"type", type}};
  auto sub = [](const char* key) { return std::string("trigger.") + key; };
  if (type == "cron") {
    // A schedule is optional here; check() requires an expression later and reports a missing one
    // under cron or trigger.schedule.
    if (auto s = opt_str(t, "schedule", 200)) out["schedule"] = trim(*s);
  } else if (type == "webhook") {
    out["format"] = one_of(t, "format", {"generic", "github", "slack"}, sub("format"), "generic");
  } else if (type == "slack") {
    std::string channel = trim(opt_str(t, "channel", 200).value_or(""));
    // A blank or missing channel becomes "*".
    out["channel"] = channel.empty() ? "*" : channel;
    // An absent or null match means all defaults; any other non-object is rejected just below.
    json match = t.contains("match") && t["match"].is_object() ? t["match"] : json::object();
    if (t.contains("match") && !t["match"].is_object() && !t["match"].is_null()) {
      throw_field(sub("match"), "must be an object", "必须是对象");
    }
    // Kind defaults to "mention"; "keyword" also needs a non-blank keyword.
    std::string kind =
        one_of(match, "kind", {"mention", "message", "keyword"}, sub("match.kind"), "mention");
    out["match"] = {{"kind", kind}};
    if (kind == "keyword") {
      std::string keyword = trim(opt_str(match, "keyword", 200).value_or(""));
      if (keyword.empty()) {
        throw_field(sub("match.keyword"), "is required for keyword matches", "关键词匹配时必填");
      }
      out["match"]["keyword"] = keyword;
    }
  } else if (type == "gmail") {
    out["match"] = {{"kind", "any"}};
  } else if (type == "github") {
    std::string repo = trim(opt_str(t, "repo", 200).value_or(""));
    // Exactly one slash, with letters, digits, "_", "." or "-" on each side, e.g. "octo/site"; the
    // whole trimmed text must match.
    static const std::regex kRepo("[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+");
    if (!std::regex_match(repo, kRepo)) {
      throw_field(sub("repo"), "must be owner/repo", "必须是 owner/repo 的形式");
    }
    out["repo"] = repo;
    json events = json::array();
    // Missing events take all three names; a given list is checked item by item and kept in its
    // order, duplicates included.
    auto given = opt_str_list(t, "events", 10, 40);
    for (const auto& e : given.value_or(std::vector<std::string>{"pr-opened", "pr-merged",
                                                                 "ci-failed"})) {
      if (e != "pr-opened" && e != "pr-merged" && e != "ci-failed") {
        throw_field(sub("events"), "may hold pr-opened, pr-merged and ci-failed only",
                    "只能包含 pr-opened、pr-merged 和 ci-failed");
      }
      events.push_back(e);
    }
    out["events"] = events;
  } else {
    out = t;  // a room trigger is the service's own; kept as it came
  }
  return out;
}

// An English and a Chinese label for a trigger that has no cron description.
struct TriggerLabel {
  const char *en, *zh;
};

// Any type not named here, including "group", gets the room label; check never asks for "cron".
TriggerLabel trigger_label(const std::string& type) {
  if (type == "webhook") return {"On a signed webhook call", "Webhook 调用时"};
  if (type == "slack") return {"On Slack messages", "收到 Slack 消息时"};
  if (type == "gmail") return {"On new mail", "收到新邮件时"};
  if (type == "github") return {"On GitHub events", "GitHub 事件时"};
  return {"In a room", "群聊中"};
}

// What starts a run of a trigger that needs a connector this workspace lacks.
bool needs_connector(const std::string& type) {
  return type == "slack" || type == "github";
}

}  // namespace

// The offset is computed once, on the first call, through static initialisation; later changes to
// the variable have no effect.
int64_t clock_now() {
  static const int64_t offset = clock_offset();
  return now_ms() + offset;
}

// Just the first entry of upcoming(), so the same rules apply for paused, non-clock and unparsable
// routines.
std::optional<int64_t> next_due(const json& routine, int64_t now) {
  auto v = upcoming(routine, now, 1);
  if (v.empty()) return std::nullopt;
  return v[0];
}

// Reads the top-level "cron" field, not trigger.schedule; check keeps the two equal. A routine
// without a timezone is taken as UTC.
std::vector<int64_t> upcoming(const json& routine, int64_t now, int n) {
  if (routine.value("status", "active") != "active") return {};
  if (!routine.contains("trigger") || routine["trigger"].value("type", "") != "cron") return {};
  auto cron = schedule::parse_cron(routine.value("cron", ""));
  if (!cron) return {};
  return schedule::next_runs(*cron, routine.value("timezone", "UTC"), now, n);
}

// Works on a copy of `existing`, so a throw part way through leaves the caller's record untouched.
// On create, title and prompt must both be given.
Checked check(const Edit& in, const json* existing, int64_t now) {
  json r = existing ? *existing : json::object();
  if (!existing && !in.title) throw_field("title", "is required", "必填");
  if (!existing && !in.prompt) throw_field("prompt", "is required", "必填");
  if (in.title) {
    std::string t = trim(*in.title);
    if (t.empty()) throw_field("title", "must not be empty", "不能为空");
    r["title"] = t;
  }
  if (in.title_zh) r["titleZh"] = trim(*in.title_zh);
  // An empty or missing Chinese title falls back to the English one.
  if (!r.contains("titleZh") || r["titleZh"] == "") r["titleZh"] = r["title"];
  if (in.prompt) {
    std::string p = trim(*in.prompt);
    // A blank prompt becomes the title.
    r["prompt"] = p.empty() ? r["title"].get<std::string>() : p;
  }
  // status and runAs are stored as sent; missing ones default to "active" and "agent".
  if (in.status) r["status"] = *in.status;
  if (!r.contains("status")) r["status"] = "active";
  if (in.run_as) r["runAs"] = *in.run_as;
  if (!r.contains("runAs")) r["runAs"] = "agent";

  const auto& cron_given = in.cron;
  // Errors about the expression name "trigger.schedule" only when the new trigger supplied a
  // schedule and no separate cron was given; otherwise they name "cron".
  std::string cron_field = "cron";
  if (in.trigger) {
    r["trigger"] = checked_trigger(*in.trigger);
    if (!cron_given && r["trigger"].contains("schedule")) cron_field = "trigger.schedule";
  } else if (!r.contains("trigger")) {
    // A new routine with no trigger is a clock routine.
    r["trigger"] = {{"type", "cron"}};
  }
  std::string type = r["trigger"]["type"];
  if (in.timezone) r["timezone"] = trim(*in.timezone);
  if (r.value("timezone", "").empty()) r["timezone"] = "UTC";

  if (type == "cron") {
    // Which expression wins: a given cron, then the trigger's schedule, then the stored cron. So
    // an edit that only changes the timezone re-checks the stored expression against the new zone.
    std::string expr = cron_given ? trim(*cron_given)
                       : r["trigger"].contains("schedule")
                           ? r["trigger"]["schedule"].get<std::string>()
                           : r.value("cron", "");
    if (expr.empty()) {
      throw_field(cron_field, "is required for a clock routine", "定时任务必须填写");
    }
    schedule::CronError e;
    auto cron = schedule::parse_cron(expr, &e);
    if (!cron) throw_field(cron_field, e.message, e.message_zh);
    if (!schedule::known_zone(r["timezone"])) {
      throw_field("timezone", "is not a known IANA time zone (e.g. Asia/Shanghai)",
                  "不是已知的 IANA 时区（例如 Asia/Shanghai）");
    }
    // Checked from the same `now` that next_due uses below: an expression that parses but yields
    // no next time is refused.
    if (!schedule::next_run(*cron, r["timezone"], now)) {
      throw_field(cron_field, "never comes round (no such date)", "永远不会触发（没有这样的日期）");
    }
    // The parsed text is stored in both places, so upcoming(), which reads "cron", and the trigger
    // agree; cron->text is the trimmed expression.
    r["cron"] = cron->text;
    r["trigger"]["schedule"] = cron->text;
    auto label = schedule::describe(*cron);
    r["schedule"] = label.en;
    r["scheduleZh"] = label.zh;
  } else {
    // Non-clock routines drop "cron" and take their label from trigger_label.
    r.erase("cron");
    auto label = trigger_label(type);
    r["schedule"] = label.en;
    r["scheduleZh"] = label.zh;
  }
  // Recomputed on every check, so changing the trigger to a type without a connector clears an old
  // "not_connected".
  if (needs_connector(type)) {
    r["triggerState"] = "not_connected";
  } else {
    r.erase("triggerState");
  }
  // next_run_at is worked out from the final record, so it is empty for any status but "active"
  // and for any non-cron trigger.
  Checked out{r, next_due(r, now)};
  return out;
}

// --- sealed secrets -------------------------------------------------------------

SecretBox::SecretBox(const std::string& key_file) : key_file_(key_file) {}

// Loads the key once and caches it in key_ under mu_; later calls return the cached copy without
// reading the file. A file that is missing or not exactly 32 bytes leads to a new random key.
const std::string& SecretBox::key() const {
  std::lock_guard lock(mu_);
  if (!key_.empty()) return key_;
  std::ifstream in(key_file_, std::ios::binary);
  std::string k((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (k.size() != 32) {
    // A new key, readable by the owner only from the start. Linking it into place fails
    // when another process of the same workspace was first; then that key is the one.
    k.assign(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), 32);
    std::string tmp = key_file_ + "." + random_hex(6) + ".tmp";
    // O_EXCL with a random name keeps two writers from sharing a temp file, and mode 0600 applies
    // from creation.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      bool written = ::write(fd, k.data(), 32) == 32;
      ::close(fd);
      // link() fails when the key file already exists, so the key a concurrent creator wrote is
      // read back and used instead. If that file is still not 32 bytes, the fresh key stays in
      // memory only. Once linked, the key file remains as the second name of the data, and only
      // the temp name is removed.
      if (!written || ::link(tmp.c_str(), key_file_.c_str()) != 0) {
        std::ifstream again(key_file_, std::ios::binary);
        std::string other((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
        if (other.size() == 32) k = other;
      }
      ::unlink(tmp.c_str());
    }
  }
  key_ = k;
  return key_;
}

// The output is "v1:" followed by lowercase hex of the IV (12 bytes), the ciphertext (as long as
// the secret in GCM) and the tag (16 bytes). Example: a 5-byte secret gives 33 bytes, which is 66
// hex digits and 69 characters in all.
std::string SecretBox::seal(const std::string& secret) const {
  const std::string& k = key();
  // A fresh random IV on each call, so sealing the same secret twice gives different text.
  unsigned char iv[12];
  RAND_bytes(iv, sizeof iv);
  // GCM adds no padding; the 16 spare bytes are trimmed by the resize below.
  std::string out(secret.size() + 16, '\0');
  unsigned char tag[16];
  int len = 0, total = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                     reinterpret_cast<const unsigned char*>(k.data()), iv);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(secret.data()),
                    static_cast<int>(secret.size()));
  total = len;
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len);
  total += len;
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(total);
  std::string raw(reinterpret_cast<char*>(iv), 12);
  raw += out;
  raw.append(reinterpret_cast<char*>(tag), 16);
  static const char* digits = "0123456789abcdef";
  std::string hex = "v1:";
  for (unsigned char b : raw) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::optional<std::string> SecretBox::open(const std::string& sealed) const {
  // "v1:" plus an even number of hex digits makes the length odd; anything else is rejected before
  // decoding.
  if (sealed.rfind("v1:", 0) != 0 || sealed.size() % 2 != 1) return std::nullopt;
  std::string raw;
  // Each pair is read with std::stoi in base 16; a pair that does not begin with a hex digit makes
  // stoi throw instead of returning nothing.
  for (size_t i = 3; i + 1 < sealed.size(); i += 2) {
    raw += static_cast<char>(std::stoi(sealed.substr(i, 2), nullptr, 16));
  }
  // 28 bytes is the IV plus the tag with an empty body, the shortest a sealed text can be.
  if (raw.size() < 28) return std::nullopt;
  const std::string& k = key();
  auto* iv = reinterpret_cast<const unsigned char*>(raw.data());
  std::string body = raw.substr(12, raw.size() - 28);
  std::string tag = raw.substr(raw.size() - 16);
  std::string out(body.size() + 16, '\0');
  int len = 0, total = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                     reinterpret_cast<const unsigned char*>(k.data()), iv);
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(body.data()),
                    static_cast<int>(body.size()));
  total = len;
  // The expected tag must be set before the final call, which is where GCM checks it; a wrong key
  // or any changed byte makes it fail, and open returns nothing.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  int ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len);
  EVP_CIPHER_CTX_free(ctx);
  if (ok <= 0) return std::nullopt;
  out.resize(total + len);
  return out;
}

// The "whsec_" prefix followed by the hex that random_hex(24) gives.
std::string new_secret() { return "whsec_" + random_hex(24); }

// --- the scheduler ----------------------------------------------------------------

Scheduler::Scheduler(App& app)
    : app_(app),
      secrets_(app.options.data_dir + "/routine-hooks.key"),
      instance_(new_id("sch_")) {}

// stop() returns at once when the scheduler never started or was already stopped.
Scheduler::~Scheduler() { stop(); }

// Runs in one write: it refreshes this instance's heartbeat, then passes now minus kStaleMs to
// mark_interrupted as the cutoff. The count it returns is only logged.
void Scheduler::keep_alive() {
  app_.db->write([&](Conn& c) {
    int64_t now = now_ms();
    repo::heartbeat(c, instance_, now);
    int n = repo::mark_interrupted(c, now, now - kStaleMs);
    if (n > 0) std::cerr << "routines: " << n << " run(s) were cut short by a stop\n";
    return true;
  });
}

void Scheduler::start() {
  // Due times before this moment count as catch-ups in tick.
  started_at_ = clock_now();
  // Runs before the threads exist, so runs left behind are marked interrupted before anything new
  // is claimed.
  keep_alive();
  std::lock_guard lock(mu_);
  running_ = true;
  thread_ = std::thread([this] { loop(); });
  for (int i = 0; i < kPoolThreads; ++i) pool_.emplace_back([this] { work(); });
}

void Scheduler::stop() {
  {
    std::lock_guard lock(mu_);
    // A second call, or a call on a scheduler that never started, returns here.
    if (!running_) return;
    running_ = false;
    stopping_ = true;
  }
  // Removes this instance from the shared table before the threads are woken.
  app_.db->write([&](Conn& c) {
    repo::forget_instance(c, instance_);
    return true;
  });
  // Both waits check stopping_, so the loop and idle workers return; a worker busy in execute_run
  // sees it only after its current run.
  cv_.notify_all();
  work_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Runs in progress end with their turns (the service stops those next) and record
  // themselves as interrupted; nothing waits for them here.
  for (auto& t : pool_) {
    // Detached pool threads finish their current execute_run on their own; ids still in queue_ are
    // not executed by this process.
    if (t.joinable()) t.detach();
  }
  pool_.clear();
}

void Scheduler::wake() {
  {
    std::lock_guard lock(mu_);
    // Setting woken_ under the lock lets the wait predicate see it even when the notify comes
    // before the loop starts waiting.
    woken_ = true;
  }
  cv_.notify_all();
}

size_t Scheduler::queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

// One pass per wake-up: heartbeat and claim, then sleep until the earliest due time, a wake(),
// stop() or the cap below. An exception from a pass is logged and the loop goes on.
void Scheduler::loop() {
  while (true) {
    int64_t now = clock_now();
    int claimed = 0;
    try {
      keep_alive();
      claimed = tick(now);
    } catch (const std::exception& e) {
      std::cerr << "routines: scheduling pass failed: " << e.what() << "\n";
    }
    std::optional<int64_t> next;
    app_.db->read([&](Conn& c) { next = repo::earliest_due(c); });
    // Look again at the next due time, and at least every second (another process
    // sharing the database may have changed the routines).
    int64_t wait = claimed > 0 ? 0 : 1000;
    // Example: with nothing claimed and the earliest due time 300 ms away, the wait is 300 ms; a
    // due time already past gives 0. After a claim the wait is 0, so a batch cut off at 500 is
    // followed at once.
    if (next) wait = std::clamp<int64_t>(*next - clock_now(), 0, wait);
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(wait), [&] { return stopping_ || woken_; });
    if (stopping_) return;
    // Cleared only after the wait, so a wake() that arrives during a pass makes the next wait
    // return at once.
    woken_ = false;
  }
}

// Claims at most 500 due times per call. The read-only query first avoids a write transaction when
// nothing is due; the write repeats it because the answer may have changed in between.
int Scheduler::tick(int64_t now) {
  std::vector<std::string> claimed;
  std::vector<repo::Due> due;
  app_.db->read([&](Conn& c) { due = repo::due(c, now, 500); });
  if (due.empty()) return 0;
  app_.db->write([&](Conn& c) {
    for (const auto& d : repo::due(c, now, 500)) {
      auto stored = repo::find(c, d.id);
      if (!stored) continue;
      json& r = stored->routine;
      // Example: a time due at 10:00:00 and claimed at 10:01:30 is 90000 ms behind, over kLateMs,
      // so it is a catch-up; any due time before this scheduler's start is one too.
      bool late = d.due_at < started_at_ || now - d.due_at > kLateMs;
      json run = {{"id", new_id("rr_")},
                  {"routineId", d.id},
                  {"status", "queued"},
                  {"cause", late ? "catch-up" : "schedule"},
                  {"catchUp", late},
                  {"dueAt", iso_time(d.due_at)},
                  {"startedMs", now},
                  {"owner", instance_}};
      // One run at a time per routine: a due time that finds the last one still
      // going is recorded as skipped.
      bool busy = repo::has_active_run(c, d.id);
      if (busy) {
        run["status"] = "skipped";
        run["summary"] = "The previous run was still going.";
        run["finishedMs"] = now;
      }
      // The due key routineId@dueAt is unique. When another process or an earlier pass already
      // holds it, insert_run reports false and this pass only moves the routine on.
      bool mine = repo::insert_run(c, run, d.id + "@" + std::to_string(d.due_at));
      // Missed due times are not run one by one: the next is the first after now.
      repo::advance(c, d.id, d.due_at, next_due(r, now));
      if (!mine) continue;
      // The copy from repo::find gets its last-run fields and next due time written back; a
      // skipped run's status is recorded, but the run is not queued.
      r["lastRunAt"] = iso_time(now);
      r["lastRunStatus"] = busy ? "skipped" : "running";
      repo::update(c, r, next_due(r, now));
      if (!busy) claimed.push_back(run["id"]);
    }
    return true;
  });
  // Queued only after the write has returned, so workers look up runs that are already stored.
  for (const auto& id : claimed) enqueue(id);
  return static_cast<int>(claimed.size());
}

// Unlike tick, there is no due key and no busy check: a manual, webhook or mail run can start
// while another is going, and on a paused routine. The routine's next due time is kept as stored.
std::optional<json> Scheduler::start_run(const std::string& routine_id, const std::string& cause,
                                         const json& payload) {
  std::optional<json> run;
  int64_t now = clock_now();
  app_.db->write([&](Conn& c) {
    auto stored = repo::find(c, routine_id);
    if (!stored) return false;
    json r = {{"id", new_id("rr_")},
              {"routineId", routine_id},
              {"status", "queued"},
              {"cause", cause},
              {"catchUp", false},
              {"startedMs", now},
              {"owner", instance_}};
    if (!payload.is_null()) r["payload"] = payload;
    repo::insert_run(c, r, std::nullopt);
    stored->routine["lastRunAt"] = iso_time(now);
    stored->routine["lastRunStatus"] = "running";
    repo::update(c, stored->routine, stored->next_run_at);
    run = r;
    return true;
  });
  // `run` is set only when the routine was found, so a missing routine queues nothing.
  if (run) enqueue((*run)["id"]);
  return run;
}

// Routines are listed in one read, and each run then gets its own write through start_run; a
// routine deleted in between is not counted.
int Scheduler::on_new_mail(const json& mail) {
  std::vector<std::string> ids;
  app_.db->read([&](Conn& c) {
    for (const auto& r : repo::active_event_routines(c)) {
      if (r.contains("trigger") && r["trigger"].value("type", "") == "gmail") ids.push_back(r["id"]);
    }
  });
  int started = 0;
  for (const auto& id : ids) started += start_run(id, "mail", mail) ? 1 : 0;
  return started;
}

bool Scheduler::resume_run(const std::string& run_id) {
  bool ok = false;
  app_.db->write([&](Conn& c) {
    auto run = repo::find_run(c, run_id);
    // Only an "interrupted" run can be resumed; any other status, or an unknown id, gives false.
    if (!run || (*run)["status"] != "interrupted") return false;
    (*run)["status"] = "queued";
    (*run)["resumed"] = true;
    (*run)["owner"] = instance_;
    // The run is queued again under the same id and now belongs to this instance; finishedMs is
    // dropped because it has not ended.
    run->erase("finishedMs");
    repo::save_run(c, *run);
    ok = true;
    return true;
  });
  if (ok) enqueue(run_id);
  return ok;
}

// A run that belongs to a different routine counts as NotFound. A queued run becomes cancelled,
// and the pool later skips it because execute_run takes only queued runs; a running run is also
// told to stop through its bot.
Scheduler::Cancel Scheduler::cancel_run(const std::string& routine_id, const std::string& run_id) {
  Cancel result = Cancel::NotFound;
  std::string bot_id;
  bool was_running = false;
  app_.db->write([&](Conn& c) {
    auto run = repo::find_run(c, run_id);
    if (!run || (*run)["routineId"] != routine_id) return false;
    std::string status = (*run)["status"];
    if (status != "queued" && status != "running") {
      result = Cancel::NotActive;
      return false;
    }
    was_running = status == "running";
    (*run)["status"] = "cancelled";
    (*run)["finishedMs"] = clock_now();
    repo::save_run(c, *run);
    if (auto stored = repo::find(c, routine_id)) {
      bot_id = stored->routine["botId"];
      stored->routine["lastRunStatus"] = "cancelled";
      repo::update(c, stored->routine, stored->next_run_at);
    }
    result = Cancel::Cancelled;
    return true;
  });
  // A run that is a bot turn ends with that bot's running turn.
  if (was_running && !bot_id.empty()) app_.turns->stop_bot(bot_id);
  return result;
}

void Scheduler::enqueue(const std::string& run_id) {
  // With execute off, the run stays "queued" in the database and nothing here picks it up.
  if (!execute) return;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(run_id);
  }
  // Notified after the lock is released, so the woken worker can take the id at once.
  work_cv_.notify_one();
}

void Scheduler::work() {
  while (true) {
    std::string id;
    {
      std::unique_lock lock(mu_);
      // On stop a worker returns even with ids still queued; those runs stay "queued" in the
      // database.
      work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      id = queue_.front();
      queue_.pop_front();
    }
    try {
      // A failing run is logged, and the thread goes on to the next id.
      execute_run(id);
    } catch (const std::exception& e) {
      std::cerr << "routines: run " << id << " failed: " << e.what() << "\n";
    }
  }
}

// The first write is the claim: only a run still "queued" becomes "running", so an id queued
// twice, or cancelled before a worker reached it, is taken by one worker at most.
void Scheduler::execute_run(const std::string& run_id) {
  std::optional<json> run, routine;
  app_.db->write([&](Conn& c) {
    run = repo::find_run(c, run_id);
    if (!run || (*run)["status"] != "queued") return false;
    auto stored = repo::find(c, (*run)["routineId"]);
    if (!stored) return false;
    routine = stored->routine;
    (*run)["status"] = "running";
    repo::save_run(c, *run);
    return true;
  });
  // Leaves when the run or its routine was gone, or when the run was not queued.
  if (!run || !routine || (*run)["status"] != "running") return;

  std::string bot_id = (*routine)["botId"];
  std::string status = "done", summary, error;
  bool bot_exists = false;
  app_.db->read([&](Conn& c) { bot_exists = store::bot(c, bot_id).has_value(); });
  std::string prompt = routine->value("prompt", "");
  if (run->contains("payload")) {
    // The event is appended as JSON clipped by store::clip to 4000, so mail or webhook data
    // reaches the bot inside the prompt.
    prompt += "\n\nEvent:\n" + store::clip((*run)["payload"].dump(), 4000);
  }
  if (!bot_exists) {
    status = "error";
    error = "The bot of this routine no longer exists.";
  } else if (routine->value("runAs", "agent") == "worker") {
    json worker;
    // Worker mode records a worker and starts it; the run counts as "done" once that task has
    // started, not when it finishes.
    auto made = app_.db->write([&](Conn& c) {
      worker = WorkerPool::create(c, bot_id, "main", prompt);
      return true;
    });
    if (made && app_.workers) {
      app_.workers->run(app_, worker);
      summary = "Started background task " + worker["id"].get<std::string>() + ".";
      (*run)["workerId"] = worker["id"];
    } else {
      status = "error";
      error = "Could not start the background task.";
    }
  } else {
    TurnRequest req;
    req.bot_id = bot_id;
    req.text = prompt;
    // The event callback returns true for every event.
    auto outcome = run_turn(app_, req, [](const json&) { return true; });
    if (!outcome) {
      status = "error";
      error = outcome.error();
    } else {
      const auto& o = outcome.value();
      summary = store::clip(o.message.value("text", ""), 400);
      if (o.message.contains("id")) (*run)["messageId"] = o.message["id"];
      if (o.failed) {
        status = "error";
        error = o.error.value("message", "The turn failed.");
      } else if (o.stopped) {
        // Stopped by the service's own exit: it can be resumed after the restart.
        std::lock_guard lock(mu_);
        // Read under mu_. Any other stop while the scheduler is still running ends as "stopped".
        status = stopping_ ? "interrupted" : "stopped";
      }
    }
  }

  // The outcome is written onto a fresh read of the run, not onto the copy taken at the claim.
  app_.db->write([&](Conn& c) {
    auto current = repo::find_run(c, run_id);
    // A run stopped meanwhile keeps its "cancelled".
    if (!current || (*current)["status"] != "running") return true;
    (*current)["status"] = status;
    (*current)["finishedMs"] = clock_now();
    if (!summary.empty()) (*current)["summary"] = summary;
    if (!error.empty()) (*current)["error"] = error;
    // workerId and messageId were set on the local copy during the run and are carried over here.
    for (const char* k : {"workerId", "messageId"}) {
      if (run->contains(k)) (*current)[k] = (*run)[k];
    }
    repo::save_run(c, *current);
    if (auto stored = repo::find(c, (*current)["routineId"])) {
      stored->routine["lastRunStatus"] = status;
      // The stored next due time is kept; only lastRunStatus changes.
      repo::update(c, stored->routine, stored->next_run_at);
    }
    // The user hears about every run that ended on its own; an interrupted one is
    // picked up again after the restart and reported then.
    if (status == "done" || status == "error") {
      // Only "done" and "error" produce a notification; "stopped" runs get none either.
      std::string name = routine->value("title", "");
      bool failed = status == "error";
      store::add_notification(
          c, "routine", bot_id, "main",
          {{"title", (failed ? "Routine failed: " : "Routine ran: ") + name},
           {"titleZh", (failed ? "例行任务失败：" : "例行任务已运行：") + name},
           {"body", store::clip(failed ? error : summary, 200)},
           {"status", failed ? "failed" : "done"},
           {"routineId", (*current)["routineId"]},
           {"runId", run_id}});
    }
    return true;
  });
}

}  // namespace morvex::service::routines
