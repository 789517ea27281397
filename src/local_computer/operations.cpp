// The operations of the local computer command and their result records.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "local_computer/local_computer.h"
#include "local_computer/process.h"
#include "local_computer/text.h"

namespace morvex::local_computer {
namespace {

using nlohmann::ordered_json;

// Error texts sent in the record's error field.
constexpr std::string_view kPathNotAllowed = "path_not_allowed: only home and /tmp";
constexpr std::string_view kFileTooLarge = "file_too_large: max 2MB preview";
constexpr uint64_t kListDefault = 40;
constexpr uint64_t kListMax = 200;
constexpr uint64_t kPreviewDefault = 8000;
constexpr uint64_t kPreviewMax = 50000;
// The largest file read_file accepts, checked against the stat size and again after reading.
constexpr uint64_t kLargestFile = 2'000'000;
// Used when list_dir gets no path; it goes through tilde expansion like any other path.
constexpr std::string_view kDefaultFolder = "~/Downloads";

// Every text goes out as valid UTF-8, so writing the record never fails.
ordered_json optional_text(const std::optional<std::string>& s) {
  return s ? ordered_json(utf8_lossy(*s)) : ordered_json(nullptr);
}

// ordered_json keeps insertion order, so the keys come out as ok, op, path, summary, detail,
// error.
ordered_json record(bool ok, const std::string& op, const std::optional<std::string>& path,
                    const std::string& summary, const std::optional<std::string>& detail,
                    const std::optional<std::string>& error) {
  ordered_json out;
  out["ok"] = ok;
  out["op"] = utf8_lossy(op);
  out["path"] = optional_text(path);
  out["summary"] = utf8_lossy(summary);
  out["detail"] = optional_text(detail);
  out["error"] = optional_text(error);
  return out;
}

ordered_json failure(const std::string& op, const std::optional<std::string>& path,
                     const std::string& summary, std::string_view error) {
  return record(false, op, path, summary, std::nullopt, std::string(error));
}

// A path holding a NUL byte cannot reach the system; it fails as the system
// fails on an invalid argument.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

ordered_json list_dir(const LocalRequest& req, const Roots& roots) {
  // Limits are clamped: absent gives 40 and 500 gives 200. With 0 the counts are still complete,
  // but detail stays empty.
  std::string expanded = expand_tilde(req.path.value_or(std::string(kDefaultFolder)), roots);
  std::string shown = utf8_lossy(expanded);
  uint64_t limit = std::min(req.limit.value_or(kListDefault), kListMax);
  const std::string summary_failed = "list_dir failed";

  // The root test runs before anything touches the file system, so a path outside the roots always
  // gets the path_not_allowed text.
  if (!is_under_roots(expanded, roots))
    return failure(req.op, shown, summary_failed, kPathNotAllowed);
  if (has_nul(expanded)) return failure(req.op, shown, summary_failed, os_error_text(EINVAL));
  DIR* dir = opendir(expanded.c_str());
  if (dir == nullptr) return failure(req.op, shown, summary_failed, os_error_text(errno));

  uint64_t total = 0, files = 0, dirs = 0;
  std::string detail;
  uint64_t lines = 0;
  // Entries come in the order the file system returns them. A read error ends
  // the listing with what was gathered so far.
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Entries that cannot be examined, for example ones removed meanwhile, are skipped and left
    // out of the counts.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bool is_dir = S_ISDIR(st.st_mode);  // a link to a folder counts as a file
    ++total;
    ++(is_dir ? dirs : files);
    // Every entry is counted, but only the first `limit` of them become lines, such as
    // "notes.txt\t512 B" or "src/\tdir".
    if (lines < limit) {
      if (lines > 0) detail += '\n';
      detail += utf8_lossy(name);
      detail += is_dir ? "/\tdir" : "\t" + std::to_string(st.st_size) + " B";
      ++lines;
    }
  }
  closedir(dir);

