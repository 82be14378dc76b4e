/*
 * Turns queued usage events into the body of a request, either as a JSON tree or directly as
 * compact text. The text path writes the common properties once, remembers where each member
 * begins, and copies whole runs of them into every event. Within an event the own properties are
 * merged into those runs by name, which gives the order and the overriding that the tree path gets
 * from the JSON object itself. A change to the shape of one path therefore has to be made in the
 * other as well.
 */
#include "usage/batch.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace korvel::usage {

using nlohmann::json;

json encode_usage_events(const std::deque<QueuedUsageEvent>& events, std::size_t count, const json& common,
                         const std::string& analytics_id) {
  json encoded = json::array();
  for (std::size_t i = 0; i < count && i < events.size(); ++i) {
    const QueuedUsageEvent& event = events[i];
    json properties = common;
    // Assigning after the copy lets an event's own property replace a common one of the same name.
    for (const auto& [name, value] : event.properties.items()) properties[name] = value;
    encoded.push_back(json{{"distinct_id", analytics_id},
                           {"event", event.name},
                           {"properties", std::move(properties)},
                           {"timestamp", event.timestamp}});
  }
  return encoded;
}

json build_usage_batch(const UsageReporterState& state, std::size_t count) {
  json batch = json::object();
  batch["env"] = state.environment;
  batch["events"] =
      encode_usage_events(state.queue.events(), count, usage_screen_property(state.platform), state.analytics_id);
  return batch;
}

namespace {

// One line without spaces. Invalid UTF-8 becomes the replacement character where the default
// handler would throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Text that is written as it is between the quotes: printable ASCII but for the quote and the
// backslash. Anything else (escapes, bytes past ASCII to check as UTF-8) goes through the library.
bool is_plain_text(std::string_view text) {
  // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7e.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

void append_text(std::string& out, std::string_view text) {
  if (is_plain_text(text)) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += compact(json(std::string(text)));
  }
}

void append_value(std::string& out, const json& value) {
  if (value.is_string()) {
    append_text(out, value.get_ref<const std::string&>());
  } else {
    out += compact(value);
  }
}

void append_member(std::string& out, bool& first, std::string_view key, const json& value) {
  if (!first) out += ',';
  first = false;
  append_text(out, key);
  out += ':';
  append_value(out, value);
}

// A member written out already: "name":value.
void append_written(std::string& out, bool& first, std::string_view member) {
  if (!first) out += ',';
  first = false;
  out += member;
}

}  // namespace

// For the common text "a":1,"b":2 the starts are 0, 6 and 12. The names come out in byte order
// because the JSON object is sorted by key, and the merge in write_event depends on that.
BatchWriter::BatchWriter(const UsageReporterState& state) : state_(state) {
  const json common_properties = usage_screen_property(state.platform);
  for (const auto& [name, value] : common_properties.items()) {
    if (!names_.empty()) common_ += ',';
    starts_.push_back(common_.size());
    names_.push_back(name);
    append_text(common_, name);
    common_ += ':';
    append_value(common_, value);
  }
  // Where a member after the last would begin.
  starts_.push_back(common_.size() + 1);
  head_ = "{\"distinct_id\":";
  append_text(head_, state.analytics_id);
  head_ += ",\"event\":";
}

std::string BatchWriter::write(std::size_t count, std::size_t first) const {
  const auto& events = state_.queue.events();
  // `first` is cut to the queue's size before the subtraction, which therefore cannot wrap. A
  // start past the end gives a batch with no events.
  first = std::min(first, events.size());
  count = std::min(count, events.size() - first);
  std::string out;
  // Each event is the id, the common members and a little more: one allocation for most batches.
  out.reserve(64 + count * (head_.size() + common_.size() + 160));
  out += "{\"env\":";
  append_text(out, state_.environment);
  out += ",\"events\":[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    write_event(out, events[first + i]);
  }
  out += "]}";
  return out;
}

// A merge of two sorted lists, with `shared` as the next common member not yet dealt with. For
// common a and c and own b and c: b first brings out a, then itself; c finds its common twin,
// steps over it and writes the own value, giving a, b, c.
void BatchWriter::write_event(std::string& out, const QueuedUsageEvent& event) const {
  out += head_;
  append_text(out, event.name);
  out += ",\"properties\":{";
  bool first = true;
  std::size_t shared = 0;
  for (const auto& [name, value] : event.properties.items()) {
    std::size_t before = shared;
    while (before < names_.size() && names_[before] < name) ++before;
    append_common(out, first, shared, before);
    shared = before;
    if (shared < names_.size() && names_[shared] == name) ++shared;
    append_member(out, first, name, value);
  }
  // Common members that sort after the last own one, or all of them when the event has none.
  append_common(out, first, shared, names_.size());
  out += "},\"timestamp\":";
  append_text(out, event.timestamp);
  out += '}';
}

void BatchWriter::append_common(std::string& out, bool& first, std::size_t begin, std::size_t end) const {
  // An empty run must write nothing, not even a comma.
  if (begin == end) return;
  // With starts 0, 6 and 12, the run from 0 to 1 is 5 characters long, the first member without
  // its comma.
  append_written(out, first, std::string_view(common_).substr(starts_[begin], starts_[end] - 1 - starts_[begin]));
}

// Writes the common members anew on each call; for several batches of one queue, a single
// BatchWriter shares that work.
std::string encode_usage_batch(const UsageReporterState& state, std::size_t count, std::size_t first) {
  return BatchWriter(state).write(count, first);
}

}  // namespace korvel::usage
