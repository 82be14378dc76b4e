#pragma once
// Which client devices are connected right now.

#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace korvel::domain {

class ClientPresence {
 public:
  virtual ~ClientPresence() = default;

  // The uuids of the connected client devices, a copy. Never fails.
  virtual boost::asio::awaitable<std::set<std::string>> connected_clients() = 0;
};

}  // namespace korvel::domain
