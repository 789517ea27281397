// Signed-in devices and fan-out jobs over real sockets: each token is a device described
// by the headers the app sends; signing one out stops its token at once; the execution
// policy decides whether a job on this computer asks first; bot computers run jobs in
// their sandbox.
#include <gtest/gtest.h>

#include <thread>

#include "core/computer/sandbox.h"
#include "service_process.h"

using namespace morvex::service::testing;

namespace {

// Pairs one token with the headers that describe its device; headers() is rebuilt on every
// request, so editing a field such as name changes what the next call sends.
struct Device {
  ServiceProcess& svc;
  std::string token, id, name, platform = "linux", surface = "desktop";

  // Each request carries the bearer token and all five device headers; the version is fixed, and
  // the first test reads it back as the device's appVersion.
  httplib::Headers headers() const {
    auto h = bearer(token);
    h.emplace("X-Morvex-Device", id);
    h.emplace("X-Morvex-Device-Name", name);
    h.emplace("X-Morvex-Platform", platform);
    h.emplace("X-Morvex-Surface", surface);
    h.emplace("X-Morvex-Version", "0.11.23");
    return h;
  }
  // The status is -1 when no response came back, and the parsed body is returned whatever the
  // status was.
  json get(const std::string& path, int* status = nullptr) {
    auto r = svc.client().Get(path, headers());
    if (status) *status = r ? r->status : -1;
    return parse(r);
  }
  // PATCH and DELETE are picked by name and anything else is sent as a POST; DELETE sends no body,
  // and the default body dumps as "null".
  int send(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto c = svc.client();
    auto r = method == "PATCH"    ? c.Patch(path, headers(), body.dump(), "application/json")
             : method == "DELETE" ? c.Delete(path, headers())
                                  : c.Post(path, headers(), body.dump(), "application/json");
    return r ? r->status : -1;
  }
  // Every job goes to /v1/agent/jobs; the parsed body is returned on error statuses too, so tests
  // can read its "error", "jobId" and "result".
  json job(const json& body, int* status = nullptr) {
    auto r = svc.client().Post("/v1/agent/jobs", headers(), body.dump(), "application/json");
    if (status) *status = r ? r->status : -1;
    return parse(r);
  }
  // This device's record in its own list.
  json self() {
    // Only the page that a plain list request returns is searched; a null json comes back when no
    // entry is marked current.
    json list = get("/v1/devices");
    for (const auto& d : list["devices"]) {
      if (d["isCurrent"] == true) return d;
    }
    return json();
  }
};

// The first entry with that name wins; a null json means none matched, which the sign-out test
// uses to show a device is gone.
json by_name(const json& list, const std::string& name) {
  for (const auto& d : list["devices"]) {
    if (d["name"] == name) return d;
  }
  return json();
}

TEST(Devices, EachSignedInTokenIsADeviceDescribedByItsOwnHeaders) {
  ServiceProcess svc;
  // Aggregate order is token, id, name; platform and surface keep their defaults of linux and
  // desktop.
  Device desk{svc, svc.token(), "d-desk", "Work desktop"};
  Device phone{svc, svc.token(), "d-phone", "Pocket", "ios", "mobile"};
  // The phone makes one request with its own headers before the desk lists devices, so both tokens
  // appear with what they sent.
  phone.get("/v1/bootstrap");
  json list = desk.get("/v1/devices");
  ASSERT_EQ(list["devices"].size(), 2u) << list.dump();
  json d = by_name(list, "Work desktop"), p = by_name(list, "Pocket");
  // The caller's own entry is the current one; the phone's entry keeps its own platform, surface
  // and version.
  EXPECT_EQ(list["currentDeviceId"], d["id"]);
  EXPECT_EQ(d["isCurrent"], true);
  EXPECT_EQ(p["isCurrent"], false);
  EXPECT_EQ(p["platform"], "ios");
  EXPECT_EQ(p["surface"], "mobile");
  EXPECT_EQ(p["appVersion"], "0.11.23");
  // A device that set nothing starts on "ask" and controls no bot computer.
  EXPECT_EQ(p["executionPolicy"], "ask");
  EXPECT_EQ(p["controls"], json::array());
  EXPECT_FALSE(p["lastSeenAt"].get<std::string>().empty());
  EXPECT_FALSE(p.contains("tokenHash")) << "token hashes never leave the service";

  // A new name is taken at once; paging walks the list one device at a time.
  desk.name = "Renamed desktop";
  // self() sends the new name header on this very request, and the list already shows it.
  EXPECT_EQ(desk.self()["name"], "Renamed desktop");
  // With two devices and limit=1, the first page carries a cursor and the second page holds the
  // other device and no cursor.
  json first = desk.get("/v1/devices?limit=1");
  ASSERT_EQ(first["devices"].size(), 1u);
  ASSERT_TRUE(first.contains("nextCursor"));
  json second = desk.get("/v1/devices?limit=1&cursor=" + first["nextCursor"].get<std::string>());
  ASSERT_EQ(second["devices"].size(), 1u);
  EXPECT_NE(second["devices"][0]["id"], first["devices"][0]["id"]);
  EXPECT_FALSE(second.contains("nextCursor"));
  int status = 0;
  // A cursor that the service did not issue is refused with 400 rather than being read as the
  // start of the list.
  desk.get("/v1/devices?cursor=nope", &status);
  EXPECT_EQ(status, 400);

  // The device that drives a bot's computer says so.
  ASSERT_EQ(phone.send("POST", "/v1/bots/chief-of-staff/computer/control", {{"takeover", false}}), 200);
  EXPECT_EQ(by_name(desk.get("/v1/devices"), "Pocket")["controls"].size(), 1u);
}

TEST(Devices, SigningADeviceOutStopsItsTokenAtOnce) {
  // Guests are allowed so a guest token can be used below.
  ServiceProcess svc({"--allow-guests"});
  Device desk{svc, svc.token(), "d-desk", "Desk"};
  Device laptop{svc, svc.token(), "d-laptop", "Laptop"};
  // The laptop holds the control lease first, so the test can later show that signing it out frees
  // the lease.
  ASSERT_EQ(laptop.send("POST", "/v1/bots/chief-of-staff/computer/control", {{"takeover", false}}), 200);
  std::string id = laptop.self()["id"];
  desk.self();
  // Mistakes first: unknown device, a guest.
  EXPECT_EQ(desk.send("DELETE", "/v1/devices/dev_missing"), 404);
  Device guest{svc, parse(svc.client().Post("/v1/auth/guest", "{}", "application/json"))["token"], "g",
               "Guest"};
  EXPECT_EQ(guest.send("DELETE", "/v1/devices/" + id), 403);

  // 204 on success; the laptop's next request then gets 401 and it drops out of the desk's list.
  EXPECT_EQ(desk.send("DELETE", "/v1/devices/" + id), 204);
  int status = 0;
  laptop.get("/v1/bootstrap", &status);
  EXPECT_EQ(status, 401) << "the signed-out token still works";
  EXPECT_TRUE(by_name(desk.get("/v1/devices"), "Laptop").is_null());
  // Its lease went with it: another device can start driving without taking over.
  EXPECT_EQ(desk.send("POST", "/v1/bots/chief-of-staff/computer/control", {{"takeover", false}}), 200);
  EXPECT_EQ(desk.send("DELETE", "/v1/devices/" + id), 404) << "signing out twice";
}

TEST(Devices, ThePolicyDecidesWhetherAJobOnThisComputerAsksFirst) {
  ServiceProcess svc;
  Device desk{svc, svc.token(), "d-desk", "Desk"};
  // The desk's own id, used for the policy PATCH calls.
  std::string id = desk.self()["id"];
  // A policy must be one of the two.
  EXPECT_EQ(desk.send("PATCH", "/v1/devices/" + id, {{"executionPolicy", "sometimes"}}), 400);
  EXPECT_EQ(desk.send("PATCH", "/v1/devices/dev_missing", {{"executionPolicy", "allow"}}), 404);

  // "ask": the job waits for an approval of exactly this command.
  const json job = {{"type", "exec"}, {"command", "echo from-$((20+1))"}, {"nodeId", "local"},
                    {"botId", "chief-of-staff"}};
  // Under "ask" the job does not run: it answers ok false with device_approval_required and a
  // jobId that stands for the pending approval.
  json asked = desk.job(job);
  EXPECT_EQ(asked["ok"], false);
  ASSERT_EQ(asked["error"], "device_approval_required") << asked.dump();
  std::string job_id = asked["jobId"];
  json pending = desk.get("/v1/approvals?status=pending");
  EXPECT_NE(pending.dump().find(job_id), std::string::npos) << "the approval is on the list";

  // The approval is bound to its command: the same jobId with another command is refused.
  json other = job;
  other["command"] = "echo something-else";
  other["approveJobId"] = job_id;
  EXPECT_EQ(desk.job(other)["error"], "approval_invalid") << "an approval covers one command";
  // A second device presenting the desk's jobId is also refused, so the approval is bound to the
  // device as well.
  Device second{svc, svc.token(), "d-2", "Second"};
  json borrowed = job;
  borrowed["approveJobId"] = job_id;
  EXPECT_EQ(second.job(borrowed)["error"], "approval_invalid") << "and one device";

  // With the matching command and approveJobId the job runs; the shell expands $((20+1)) to 21, so
  // stdout is "from-21\n", under the approval's jobId.
  json approved = desk.job(borrowed);
  ASSERT_EQ(approved["ok"], true) << approved.dump();
  EXPECT_EQ(approved["result"]["stdout"], "from-21\n");
  EXPECT_EQ(approved["jobId"], job_id);
  // A second use of the same approval is refused.
  EXPECT_EQ(desk.job(borrowed)["error"], "approval_invalid") << "an approval is used once";

  // "allow": runs at once; a failing command reports its exit and output.
  ASSERT_EQ(desk.send("PATCH", "/v1/devices/" + id, {{"executionPolicy", "allow"}}), 204);
  EXPECT_EQ(desk.self()["executionPolicy"], "allow");
  // No nodeId is given; the failing command reports "exit code 3" as its error, with stdout and
  // stderr kept apart.
  json direct = desk.job({{"type", "exec"}, {"command", "echo out; echo err >&2; exit 3"}});
  EXPECT_EQ(direct["ok"], false);
  EXPECT_EQ(direct["error"], "exit code 3");
  EXPECT_EQ(direct["result"]["stdout"], "out\n");
  EXPECT_EQ(direct["result"]["stderr"], "err\n");
  // Another device keeps its own policy.
  EXPECT_EQ(second.job(job)["error"], "device_approval_required");
}

TEST(Devices, JobsOnBotComputersRunInTheirSandboxSideBySide) {
  // Bot computers run jobs under bubblewrap, so the test is skipped where the sandbox cannot
  // start.
  if (!morvex::service::computer::sandbox_available()) GTEST_SKIP() << "bubblewrap cannot run here";
  // Guests are allowed so the last check can show a guest is refused.
  ServiceProcess svc({"--allow-guests"});
  Device desk{svc, svc.token(), "d-desk", "Desk"};
  json status = desk.get("/v1/agent/status");
  EXPECT_EQ(status["primary"]["nodeId"], "local");
  EXPECT_EQ(status["configured"], true);
  std::vector<std::string> bots;
  // rfind with position 0 is a prefix test: only nodes named "bot:..." are kept.
  for (const auto& n : status["nodes"]) {
    std::string node = n["nodeId"];
    if (node.rfind("bot:", 0) == 0) bots.push_back(node);
  }
  // At least two bot nodes are needed to show jobs running side by side.
  ASSERT_GE(bots.size(), 2u) << status.dump();

  // Split work: each machine gets its own command, all at once.
  const std::string pid = std::to_string(svc.pid());
  std::vector<json> answers(bots.size());
  std::vector<std::thread> running;
  for (size_t i = 0; i < bots.size(); ++i) {
    // i is captured by value and each thread writes only its own slot of answers, so no lock is
    // needed; the joins complete before any answer is read.
    running.emplace_back([&, i] {
      answers[i] = desk.job({{"type", "exec"},
                             {"nodeId", bots[i]},
                             {"command", "echo \"$PWD #" + std::to_string(i) + "\"; cat /proc/" + pid +
                                             "/environ || echo no-service"}});
    });
  }
  for (auto& t : running) t.join();
  for (size_t i = 0; i < bots.size(); ++i) {
    EXPECT_EQ(answers[i]["ok"], true) << answers[i].dump();
    // Each job ran in /home/bot with its own index, e.g. job 1 prints "/home/bot
    // #1\nno-service\n".
    EXPECT_EQ(answers[i]["result"]["stdout"], "/home/bot #" + std::to_string(i) + "\nno-service\n")
        << bots[i];
  }

  // A job holds only its own three streams, none of the service's sockets ("3" is the
  // folder `ls` itself opens).
  json fds = desk.job({{"type", "exec"},
                       {"nodeId", bots[0]},
                       {"command", "ls /proc/self/fd | sort -n | tr '\\n' ' '"}});
  // Only stdin, stdout, stderr and ls's own directory handle (3) are open.
  EXPECT_EQ(fds["result"]["stdout"], "0 1 2 3 ") << fds.dump();

  // Mistakes get clear answers.
  struct Case {
    json body;
    int status;
    std::string error;
  };
  // Unknown bot and unknown node give 404, a blank or missing command and an unknown type give
  // 400, and a coding turn answers 200 with its own error.
  const std::vector<Case> cases = {
      {{{"type", "exec"}, {"nodeId", "bot:nobody-here"}, {"command", "true"}}, 404, "not_found"},
      {{{"type", "exec"}, {"nodeId", "mars"}, {"command", "true"}}, 404, "not_found"},
      {{{"type", "exec"}, {"nodeId", bots[0]}, {"command", "   "}}, 400, "bad_request"},
      {{{"type", "exec"}, {"nodeId", bots[0]}}, 400, "bad_request"},
      {{{"type", "shell"}, {"command", "true"}}, 400, "bad_request"},
      {{{"type", "acp"}, {"nodeId", bots[0]}, {"prompt", "fix it"}}, 200, "coding_turns_unavailable"},
  };
  for (const auto& c : cases) {
    int got = 0;
    // got receives the HTTP status so both the status and the error code can be checked.
    json r = desk.job(c.body, &got);
    EXPECT_EQ(got, c.status) << c.body.dump() << " → " << r.dump();
    EXPECT_EQ(r["error"], c.error) << c.body.dump() << " → " << r.dump();
  }
  Device guest{svc, parse(svc.client().Post("/v1/auth/guest", "{}", "application/json"))["token"], "g",
               "Guest"};
  int got = 0;
  // A guest token may not run jobs on a bot computer: 403.
  guest.job({{"type", "exec"}, {"nodeId", bots[0]}, {"command", "id"}}, &got);
  EXPECT_EQ(got, 403);
}

}  // namespace
