#pragma once
// The desktop's selection with its saves merged. A change is the current selection at once (`load`
// gives it from then on) and its save follows. One save is on its way to the disk at a time; the
// changes made meanwhile wait for it and then go out together, as one save of the newest selection.
// A change is reported saved only once a save that holds it has ended well; a failed save fails
// exactly the changes it held, and when no newer change waits, the selection falls back to what is
// stored. So what is stored is never older than the last save reported done, and a burst of changes
// costs two saves, not one each.
//
// A port that can take a save's place at once (`SelectionPort::start_save`) is handed every change
// as it is made, and merges them itself: the next save need not wait for the one before it to end.
// One at a time is kept for the other ports.

#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "domain/ports/selection_port.hpp"
#include "domain/result.hpp"
#include "support/async/oneshot.hpp"

namespace korvel::application::services {

// The wait for the save of one change.
class PendingSelectionSave {
 public:
  // A change whose outcome is known already.
  explicit PendingSelectionSave(domain::Result<void> outcome);
  explicit PendingSelectionSave(support::async::OneShotReceiver<domain::Result<void>> outcome);

  // The outcome of the save that held the change.
  boost::asio::awaitable<domain::Result<void>> saved();

 private:
  std::optional<domain::Result<void>> settled_;
  std::optional<support::async::OneShotReceiver<domain::Result<void>>> outcome_;
};

class SelectionSaves {
 public:
  explicit SelectionSaves(std::shared_ptr<domain::SelectionPort> port);

  // The newest selection, saved or not.
  domain::Selection load() const;
  // Makes `selection` the current one and starts its save on `executor`, unless a save is under
  // way: that one starts the next save when it ends.
  PendingSelectionSave change(const domain::Selection& selection, const boost::asio::any_io_executor& executor);
  // A change, waited for.
  boost::asio::awaitable<domain::Result<void>> save(domain::Selection selection);

 private:
  struct State;
  static boost::asio::awaitable<void> run_saves(std::shared_ptr<State> state);
  static boost::asio::awaitable<void> end_started(std::shared_ptr<State> state,
                                                  boost::asio::awaitable<domain::Result<void>> save,
                                                  support::async::OneShotSender<domain::Result<void>> outcome);

  std::shared_ptr<State> state_;
};

}  // namespace korvel::application::services
