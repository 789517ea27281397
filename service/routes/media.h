// Uploads shared by the areas whose conversations take files.
#pragma once

#include <string>

#include "core/router.h"

namespace morvex::service {

// Stores the multipart part "file" for the conversation of the request's {id} and
// answers { attachment }. `owner` is "bot" or "room": which kind of conversation {id}
// must name (404 otherwise).
void upload_attachment(Ctx& c, const std::string& owner);

}  // namespace morvex::service
