/*
 * Implements the header list and the small helpers of the request and response types. Header
 * operations are linear scans over one vector, so order and repeated names survive, and lookups
 * return views into the stored strings. The Response factories all start from a default response
 * and fill in only what differs.
 */
#include "http/message.hpp"

#include <unistd.h>

#include <algorithm>

namespace korvel::http {

// The view points into fields_, so it must not be used after a call that adds or erases fields.
std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : fields_) {
    if (iequals(key, name)) values.emplace_back(value);
  }
  return values;
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

// The field moves to the end of the list. Because the erase comes first, value must not be a view
// of a field with this name in the same object.
void Headers::set(std::string_view name, std::string_view value) {
  erase(name);
  add(name, value);
}

void Headers::set_if_absent(std::string_view name, std::string_view value) {
  if (!contains(name)) add(name, value);
}

void Headers::erase(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return iequals(field.first, name); });
}

std::string Peer::to_string() const {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string_view Request::path() const {
  std::string_view t(target);
  return t.substr(0, t.find('?'));
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::with_body(unsigned status, std::string_view content_type, std::string body) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", content_type);
  r.body = std::move(body);
  return r;
}

Response Response::text(unsigned status, std::string body) {
  return with_body(status, "text/plain; charset=utf-8", std::move(body));
}

Response Response::json(unsigned status, std::string body) {
  return with_body(status, "application/json", std::move(body));
}

}  // namespace korvel::http
