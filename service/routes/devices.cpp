// Signed-in devices (list, execution policy, sign out) and the machines jobs run on
// (status, fan-out jobs).
#include <map>

#include "contract/requests.gen.h"
#include "core/devices.h"
#include "core/ids.h"
#include "core/repo/devices.h"
#include "routes/area.h"
#include "routes/paging.h"

namespace morvex::service {

namespace {

void list_devices(Ctx& c) {
  // Takes the page size and cursor from the query through page_query; when it rejects them it has
  // already answered.
  auto page = page_query(c, 50, 200, 2);
  if (!page) return;
  Page found;
  std::string current;
  std::map<std::string, std::vector<std::string>> controls;
  // One read gathers the page of the user's devices, the device that holds this session's token
  // hash, and each listed device's controls.
  if (!read_or_500(c, [&](Conn& conn) {
        found = repo::devices::list(conn, c.session->user_id, *page);
        if (auto d = repo::devices::by_token(conn, c.session->token_hash)) current = d->id;
        for (const auto& d : found.items) {
          // Controls are looked up by each device's token hash at the current time and stored
          // under the device id.
          controls[d["id"].get<std::string>()] =
              repo::devices::controls(conn, d["tokenHash"].get<std::string>(), now_ms());
        }
      })) {
    return;
  }
  json devices = json::array();
  for (auto& d : found.items) {
    d["isCurrent"] = d["id"] == current;
    d["controls"] = controls[d["id"].get<std::string>()];
    // tokenHash is removed only here, after the read, because the controls lookup above needs it.
    d.erase("tokenHash");  // never leaves the service
    devices.push_back(std::move(d));
  }
  json out = {{"devices", devices}};
  // currentDeviceId appears only when this session's token matches a device; nextCursor only when
  // the page has a following one.
  if (!current.empty()) out["currentDeviceId"] = current;
  if (!found.next.empty()) out["nextCursor"] = encode_cursor(found.next);
  c.reply(out);
}

void refuse_guest(Ctx& c) {
  // Throws 403 for guests before any body is read, so a guest never reaches the write.
  if (c.session->role == "guest") {
    throw HttpError(403, "forbidden", "Guests cannot manage signed-in devices.", "访客不能管理已登录的设备。");
  }
}

void set_policy(Ctx& c) {
  refuse_guest(c);
  auto body = c.body();
  if (!body) return;
  auto rq = contract::SetDevicePolicyRequest::from(*body);
  if (!write_found(c, "device", [&](Conn& conn) {
        // Scoped to the session's user: a device id of another user makes the repository return
        // false, which write_found turns into 404.
        return repo::devices::set_policy(conn, c.session->user_id, c.param("id"), rq.executionPolicy);
      })) {
    return;
  }
  c.no_content();
}

void revoke(Ctx& c) {
  refuse_guest(c);
  // Same scoping as the policy change; an unknown or foreign id gives 404, success gives 204.
  if (!write_found(c, "device", [&](Conn& conn) {
        return repo::devices::revoke(conn, c.session->user_id, c.param("id"));
      })) {
    return;
  }
  c.no_content();
}

void agent_job(Ctx& c) {
  auto body = c.body();
  if (!body) return;
  auto rq = contract::AgentJobRequest::from(*body);
  devices::Job job;
  job.type = rq.type;
  job.command = rq.command.value_or("");
  job.prompt = rq.prompt.value_or("");
  job.bot_id = rq.botId.value_or("");
  job.node_id = rq.nodeId.value_or("");
  job.thread_id = rq.threadId.value_or("");
  job.approve_job_id = rq.approveJobId.value_or("");
  // An absent timeout becomes 10 minutes; the request's number is cast to int.
  job.timeout_minutes = static_cast<int>(rq.timeoutMinutes.value_or(10));
  // The device label from the header is cut to 200 characters; an empty or unstorable one becomes
  // "This device".
  std::string device = c.req.get_header_value("X-Morvex-Device-Name").substr(0, 200);
  if (device.empty() || !storable_text(device)) device = "This device";
  c.reply(devices::run_job(c.app, *c.session, device, job));
}

void register_devices(RouteTable& t) {
  t.add("listDevices", "GET", "/v1/devices", Access::Session, list_devices);
  t.add("setDevicePolicy", "PATCH", "/v1/devices/{id}", Access::Session, set_policy);
  t.add("revokeDevice", "DELETE", "/v1/devices/{id}", Access::Session, revoke);
  t.add("agentStatus", "GET", "/v1/agent/status", Access::Session,
        [](Ctx& c) { c.reply(devices::agent_status(c.app)); });
  t.add("agentJob", "POST", "/v1/agent/jobs", Access::Session, agent_job);
}

}  // namespace

MORVEX_ROUTE_AREA("devices", register_devices);

}  // namespace morvex::service
