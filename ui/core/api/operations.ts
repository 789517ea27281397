// The full operation table, installed on the client when this module loads.
// The workspace imports it, so it travels in the workspace chunk; the entry
// script carries only ./sessionOperations.
import { installOperations } from "./client";
import { OPERATIONS } from "./generated/contract";
import type { OperationSpec } from "./catalogue";

export const CATALOGUE = OPERATIONS satisfies Record<string, OperationSpec>;

installOperations(CATALOGUE);
