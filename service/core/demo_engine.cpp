/*
 * Builds the canned reply of the demo engine. demo_script turns the user's text, mode and locale
 * into a DemoScript: events (status, plan, step, tool_event, delta, error) to replay as a stream,
 * plus extras, an optional approval and a handoff for the stored reply. The body of the reply
 * follows from a "[Local computer" prefix or from the mode. Then each hashtag found anywhere in
 * the text adds its own card and sentence. delta_pieces cuts text into two-word chunks so it
 * streams like a model's output.
 */
#include "core/demo_engine.h"

#include <algorithm>
#include <cctype>

#include "core/ids.h"
#include "core/store.h"

namespace morvex::service {

namespace {

// Case-insensitive substring test. Only the text is lowercased, so word must already be lowercase,
// and "#slow" also matches inside a longer word such as "#slower".
bool has_word(const std::string& text, const std::string& word) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return lower.find(word) != std::string::npos;
}

// One timeline step stamped with the current time; ms is the duration shown for it.
json step(const std::string& id, const std::string& kind, const std::string& title,
          const std::string& title_zh, const std::string& detail, const std::string& status,
          int ms) {
  return {{"id", id},         {"kind", kind},     {"title", title},           {"titleZh", title_zh},
          {"detail", detail}, {"status", status}, {"at", iso_time(now_ms())}, {"ms", ms}};
}

// Streams text as delta events of two words each (see delta_pieces).
void add_text(DemoScript& s, const std::string& text) {
  for (auto& piece : delta_pieces(text)) s.events.push_back({{"type", "delta"}, {"delta", piece}});
}

// A tool call is three events in this order: a start tool_event and a done tool_event with the
// same index, then a finished step whose id is id_prefix, "-tool-" and the index. Reply "m1" with
// index 1 gives "m1-tool-1".
void add_tool(DemoScript& s, int index, const std::string& name, const std::string& title,
              const std::string& title_zh, const std::string& args, const std::string& log, int ms,
              const std::string& id_prefix) {
  s.events.push_back({{"type", "tool_event"},
                      {"index", index},
                      {"name", name},
                      {"title", title},
                      {"titleZh", title_zh},
                      {"argsSummary", args},
                      {"phase", "start"}});
  s.events.push_back({{"type", "tool_event"},
                      {"index", index},
                      {"name", name},
                      {"title", title},
                      {"titleZh", title_zh},
                      {"argsSummary", args},
                      {"phase", "done"},
                      {"ms", ms},
                      {"log", log}});
  s.events.push_back({{"type", "step"},
                      {"step", step(id_prefix + "-tool-" + std::to_string(index), "tool", title,
                                    title_zh, args, "done", ms)}});
}

}  // namespace

