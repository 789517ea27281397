// The table generated at build time from the UI build (see src/shell/tools).
// Only the desktop program links a definition of it.
#pragma once

#include <span>

#include "host/documents.h"

namespace morvex::host {

std::span<const EmbeddedDocument> embedded_documents();

}  // namespace morvex::host
