/*
 * Builds the descriptor's JSON text and puts it on disk through POSIX calls. A write first makes
 * the missing parent folders, then fills a uniquely named temporary file beside the target and
 * renames it into place. Each step reports through an error code, and the first failure is the one
 * returned.
 */
#include "server/control/descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/json/write.hpp"
#include "support/uuid.hpp"

namespace korvel::server::control {

namespace fs = std::filesystem;

namespace {

// Call it straight after the failed call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Collects the missing folders from the deepest upwards, then creates them in reverse. If only
// `/a` exists, `/a/b/c` collects `/a/b/c` and `/a/b`, and `/a/b` is made first. Folders that
// already exist keep their mode.
std::error_code create_private_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // A root path is its own parent, so the walk would not end without this.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST counts as success, as another process may have made the folder since the check.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  }
  return {};
}

std::error_code write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from the count already written. A
  // call interrupted by a signal is repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string descriptor_json(const ControlDescriptor& d) {
  namespace json = support::json;
  std::string out = "{\n  \"protocol\": " + std::to_string(d.protocol) + ",\n  \"host\": ";
  json::write_string(out, d.host);
  out += ",\n  \"port\": " + std::to_string(d.port) + ",\n  \"basePath\": ";
  json::write_string(out, d.base_path);
  out += ",\n  \"appVersion\": ";
  json::write_string(out, d.app_version);
  out += "\n}";
  return out;
}

std::error_code write_descriptor_blocking(const fs::path& path, const ControlDescriptor& descriptor) {
  if (std::error_code ec = create_private_folders(path.parent_path())) return ec;
  fs::path temp = path;
  // The temporary name extends the target's own path, which keeps both in one folder; rename
  // cannot cross file systems.
  temp += ".tmp-" + support::new_uuid_v4();
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  // Not flushed to the disk: after a crash of the machine the port it names is gone anyway, and the
  // main server waits for this write before it serves. The rename keeps readers from a half-written
  // file.
  std::error_code ec = write_all(fd, descriptor_json(descriptor));
  // The descriptor is closed even after a failed write, and a close error does not replace the
  // earlier one.
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = last_error();
  if (ec) ::unlink(temp.c_str());
  return ec;
}

}  // namespace korvel::server::control
