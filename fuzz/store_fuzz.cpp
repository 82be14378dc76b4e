#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "desktop/settings.hpp"

using namespace korvel::desktop;

namespace {

// A stored record that reads is written and read back as the same record.
template <class Record>
void read_back(ReadResult<Record> (*reader)(const StoreJson&), const StoreJson& entry, std::string_view text) {
  auto read = reader(entry);
  if (!read) {
    if (read.error().empty()) korvel::fuzz::fail("a record refused without a text", text);
    return;
  }
  const StoreJson written = to_json(*read);
  auto again = reader(written);
  if (!again) korvel::fuzz::fail("a written record does not read back", written.dump() + "\n" + again.error());
  if (!(*again == *read)) korvel::fuzz::fail("a written record reads back as another", written.dump());
}

void read_entry(const StoreJson& entry, std::string_view text) {
  read_back(&read_settings_record, entry, text);
  read_back(&read_selection_record, entry, text);
  read_back(&read_analytics_record, entry, text);
  read_back(&read_development_links_record, entry, text);
  (void)read_schema_version(entry);
}

}  // namespace

// store.json is one object whose members are the entries; the file is the user's, and may have been
// edited by hand or written by another version.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const StoreJson store = StoreJson::parse(text, nullptr, false);
  if (store.is_discarded()) return 0;
  read_entry(store, text);
  if (store.is_object()) {
    for (const auto& [key, entry] : store.items()) read_entry(entry, text);
  }
  return 0;
}
