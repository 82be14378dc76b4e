#pragma once
// New client records are stored in batches. When many devices register at once, each one queuing
// for the client service's lock to store its own record would make the last of them wait for every
// hand-over of the lock before it; instead the devices queue here, and one of them (the leader)
// takes the lock once for all that have queued: it stores their records in the order they came, in
// one transaction, on the profile and board the desktop shows, makes the newest one the desktop's
// current client (one save of the selection for the batch), reads the full state of every device of
// the batch on one read connection (each profile's boards once), and answers the others. Each device
// then encodes its own state and attaches itself on its own connection's thread, so that the
// batch's encodings run side by side rather than one after another in the leader. Devices
// that queue while a batch is stored go into the next batch, led by the first of them. A single
// device is its own batch of one.
//
// The lead always passes on, also when a leader's task ends before its batch is done: those it
// took are then answered with nothing, and the next waiting device leads.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/entities/deck.hpp"
#include "domain/result.hpp"
#include "server/messages/client_outbound.hpp"
#include "support/async/oneshot.hpp"
#include "support/spin.hpp"

namespace korvel::server::handlers {

class NewClientQueue {
 public:
  // A device's stored record and its full state as read once the batch was stored: ClientNotFound
  // when the client is gone meanwhile, none when its profile is.
  struct Stored {
    domain::Client client;
    domain::Result<std::optional<messages::ClientStatePayload>> state;
  };
  // What a waiting device is told: its stored record (or the failure), or none, which asks it to
  // lead the next batch.
  using Answer = std::optional<domain::Result<Stored>>;

  struct Request {
    std::uint64_t ticket = 0;
    std::string name;
    support::async::OneShotSender<Answer> answer;
    // The uuid to store the client under; a fresh one when empty.
    std::string client_uuid{};
  };

  // Adds the request; true when nobody leads, so that the caller is to lead the next batch now.
  bool join(Request request);
  // The leader's batch: every request queued so far, in order.
  std::vector<Request> take();
  // Once the leader has taken its batch: asks the oldest waiting device to lead the next one, or,
  // with nobody waiting, lets the lead go.
  void pass_on();

  std::uint64_t next_ticket();

 private:
  support::ShortMutex mutex_;
  std::deque<Request> queue_;
  bool led_ = false;
  std::uint64_t tickets_ = 0;
};

}  // namespace korvel::server::handlers
