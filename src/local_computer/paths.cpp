// The allowed roots, tilde expansion and the root test.
#include "local_computer/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "local_computer/local_computer.h"

namespace morvex::local_computer {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> home_from_password_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
  return std::string(found->pw_dir);
}

// A root without trailing separators, so "/home/u/" compares like "/home/u".
std::string_view trim_root(std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  return root;
}

bool within(std::string_view path, std::string_view root) {
  root = trim_root(root);
  if (root.empty()) return false;
  if (root == "/") return !path.empty() && path.front() == '/';
  if (path.substr(0, root.size()) != root) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

bool has_dotdot(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (path.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> canonical(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

Roots roots_from_environment() {
  Roots roots;
  roots.home = env_value("HOME");
  if (!roots.home) roots.home = home_from_password_database();
  std::string temp = env_value("TMPDIR").value_or("/tmp");
  roots.temp.push_back(temp);
  if (auto canon = canonical(temp); canon && *canon != temp) roots.temp.push_back(*canon);
  return roots;
}

std::string expand_tilde(const std::string& path, const Roots& roots) {
  if (!roots.home) return path;
  if (path == "~") return *roots.home;
  if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
    std::string_view home = trim_root(*roots.home);
    std::string out(home);
    if (out != "/") out += '/';
    out.append(path, 2);
    return out;
  }
  return path;
}

// The path the root test compares, made absolute against the current folder
// the way the system reads it. An existing path is resolved whole. For a
// missing one, the deepest existing folder on it is resolved and the missing
// rest appended, so a link that leads outside cannot hide behind a name that
// does not exist yet. A ".." in that rest cannot be resolved and is refused
// (nullopt).
std::optional<std::string> resolved_for_root_test(const std::string& path) {
  if (auto canon = canonical(path)) return canon;
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    if (absolute.empty()) return std::nullopt;  // names no file at all
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
    absolute = std::string(cwd) + "/" + absolute;
  }
  for (size_t slash = absolute.rfind('/'); slash != std::string::npos;
       slash = slash == 0 ? std::string::npos : absolute.rfind('/', slash - 1)) {
    auto base = canonical(slash == 0 ? "/" : absolute.substr(0, slash));
    if (!base) continue;
    std::string rest = absolute.substr(slash);
    if (has_dotdot(rest)) return std::nullopt;
    return *base == "/" ? rest : *base + rest;
  }
  return std::nullopt;
}

bool is_under_roots(const std::string& path, const Roots& roots) {
  if (!roots.home) return false;
  auto resolved = resolved_for_root_test(path);
  if (!resolved) return false;
  std::string home = canonical(*roots.home).value_or(*roots.home);
  if (within(*resolved, home)) return true;
  for (const auto& t : roots.temp) {
    if (within(*resolved, t)) return true;
  }
  return false;
}

}  // namespace morvex::local_computer
