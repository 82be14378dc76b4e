#pragma once
// Client registration: a device identifies itself with one "clientRegister" message. A device whose
// client uuid is stored is known and is attached to its connection at once, whatever the connection
// policy says. Any other device is new, and the policy decides: "allowAll" registers it now,
// "askFirst" makes it wait for the user, "blockAll" turns it away. A new device gets a new client
// record with a uuid made here (never the one it sent), on the profile and board the desktop shows,
// and becomes the desktop's current client.
//
// Attaching a client sends its device the full picture of its deck ("clientState"), then binds the
// client's uuid to the connection, tells the desktop that the clients changed and counts the
// connection. A failure on the way leaves the connection open and unregistered.

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "domain/entities/deck.hpp"
#include "domain/result.hpp"
#include "server/handlers/client_services.hpp"
#include "server/messages/client_inbound.hpp"
#include "server/messages/client_outbound.hpp"
#include "server/state/role.hpp"

namespace korvel::server::handlers {

// The device as the usage counters see it.
struct DeviceDescription {
  // "xr", "mobile", "tablet", "desktop", "console", "smarttv", "wearable" or "embedded" as sent
  // (trimmed, lower-cased); "other" for any other or no type; "unknown" without a device at all.
  std::string type;
  // Trimmed and cut to 32 characters; absent when empty.
  std::optional<std::string> os;
  std::optional<std::string> browser;

  friend bool operator==(const DeviceDescription&, const DeviceDescription&) = default;
};

DeviceDescription describe_device(const std::optional<messages::ClientDeviceInfo>& device);

// A new device's registration, kept while the user is asked.
struct PendingRegistration {
  std::string name;
  DeviceDescription device;
  state::ConnectionId connection;
  // The uuid its client record is stored under, made as the registration is decided, so that the
  // user asked to approve the device sees the id it is then listed under.
  std::string client_uuid;

  friend bool operator==(const PendingRegistration&, const PendingRegistration&) = default;
};

struct RegistrationDecision {
  struct Registered {};
  struct AwaitApproval {
    PendingRegistration registration;
  };
  struct Rejected {
    messages::RejectionReason reason;
  };
  std::variant<Registered, AwaitApproval, Rejected> value;
};

// Decides what becomes of the device registering on `connection` from `peer_address`, and
// registers it when it may. A new device from an address that has made too many new clients lately
// is turned away as the "blockAll" policy would, with a warning.
boost::asio::awaitable<domain::Result<RegistrationDecision>> decide_registration(
    const ClientServices& services, messages::ClientRegisterPayload payload, state::ConnectionId connection,
    std::string peer_address);

// Stores a new client for the device and attaches it. Nothing is stored when the desktop has no
// current profile and board.
boost::asio::awaitable<domain::Result<void>> handle_client_register(const ClientServices& services,
                                                                    PendingRegistration registration);

// Attaches a stored client to the connection. When the client's profile is gone meanwhile nothing is
// sent, bound or counted, and that is no failure.
boost::asio::awaitable<domain::Result<void>> register_client(const ClientServices& services, domain::Client client,
                                                             std::string device_type,
                                                             state::ConnectionId connection);

// Starts the detached "clients changed" announcement under the client service's lock, unless one
// is already waiting for that lock (which then announces this change as well).
boost::asio::awaitable<void> announce_clients_changed(const ClientServices& services);

// The client's full state from the database, read on one pooled connection: ClientNotFound when the
// client is gone, none when its profile is.
boost::asio::awaitable<domain::Result<std::optional<messages::ClientStatePayload>>> read_client_state(
    const ClientSnapshotReads& reads, std::int32_t client_id);

// An item with the state it shows, as devices receive it.
messages::ItemPayload item_payload(const domain::Item& item);

}  // namespace korvel::server::handlers
