// A message that answers an earlier one starts with that message quoted ("> " lines)
// and a blank line. The timeline shows the quote as a quote and the question itself
// in full.

export interface QuotedText {
  quote: string | null;
  body: string;
}

export function splitQuote(text: string): QuotedText {
  const lines = text.split("\n");
  let n = 0;
  while (n < lines.length && /^>( |$)/.test(lines[n])) n++;
  if (n === 0) return { quote: null, body: text };
  const quote = lines
    .slice(0, n)
    .map((l) => l.replace(/^> ?/, ""))
    .join("\n")
    .trim();
  const body = lines.slice(n).join("\n").replace(/^\s*\n/, "").trim();
  return { quote: quote || null, body };
}
