// The messages of a bot's threads.
#pragma once

#include <string>

#include "core/db.h"
#include "core/repo/page.h"

namespace morvex::service::repo::messages {

// Whether the bot has this thread.
bool thread_exists(Conn& c, const std::string& bot_id, const std::string& thread_id);

// A thread's messages, newest page first: the page holds the `limit` messages before
// the cursor (the newest ones without one) in the order they were written.
Page thread_page(Conn& c, const std::string& bot_id, const std::string& thread_id,
                 const PageRequest& page);

}  // namespace morvex::service::repo::messages
