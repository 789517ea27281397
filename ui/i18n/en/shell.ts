// Shell texts (status bar, sidebar, palette, toasts, sheets). Filled by the shell.
export const shell = {};
export type ShellTexts = typeof shell;
