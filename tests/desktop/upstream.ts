// A scripted OpenAI-compatible model for the desktop suites: it streams a
// chat completion one word at a time. The last user message sets the pace:
// "words N every M" gives N words ("w0 " … ) M milliseconds apart.
import { createServer, type Server } from "node:http";

export interface Upstream {
  url: string;
  /** Completions whose client went away before the last word. */
  closedEarly: number;
  /** Completions that ran to their end. */
  finished: number;
  stop(): Promise<void>;
}

export async function startUpstream(): Promise<Upstream> {
  const state = { closedEarly: 0, finished: 0 };
  const server: Server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      let words = 5;
      let every = 100;
      try {
        const body = JSON.parse(Buffer.concat(chunks).toString("utf8")) as {
          messages?: { role: string; content: unknown }[];
        };
        const last = [...(body.messages ?? [])].reverse().find((m) => m.role === "user");
        const text = typeof last?.content === "string" ? last.content : JSON.stringify(last?.content ?? "");
        const m = /words (\d+) every (\d+)/.exec(text);
        if (m) {
          words = Number(m[1]);
          every = Number(m[2]);
        }
      } catch {
        // the defaults
      }
      res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-store" });
      const chunk = (delta: Record<string, unknown>, finish: string | null = null) =>
        `data: ${JSON.stringify({
          id: "cmpl-fixture",
          object: "chat.completion.chunk",
          model: "fixture",
          choices: [{ index: 0, delta, finish_reason: finish }],
        })}\n\n`;
      res.write(chunk({ role: "assistant" }));
      let i = 0;
      let done = false;
      const timer = setInterval(() => {
        if (i < words) {
          res.write(chunk({ content: `w${i} ` }));
          i += 1;
          return;
        }
        clearInterval(timer);
        done = true;
        state.finished += 1;
        res.end(`${chunk({}, "stop")}data: [DONE]\n\n`);
      }, every);
      res.on("close", () => {
        clearInterval(timer);
        if (!done) state.closedEarly += 1;
      });
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return {
    url: `http://127.0.0.1:${port}`,
    get closedEarly() {
      return state.closedEarly;
    },
    get finished() {
      return state.finished;
    },
    stop: () =>
      new Promise<void>((r) => {
        server.closeAllConnections();
        server.close(() => r());
      }),
  };
}
