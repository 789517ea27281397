// Deep links of the "morvex-bot" scheme: which argument counts as one, and the
// launch list the page reads back.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::host {

// The scheme of an absolute URL, lower-cased; nullopt when the text does not
// parse as an absolute URL (no scheme, spaces or control characters, a bad
// authority or port).
std::optional<std::string> absolute_url_scheme(std::string_view text);

// The deep link carried by a command line (argv[0] is the program path): the
// first argument after it, when it is an absolute URL whose scheme is
// "morvex-bot". Later arguments never count.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& argv);

// The launch deep links: set from the program's own command line, replaced by
// each deep link a later instance forwards. Read from any thread.
class LaunchDeepLinks {
 public:
  void replace(std::string url);
  std::optional<std::vector<std::string>> current() const;
  // The list as the page reads it: null, or a list of URL strings.
  nlohmann::json to_json() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> urls_;
};

}  // namespace morvex::host
