// Japanese: the library shows in English for now.
export const library = {};
