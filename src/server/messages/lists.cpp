/*
 * Reads lists of records out of JSON values that are already parsed. Both list readers go through
 * read_list, which settles the value's form, requires an array and reads the elements in order
 * with the record's own reader. parse_connection_snapshot builds on the connection list: it
 * refuses blank ids and titles and leaves one entry per id.
 */
#include "server/messages/lists.hpp"

#include <string_view>
#include <unordered_map>

#include "server/messages/reading.hpp"
#include "support/json/canonical.hpp"
#include "support/json/nlohmann.hpp"
#include "support/json/readers.hpp"

namespace korvel::server::messages {

namespace {

using namespace detail;

constexpr std::string_view option_fields[] = {"value", "label"};
constexpr Shape option_shape{.description = "struct OperandOption",
                             .fields = option_fields,
                             .required = all_of(option_fields),
                             .array_minimum = 2,
                             .unknown = Unknown::ignore,
                             .overlong = Overlong::fewer_in_array};
constexpr std::string_view connection_fields[] = {"id", "title", "connected"};
constexpr Shape connection_shape{.description = "struct ConnectionEntry",
                                 .fields = connection_fields,
                                 .required = all_of(connection_fields),
                                 .array_minimum = 3,
                                 .unknown = Unknown::ignore,
                                 .overlong = Overlong::fewer_in_array};

std::expected<OperandOption, ReadError> read_option(json::Value& value) {
  return read_record<OperandOption>(value, option_shape, [](auto& option, std::size_t field, json::Value& v) {
    if (field == 0) {
      // An option's value may be JSON of any kind, so it is converted whole and not checked for a
      // type.
      option.value = json::to_nlohmann(v);
      return Result{};
    }
    return store(option.label, read_string(v));
  });
}

std::expected<ConnectionEntry, ReadError> read_connection(json::Value& value) {
  return read_record<ConnectionEntry>(value, connection_shape, [](auto& entry, std::size_t field, json::Value& v) {
    // The numbers are positions in connection_fields, so reordering that table means reordering
    // these cases; the default is "connected".
    switch (field) {
      case 0:
        return store(entry.id, read_string(v));
      case 1:
        return store(entry.title, read_string(v));
      default:
        return store(entry.connected, json::read_bool(v));
    }
  });
}

// The list arrives as a parsed value whose objects keep one value per key, met in key order; the
// canonical form gives exactly that whatever the value's history.
template <class Record, class ReadRecord>
std::expected<std::vector<Record>, ReadError> read_list(json::Value value, ReadRecord read_record) {
  json::canonicalize(value);
  if (!value.is_array()) {
    return std::unexpected(error(json::invalid_type(value, "a sequence")));
  }
  std::vector<Record> records;
  records.reserve(value.array().size());
  for (auto& element : value.array()) {
    auto record = read_record(element);
    if (!record) {
      // One bad element fails the whole list; the records read before it are dropped.
      return std::unexpected(std::move(record.error()));
    }
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

std::expected<std::vector<OperandOption>, ReadError> read_option_list(support::json::Value value) {
  return read_list<OperandOption>(std::move(value), read_option);
}

std::expected<std::vector<ConnectionEntry>, ReadError> read_connection_list(support::json::Value value) {
  return read_list<ConnectionEntry>(std::move(value), read_connection);
}

std::optional<ConnectionSnapshot> parse_connection_snapshot(const support::json::Value& value) {
  auto entries = read_connection_list(value);
  // The reason for the failure is dropped here, so callers only learn that there is no snapshot.
  // An empty array is no failure and gives an empty snapshot.
  if (!entries) {
    return std::nullopt;
  }
  // Where each id occurs last; an entry stays only at that place. The map's keys view the entries'
  // ids, so nothing is moved out before every place is known.
  std::unordered_map<std::string_view, std::size_t> last;
  last.reserve(entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& entry = (*entries)[i];
    // Checked for every entry, even one that a later duplicate would replace: a blank title on the
    // first "a" refuses the list although a second "a" has one.
    if (entry.id.empty() || entry.title.empty()) {
      return std::nullopt;
    }
    // A repeated id overwrites its index: ids a, b, a leave a at 2 and b at 1, so the result is b,
    // then the later a.
    last[entry.id] = i;
  }
  // The map has no useful order, so the places are marked here and the entries then taken in list
  // order.
  std::vector<bool> kept(entries->size(), false);
  for (const auto& [id, i] : last) {
    kept[i] = true;
  }
  ConnectionSnapshot snapshot;
  snapshot.reserve(last.size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if (kept[i]) {
      // Moving an id may invalidate the map key that views it, so the map must not be searched or
      // walked from here on.
      snapshot.push_back(std::move((*entries)[i]));
    }
  }
  return snapshot;
}

}  // namespace korvel::server::messages
