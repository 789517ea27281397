// The operations the page calls before the workspace chunk has loaded: the
// bootstrap sequence (ui/core/session/bootstrap.ts) and the session root's
// language and theme saves. The client installs these with the entry script;
// the rest of the table (./operations) arrives with the workspace chunk, which
// keeps the full table out of the first download. The `satisfies` below fails
// the typecheck when a row drifts from the generated table, and
// sessionOperations.test.ts fails when pre-workspace code calls an operation
// that is not listed here.
import type { Catalogue } from "./catalogue";

type SessionOperationName =
  | "health"
  | "bootstrap"
  | "models"
  | "agentStatus"
  | "updateMe"
  | "setTheme"
  | "desk"
  | "goals"
  | "memories"
  | "cloudComputer"
  | "botDetail"
  | "skills"
  | "plugins";

export const SESSION_OPERATIONS = {
  health: { method: "GET", path: "/health", body: "none" },
  bootstrap: { method: "GET", path: "/v1/bootstrap", body: "none" },
  models: { method: "GET", path: "/v1/models", body: "none" },
  agentStatus: { method: "GET", path: "/v1/agent/status", body: "none" },
  updateMe: { method: "PATCH", path: "/v1/me", body: "json" },
  setTheme: { method: "PATCH", path: "/v1/me", body: "json", scalar: "theme" },
  desk: { method: "GET", path: "/v1/desk", body: "none" },
  goals: { method: "GET", path: "/v1/goals", body: "none" },
  memories: {
    method: "GET",
    path: "/v1/memory",
    body: "none",
    query: {
      botId: "text",
      scope: "text",
      tier: "text",
      q: "text",
      limit: "number",
      cursor: "text",
    },
  },
  cloudComputer: { method: "GET", path: "/v1/cloud-computer", body: "none" },
  botDetail: { method: "GET", path: "/v1/bots/{id}", body: "none" },
  skills: {
    method: "GET",
    path: "/v1/skills",
    body: "none",
    query: { limit: "number", cursor: "text" },
  },
  plugins: { method: "GET", path: "/v1/plugins", body: "none" },
} as const satisfies Pick<Catalogue, SessionOperationName>;
