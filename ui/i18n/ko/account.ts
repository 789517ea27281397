// The account panels show English in this language; only the language choice names it.
export const account = {};