// A piece closes after every second space or newline and keeps its separator, so joining the
// pieces gives the text back. "a b c d e" gives "a b ", "c d " and "e".
std::vector<std::string> delta_pieces(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  int words = 0;
  for (char ch : text) {
    cur += ch;
    if (ch == ' ' || ch == '\n') {
      if (++words == 2) {
        out.push_back(cur);
        cur.clear();
        words = 0;
      }
    }
  }
  // Whatever follows the last full pair becomes the final piece; empty text gives no pieces.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

DemoScript demo_script(const std::string& bot_name, const std::string& text,
                       const std::string& mode, const std::string& reply_id,
                       const std::string& bot_id, const std::string& locale) {
  DemoScript s;
  // Chinese status labels for any locale starting with "zh", such as "zh-CN"; English otherwise.
  bool zh = locale.rfind("zh", 0) == 0;
  auto status = [&](const char* en, const char* cn) {
    return json{{"type", "status"}, {"label", zh ? cn : en}};
  };
  // The text clipped with store::clip at 80; the reply and its steps use this wherever they quote
  // it.
  std::string quoted = store::clip(text, 80);
  // pace is raised only here; without #slow the DemoScript default stands.
  if (has_word(text, "#slow")) s.pace = 6;
  bool risky = has_word(text, "#risky");
  bool expiring = has_word(text, "#expiring");
  // #risky and #expiring are kinds of approval, so either one alone also produces an approval
  // card.
  bool approval = has_word(text, "#approval") || risky || expiring;
  bool draft = has_word(text, "#draft");
  json tool_calls = json::array();

  // This is checked before the mode, so a computer result is quoted the same way in every mode.
  if (text.rfind("[Local computer", 0) == 0) {
    // The outcome of an approved request on the user's computer: sum it up by quoting
    // it (without the request to summarise that follows it).
    std::string result = text.substr(0, text.rfind("\n\n"));
    // result holds everything before the last blank line. With no blank line, rfind gives npos and
    // the whole text is kept.
    add_text(s, "Here is what your computer reported:\n\n```\n" + store::clip(result, 2000) +
                    "\n```\n\n" + bot_name + " is in demo mode, so this is the result as it came.");
  } else if (mode == "plan") {
    // Plan mode only shows the plan. It has three fixed entries, each also sent as a done step
    // with ids reply_id-plan-0 to -2, and the plan is copied into extras.
    json plan = json::array(
        {"Understand the request", "Gather what is needed", "Do the work and report back"});
    s.events.push_back(status("Planning", "规划中"));
    s.events.push_back({{"type", "plan"}, {"plan", plan}});
    int i = 0;
    for (const auto& p : plan) {
      s.events.push_back({{"type", "step"},
                          {"step", step(reply_id + "-plan-" + std::to_string(i++), "plan",
                                        p.get<std::string>(), "", "", "done", 120)}});
    }
    s.extras["plan"] = plan;
    add_text(s, "Here is the plan for “" + quoted + "”. I will " +
                    "understand the request, gather what is needed, then do the work and " +
                    "report back. Say go, or switch to agent mode to let me run it.");
  } else if (mode == "agent") {
    // Agent mode simulates work: a think step, two tool calls with fixed timings, and shell lines
    // in computer_lines. Each tool is also recorded in tool_calls for the stored reply.
    s.events.push_back(status("Thinking", "思考中"));
    s.events.push_back(
        {{"type", "step"},
         {"step", step(reply_id + "-think", "think", "Thinking", "思考", quoted, "done", 90)}});
    add_tool(s, 0, "web_search", "Search the web", "搜索网页", "query: " + quoted,
             "3 results (demo)", 420, reply_id);
    tool_calls.push_back({{"name", "web_search"}, {"status", "done"}, {"detail", quoted}});
    add_tool(s, 1, "write_notes", "Write notes", "整理笔记", "notes.md", "12 lines written", 180,
             reply_id);
    tool_calls.push_back({{"name", "write_notes"}, {"status", "done"}, {"detail", "notes.md"}});
    s.computer_lines = {"echo 'web_search: 3 results (demo)'",
                        "printf '%s\\n' '# Notes' '- searched the web (demo)' > notes.md",
                        "wc -l notes.md && ls -l"};
    s.events.push_back(status("Writing", "撰写中"));
    add_text(s, "Done. I looked into “" + quoted + "” and wrote my notes.\n\n" +
                    "- searched the web (demo results)\n- wrote notes.md\n\n" + bot_name +
                    " runs in demo mode: no model is connected, so the work is simulated.");
  } else {
    // Any other mode gets a fixed reply that lists the hashtags handled below.
    add_text(s, "Got it: “" + quoted + "”. " + bot_name +
                    " is in demo mode (no model connected), so this is a fixed reply. " +
                    "Add #approval, #risky, #expiring, #draft, #local, #choices, #dropdown, " +
                    "#deck, #secret, #handoff, #react or #error to a message to try the other " +
                    "cards, or start it with /bg for a background task.");
  }

  // A draft takes the approval path as well. When several tags are present, the draft kind wins
  // over #risky, which wins over the default shell command.
  if (approval || draft) {
    std::string id = new_id("ap_");
    // With #expiring the card expires after 4 seconds instead of one hour.
    json a = {{"id", id},
              {"botId", bot_id},
              {"status", "pending"},
              {"risk", "standard"},
              {"expiresAt", iso_time(now_ms() + (expiring ? 4 * 1000 : 3600 * 1000))},
              {"messageId", reply_id}};
    if (draft) {
      a["kind"] = "gmail_send";
      a["title"] = "Send the weekly update";
      a["titleZh"] = "发送每周进度";
      a["detail"] = "To: alex@example.com\nSubject: Weekly update";
      a["draft"] = {{"channel", "email"},
                    {"to", "alex@example.com"},
                    {"subject", "Weekly update"},
                    {"body", "Hi Alex,\n\nHere is this week's update.\n\nBest"}};
    } else if (risky) {
      a["kind"] = "deploy";
      a["risk"] = "high";
      a["title"] = "Deploy the site to production";
      a["titleZh"] = "把网站部署到生产环境";
      a["detail"] = "deploy web@main → production";
      a["detailZh"] = "deploy web@main → 生产环境";
    } else {
      a["kind"] = "computer_shell";
      a["title"] = "Run a shell command";
      a["titleZh"] = "运行一条命令";
      a["detail"] = "du -sh ~/Downloads";
      a["detailZh"] = "du -sh ~/Downloads";
    }
    // The approval is kept both as s.approval and in extras, together with its id.
    s.approval = a;
    s.extras["approval"] = a;
    s.extras["approvalId"] = id;
    // The pending action is listed with status waiting_approval, and a 0 ms step with the same
    // status goes into the timeline.
    tool_calls.push_back(
        {{"name", a["kind"]}, {"status", "waiting_approval"}, {"detail", a["title"]}});
    s.events.push_back({{"type", "step"},
                        {"step", step(reply_id + "-approval", "approval", "Waiting for approval",
                                      "等待批准", a["title"], "waiting_approval", 0)}});
    add_text(s, "\n\nThis needs your approval first.");
  }
  // The request block goes out as one delta instead of through delta_pieces, because its JSON
  // contains spaces and would otherwise be split across pieces.
  if (has_word(text, "#local")) {
    add_text(s, "\n\nI need to look at your computer:\n\n");
    s.events.push_back(
        {{"type", "delta"},
         {"delta",
          "[[LOCAL_REQUEST]]{\"op\":\"list_dir\",\"path\":\"~/Downloads\",\"limit\":40,"
          "\"reason\":\"List Downloads folder\"}[[/LOCAL_REQUEST]]"}});
  }
  // #choices and #dropdown both write choiceCards, so when both tags are present only the dropdown
  // card remains.
  if (has_word(text, "#choices")) {
    s.extras["choiceCards"] = json::array(
        {{{"id", new_id("ch_")},
          {"title", "Which format do you want?"},
          {"titleZh", "你想要哪种格式？"},
          {"options",
           json::array(
               {{{"key", "short"}, {"label", "Short summary"}, {"labelZh", "简短摘要"}},
                {{"key", "detailed"}, {"label", "Detailed report"}, {"labelZh", "详细报告"}},
                {{"key", "table"}, {"label", "A table"}, {"labelZh", "表格"}}})},
          {"allowCustom", true},
          {"customPlaceholder", "Something else…"},
          {"customPlaceholderZh", "其他…"},
          {"variant", "list"}}});
    add_text(s, "\n\nPick a format below.");
  }
  if (has_word(text, "#dropdown")) {
    s.extras["choiceCards"] = json::array(
        {{{"id", new_id("ch_")},
          {"title", "When should I send it?"},
          {"titleZh", "什么时候发送？"},
          {"options",
           json::array({{{"key", "now"}, {"label", "Right now"}, {"labelZh", "现在"}},
                        {{"key", "noon"}, {"label", "At noon"}, {"labelZh", "中午"}},
                        {{"key", "monday"}, {"label", "Monday morning"}, {"labelZh", "周一上午"}}})},
          {"allowCustom", true},
          {"variant", "dropdown"}}});
    add_text(s, "\n\nChoose a time below.");
  }
  // #deck starts a two-step question deck at index 0 with no answers yet.
  if (has_word(text, "#deck")) {
    s.extras["questionDeck"] = {
        {"id", new_id("qd_")},
        {"title", "Weekly report setup"},
        {"steps",
         json::array(
             {{{"prompt", "Which days?"},
               {"options", json::array({{{"key", "weekdays"}, {"label", "Weekdays"}},
                                        {{"key", "daily"}, {"label", "Every day"}}})},
               {"allowCustom", false}},
              {{"prompt", "What time?"},
               {"options", json::array({{{"key", "9"}, {"label", "9:00"}},
                                        {{"key", "17"}, {"label", "17:00"}}})},
               {"allowCustom", true}}})},
        {"answers", json::array()},
        {"index", 0}};
    add_text(s, "\n\nTwo quick questions first.");
  }
  if (has_word(text, "#handoff")) {
    // The teammate is filled in when the reply is stored (the engine does not know the team).
    s.handoff = {{"id", new_id("ho_")},
                 {"fromBotId", bot_id},
                 {"status", "done"},
                 {"priority", "normal"},
                 {"hops", 1},
                 {"message", "Please pull last week's numbers for the update."},
                 {"result", "Revenue is up 4% on the week; the sheet is attached to the thread."}};
    add_text(s, "\n\nI asked a teammate for the numbers.");
  }
  // The reaction is credited to the bot as "bot:" followed by bot_name.
  if (has_word(text, "#react")) {
    s.extras["reactions"] = json::array({{{"emoji", "🎉"}, {"by", "bot:" + bot_name}}});
  }
  // The secret request is pending and carries only a label and a reason, no value.
  if (has_word(text, "#secret")) {
    s.extras["secretRequest"] = {{"id", new_id("sr_")},
                                 {"label", "API key for the weather service"},
                                 {"reason", "Needed to fetch the forecast"},
                                 {"status", "pending"}};
    add_text(s, "\n\nI need one secret to continue.");
  }
  // #error marks the script as failed and appends an error event with status 500 after every other
  // event.
  if (has_word(text, "#error")) {
    s.fails = true;
    s.events.push_back({{"type", "error"},
                        {"message", "The demo engine failed on purpose (#error)."},
                        {"messageZh", "演示引擎按要求出错（#error）。"},
                        {"code", "demo_error"},
                        {"status", 500}});
  }
  // toolCalls is set only when a call was recorded, so a plain reply has no such key.
  if (!tool_calls.empty()) s.extras["toolCalls"] = tool_calls;
  return s;
}

}  // namespace morvex::service
