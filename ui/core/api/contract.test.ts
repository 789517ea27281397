// The generated contract code: current with contract/catalogue.json, refused when the
// catalogue contradicts itself, and naming the fields the service really sends.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { StaffBot } from "./generated/contract";

interface Generator {
  generate(catalogue: unknown): Map<string, string>;
  layout(catalogue: unknown): string;
}

const scriptUrl = new URL("../../../scripts/gen-contract.mjs", import.meta.url)
  .href;
const load = () => import(/* @vite-ignore */ scriptUrl) as Promise<Generator>;
const catalogueText = readFileSync(
  new URL("../../../contract/catalogue.json", import.meta.url),
  "utf8",
);
const fresh = () =>
  JSON.parse(catalogueText) as {
    records: Record<string, { shape: Record<string, string> }>;
    operations: Record<string, unknown>[];
  };

describe("generated contract code", () => {
  it("is what the catalogue makes today (run npm run gen when this fails)", async () => {
    const { generate } = await load();
    for (const [file, text] of generate(fresh())) {
      expect(readFileSync(file, "utf8"), file).toBe(text);
    }
  });

  it("lays the catalogue out one operation per line", async () => {
    const { layout } = await load();
    const cat = fresh();
    const lines = layout(cat).split("\n");
    for (const op of cat.operations) {
      expect(
        lines.filter((l) =>
          l.includes(`{"name": "${String(op.name)}", "group"`),
        ),
      ).toHaveLength(1);
    }
  });

  it.each([
    [
      "a reply naming an unknown record",
      (c: ReturnType<typeof fresh>) =>
        (c.operations[0].returns = "{ x: Nope }"),
      /unknown type "Nope"/,
    ],
    [
      "a record with a broken type",
      (c: ReturnType<typeof fresh>) =>
        (c.records.User.shape["id"] = "{ a: string"),
      /unbalanced/,
    ],
    [
      "a field of an unknown type",
      (c: ReturnType<typeof fresh>) => {
        const op = c.operations.find((o) => o.name === "createBot") as {
          body: { fields: { type: string }[] };
        };
        op.body.fields[0].type = "text";
      },
      /has type text/,
    ],
    [
      "two operations of one route typing a field differently",
      (c: ReturnType<typeof fresh>) => {
        const op = c.operations.find((o) => o.name === "groupChat") as {
          body: { fields: { type: string }[] };
        };
        op.body.fields[0].type = "number";
      },
      /same route/,
    ],
    [
      "a scalar that is no field",
      (c: ReturnType<typeof fresh>) =>
        (c.operations.find((o) => o.name === "setTheme")!.scalar = "colour"),
      /scalar colour/,
    ],
    [
      "a duplicate name",
      (c: ReturnType<typeof fresh>) =>
        c.operations.push({ ...c.operations[0] }),
      /duplicate name/,
    ],
  ])("refuses %s", async (_, spoil, message) => {
    const { generate } = await load();
    const cat = fresh();
    spoil(cat);
    expect(() => generate(cat)).toThrow(message);
  });

  it("uses the bot field names the service sends", () => {
    const bot: StaffBot = {
      id: "b",
      name: "B",
      tools: ["browser"],
      extraLinks: [{ url: "https://x.test" }],
      lastActive: "2m",
    };
    // @ts-expect-error the service sends `tools`
    const wrong: StaffBot = { id: "b", name: "B", toolKinds: [] };
    expect(bot.tools).toEqual(["browser"]);
    expect(wrong.id).toBe("b");
  });
});
