/*
 * Runs a staff bot's agent loop against a streaming chat model. A Loop holds one run's
 * conversation: it calls the model, runs the requested tools side by side, appends their results
 * and repeats. It stops on a text-only answer, a step, time or token limit, a stop request, a
 * model failure, or a call that needs the user. Everything shown goes out as events through one
 * locked sink. A call that needs approval or the user's computer parks the loop in an
 * agent_pending record holding the messages, step count and tool index; run_bot_turn or
 * approval_decided later takes that record and carries on. run_task drives the same loop for rooms
 * and background workers without asking the user anything.
 */
#include "core/agent_runtime.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "core/agent_tools.h"
#include "core/approval_rules.h"
#include "core/ids.h"
#include "core/repo/approvals.h"
#include "core/repo/usage.h"
#include "core/rooms.h"
#include "core/store.h"
#include "core/upstream.h"

namespace morvex::service::agent {

namespace {

using Emit = std::function<void(const json&)>;

// Returns the fallback when the variable is unset, empty, or has anything after the digits
// ("12s"); otherwise the value is clamped, so "5000" for a range of 1..1000 gives 1000.
int64_t env_int(const char* name, int64_t fallback, int64_t min, int64_t max) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long long n = std::strtoll(v, &end, 10);
  if (!end || *end) return fallback;
  return std::clamp<int64_t>(n, min, max);
}

// A rough count: about four characters of serialized JSON per token, plus 4 per message. Two
// messages that serialize to 400 characters give 100 + 8 = 108.
int64_t estimate_tokens(const json& messages) {
  return static_cast<int64_t>(messages.dump().size() / 4 + 4 * messages.size());
}

// Model-supplied arguments and requests may hold invalid UTF-8; replace writes them out with
// replacement characters instead of throwing.
std::string json_text(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- the conversation sent to the model

const char* kFollowUps[] = {"Please summarize based on the local result above.",
                            "请根据以上本机结果简要总结。"};

// Builds the prompt in a fixed order: identity and role, the bot's own prompt, the mode's rules,
// the locale, the chosen skill, then memories. An unknown bot keeps its id as its name. Memories
// with no string botId go to every bot. The memory loop stops at the first line that would pass
// the budget rather than skipping it: with an 8000-token window it stops before 8004 bytes of
// memory (2001 estimated tokens).
std::string system_prompt(Conn& c, const std::string& bot_id, const std::string& mode,
                          const std::string& skill_id, const std::string& locale,
                          int64_t budget_tokens) {
  std::string out;
  auto bot = store::bot(c, bot_id);
  std::string name = bot ? bot->value("name", bot_id) : bot_id;
  std::string own = bot ? bot->value("systemPrompt", std::string()) : "";
  out += "You are " + name + ", a staff bot in the user's workspace.";
  if (bot && !bot->value("role", std::string()).empty())
    out += " Your role: " + (*bot)["role"].get<std::string>() + ".";
  if (!own.empty()) out += "\n\n" + own;
  if (mode == "plan") {
    out +=
        "\n\nWork mode: plan first. Do not do the work yet. Read what you need, call "
        "update_plan with the steps, then answer with the plan and anything you need from "
        "the user.";
  } else {
    out +=
        "\n\nWork mode: agent. Do the work with your tools. For work of more than one step, "
        "call update_plan first. Tools that touch the web or the user's computer ask the "
        "user first; wait for their answer. End with a short account of what you did.";
  }
  if (!locale.empty()) out += "\nAnswer in the user's language (" + locale + ").";
  if (!skill_id.empty()) {
    if (auto s = store::record(c, "skill", skill_id)) {
      out += "\n\nThe user chose the skill “" + s->value("name", skill_id) + "”:\n" +
             s->value("instructions", std::string());
    }
  }
  std::string memories;
  for (auto& m : store::records(c, "memory")) {
    if (m.contains("botId") && m["botId"].is_string() && m["botId"] != bot_id) continue;
    std::string line = "\n- " + m.value("text", std::string());
    // Memory gets at most a quarter of the window.
    if (static_cast<int64_t>((memories.size() + line.size()) / 4) > budget_tokens / 4) break;
    memories += line;
  }
  if (!memories.empty()) out += "\n\nWhat you remember:" + memories;
  return out;
}

// Cuts the history from the oldest end until everything fits the window; the system
// message and the newest message always stay. Returns how many were dropped.
int fit_context(json& messages, int64_t context_tokens) {
  // For example, a window of 8192 tokens leaves a budget of 6144 for the conversation.
  int64_t budget = context_tokens * 3 / 4;  // room for the answer
  int dropped = 0;
  // Each round drops the oldest message after the system one and estimates again; once only the
  // system message and the newest are left it stops, even if they still exceed the budget.
  while (messages.size() > 2 && estimate_tokens(messages) > budget) {
    messages.erase(messages.begin() + 1);
    ++dropped;
    // A tool result without its call (or a call without results) confuses models: drop
    // whole groups.
    while (messages.size() > 2 && messages[1].value("role", "") == "tool") {
      messages.erase(messages.begin() + 1);
    }
  }
  return dropped;
}

// ---- events

json step_event(const std::string& id, const std::string& kind, const std::string& title,
                const std::string& title_zh, const std::string& detail, const std::string& status,
                int64_t ms) {
  // The step id keys the card: apply_to replaces an earlier step with the same id, so sending an
  // id again updates its card. "at" is the time of emission.
  return {{"type", "step"},
          {"step",
           {{"id", id},
            {"kind", kind},
            {"title", title},
            {"titleZh", title_zh},
            {"detail", detail},
            {"status", status},
            {"at", iso_time(now_ms())},
            {"ms", ms}}}};
}

// Maps the failure name to a status, a code and messages in both languages. Transient failures get
// a "retry" action, retryAfter is set only when the server gave one, and any failure name not
// listed becomes a 502 upstream_error.
json error_event(const CompletionResult& r) {
  std::string f = r.failure;
  json e = {{"type", "error"}};
  if (f == "unauthorized") {
    // Not 401: that would send the user to sign in to the workspace, which is fine.
    e["status"] = 502;
    e["code"] = "upstream_unauthorized";
    e["message"] = "The model server refused the key (" + std::to_string(r.status) +
                   "). Check MORVEX_UPSTREAM_KEY and restart the service.";
    e["messageZh"] = "模型服务拒绝了密钥（" + std::to_string(r.status) +
                     "）。请检查 MORVEX_UPSTREAM_KEY 并重启服务。";
  } else if (f == "rate_limited") {
    e["status"] = 429;
    e["code"] = "upstream_rate_limited";
    e["actions"] = json::array({"retry"});
    if (r.retry_after_s >= 0) e["retryAfter"] = r.retry_after_s;
    e["message"] = "The model is busy (rate limited)" +
                   (r.retry_after_s >= 0 ? ". Retry in " + std::to_string(r.retry_after_s) + " s."
                                         : std::string(". Retry in a moment."));
    e["messageZh"] = "模型繁忙（限流），请稍后重试。";
  } else if (f == "timeout") {
    e["status"] = 504;
    e["code"] = "upstream_timeout";
    e["actions"] = json::array({"retry"});
    e["message"] = "The model did not answer in time. Retry, or check the model server.";
    e["messageZh"] = "模型响应超时，请重试或检查模型服务。";
  } else if (f == "unreachable") {
    e["status"] = 503;
    e["code"] = "upstream_unreachable";
    e["actions"] = json::array({"retry"});
    e["message"] = "The model server could not be reached (MORVEX_UPSTREAM_URL). " + r.message;
    e["messageZh"] = "无法连接模型服务（MORVEX_UPSTREAM_URL）。";
  } else if (f == "malformed") {
    e["status"] = 502;
    e["code"] = "upstream_malformed";
    e["actions"] = json::array({"retry"});
    e["message"] = "The model's reply could not be read: " + r.message + ". Retry.";
    e["messageZh"] = "无法读取模型的回复，请重试。";
  } else if (f == "paused") {
    e["status"] = 503;
    e["code"] = "upstream_paused";
    e["message"] = r.message;
    e["messageZh"] = "模型连续失败，已暂停调用；稍后自动恢复，或在“应用 → 功能”中点“恢复”。";
  } else if (f == "rejected") {
    e["status"] = 502;
    e["code"] = "upstream_rejected";
    e["message"] = "The model server rejected the request: " + r.message;
    e["messageZh"] = "模型服务拒绝了请求：" + r.message;
  } else {
    e["status"] = 502;
    e["code"] = "upstream_error";
    e["actions"] = json::array({"retry"});
    e["message"] = "The model server failed: " + r.message + ". Retry.";
    e["messageZh"] = "模型服务出错，请重试。";
  }
  return e;
}

// Tools run on their own threads and may send events (the plan) while the loop
// sends others: one lock around the sink.
Emit locked(Emit sink) {
  // The mutex sits in a shared_ptr so every copy of the returned function, such as those inside
  // tool contexts on other threads, takes the same lock.
  auto mu = std::make_shared<std::mutex>();
  return [mu, sink = std::move(sink)](const json& ev) {
    std::lock_guard lock(*mu);
    sink(ev);
  };
}

// ---- the loop

enum class End { Done, Stopped, Limit, Waiting, Failed };

// The state of one run. messages grows as the loop goes on, steps counts tool calls against
// max_steps, and tool_index numbers the tool cards; when a parked loop resumes, tool_index is
// restored so the numbering carries on.
struct Loop {
  App& app;
  RunningTurn& turn;
  Limits limits;
  std::string bot_id, thread_id, mode, skill_id, reply_id;
  // When false, calls that need the user get an error result instead of parking.
  bool interactive = true;  // a user can answer approval cards and local requests
  json messages;            // what the model sees; the system message first
  int steps = 0;
  int tool_index = 0;
  // The wall limit counts from the moment the Loop is built, so building the prompt and history
  // counts against it too.
  int64_t started_ms = now_ms();
  json usage = {{"promptTokens", 0}, {"completionTokens", 0}, {"totalTokens", 0}};
  Emit emit;
  std::function<void()> save = [] {};
  // Points at a message owned by the caller; every use checks it for null first.
  json* reply = nullptr;  // the message being built (tool calls, approval, hints)

  // Filled when the loop ends.
  json error;
  std::string limit_label;
  json pending;  // the parked call when waiting

  bool out_of_time() const { return now_ms() - started_ms >= limits.wall_ms; }

  // Adds an entry to the reply's toolCalls list, creating the list on first use; it does nothing
  // when there is no reply.
  void record_call(const std::string& name, const std::string& status, const std::string& detail) {
    if (!reply) return;
    json& calls = (*reply)["toolCalls"];
    if (!calls.is_array()) calls = json::array();
    calls.push_back({{"name", name}, {"status", status}, {"detail", detail}});
  }

  // The label goes out four ways: a status, a step card with id reply_id + "-limit", an italic
  // line added to the streamed text, and the reply's status hints.
  void end_with_limit(const std::string& label, const std::string& label_zh) {
    limit_label = label;
    emit({{"type", "status"}, {"label", label}});
    emit(step_event(reply_id + "-limit", "limit", label, label_zh, "", "done", 0));
    emit({{"type", "delta"}, {"delta", "\n\n_" + label + "_"}});
    if (reply) {
      (*reply)["statusHint"] = label;
      (*reply)["statusHintZh"] = label_zh;
    }
  }

  // One model call, retried while rate limited within the limits.
  CompletionResult call_model(const json& tools, bool& wrote) {
    int attempt = 0;
    for (;;) {
      CompletionRequest rq;
      rq.url = app.options.upstream_url;
      rq.model = app.options.upstream_model;
      rq.key = app.options.upstream_key;
      rq.messages = messages;
      rq.tools = tools;
      int64_t left = limits.wall_ms - (now_ms() - started_ms);
      // The idle timeout is the configured one, cut to the time left and never below 1 ms: 60000
      // configured with 2500 left gives 2500; a negative time left gives 1.
      rq.idle_timeout_ms = std::max<int64_t>(1, std::min(limits.idle_timeout_ms, left));
      rq.cancelled = [this] { return turn.stop.load() || out_of_time(); };
      // Sends "Writing" once, on the first piece. wrote belongs to the caller, so it stays set
      // across retries.
      rq.on_text = [&](const std::string& piece) {
        if (!wrote) emit({{"type", "status"}, {"label", "Writing"}});
        wrote = true;
        emit({{"type", "delta"}, {"delta", piece}});
      };
      auto r = stream_completion(rq);
      // Retries only a rate-limited call, only within the retry count, and only if nothing has
      // been streamed yet, since a retry would stream its text after pieces already shown.
      if (r.failure != "rate_limited" || attempt >= limits.retries || wrote) return r;
      // Waits for the server's Retry-After when given; otherwise 1000 << attempt, that is 1 s, 2
      // s, 4 s and so on.
      int64_t wait = r.retry_after_s >= 0 ? r.retry_after_s * 1000LL : 1000LL << attempt;
      // Gives up rather than wait longer than retry_max_ms or past the wall limit.
      if (wait > limits.retry_max_ms || now_ms() - started_ms + wait >= limits.wall_ms) return r;
      ++attempt;
      // The seconds are rounded up: a wait of 1500 ms shows as "2 s".
      emit({{"type", "status"},
            {"label", "The model is busy — retrying in " + std::to_string((wait + 999) / 1000) +
                          " s (" + std::to_string(attempt) + "/" + std::to_string(limits.retries) +
                          ")"}});
      if (!turn.pause(wait)) return r;  // stopped while waiting: the caller sees the stop
    }
  }

  // Uses the model's own counts where it reports them, key by key. Otherwise the prompt counts as
  // the estimate taken before the call, and the completion as a quarter of the text's bytes plus a
  // quarter of each tool call's JSON; a 400-byte answer gives 100. Once any call lacks usage, the
  // totals stay marked as estimated.
  void add_usage(const CompletionResult& r, int64_t prompt_estimate) {
    int64_t p = prompt_estimate, c = static_cast<int64_t>(r.text.size() / 4);
    for (const auto& tc : r.tool_calls) c += static_cast<int64_t>(tc.dump().size() / 4);
    if (r.usage.is_object()) {
      p = r.usage.value("prompt_tokens", p);
      c = r.usage.value("completion_tokens", c);
    } else {
      usage["estimated"] = true;
    }
    usage["promptTokens"] = usage["promptTokens"].get<int64_t>() + p;
    usage["completionTokens"] = usage["completionTokens"].get<int64_t>() + c;
    usage["totalTokens"] = usage["totalTokens"].get<int64_t>() + p + c;
  }

  // A call ends one of three ways: runs (run now), waits (parked for the user), or a result
  // already set (refused with an error text).
  struct Call {
    std::string id, name;
    json args;
    const Tool* tool = nullptr;
    int index = 0;
    std::string summary;
    ToolResult result;
    bool runs = false;  // runs now (free, or allowed)
    bool waits = false;
    int64_t ms = 0;
  };

  // Tools get the same stop-or-time-out check and the same locked sink as the loop; the context is
  // copied into each async task.
  ToolContext context() {
    return ToolContext{app,      bot_id, thread_id,
                       skill_id, mode,   [this] { return turn.stop.load() || out_of_time(); },
                       emit};
  }

  void tool_start(const Call& c) {
    emit({{"type", "tool_event"},
          {"index", c.index},
          {"name", c.name},
          {"title", c.tool ? c.tool->title : c.name},
          {"titleZh", c.tool ? c.tool->title_zh : c.name},
          {"argsSummary", c.summary},
          {"phase", "start"}});
  }

  // Sends the tool card's end with its time and log, a step card with id reply_id + "-tool-" +
  // index, and an entry in the reply's toolCalls.
  void tool_end(const Call& c, const std::string& phase) {
    std::string title = c.tool ? c.tool->title : c.name;
    std::string title_zh = c.tool ? c.tool->title_zh : c.name;
    emit({{"type", "tool_event"},
          {"index", c.index},
          {"name", c.name},
          {"title", title},
          {"titleZh", title_zh},
          {"argsSummary", c.summary},
          {"phase", phase},
          {"ms", c.ms},
          {"log", c.result.log}});
    emit(step_event(reply_id + "-tool-" + std::to_string(c.index), "tool", title, title_zh,
                    c.summary, phase, c.ms));
    record_call(c.name, phase, c.summary);
  }

  // Is this action allowed for good ("Always") by an earlier decision? A standing rule
  // (not revoked) answers it, and the audit log says so.
  bool always_allowed(const std::string& allow_key, const std::string& title) {
    bool yes = false;
    app.db->write([&](Conn& c) {
      yes = approval_rules::honour(c, bot_id, allow_key, title);
      return true;
    });
    return yes;
  }

  // Parks the loop on a call that needs the user. The pending record holds everything
  // needed to go on once the user has answered.
  void park(Call& c, const std::string& kind, const json& request) {
    // Holds the steps and tool index so a resumed loop carries on counting. The conversation is
    // added in run_calls only after the other calls' results are in.
    pending = {{"id", new_id("pend_")},
               {"kind", kind},
               {"botId", bot_id},
               {"threadId", thread_id},
               {"mode", mode},
               {"skillId", skill_id},
               {"callId", c.id},
               {"tool", c.name},
               {"args", c.args},
               {"request", request},
               {"steps", steps},
               {"toolIndex", tool_index},
               {"createdAt", iso_time(now_ms())}};
  }

  // Runs the calls of one model answer. Returns false when the loop must end.
  bool run_calls(const json& tool_calls, End& end) {
    // Missing ids get a random one, and card indices follow the model's order. Empty arguments
    // become {}; unparseable arguments become a discarded value, which later fails the JSON-object
    // check.
    std::vector<Call> calls;
    for (const auto& tc : tool_calls) {
      Call c;
      c.id = tc.value("id", std::string());
      if (c.id.empty()) c.id = "call_" + random_hex(6);
      c.name = tc.value("name", std::string());
      c.tool = find_tool(c.name);
      c.index = tool_index++;
      std::string raw = tc.value("arguments", std::string());
      c.args = raw.empty() ? json::object() : json::parse(raw, nullptr, false);
      calls.push_back(std::move(c));
    }
    // The assistant's request goes into the conversation with the calls' final ids.
    json asked = json::array();
    // Discarded arguments are sent back as "{}" so the conversation sent to the model stays valid.
    for (const auto& c : calls) {
      asked.push_back(
          {{"id", c.id},
           {"type", "function"},
           {"function",
            {{"name", c.name}, {"arguments", c.args.is_discarded() ? "{}" : json_text(c.args)}}}});
    }
    // run() has just pushed the assistant message, so back() is that message.
    messages.back()["tool_calls"] = asked;

    ToolContext cx = context();
    bool parked = false;
    // Each call counts a step even when it ends in an error. The tests run in order: stop, step
    // limit, unknown tool, bad arguments, plan mode, free tool, ask() failing, a standing
    // "Always", background work, a call already parked, and finally parking.
    for (auto& c : calls) {
      if (turn.stop) break;
      if (steps >= limits.max_steps) {
        end = End::Limit;
        end_with_limit(
            "Stopped at the step limit (" + std::to_string(limits.max_steps) +
                " tool steps). What was done is kept.",
            "已达到步数上限（" + std::to_string(limits.max_steps) + " 步），已完成的部分已保留。");
        return false;
      }
      ++steps;
      if (!c.tool) {
        c.result = {false, "Error: there is no tool named " + c.name, "unknown tool"};
        continue;
      }
      c.summary = c.args.is_object() && c.tool->summary ? c.tool->summary(c.args) : "";
      if (!c.args.is_object()) {
        c.result = {false, "Error: the arguments are not a JSON object", "bad arguments"};
        continue;
      }
      if (mode == "plan" && !c.tool->in_plan) {
        c.result = {false, "Error: " + c.name + " is not available in plan mode; plan only.",
                    "not in plan mode"};
        continue;
      }
      if (c.tool->gate == Gate::Free) {
        c.runs = true;
        continue;
      }
      auto ask = c.tool->ask(cx, c.args);
      if (!ask) {
        c.result = {false, "Error: " + ask.error(), ask.error()};
        continue;
      }
      // Only AskFirst tools consult standing rules; a call through any other non-free gate always
      // goes to the user, as a "local" request.
      if (c.tool->gate == Gate::AskFirst &&
          always_allowed(ask.value().value("allowKey", ""), ask.value().value("title", c.name))) {
        c.runs = true;
        continue;
      }
      if (!interactive) {
        c.result = {false,
                    "Error: this needs the user's approval, which background work cannot ask for.",
                    "needs approval"};
        continue;
      }
      // Only one call per answer can wait for the user; later ones get a result that tells the
      // model to ask again.
      if (parked) {
        c.result = {false, "Not run: ask again once the user has answered the earlier request.",
                    "not run"};
        continue;
      }
      parked = true;
      c.waits = true;
      park(c, c.tool->gate == Gate::AskFirst ? "approval" : "local", ask.value());
    }

    // Free and allowed tools run side by side; their cards start together.
    for (auto& c : calls) {
      if (c.runs || !c.result.content.empty()) tool_start(c);
    }
    std::vector<std::future<ToolResult>> running(calls.size());
    std::vector<int64_t> begun(calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      if (!calls[i].runs) continue;
      begun[i] = now_ms();
      const Tool* tool = calls[i].tool;
      json args = calls[i].args;
      // Each tool runs on its own thread with its own copies of the tool pointer, context and
      // arguments.
      running[i] = std::async(std::launch::async, [tool, cx, args] { return tool->run(cx, args); });
    }
    // Results are collected in call order, so cards end and tool messages are added in that order
    // even when a later tool finishes first.
    for (size_t i = 0; i < calls.size(); ++i) {
      Call& c = calls[i];
      if (c.waits) continue;
      if (c.runs) {
        c.result = running[i].get();
        c.ms = now_ms() - begun[i];
      } else if (c.result.content.empty()) {
        continue;  // not reached (stopped or limit)
      }
      std::string phase = turn.stop ? "stopped" : c.result.ok ? "done" : "error";
      tool_end(c, phase);
      messages.push_back({{"role", "tool"}, {"tool_call_id", c.id}, {"content", c.result.content}});
    }
    // The reply is saved after the results are in, before the loop stops, parks or goes on.
    save();
    if (turn.stop) {
      end = End::Stopped;
      return false;
    }
    if (parked) {
      for (auto& c : calls) {
        if (!c.waits) continue;
        show_waiting(c);
      }
      // The pending conversation now includes the results of calls that ran beside the parked one,
      // so the model sees them when the loop resumes.
      pending["messages"] = messages;
      end = End::Waiting;
      return false;
    }
    return true;
  }

  // Shows what the parked call waits for: an approval card, or a local request block
  // that the page turns into its card.
  void show_waiting(Call& c) {
    // An approval becomes a stored approval that expires an hour later and links to the reply and
    // the pending record. Its id goes into pending so approval_decided can find the record. A
    // local request instead goes out as text between [[LOCAL_REQUEST]] markers.
    const json& request = pending["request"];
    tool_start(c);
    if (pending["kind"] == "approval") {
      std::string id = new_id("ap_");
      json a = {{"id", id},
                {"botId", bot_id},
                {"kind", request.value("kind", c.name)},
                {"title", request.value("title", c.name)},
                {"titleZh", request.value("titleZh", "")},
                {"detail", request.value("detail", "")},
                {"detailZh", request.value("detailZh", "")},
                {"status", "pending"},
                {"risk", "standard"},
                {"allowKey", request.value("allowKey", "")},
                {"expiresAt", iso_time(now_ms() + 3600 * 1000)},
                {"messageId", reply_id},
                {"pendingId", pending["id"]}};
      pending["approvalId"] = id;
      if (reply) {
        (*reply)["approval"] = a;
        (*reply)["approvalId"] = id;
      }
      emit({{"type", "status"}, {"label", "Waiting for your approval"}});
      emit(step_event(reply_id + "-approval-" + std::to_string(c.index), "approval",
                      "Waiting for approval", "等待批准", a["title"], "waiting_approval", 0));
      record_call(request.value("kind", c.name), "waiting_approval", a["title"]);
      emit({{"type", "delta"},
            {"delta",
             "\n\nThis needs your approval first: " + a["title"].get<std::string>() + "."}});
      // The approval and its notification are written in one write.
      app.db->write([&](Conn& conn) {
        store::insert_approval(conn, a);
        store::add_notification(conn, "approval", bot_id, thread_id,
                                {{"title", "Approval needed: " + a["title"].get<std::string>()},
                                 {"titleZh", "待批准：" + a.value("titleZh", std::string())},
                                 {"status", "pending"},
                                 {"approvalId", id}});
        return true;
      });
    } else {
      emit({{"type", "status"}, {"label", "Waiting for your computer"}});
      emit(step_event(reply_id + "-local-" + std::to_string(c.index), "local",
                      "Waiting for your computer", "等待你的电脑", request.value("reason", ""),
                      "waiting_approval", 0));
      record_call(c.name, "waiting_approval", request.value("reason", ""));
      emit({{"type", "delta"}, {"delta", "\n\nI need to look at your computer:\n\n"}});
      emit({{"type", "delta"},
            {"delta", "[[LOCAL_REQUEST]]" + json_text(request) + "[[/LOCAL_REQUEST]]"}});
    }
  }

  // The loop itself: model, tools, model … until an end.
  End run() {
    // Stop, time and tokens are checked only between model calls, so one call can take the token
    // total past max_tokens before the loop notices.
    json tools = tool_schemas(mode);
    for (;;) {
      if (turn.stop) return End::Stopped;
      if (out_of_time()) {
        end_with_limit("Stopped at the time limit (" + std::to_string(limits.wall_ms / 1000) +
                           " s). What was done is kept.",
                       "已达到时间上限，已完成的部分已保留。");
        return End::Limit;
      }
      if (usage["totalTokens"].get<int64_t>() >= limits.max_tokens) {
        end_with_limit("Stopped at the token limit (" + std::to_string(limits.max_tokens) +
                           " tokens). What was done is kept.",
                       "已达到 token 上限，已完成的部分已保留。");
        return End::Limit;
      }
      emit({{"type", "status"}, {"label", "Thinking"}});
      bool wrote = false;
      // Estimated before the call, for add_usage when the model reports no usage.
      int64_t prompt = estimate_tokens(messages);
      auto r = call_model(tools, wrote);
      add_usage(r, prompt);
      if (turn.stop) return End::Stopped;
      // A cancel caused by the time limit goes back to the top, where the limit message is sent.
      if (r.failure == "cancelled" && out_of_time()) continue;  // the time limit above
      if (!r.ok()) {
        error = error_event(r);
        return End::Failed;
      }
      // Content is null when the model only asked for tools.
      json said = {{"role", "assistant"}, {"content", r.text.empty() ? json() : json(r.text)}};
      messages.push_back(said);
      if (r.tool_calls.empty()) return End::Done;
      End end = End::Done;
      if (!run_calls(r.tool_calls, end)) return end;
    }
  }
};

// Takes up to 200 stored messages and drops the reply now being built, messages with no text, and
// roles other than user and assistant.
json history_messages(Conn& c, const std::string& bot_id, const std::string& thread_id,
                      const std::string& skip_id) {
  json out = json::array();
  for (auto& m : store::messages(c, bot_id, thread_id, 200)) {
    if (m.value("id", "") == skip_id) continue;
    std::string role = m.value("role", "");
    std::string text = m.value("text", std::string());
    if (text.empty() || (role != "user" && role != "assistant")) continue;
    out.push_back({{"role", role}, {"content", text}});
  }
  return out;
}

// Finds, deletes and returns the first matching record within one write, so a record that has been
// taken is gone for any later caller.
std::optional<json> take_pending(App& app, const std::function<bool(const json&)>& match) {
  std::optional<json> found;
  app.db->write([&](Conn& c) {
    for (auto& p : store::records(c, "agent_pending")) {
      if (!match(p)) continue;
      store::delete_record(c, "agent_pending", p["id"]);
      found = p;
      return true;
    }
    return false;
  });
  return found;
}

void keep_pending(App& app, const json& pending) {
  app.db->write([&](Conn& c) {
    store::save_record(c, "agent_pending", pending);
    return true;
  });
}

// Cuts from the last occurrence of each follow-up sentence to the end, then trims trailing spaces
// and newlines: "Result: 3 files\n\nPlease summarize based on the local result above." gives
// "Result: 3 files".
std::string strip_follow_up(std::string text) {
  for (const char* f : kFollowUps) {
    auto at = text.rfind(f);
    if (at != std::string::npos) text.erase(at);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Replays stored events onto a message (for loops that nobody streams).
void apply_to(json& m, const json& ev) {
  // Delta text is appended, a plan replaces the old one, and a step replaces the step with the
  // same id or is added; other event types leave the message unchanged.
  std::string type = ev.value("type", "");
  if (type == "delta") {
    m["text"] = m.value("text", std::string()) + ev.value("delta", std::string());
  } else if (type == "plan") {
    m["plan"] = ev["plan"];
  } else if (type == "step") {
    json& steps = m["steps"];
    if (!steps.is_array()) steps = json::array();
    for (auto& s : steps) {
      if (s.value("id", "") == ev["step"].value("id", "")) {
        s = ev["step"];
        return;
      }
    }
    steps.push_back(ev["step"]);
  }
}

// A parked loop's record is stored here, after run() has returned with Waiting.
void finish(Loop& loop, End end, TurnResult& out) {
  out.usage = loop.usage;
  if (loop.reply) (*loop.reply)["usage"] = loop.usage;
  if (end == End::Stopped) out.stopped = true;
  if (end == End::Failed) {
    out.failed = true;
    out.error = loop.error;
  }
  if (end == End::Waiting) keep_pending(loop.app, loop.pending);
}

// Writes what the approved action really did into the approval and its card.
void record_execution(App& app, const std::string& approval_id, const ToolResult& result) {
  json executed = {{"ok", result.ok}, {"detail", result.log}};
  app.db->write([&](Conn& c) {
    auto a = repo::approvals::find(c, approval_id);
    // With no approval of that id, nothing is written.
    if (!a) return false;
    a->data["executed"] = executed;
    repo::approvals::save(c, *a);
    return true;
  });
}

}  // namespace

// Read each time a loop is built, so changed variables take effect on the next turn. Each value is
// clamped to its range, for example 1 to 1000 steps.
Limits limits_from_env() {
  Limits l;
  l.max_steps = static_cast<int>(env_int("MORVEX_AGENT_MAX_STEPS", l.max_steps, 1, 1000));
  l.max_tokens = env_int("MORVEX_AGENT_MAX_TOKENS", l.max_tokens, 100, 100000000);
  l.wall_ms = env_int("MORVEX_AGENT_WALL_MS", l.wall_ms, 100, 24LL * 3600 * 1000);
  l.retries = static_cast<int>(env_int("MORVEX_AGENT_RETRIES", l.retries, 0, 10));
  l.retry_max_ms = env_int("MORVEX_AGENT_RETRY_MAX_MS", l.retry_max_ms, 0, 600000);
  l.idle_timeout_ms = env_int("MORVEX_UPSTREAM_TIMEOUT_MS", l.idle_timeout_ms, 100, 600000);
  l.context_tokens = env_int("MORVEX_UPSTREAM_CONTEXT", l.context_tokens, 512, 10000000);
  return l;
}

// Needs both a URL and a model; the key may be empty.
bool connected(const App& app) {
  return !app.options.upstream_url.empty() && !app.options.upstream_model.empty();
}

bool handles(const App& app, const TurnRequest& rq) {
  return connected(app) && (rq.mode == "agent" || rq.mode == "plan");
}

TurnResult run_bot_turn(App& app, const TurnRequest& rq, RunningTurn& turn, json& reply,
                        const TurnIo& io) {
  Loop loop{app, turn, limits_from_env()};
  loop.bot_id = rq.bot_id;
  loop.thread_id = rq.thread_id;
  loop.mode = rq.mode;
  loop.skill_id = rq.skill_id;
  loop.reply_id = reply.value("id", std::string());
  loop.emit = locked(io.emit);
  loop.save = io.save;
  loop.reply = &reply;

  // A request to the user's computer that this conversation waits on is answered by
  // this message: its result, or (any other message) a refusal.
  bool local_result = rq.text.rfind("[Local computer", 0) == 0;
  // Any local request pending for this bot and thread is taken, and so deleted, by this message,
  // whatever the message says.
  auto pending = take_pending(app, [&](const json& p) {
    return p.value("kind", "") == "local" && p.value("botId", "") == rq.bot_id &&
           p.value("threadId", "") == rq.thread_id;
  });

  std::string system;
  json history;
  app.db->read([&](Conn& c) {
    system =
        system_prompt(c, rq.bot_id, rq.mode, rq.skill_id, rq.locale, loop.limits.context_tokens);
    // The reply being built is skipped so its empty text is not in the history.
    history = history_messages(c, rq.bot_id, rq.thread_id, loop.reply_id);
  });
  // A resumed conversation replaces the history, but its system message is rebuilt so the current
  // prompt and memory apply.
  if (pending) {
    loop.messages = (*pending)["messages"];
    loop.messages[0] = {{"role", "system"}, {"content", system}};
    loop.tool_index = pending->value("toolIndex", 0);
    std::string answer = local_result ? strip_follow_up(rq.text)
                                      : "The user declined: the request was not run on their "
                                        "computer.";
    loop.messages.push_back(
        {{"role", "tool"}, {"tool_call_id", (*pending)["callId"]}, {"content", answer}});
    if (!local_result) loop.messages.push_back({{"role", "user"}, {"content", rq.text}});
    loop.emit(step_event(loop.reply_id + "-local-result", "local",
                         local_result ? "Your computer answered" : "Request declined",
                         local_result ? "电脑已返回结果" : "请求被拒绝",
                         pending->value("request", json::object()).value("reason", ""),
                         local_result ? "done" : "error", 0));
  } else {
    loop.messages = json::array({{{"role", "system"}, {"content", system}}});
    for (auto& m : history) loop.messages.push_back(m);
  }
  // The card's count leaves out the system message: 30 messages with 10 dropped reads "the latest
  // 19 messages".
  int before = static_cast<int>(loop.messages.size());
  int dropped = fit_context(loop.messages, loop.limits.context_tokens);
  if (dropped > 0) {
    loop.emit(step_event(
        loop.reply_id + "-context", "context", "Trimmed the conversation", "已裁剪对话",
        "Kept the instructions, memory and the latest " + std::to_string(before - dropped - 1) +
            " messages; " + std::to_string(dropped) + " earlier ones left out to fit " +
            std::to_string(loop.limits.context_tokens) + " tokens.",
        "done", 0));
  }
  End end = loop.run();
  TurnResult out;
  finish(loop, end, out);
  return out;
}

void approval_decided(App& app, const std::string& approval_id, const std::string& decision,
                      const std::string& reason) {
  auto pending = take_pending(app, [&](const json& p) {
    return p.value("kind", "") == "approval" && p.value("approvalId", "") == approval_id;
  });
  // Without a matching record there is nothing to resume, and the decision is ignored here.
  if (!pending) return;
  // The decision request returns at once; the work goes on in its own thread with its
  // own copy of the shared parts.
  App copy = app;
  // Everything is captured by value because the thread is detached and outlives the caller.
  std::thread([copy, p = *pending, approval_id, decision, reason]() mutable {
    App& app = copy;
    std::string bot_id = p["botId"], thread_id = p["threadId"], mode = p.value("mode", "agent");
    std::string reply_id = new_id("msg_");
    // A new assistant message carries the rest of the work. It is stored as running and registered
    // with the turn registry so Stop reaches it.
    json reply = {{"id", reply_id}, {"role", "assistant"}, {"text", ""}, {"mode", mode}};
    app.db->write([&](Conn& c) {
      store::insert_message(c, bot_id, thread_id, reply, "running");
      store::touch_thread(c, bot_id, thread_id);
      return true;
    });
    auto turn = app.turns->begin(reply_id, bot_id, mode);
    Loop loop{app, *turn, limits_from_env()};
    loop.bot_id = bot_id;
    loop.thread_id = thread_id;
    loop.mode = mode;
    loop.skill_id = p.value("skillId", "");
    loop.reply_id = reply_id;
    loop.reply = &reply;
    loop.messages = p["messages"];
    loop.tool_index = p.value("toolIndex", 0);
    // Nobody streams this loop; events are replayed onto the reply, and save writes it as still
    // running.
    loop.emit = locked([&](const json& ev) { apply_to(reply, ev); });
    loop.save = [&] {
      app.db->write([&](Conn& c) {
        store::update_message(c, reply, "running");
        return true;
      });
    };
    const Tool* tool = find_tool(p.value("tool", ""));
    Loop::Call call;
    call.id = p.value("callId", "");
    call.name = p.value("tool", "");
    call.tool = tool;
    call.args = p.value("args", json::object());
    // The resumed call takes the next index after the parked numbering.
    call.index = loop.tool_index++;
    call.summary = tool && tool->summary ? tool->summary(call.args) : "";
    std::string phase;
    // An approved call runs whatever its gate. A refusal becomes the tool's result, with the
    // user's reason, so the model can answer it.
    if (decision == "approved" && tool && tool->run) {
      loop.tool_start(call);
      int64_t t0 = now_ms();
      call.result = tool->run(loop.context(), call.args);
      call.ms = now_ms() - t0;
      phase = turn->stop ? "stopped" : call.result.ok ? "done" : "error";
    } else {
      call.result = {false,
                     "The user refused this action." +
                         (reason.empty() ? std::string() : " Their reason: " + reason),
                     "refused"};
      phase = "error";
      loop.tool_start(call);
    }
    loop.tool_end(call, phase);
    // Only approved actions record what was run on the approval.
    if (decision == "approved") record_execution(app, approval_id, call.result);
    loop.messages.push_back(
        {{"role", "tool"}, {"tool_call_id", call.id}, {"content", call.result.content}});
    // A stop that came during the tool ends the run without another model call.
    End end = turn->stop ? End::Stopped : loop.run();
    TurnResult out;
    finish(loop, end, out);
    std::string status = out.stopped ? "stopped" : out.failed ? "error" : "done";
    if (out.stopped) reply["stopped"] = true;
    if (out.failed) {
      reply["error"] = out.error;
      reply["statusHint"] = out.error.value("message", "");
    }
    reply["model"] = app.options.upstream_model;
    // The turn leaves the registry before the final status is written.
    app.turns->end(reply_id);
    app.db->write([&](Conn& c) {
      store::update_message(c, reply, status);
      store::touch_thread(c, bot_id, thread_id);
      store::add_activity(c, bot_id, "Went on after your decision", "已按你的决定继续");
      return true;
    });
  }).detach();
}

// Runs the loop in agent mode with no thread and no user to ask. The text shown is rebuilt from
// events on a local reply, and each event is also passed to on_event. A failure without a message
// reads "the model failed".
TaskRun run_task(App& app, const std::string& bot_id, const std::string& instructions,
                 const json& history, RunningTurn& turn,
                 const std::function<void(const json&)>& on_event) {
  Loop loop{app, turn, limits_from_env()};
  loop.bot_id = bot_id;
  loop.mode = "agent";
  loop.reply_id = turn.id;
  loop.interactive = false;
  json reply = {{"text", ""}};
  loop.reply = &reply;
  loop.emit = locked([&](const json& ev) {
    apply_to(reply, ev);
    if (on_event) on_event(ev);
  });
  std::string system;
  app.db->read([&](Conn& c) {
    system = system_prompt(c, bot_id, "agent", "", "", loop.limits.context_tokens);
  });
  if (!instructions.empty()) system += "\n\n" + instructions;
  loop.messages = json::array({{{"role", "system"}, {"content", system}}});
  for (const auto& m : history) loop.messages.push_back(m);
  // Trimming happens without a context card here.
  fit_context(loop.messages, loop.limits.context_tokens);
  End end = loop.run();
  TaskRun out;
  out.text = reply.value("text", std::string());
  out.stopped = end == End::Stopped;
  out.failed = end == End::Failed;
  if (out.failed) out.error = loop.error.value("message", std::string("the model failed"));
  out.usage = loop.usage;
  out.steps = loop.steps;
  return out;
}

// Each room message becomes a turn: the user's as user, this bot's own as assistant, and other
// bots' as user text prefixed with the speaker's name. Only delta events reach the room, and a
// failure becomes an error event built from the plain message.
RoomSpeech room_speak(App& app, const json& bot, const std::string& room_id, RunningTurn& turn,
                      const std::function<void(const json&)>& emit) {
  std::string bot_id = bot.value("id", std::string());
  json history = json::array();
  std::string room_name, others;
  app.db->read([&](Conn& c) {
    if (auto r = rooms::find(c, room_id)) {
      room_name = r->value("name", room_id);
      for (auto& id : (*r)["memberIds"]) {
        if (id == bot_id) continue;
        if (auto b = store::bot(c, id))
          others += (others.empty() ? "" : ", ") + b->value("name", "");
      }
    }
    // Looks at the last 40 room messages and skips those with no text.
    for (auto& m : rooms::messages(c, room_id, 40)) {
      std::string text = m.value("text", std::string());
      if (text.empty()) continue;
      if (m.value("role", "") == "user") {
        history.push_back({{"role", "user"}, {"content", text}});
      } else if (m.value("speakerBotId", "") == bot_id) {
        history.push_back({{"role", "assistant"}, {"content", text}});
      } else {
        history.push_back(
            {{"role", "user"},
             {"content", "[" + m.value("speakerName", std::string("teammate")) + "]: " + text}});
      }
    }
  });
  std::string instructions = "You are speaking in the room “" + room_name +
                             "” with the user and other staff bots (" + others +
                             "). Only your reply is posted to the room; your tools stay private. "
                             "Keep it to a few sentences and add what your role brings.";
  RoomSpeech out;
  auto run = run_task(app, bot_id, instructions, history, turn, [&](const json& ev) {
    if (ev.value("type", "") == "delta") emit(ev);
  });
  out.text = run.text;
  out.stopped = run.stopped;
  out.failed = run.failed;
  out.usage = run.usage;
  if (run.failed) {
    out.error = {{"type", "error"},
                 {"message", run.error},
                 {"messageZh", "模型服务出错：" + run.error},
                 {"code", "upstream_error"},
                 {"status", 502},
                 {"actions", json::array({"retry"})}};
  }
  return out;
}

// Runs a stored background task with no user in the loop and returns quietly when the worker
// record is missing. Milestones and the final status are written only while the record is still
// "running".
void run_worker(App& app, const std::string& worker_id, const std::function<bool()>& should_stop) {
  std::optional<json> w;
  app.db->read([&](Conn& c) { w = store::record(c, "worker", worker_id); });
  if (!w) return;
  std::string bot_id = w->value("botId", std::string());
  // Not in the turn registry: the pool's Stop (and Stop all) ends workers, and reaches
  // the loop through this turn.
  auto turn = std::make_shared<RunningTurn>();
  turn->id = worker_id;
  turn->bot_id = bot_id;
  turn->mode = "worker";
  std::atomic<bool> finished{false};
  // Checks should_stop every 50 ms and sets the turn's stop flag under its mutex, then wakes the
  // condition variable so a retry wait in turn.pause ends early.
  std::thread bridge([&] {
    while (!finished) {
      if (should_stop() && !turn->stop) {
        {
          std::lock_guard lock(turn->mu);
          turn->stop = true;
        }
        turn->cv.notify_all();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Adds a milestone, clipped to 200, only while the worker is still running.
  auto milestone = [&](const std::string& text) {
    app.db->write([&](Conn& c) {
      auto r = store::record(c, "worker", worker_id);
      if (!r || (*r)["status"] != "running") return false;
      (*r)["milestones"].push_back({{"at", iso_time(now_ms())}, {"text", store::clip(text, 200)}});
      store::save_record(c, "worker", *r);
      return true;
    });
  };
  json history =
      json::array({{{"role", "user"}, {"content", w->value("instructions", std::string())}}});
  auto run = run_task(
      app, bot_id,
      "You work in the background on the task below. Use your tools, then "
      "answer with the result in a few lines.",
      history, *turn, [&](const json& ev) {
        std::string type = ev.value("type", "");
        // Adds one milestone per plan and one per finished tool card; other step kinds are
        // ignored.
        if (type == "plan") milestone("Plan: " + std::to_string(ev["plan"].size()) + " steps");
        if (type == "step" && ev["step"].value("kind", "") == "tool") {
          std::string d = ev["step"].value("detail", std::string());
          milestone(ev["step"].value("title", std::string()) + (d.empty() ? "" : " — " + d));
        }
      });
  // The bridge uses locals by reference, so it is stopped and joined before they go out of scope.
  finished = true;
  bridge.join();
  std::string status = run.stopped ? "stopped" : run.failed ? "failed" : "done";
  app.db->write([&](Conn& c) {
    auto r = store::record(c, "worker", worker_id);
    // If the status changed while the task ran, nothing is written: no result, usage or
    // notification.
    if (!r || (*r)["status"] != "running") return false;
    (*r)["status"] = status;
    (*r)["finishedAt"] = iso_time(now_ms());
    (*r)["rounds"] = run.steps;
    (*r)["usage"] = run.usage;
    repo::usage::record(c, worker_id, bot_id, app.options.upstream_model, run.usage,
                        status == "failed");
    if (status == "done") (*r)["result"] = run.text;
    if (status == "failed") (*r)["error"] = run.error;
    store::save_record(c, "worker", *r);
    std::string title = r->value("title", std::string());
    // The notification goes to the worker's thread, or "main" when it has none.
    store::add_notification(c, "worker", bot_id, r->value("threadId", std::string("main")),
                            {{"title", (status == "done"      ? "Background task done: "
                                        : status == "stopped" ? "Background task stopped: "
                                                              : "Background task failed: ") +
                                           title},
                             {"titleZh", (status == "done"      ? "后台任务完成："
                                          : status == "stopped" ? "后台任务已停止："
                                                                : "后台任务失败：") +
                                             title},
                             {"status", status},
                             {"workerId", worker_id}});
    return true;
  });
}

}  // namespace morvex::service::agent
