#pragma once
// The HTTP request and response as the server's handlers see them. The wire format (parsing,
// serialisation) stays inside the connection code, so handlers and their tests need no Beast.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/text/ascii.hpp"

namespace korvel::http {

// Header fields in the order they came or were added. Names compare without regard to ASCII case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`.
  std::optional<std::string_view> find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }
  // Every value of `name`, in order.
  std::vector<std::string_view> all(std::string_view name) const;

  void add(std::string_view name, std::string_view value);
  // Replaces every earlier value of `name` with this one.
  void set(std::string_view name, std::string_view value);
  // Adds the field only when there is none of that name yet.
  void set_if_absent(std::string_view name, std::string_view value);
  void erase(std::string_view name);

  const std::vector<Field>& fields() const noexcept { return fields_; }
  bool empty() const noexcept { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// Header names, tokens and host names follow the ASCII case rules.
using support::text::iequals;
using support::text::to_lower_ascii;

// The remote end of a connection.
struct Peer {
  std::string address;  // "192.168.1.20", "::1"
  std::uint16_t port = 0;

  // "192.168.1.20:5000", "[::1]:5000"
  std::string to_string() const;
};

// How far the request body could be read.
enum class BodyStatus : std::uint8_t {
  complete,
  too_large,   // longer than the server's body limit
  unreadable,  // broken framing (for instance bad chunk encoding)
};

struct Request {
  std::string method;  // as sent: "GET", "POST", ...
  std::string target;  // the request target as sent: "/client/index.html?x=1"
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;
  std::string body;
  BodyStatus body_status = BodyStatus::complete;
  std::string body_error;  // what went wrong when body_status is not complete
  Peer peer;

  // The target up to the query: "/client/index.html".
  std::string_view path() const;
};

// A file kept open to be sent as the body, for files too large to be held in memory whole.
class OpenFile {
 public:
  OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const noexcept { return fd_; }
  std::uint64_t size() const noexcept { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
  // When set, the body is this file's content instead (and `body` is empty).
  std::shared_ptr<const OpenFile> file;
  // Set for an answer to HEAD: the Content-Length the body would have; the body itself is empty.
  std::optional<std::uint64_t> head_length;

  static Response empty(unsigned status);
  static Response with_body(unsigned status, std::string_view content_type, std::string body);
  // A plain-text answer ("text/plain; charset=utf-8").
  static Response text(unsigned status, std::string body);
  // A JSON answer ("application/json").
  static Response json(unsigned status, std::string body);
};

}  // namespace korvel::http
