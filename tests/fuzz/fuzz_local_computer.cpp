// Fuzzes the command allowlist, the "dir" folder rules and the root test over a
// small tree with links that lead in and out of the roots:
//   home/docs/  home/escape -> outside/  home/docs/up -> ..  home/docs/root -> /
//   tmp/in -> home/docs   tmp-link -> tmp   outside/secret/
// Invariants: an accepted command line maps to exactly one allowed program with
// the allowed arguments, and an accepted "dir" folder, once expanded, resolves
// (by an independent walk over the links) to a place under home or tmp.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "local_computer/local_computer.h"

namespace lc = morvex::local_computer;
namespace fs = std::filesystem;

namespace {

std::string g_scratch;
std::string g_home;
std::string g_tmp;
std::string g_cwd;   // relative paths count from here while an input runs
std::string g_orig;  // the fuzzer's own folder, where it keeps its corpus
lc::Roots g_roots;

// Reports a broken invariant from the fuzzer's own folder, so the crash input
// is written where the fuzzer was started.
[[noreturn]] void fail() {
  int rc = chdir(g_orig.c_str());
  (void)rc;
  abort();
}

void remove_scratch() {
  std::error_code ec;
  fs::remove_all(g_scratch, ec);
}

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// Walks the path one component at a time, following links with lstat and
// readlink; a missing component ends the walk and the rest is kept as written.
// Returns false when the path cannot be placed (a ".." after a missing part,
// too many links).
bool resolve(const std::string& path, std::string* out) {
  std::string absolute = path.front() == '/' ? path : g_cwd + "/" + path;
  std::deque<std::string> todo;
  for (auto& p : split(absolute)) todo.push_back(p);
  std::vector<std::string> cur;
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string c = todo.front();
    todo.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (missing) return false;
      if (!cur.empty()) cur.pop_back();
      continue;
    }
    if (missing) {
      cur.push_back(c);
      continue;
    }
    std::vector<std::string> next = cur;
    next.push_back(c);
    struct stat st {};
    if (lstat(join(next).c_str(), &st) != 0) {
      missing = true;
      cur = next;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      cur = next;
      continue;
    }
    if (++links > 40) return false;
    char target[4096];
    ssize_t n = readlink(join(next).c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    std::string t(target, static_cast<size_t>(n));
    if (t.front() == '/') cur.clear();
    auto parts = split(t);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_front(*it);
  }
  *out = join(cur);
  return true;
}

bool within(const std::string& path, const std::string& root) {
  return path == root || path.rfind(root + "/", 0) == 0;
}

void check_dir_argument(const std::string& arg) {
  if (arg.empty() || arg.front() == '-' || arg.front() == '/') fail();
  if (arg.find('\0') != std::string::npos) fail();
  std::string expanded = lc::expand_tilde(arg, g_roots);
  std::string resolved;
  if (!resolve(expanded, &resolved)) fail();
  if (!within(resolved, g_home) && !within(resolved, g_tmp)) fail();
}

void check_command(const std::string& line) {
  auto argv = lc::map_command(line, g_roots);
  if (!argv) return;
  if (argv->empty()) fail();
  const std::string& program = (*argv)[0];
  if (program == "pwd" || program == "date" || program == "whoami" || program == "hostname") {
    if (argv->size() != 1) fail();
  } else if (program == "dir") {
    if (argv->size() != 2) fail();
    check_dir_argument((*argv)[1]);
  } else {
    fail();
  }
}

// Pieces the fuzzer can draw by number, so the names of the tree are reachable
// (coverage alone cannot tell "escape" from "docs").
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> list = {
      "dir ",    "~",   "~/",      "/",     "\\",       "..",       ".",      "escape",
      "docs",    "up",  "root",    "in",    "tmp",      "home",     "x",      "secret",
      "outside", " ",   "-",       "&",     "*",        "\t",       "pwd",    "date",
      g_home,    g_tmp, g_scratch, "~user", "\xC2\xA0", "tmp-link", "whoami", "hostname"};
  return list;
}

// Starts and names for folder arguments built as a walk through the tree.
const std::vector<std::string>& starts() {
  static const std::vector<std::string> list = {"~/", "~", "./", "", "~//", "~/./", "-", "/"};
  return list;
}

const std::vector<std::string>& names() {
  static const std::vector<std::string> list = {
      "escape",  "docs", "up",   "root", "in", "sub",   "x",           "secret",
      "outside", "tmp",  "home", ".",    "..", "",      "tmp-link",    "\\..\\x",
      "a b",     "~",    "-l",   "a&b",  "*",  "f\xFF", "\xE2\x80\x83"};
  return list;
}

std::string line_from(const uint8_t* data, size_t size) {
  std::string line;
  switch (data[0] % 3) {
    case 0:  // raw bytes
      line.assign(reinterpret_cast<const char*>(data + 1), size - 1);
      break;
    case 1:  // pieces in any order
      for (size_t i = 1; i < size; ++i) line += pieces()[data[i] % pieces().size()];
      break;
    default:  // "dir " and a walk of names
      line = "dir ";
      if (size > 1) line += starts()[data[1] % starts().size()];
      for (size_t i = 2; i < size; ++i) {
        if (i > 2) line += "/";
        line += names()[data[i] % names().size()];
      }
      break;
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string base = fs::temp_directory_path().string() + "/fuzz-lc-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) abort();
  g_scratch = fs::canonical(base).string();
  std::atexit(remove_scratch);
  g_home = g_scratch + "/home";
  g_tmp = g_scratch + "/tmp";
  fs::create_directories(g_home + "/docs/sub");
  fs::create_directories(g_tmp);
  fs::create_directories(g_scratch + "/outside/secret");
  fs::create_directory_symlink(g_scratch + "/outside", g_home + "/escape");
  fs::create_directory_symlink("..", g_home + "/docs/up");
  fs::create_directory_symlink("/", g_home + "/docs/root");
  fs::create_directory_symlink(g_home + "/docs", g_tmp + "/in");
  fs::create_directory_symlink(g_tmp, g_scratch + "/tmp-link");
  g_roots.home = g_home;
  g_roots.temp = {g_scratch + "/tmp-link", g_tmp};
  g_cwd = g_home + "/docs";
  g_orig = fs::current_path().string();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (chdir(g_cwd.c_str()) != 0) fail();
  std::string line = line_from(data, size);
  check_command(line);
  // The rules on their own, for arguments the command form never produces.
  if (lc::dir_argument_allowed(line, g_roots)) check_dir_argument(line);
  if (chdir(g_orig.c_str()) != 0) fail();
  return 0;
}
