#pragma once
// Client devices that wait for the user's approval. Under the connection policy "askFirst" a new
// device is told to wait ("connectionPending"), the desktop window is asked to show the request, and
// the device's connection task waits for the answer while it keeps watching the device's socket. The
// user's answer comes through a desktop command, which hands it to the registry here.
//
// Every request gets a fresh id (a version-4 uuid, not the device's client uuid), under which its
// answer is awaited; the client uuid the device will be stored under, once approved, goes with it
// so that the user sees the id the device is then listed under. A request is withdrawn when its wait ends or is given up (the device went away);
// an answer to a request that is not waiting, whether never made, answered already or withdrawn, does
// nothing. There is no time limit: a device waits for as long as its socket stays open. The
// requests still waiting can be listed, so that a window opened later is shown every one of them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "server/session/frame_reader.hpp"
#include "support/async/oneshot.hpp"

namespace korvel::server::session {

enum class ApprovalDecision : std::uint8_t { Approved, Denied };

// The desktop side: shows the request (front-end event "client-connection-request" with "uuid", the
// request id, "name" and "address", the device's address as the server saw it, and "clientUuid", the
// uuid of the client it becomes, so that two devices of one name can be told apart). A failure to
// show it is the notifier's own affair.
class ConnectionRequestNotifier {
 public:
  virtual ~ConnectionRequestNotifier() = default;
  virtual void notify(const std::string& request_id, const std::string& name, const std::string& address,
                      const std::string& client_uuid) = 0;
};

class ApprovalRegistry;

// One request, waiting for its answer. Destroying it withdraws the request.
class PendingApproval {
 public:
  PendingApproval(PendingApproval&&) noexcept = default;
  PendingApproval& operator=(PendingApproval&&) noexcept = delete;
  PendingApproval(const PendingApproval&) = delete;
  PendingApproval& operator=(const PendingApproval&) = delete;
  ~PendingApproval();

  const std::string& request_id() const { return request_id_; }

  // Waits for the answer; Denied when no answer can come any more. May be given up and called again.
  boost::asio::awaitable<ApprovalDecision> decision();
  // The answer, once a wait has taken it.
  const std::optional<ApprovalDecision>& answered() const { return decided_; }

 private:
  friend class ApprovalRegistry;
  PendingApproval(std::weak_ptr<ApprovalRegistry> registry, std::string request_id,
                  support::async::OneShotReceiver<ApprovalDecision> answer)
      : registry_(std::move(registry)), request_id_(std::move(request_id)), answer_(std::move(answer)) {}

  std::weak_ptr<ApprovalRegistry> registry_;
  std::string request_id_;
  support::async::OneShotReceiver<ApprovalDecision> answer_;
  // The answer once it has been taken from the channel.
  std::optional<ApprovalDecision> decided_;
};

class ApprovalRegistry : public std::enable_shared_from_this<ApprovalRegistry> {
 public:
  static std::shared_ptr<ApprovalRegistry> create(std::shared_ptr<ConnectionRequestNotifier> notifier);

  // Files a request under a fresh id, then tells the desktop (so an immediate answer finds it).
  // `address` is the device's remote address, `client_uuid` the uuid it is stored under if approved.
  PendingApproval request_approval(std::string name, std::string address = {}, std::string client_uuid = {});
  // Delivers the answer to the request waiting under the id; nothing for any other id.
  void respond(std::string_view request_id, ApprovalDecision decision);

  std::size_t pending_count() const;

  struct Waiting {
    std::string request_id;
    std::string name;
    std::string address;
    std::string client_uuid;
  };
  // The requests still waiting for an answer, oldest first.
  std::vector<Waiting> waiting() const;

  // Only create() makes one: a request withdraws itself through the registry's shared handle.
  struct Made {
   private:
    friend class ApprovalRegistry;
    Made() = default;
  };
  ApprovalRegistry(Made, std::shared_ptr<ConnectionRequestNotifier> notifier) : notifier_(std::move(notifier)) {}

 private:
  friend class PendingApproval;
  void withdraw(const std::string& request_id);
  // Removes the request's sender, to be used or dropped once the lock is let go.
  std::optional<support::async::OneShotSender<ApprovalDecision>> take(const std::string& request_id);

  struct Entry {
    support::async::OneShotSender<ApprovalDecision> sender;
    std::string name;
    std::string address;
    std::string client_uuid;
    std::uint64_t order = 0;
  };

  std::shared_ptr<ConnectionRequestNotifier> notifier_;
  mutable std::mutex mutex_;
  std::uint64_t next_order_ = 0;
  std::unordered_map<std::string, Entry> pending_;
};

// What ended a wait for approval.
struct ApprovalWaitOutcome {
  enum class Kind : std::uint8_t {
    Decided,  // the user answered: `decision`
    Text,     // the device sent a text frame: `text`
    Closed,   // the device's socket ended (close frame, end of stream or receive error)
  };
  Kind kind = Kind::Closed;
  ApprovalDecision decision = ApprovalDecision::Denied;
  std::string text;
};

// Waits for whichever comes first, the device's next frame or the answer; when both are there the
// frame goes first and the answer is kept for the next call. Binary frames are skipped. A receive
// error is logged (ERROR, target "server::socket", "WebSocket receive error: <error>") and counts
// as the socket's end.
boost::asio::awaitable<ApprovalWaitOutcome> await_approval_or_close(FrameReader& frames, PendingApproval& pending);

}  // namespace korvel::server::session
