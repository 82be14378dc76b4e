/*
 * Gives the input to read_link_request twice: as a body declared to be JSON, where a refusal must
 * carry status 400 or 422, and then as the content type of a fixed body.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "server/messages/link_request.hpp"

using namespace korvel::server::messages;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto read = read_link_request("application/json", body);
  if (!read && read.error().status != 400 && read.error().status != 422) {
    korvel::fuzz::fail("a JSON body refused with another status", body);
  }
  // The content type check reads outside text too.
  (void)read_link_request(body, R"({"packageId":"p","sourcePath":"s"})");
  return 0;
}
