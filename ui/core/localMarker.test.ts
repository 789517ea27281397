import { describe, expect, it } from "vitest";
import { hideLocalMarkers, readLocalMarker } from "./localMarker";

const LIST = '[[LOCAL_REQUEST]]{"op":"list_dir","path":"~/Downloads"}[[/LOCAL_REQUEST]]';

describe("local request marker", () => {
  it.each([
    ['x [[local_request]] {"op":"list_dir","path":"~"} [[/LOCAL_REQUEST]] y', { op: "list_dir", path: "~" }],
    ['[[LOCAL_REQUEST]]{"op":"a"}[[/LOCAL_REQUEST]] [[LOCAL_REQUEST]]{"op":"b"}[[/LOCAL_REQUEST]]', { op: "a" }],
  ])("%s", (text, expected) => {
    expect(readLocalMarker(text)).toEqual(expected);
  });

  it.each([
    ["[[LOCAL_REQUEST]]{op:list}[[/LOCAL_REQUEST]]"],
    ['[[LOCAL_REQUEST]]{"path":"~"}[[/LOCAL_REQUEST]]'],
    ['[[LOCAL_REQUEST]]{"op":""}[[/LOCAL_REQUEST]]'],
    ['[[LOCAL_REQUEST]]["op"][[/LOCAL_REQUEST]]'],
    ['[[LOCAL_REQUEST]]{"op":"x"}'],
  ])("%s is ignored", (text) => {
    expect(readLocalMarker(text)).toBeNull();
  });
});

describe("text drawn for a reply that carries a marker", () => {
  it.each([
    ["no block", "just text", false, "just text"],
    ["a request block", `I need to look:\n\n${LIST}`, false, "I need to look:\n\n"],
    ["any case, white space inside", `a [[local_request]]\n {"op":"x"}\n [[/Local_Request]] b`, false, "a  b"],
    ["every request block, not only the first", `${LIST}mid${LIST}`, false, "mid"],
    ["a block that asks for nothing stays", "[[LOCAL_REQUEST]]{op:x}[[/LOCAL_REQUEST]]", false, "[[LOCAL_REQUEST]]{op:x}[[/LOCAL_REQUEST]]"],
    ["a stored reply with an unclosed block stays", 'a [[LOCAL_REQUEST]]{"op":"x"}', false, 'a [[LOCAL_REQUEST]]{"op":"x"}'],
    ["a streaming reply holds an unfinished block back", 'a [[LOCAL_REQUEST]]{"op":"li', true, "a "],
    ["a streaming reply shows what follows a finished block", `${LIST} done`, true, " done"],
    [
      "a bad block before an unfinished one",
      "[[LOCAL_REQUEST]]{op}[[/LOCAL_REQUEST]] x [[LOCAL_REQUEST]]{",
      true,
      "[[LOCAL_REQUEST]]{op}[[/LOCAL_REQUEST]] x ",
    ],
  ])("%s", (_name, text, streaming, expected) => {
    expect(hideLocalMarkers(text, streaming)).toBe(expected);
  });
});