  // Gives, for example, "3 items (2 files, 1 dirs). Showing up to 40."
  std::string summary = std::to_string(total) + " items (" + std::to_string(files) + " files, " +
                        std::to_string(dirs) + " dirs). Showing up to " + std::to_string(limit) +
                        ".";
  return record(true, req.op, shown, summary, detail, std::nullopt);
}

// Reads at most max_bytes + 1 bytes, enough to tell a file that grew past the
// limit after its size was taken. Non-blocking, so a named pipe cannot hold
// the window.
morvex::Result<std::string> read_whole(const std::string& path, uint64_t max_bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return morvex::fail(os_error_text(errno));
  std::string data;
  char buf[65536];
  // Reads in 64 KiB chunks, so data can overshoot max_bytes by up to one chunk; callers only
  // compare the size. An empty non-blocking pipe fails with EAGAIN's text.
  while (data.size() <= max_bytes) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried instead of failing.
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return morvex::fail(os_error_text(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

ordered_json read_file(const LocalRequest& req, const Roots& roots) {
  const std::string summary_failed = "read_file failed";
  // An empty path counts as missing.
  if (!req.path || req.path->empty()) {
    return failure(req.op, std::nullopt, "path required", "missing path");
  }
  std::string expanded = expand_tilde(*req.path, roots);
  std::string shown = utf8_lossy(expanded);
  // The preview limit is in characters: 8000 by default, at most 50000.
  uint64_t limit = std::min(req.limit.value_or(kPreviewDefault), kPreviewMax);

  if (!is_under_roots(expanded, roots))
    return failure(req.op, shown, summary_failed, kPathNotAllowed);
  if (has_nul(expanded)) return failure(req.op, shown, summary_failed, os_error_text(EINVAL));
  struct stat st {};
  // Unlike list_dir's entries, stat follows links, so the size is that of the target.
  if (stat(expanded.c_str(), &st) != 0) {
    return failure(req.op, shown, summary_failed, os_error_text(errno));
  }
  auto size = static_cast<uint64_t>(st.st_size);
  // Fails before reading when the file is already too large.
  if (size > kLargestFile) return failure(req.op, shown, summary_failed, kFileTooLarge);
  auto bytes = read_whole(expanded, kLargestFile);
  if (!bytes) return failure(req.op, shown, summary_failed, bytes.error());
  // Catches a file that grew past the limit between the stat and the read.
  if (bytes.value().size() > kLargestFile) {
    return failure(req.op, shown, summary_failed, kFileTooLarge);
  }

  // The text is converted before cutting, so the limit counts characters of the converted text,
  // not raw bytes.
  std::string text = utf8_lossy(bytes.value());
  std::string preview(take_chars(text, limit));
  // The byte count shown is the stat size, not the number of bytes read.
  std::string summary = "Read " + shown + " (" + std::to_string(size) + " bytes), preview " +
                        std::to_string(count_chars(preview)) + " chars.";
  return record(true, req.op, shown, summary, preview, std::nullopt);
}

ordered_json run_command(const LocalRequest& req, const Roots& roots) {
  const std::string summary_failed = "run_command failed";
  // A missing command becomes "", which map_command refuses, giving the error
  // "command_not_allowed: " with nothing after it.
  std::string sent = req.command.value_or("");
  auto argv = map_command(sent, roots);
  if (!argv) return failure(req.op, std::nullopt, summary_failed, "command_not_allowed: " + sent);

  auto output = run_program(*argv);
  if (!output) return failure(req.op, std::nullopt, summary_failed, output.error());

  // Standard error is appended after a "[stderr]" marker only when the program wrote any.
  std::string detail = utf8_lossy(output.value().out);
  if (!output.value().err.empty()) {
    detail += "\n[stderr]\n";
    detail += utf8_lossy(output.value().err);
  }
  // The byte count covers the whole detail, including the stderr marker and text.
  std::string summary = "exit " + std::to_string(output.value().exit_code) + " \xC2\xB7 " +
                        std::to_string(detail.size()) + " bytes out";
  return record(true, req.op, std::nullopt, summary, detail, std::nullopt);
}

}  // namespace

// Looks up the roots from the environment on every call.
ordered_json exec(const LocalRequest& req) { return exec(req, roots_from_environment()); }

ordered_json exec(const LocalRequest& req, const Roots& roots) {
  if (req.op == "list_dir") return list_dir(req, roots);
  // "stat" is served by read_file, and the record echoes the op as sent.
  if (req.op == "read_file" || req.op == "stat") return read_file(req, roots);
  if (req.op == "run_command") return run_command(req, roots);
  // The path is echoed as given, not expanded; op "delete" gives the error "unknown op delete".
  return failure(req.op, req.path, "unknown op", "unknown op " + req.op);
}

}  // namespace morvex::local_computer
