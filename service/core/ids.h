// Random identifiers, bearer tokens and their hashes, and the clock.
#pragma once

#include <cstdint>
#include <string>

namespace morvex::service {

// n random bytes as lower-case hex (OpenSSL's generator).
std::string random_hex(size_t bytes);
// A new id: prefix followed by 16 random hex characters ("m_3f…").
std::string new_id(const std::string& prefix);
// A bearer token: 256 random bits as 64 hex characters.
std::string new_token();
// Hex SHA-256; tokens are stored only as this hash.
std::string sha256_hex(const std::string& text);
int64_t now_ms();
// This process's id among the processes that share one workspace database; the turns
// and background tasks it runs are marked with it.
const std::string& instance_id();
std::string iso_time(int64_t ms);

}  // namespace morvex::service
