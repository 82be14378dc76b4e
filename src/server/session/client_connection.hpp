#pragma once
// A client device's part of its connection task. A device presents no grant: it is admitted by
// entering it into the registry, and it identifies itself later, in its frames. A device that must
// be approved waits, inside the frame loop, for the user's answer while its socket is watched: it
// is told it is pending, what it sends meanwhile is discarded, a denial reaches it before the
// close frame, and an approved device is registered on the same connection.
//
// Once the connection has left the registry, the desktop hears that the clients changed and every
// item the device still held is released (lowest id first).

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "server/handlers/registration.hpp"
#include "server/session/connection_parts.hpp"
#include "server/session/frame_reader.hpp"
#include "server/state/broadcaster.hpp"

namespace korvel::server::session {

void admit_client(Connection& c);

// A new device waits for the user's answer; frames it sends meanwhile are discarded. Nothing when
// the frame loop goes on.
boost::asio::awaitable<std::optional<Ending>> await_approval(Connection& c, FrameReader& frames,
                                                             handlers::PendingRegistration registration);

// What the device left behind, as its removal from the registry reported it (also when the
// clean-up of dead connections removed it first).
boost::asio::awaitable<void> release_client(const Connection& c, const state::Unregistered& removed);

}  // namespace korvel::server::session
