/*
 * Answers GET and HEAD requests from files on disk. StaticDir::lookup turns a relative path into a
 * file with resolve_inside, redirects a folder that lacks its slash or falls back to its index
 * file, and passes the result to serve_file. That fills in the body or just the length, then asks
 * content_type_for for the type. A file that cannot be served is a 404 from serve_file but an
 * empty optional from lookup, so the caller of lookup decides what happens next.
 */
#include "http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>

namespace korvel::http {

namespace fs = std::filesystem;

namespace {

struct TypeEntry {
  std::string_view extension;
  std::string_view type;
};

// Sorted by extension for the binary search below.
constexpr std::array<TypeEntry, 36> content_types{{
    {"aac", "audio/aac"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "text/xml"},
}};

// Closes the descriptor on every path out.
struct Fd {
  // -1 means nothing is held, so the destructor does nothing once the descriptor has been handed
  // on.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Files up to this size are read whole; larger ones are sent from the open file.
constexpr std::uint64_t inline_file_limit = 1024 * 1024;

// Reads a regular file whole into `bytes`, or, when it is large, keeps it open in `large`.
bool open_regular_file(const fs::path& file, std::string& bytes, std::shared_ptr<const OpenFile>& large) {
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return false;
  struct stat st {};
  // The check runs on the open descriptor, so type and size belong to the file being read even if
  // the path is replaced meanwhile.
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A file of exactly 1048576 bytes is still read whole; one byte more and it is sent from the
  // descriptor.
  if (size > inline_file_limit) {
    // Leaving -1 behind keeps the destructor of `f` from closing the descriptor that the OpenFile
    // now uses.
    large = std::make_shared<const OpenFile>(std::exchange(f.fd, -1), size);
    return true;
  }
  bytes.resize(size);
  // A read may return fewer bytes than asked for, so `done` marks where the next one continues.
  // Bytes appended to the file after the fstat are not read.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes left by resize when the file ended early, so the body holds only what
  // was read.
  bytes.resize(done);
  return true;
}

bool regular_file_size(const fs::path& file, std::uint64_t& size) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// The request target with a "/" added to its path (the query kept).
std::string with_trailing_slash(std::string_view target) {
  // The slash has to go before the query: "/a/b?x=1" becomes "/a/b/?x=1".
  const std::size_t query = target.find('?');
  if (query == std::string_view::npos) return std::string(target) + "/";
  return std::string(target.substr(0, query)) + "/" + std::string(target.substr(query));
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) {
  const std::size_t slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const std::size_t dot = file_name.find_last_of('.');
  // A leading dot starts a hidden name, not an extension, so ".png" gets the fallback type. Only
  // the last dot counts: "a.tar.gz" is looked up as "gz".
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const std::string extension = to_lower_ascii(file_name.substr(dot + 1));
  // Searches the half-open range [lo, hi). For "png" it probes index 18 ("mp4"), 27 ("wasm") and
  // then 23, the match. An entry added out of order could make lookups miss.
  std::size_t lo = 0;
  std::size_t hi = content_types.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    const int cmp = content_types[mid].extension.compare(extension);
    if (cmp == 0) return content_types[mid].type;
    if (cmp < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return "application/octet-stream";
}

bool is_get_or_head(std::string_view method) { return method == "GET" || method == "HEAD"; }

Response method_not_allowed_get_head() {
  Response r = Response::empty(405);
  r.headers.set("Allow", "GET, HEAD");
  return r;
}

Response serve_file(const Request& request, const fs::path& file, std::string_view type_name) {
  Response r;
  std::uint64_t size = 0;
  if (request.method == "HEAD") {
    // HEAD needs only the size, so the file is not opened and the body stays empty.
    if (!regular_file_size(file, size)) return Response::empty(404);
    r.head_length = size;
  } else if (!open_regular_file(file, r.body, r.file)) {
    return Response::empty(404);
  }
  // The temporary file name lives until the end of this statement, and the returned view points at
  // a string literal, so neither can dangle.
  r.headers.set("Content-Type",
                content_type_for(type_name.empty() ? std::string_view(file.filename().native()) : type_name));
  return r;
}

std::optional<Response> StaticDir::lookup(const Request& request, std::string_view relative) const {
  std::optional<Resolved> resolved = resolve_inside(root_, relative, options_.resolve);
  if (!resolved) return std::nullopt;
  // Tested before the folder check, so a hidden folder gets no redirect that would reveal it. Only
  // the second segment counts: with segments "a", "logs", "x" the request is refused, with "logs",
  // "x" it is not.
  if (options_.hide_entry_logs && resolved->segments.size() >= 2 && resolved->segments[1] == "logs") {
    return std::nullopt;
  }
  std::error_code ec;
  if (fs::is_directory(resolved->path, ec)) {
    // Without the slash a browser would resolve the relative links of the index page against the
    // parent folder.
    if (!resolved->trailing_slash) {
      Response redirect = Response::empty(307);
      redirect.headers.set("Location", with_trailing_slash(request.target));
      return redirect;
    }
    // The index file is resolved like any other name: it may be a link, and must stay inside too.
    resolved = resolve_inside(root_, std::string(relative) + "index.html", options_.resolve);
    if (!resolved) return std::nullopt;
  }
  const std::string_view name =
      resolved->segments.empty() ? std::string_view("index.html") : resolved->segments.back();
  Response r = serve_file(request, resolved->path, name);
  if (r.status == 404) return std::nullopt;
  return r;
}

}  // namespace korvel::http
