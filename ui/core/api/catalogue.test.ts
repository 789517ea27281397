import { describe, expect, it } from "vitest";
import contract from "../../../contract/catalogue.json";
import type { OperationSpec } from "./catalogue";
import { CATALOGUE } from "./operations";

interface ContractParam {
  name: string;
  type: string;
  default?: unknown;
  alwaysSent?: boolean;
  enum?: string[];
}
interface ContractField {
  name: string;
  default?: unknown;
}
interface ContractOperation {
  name: string;
  method: string;
  path: string;
  query: ContractParam[];
  queryAlwaysSent?: boolean;
  body: { kind: string; fields?: ContractField[] };
}

const operations = (contract as unknown as { operations: ContractOperation[] }).operations;
const table = CATALOGUE as Record<string, OperationSpec>;

const BODY_KIND: Record<OperationSpec["body"], string> = {
  json: "json",
  empty: "emptyObject",
  none: "none",
  multipart: "multipart",
};

function contractQueryKind(p: ContractParam): string {
  if (p.type === "flag") return "flag";
  if (p.type === "number") return "number";
  if (p.enum && p.enum.length === 2 && p.enum.includes("1") && p.enum.includes("0")) return "bit";
  return "text";
}

describe("operation table against contract/catalogue.json", () => {
  it("names the same operations", () => {
    expect(Object.keys(table).sort()).toEqual(operations.map((o) => o.name).sort());
  });

  it.each(operations.map((o) => [o.name, o] as const))("%s: method, path, body, query and defaults", (name, op) => {
    const spec = table[name];
    expect(spec, name).toBeDefined();
    expect(spec.method).toBe(op.method);
    expect(spec.path).toBe(op.path);
    expect(BODY_KIND[spec.body]).toBe(op.body.kind);
    expect(Boolean(spec.alwaysQuery)).toBe(Boolean(op.queryAlwaysSent));

    const query = Object.fromEntries(op.query.map((p) => [p.name, contractQueryKind(p)]));
    expect(spec.query ?? {}).toEqual(query);

    const defaults: Record<string, unknown> = {};
    for (const p of op.query) if (p.default !== undefined) defaults[p.name] = p.default;
    for (const f of op.body.fields ?? []) if (f.default !== undefined) defaults[f.name] = f.default;
    expect(spec.defaults ?? {}).toEqual(defaults);
  });
});
