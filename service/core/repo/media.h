// Uploaded files: which bot or room they came to, and where their bytes are kept.
#pragma once

#include <optional>
#include <string>

#include "core/db.h"

namespace morvex::service::repo::media {

struct Stored {
  std::string id, holder, uploaded_by, name, mime, file;  // holder: the bot or room
  int64_t size = 0;
};

void add(Conn& c, const Stored& a);
std::optional<Stored> find(Conn& c, const std::string& id);

}  // namespace morvex::service::repo::media
