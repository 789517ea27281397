// Message text cleaning: strips tool-call blocks, local-computer request blocks, bare
// plan headings and the bot's internal bookkeeping lines before a text is rendered.

import { hideLocalMarkers } from "../../core/localMarker";

const TOOL_BLOCK =
  /<\s*\|\s*tool_call_start\s*\|\s*>[\s\S]*?<\s*\|\s*tool_call_end\s*\|\s*>/gi;
const TOOL_MARKER = /<\s*\|\s*tool_call_(?:start|end)\s*\|\s*>/gi;
const RAW_MARKER = /<\|tool_call_start\|>|<\|tool_call_end\|>/;

const PLAN_HEADING =
  /^\s*(?:#{1,6}\s*)?(?:plan|step|steps|next step|next steps|计划|执行计划|接下来我要做)\s*[:：]?\s*$/i;

const LINE_PREFIX = String.raw`^\s*(?:(?:[•*\-]|\d+[.)、])\s*)?`;
const INTERNAL_LINES: RegExp[] = [
  new RegExp(LINE_PREFIX + "ask (?:the )?user to", "i"),
  new RegExp(LINE_PREFIX + "(?:协调|委派|派给|转交|交给)[给:：]"),
  new RegExp(
    LINE_PREFIX + "(?:我的|助理的)(?:规矩|原则|守则|工作方式)[:：]?\\s*$",
  ),
  new RegExp(LINE_PREFIX + "(?:现在)?[想要](?:做点什么|做什么)(?:[？?]|\\s*$)"),
  new RegExp(LINE_PREFIX + "(?:本轮|本次)(?:计划|策略|思考)[:：]"),
];

export function hasRawToolMarker(text: string): boolean {
  return RAW_MARKER.test(text);
}

export function cleanMessageText(input: string, streaming = false): string {
  let text = hideLocalMarkers(input ?? "", streaming)
    .replace(TOOL_BLOCK, "")
    .replace(TOOL_MARKER, "");
  text = text.replace(/\r\n?/g, "\n");
  text = text
    .split("\n")
    .filter(
      (line) =>
        !PLAN_HEADING.test(line) && !INTERNAL_LINES.some((re) => re.test(line)),
    )
    .map((line) => line.replace(/[ \t]+$/, ""))
    .join("\n");
  text = text.replace(/\n{3,}/g, "\n\n").trim();
  text = text
    .replace(TOOL_MARKER, "")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
  return text;
}
