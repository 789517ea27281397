/*
 * Builds the JavaScript that is injected into the app page, plus a benchmark probe. The template
 * returns early unless the page is on the morvex-bot-app origin with host "app", and also when its
 * internals object already exists. It sends {key, op, ...} messages to the "morvex" handler and
 * parses the JSON text of each reply. It keeps a map of listeners, which the host reaches through
 * a non-enumerable emit. It swaps window.Notification for a class that always reports permission
 * as granted and sends a desktop notification. Left-clicks on target=_blank links to http(s),
 * mailto or tel are sent to the host's open op.
 */
#include "bridge_script.h"

#include <string_view>

namespace morvex::shell {

namespace {

// Placeholders are replaced with JSON string literals.
constexpr std::string_view kSource = R"js((function () {
  "use strict";
  if (location.protocol !== "morvex-bot-app:" || location.host !== "app") return;
  if (window.__MORVEX_HOST_INTERNALS__) return;

  var KEY = @KEY@;
  var VERSION = @VERSION@;
  var channel = window.webkit.messageHandlers.morvex;
  var post = channel.postMessage.bind(channel);

  function asText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  // One call to the host; rejections carry the host's text.
  function send(op, fields) {
    var message = { key: KEY, op: op };
    for (var k in fields) message[k] = fields[k];
    try {
      return post(message).then(
        function (text) { return typeof text === "string" ? JSON.parse(text) : null; },
        function (e) { throw asText(e); });
    } catch (e) {
      return Promise.reject(asText(e));
    }
  }

  function invoke(cmd, args) {
    if (typeof cmd !== "string") return Promise.reject("command name must be a string");
    return send("invoke", { cmd: cmd, args: args === undefined ? null : args });
  }

  // Host events. The host calls emit(name, payload); listeners get {event, payload, id}.
  var listeners = new Map();
  var nextId = 1;
  function unlisten(id) { listeners.delete(id); }
  function listen(name, handler) {
    if (typeof handler !== "function") return Promise.reject("event handler must be a function");
    var id = nextId++;
    listeners.set(id, { name: String(name), handler: handler });
    var stop = function () { unlisten(id); };
    stop.id = id;
    return Promise.resolve(stop);
  }
  function emit(name, payload) {
    Array.from(listeners.entries()).forEach(function (entry) {
      if (entry[1].name !== name) return;
      try {
        entry[1].handler({ event: name, payload: payload, id: entry[0] });
      } catch (e) {
        console.error(e);
      }
    });
  }

  function openUrl(url) { return send("open", { url: String(url) }).then(function () {}); }
  function notify(title, body) {
    send("notify", { title: String(title == null ? "" : title), body: body == null ? "" : String(body) })
      .catch(function (e) { console.error(e); });
  }

  // The page's Notification object, backed by desktop notifications.
  class HostNotification extends EventTarget {
    constructor(title, options) {
      super();
      this.title = String(title);
      this.body = options && options.body != null ? String(options.body) : "";
      this.tag = options && options.tag != null ? String(options.tag) : "";
      this.data = options ? options.data : undefined;
      this.onclick = null;
      this.onshow = null;
      this.onclose = null;
      this.onerror = null;
      notify(this.title, this.body);
    }
    close() {}
    static get permission() { return "granted"; }
    static requestPermission(callback) {
      if (typeof callback === "function") callback("granted");
      return Promise.resolve("granted");
    }
  }
  Object.defineProperty(window, "Notification", {
    value: HostNotification, writable: true, configurable: true, enumerable: false });

  var internals = { invoke: invoke };
  Object.defineProperty(internals, "emit", { value: emit });
  Object.defineProperty(window, "__MORVEX_HOST_INTERNALS__", {
    value: Object.freeze(internals), enumerable: false });

  var host = {
    core: { invoke: invoke },
    invoke: invoke,
    event: { listen: listen, unlisten: unlisten },
    shell: { open: openUrl },
    lane: Object.freeze({ scheme: "morvex-bot-lane" }),
    app: { getVersion: function () { return Promise.resolve(VERSION); } },
    deepLink: {
      getCurrent: function () { return send("deep_link_current", {}); },
      onOpenUrl: function (handler) {
        if (typeof handler !== "function") return Promise.reject("handler must be a function");
        return listen("deep-link://new-url", function (e) { handler(e.payload); });
      },
    },
    notification: {
      isPermissionGranted: function () { return Promise.resolve(true); },
      requestPermission: function () { return Promise.resolve("granted"); },
      sendNotification: function (options) {
        if (typeof options === "string") options = { title: options };
        options = options || {};
        notify(options.title, options.body);
      },
    },
  };
  Object.defineProperty(window, "__MORVEX_HOST__", { value: host, enumerable: false });

  // Links that would open a new window go to the system browser instead.
  function onClick(e) {
    if (e.defaultPrevented || e.button !== 0) return;
    var path = e.composedPath ? e.composedPath() : [e.target];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (!node || !node.tagName || node.tagName.toLowerCase() !== "a") continue;
      var href = typeof node.href === "string" ? node.href : node.href && node.href.baseVal;
      if (node.getAttribute("target") !== "_blank" || !href) return;
      if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
      e.preventDefault();
      openUrl(href).catch(function (err) { console.warn(err); });
      return;
    }
  }
  function installClickListener() { document.body.addEventListener("click", onClick); }
  if (document.body) installClickListener();
  else document.addEventListener("DOMContentLoaded", installClickListener, { once: true });
})();
)js";

// Watches the whole document for added nodes, and at the first script element posts "first-script"
// once. It disconnects the observer first, so later scripts never post again.
constexpr const char* kProbe = R"js((function () {
  var observer = new MutationObserver(function (records) {
    for (var r of records) {
      for (var n of r.addedNodes) {
        if (n.nodeName === "SCRIPT") {
          observer.disconnect();
          window.webkit.messageHandlers.morvexStartupProbe.postMessage("first-script");
          return;
        }
      }
    }
  });
  observer.observe(document, { childList: true, subtree: true });
})();
)js";

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out.push_back(c);
  }
  return out + "\"";
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // Each search resumes after the inserted text, so a replacement that contains the placeholder is
  // never scanned again and the loop ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Replaces every occurrence of each placeholder with the quoted key or version, which the template
// uses as JavaScript string literals.
std::string bridge_script(const std::string& key, const std::string& version) {
  std::string source(kSource);
  replace_all(source, "@KEY@", json_string(key));
  replace_all(source, "@VERSION@", json_string(version));
  return source;
}

// Returns a pointer to static text that stays valid for the life of the program.
const char* startup_probe_script() { return kProbe; }

}  // namespace morvex::shell
