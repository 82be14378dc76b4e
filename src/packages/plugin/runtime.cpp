#include "packages/plugin/runtime.hpp"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "packages/plugin/log.hpp"
#include "support/async/blocking.hpp"
#include "support/async/channel.hpp"
#include "support/async/spawn.hpp"
#include "support/async/timeout.hpp"
#include "support/files.hpp"
#include "support/log/log.hpp"
#include "support/text/unicode.hpp"

namespace korvel::packages::plugin {

namespace asio = boost::asio;
using domain::PluginStatus;
using domain::PluginStatusRecord;
using domain::Result;
using platform::process::ChildEvent;

namespace {

constexpr std::string_view runtime_log = "packages::plugin::runtime";

PluginStatusRecord report(PluginStatus status, std::optional<std::string> code = {},
                          std::optional<std::string> message = {}) {
  return PluginStatusRecord{status, std::move(code), std::move(message)};
}

// What the supervision task of one process waits for: the child's output and end, the handshake
// signal and the handshake deadline, in the order they happen.
struct SupervisionInput {
  enum class Kind : std::uint8_t { Child, Handshake, Deadline, StreamEnded };
  Kind kind = Kind::Child;
  ChildEvent event{};
};
// The supervision's inputs. The child's output in it is bounded by its OutputBudget: the pipe
// readers wait for room, so a process writing faster than its log takes blocks in its own writes.
// The other inputs are one each (the handshake, the deadline, the stream's end).
struct Inputs {
  support::async::Channel<SupervisionInput> channel;
  std::shared_ptr<platform::process::OutputBudget> budget = std::make_shared<platform::process::OutputBudget>();

  void send(SupervisionInput input) const { channel.send(std::move(input)); }
  std::optional<SupervisionInput> try_receive() const {
    std::optional<SupervisionInput> input = channel.try_receive();
    taken(input);
    return input;
  }
  // A coroutine over a copy of the handle: a member coroutine would keep `this`, which need not
  // outlive the wait.
  static asio::awaitable<std::optional<SupervisionInput>> receive_input(Inputs inputs) {
    std::optional<SupervisionInput> input = co_await inputs.channel.receive();
    inputs.taken(input);
    co_return input;
  }
  asio::awaitable<std::optional<SupervisionInput>> receive() const { return receive_input(*this); }
  // The supervision has ended: what is left is dropped and the readers no longer wait for room.
  void close_and_clear() const {
    budget->close();
    channel.close_and_clear();
  }

 private:
  void taken(const std::optional<SupervisionInput>& input) const {
    if (input && input->kind == SupervisionInput::Kind::Child) budget->release(input->event);
  }
};

// Sends "stream ended" when the child's event sink goes, with or without a terminated event.
struct StreamEnd {
  explicit StreamEnd(Inputs i) : inputs(std::move(i)) {}
  ~StreamEnd() { inputs.send(SupervisionInput{SupervisionInput::Kind::StreamEnded, {}}); }
  StreamEnd(const StreamEnd&) = delete;
  StreamEnd& operator=(const StreamEnd&) = delete;
  Inputs inputs;
};

struct Supervision {
  std::string plugin_id;
  std::shared_ptr<ProcessTable> table;
  std::shared_ptr<domain::PluginGrants> auth;
  std::shared_ptr<domain::PluginStatusReports> status;
  Inputs inputs;
  std::shared_ptr<PluginLog> log;
  std::shared_ptr<ProcessControl> control;
  std::uint64_t generation = 0;
  std::chrono::steady_clock::duration drain_limit{};
  std::chrono::steady_clock::duration handshake_limit{};
  // The handshake deadline; on a strand of its own, where it is also cancelled.
  std::shared_ptr<asio::steady_timer> deadline;
};

// "30 seconds", "1 second", "300 milliseconds".
std::string duration_text(std::chrono::steady_clock::duration limit) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  if (milliseconds % 1000 != 0) return std::to_string(milliseconds) + (milliseconds == 1 ? " millisecond" : " milliseconds");
  const auto seconds = milliseconds / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

void cancel_deadline(const std::shared_ptr<asio::steady_timer>& timer) {
  asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

// Removes the plugin's record only when it is of this generation.
std::optional<PluginProcess> take_current_process_locked(ProcessTable& table, const std::string& plugin_id,
                                                         std::uint64_t generation) {
  auto found = table.processes.find(plugin_id);
  if (found == table.processes.end() || found->second.generation != generation) return std::nullopt;
  PluginProcess process = std::move(found->second);
  table.processes.erase(found);
  return process;
}

bool holds_other_generation(const ProcessTable& table, const std::string& plugin_id, std::uint64_t generation) {
  auto found = table.processes.find(plugin_id);
  return found != table.processes.end() && found->second.generation != generation;
}

bool start_under_way(const ProcessTable& table, const std::string& plugin_id) {
  return table.starts.contains(plugin_id);
}

// A start under way, or the record of another start, speaks for the plugin instead of this generation.
bool newer_start_owns_status(const ProcessTable& table, const std::string& plugin_id, std::uint64_t generation) {
  return start_under_way(table, plugin_id) || holds_other_generation(table, plugin_id, generation);
}

// Neither a process nor a start under way speaks for the plugin.
bool nothing_owns_status(const ProcessTable& table, const std::string& plugin_id) {
  return !start_under_way(table, plugin_id) && !table.processes.contains(plugin_id);
}

void start_ended_locked(ProcessTable& table, const std::string& plugin_id) {
  auto found = table.starts.find(plugin_id);
  if (found != table.starts.end() && --found->second == 0) table.starts.erase(found);
}

bool holds_generation(const ProcessTable& table, const std::string& plugin_id, std::uint64_t generation) {
  auto found = table.processes.find(plugin_id);
  return found != table.processes.end() && found->second.generation == generation;
}

void mark_exited(ProcessControl& control) {
  control.exited.store(true);
  control.exit_notify.notify_waiters();
}

bool is_output(const SupervisionInput& input) {
  return input.kind == SupervisionInput::Kind::Child && input.event.kind != ChildEvent::Kind::Terminated;
}

void add_line(std::vector<PluginLogLine>& lines, ChildEvent& event) {
  lines.push_back(PluginLogLine{event.kind == ChildEvent::Kind::Stderr ? "ERROR" : "INFO", std::move(event.line)});
}

// Writes this output line and every output line already queued behind it with one append to the
// log, and gives the first other input found queued. Writing the file once per line is slower than
// a process can write, so a flooding process would queue its output without bound, and its end,
// queued behind all of it, would come long after it was killed: its stop would time out.
asio::awaitable<std::optional<SupervisionInput>> forward(const Supervision& s, ChildEvent first) {
  std::vector<PluginLogLine> lines;
  add_line(lines, first);
  std::optional<SupervisionInput> next;
  while ((next = s.inputs.try_receive()) && is_output(*next)) add_line(lines, next->event);
  co_await write_plugin_log_lines(s.log, lines);
  co_return next;
}

asio::awaitable<void> watch_plugin_exit(const Supervision& s, std::optional<int> code) {
  mark_exited(*s.control);
  std::optional<PluginProcess> taken;
  {
    auto guard = co_await s.table->mutex.lock();
    taken = take_current_process_locked(*s.table, s.plugin_id, s.generation);
    // A newer start of the plugin owns its status now.
    if (!s.control->failure_reported.load() && !newer_start_owns_status(*s.table, s.plugin_id, s.generation)) {
      if (s.control->stop_requested.load()) {
        s.status->update(s.plugin_id, report(PluginStatus::Stopped));
      } else {
        s.status->update(s.plugin_id, report(PluginStatus::Error, "PROCESS_EXITED",
                                             "Plugin process exited unexpectedly (status: " + exit_status_text(code) +
                                                 ")"));
      }
    }
  }
  taken.reset();
  co_await s.auth->revoke_generation(s.plugin_id, s.generation);
}

// Forwards output after a kill until the process ends or the limit passes.
asio::awaitable<void> drain_plugin_output(const Supervision& s) {
  const auto until = std::chrono::steady_clock::now() + s.drain_limit;
  std::optional<SupervisionInput> queued;
  for (;;) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) co_return;
    std::optional<SupervisionInput> input = std::move(queued);
    queued.reset();
    if (!input) {
      std::optional<std::optional<SupervisionInput>> next = co_await support::async::with_timeout(s.inputs.receive(), left);
      if (!next || !*next) co_return;
      input = std::move(**next);
    }
    if (input->kind == SupervisionInput::Kind::StreamEnded) co_return;
    if (input->kind != SupervisionInput::Kind::Child) continue;
    if (input->event.kind == ChildEvent::Kind::Terminated) co_return;
    queued = co_await forward(s, std::move(input->event));
  }
}

asio::awaitable<void> handshake_timed_out(const Supervision& s) {
  s.control->stop_requested.store(true);
  std::optional<PluginProcess> taken;
  {
    auto guard = co_await s.table->mutex.lock();
    taken = take_current_process_locked(*s.table, s.plugin_id, s.generation);
    // Only the start that still owns the record, and no start under way, speaks for the plugin.
    if (taken && !start_under_way(*s.table, s.plugin_id)) {
      s.status->update(s.plugin_id, report(PluginStatus::Error, "HANDSHAKE_TIMEOUT",
                                           "Plugin did not complete its authenticated handshake within " +
                                               duration_text(s.handshake_limit)));
    }
  }
  if (taken) {
    if (std::expected<void, std::string> killed = co_await taken->child->kill(); !killed) {
      KLOG(warn, runtime_log, "Failed to stop Plugin after handshake timeout",
           {{"plugin", s.plugin_id}, {"error", killed.error()}});
    }
    co_await drain_plugin_output(s);
    taken.reset();
  }
  co_await s.auth->revoke_generation(s.plugin_id, s.generation);
  mark_exited(*s.control);
}

asio::awaitable<void> supervise_plugin(std::shared_ptr<Supervision> supervision) {
  const Supervision& s = *supervision;
  bool connected = false;
  std::optional<SupervisionInput> queued;
  for (;;) {
    std::optional<SupervisionInput> input = std::move(queued);
    queued.reset();
    if (!input) input = co_await s.inputs.receive();
    if (!input || input->kind == SupervisionInput::Kind::StreamEnded) {
      co_await watch_plugin_exit(s, std::nullopt);
      break;
    }
    if (input->kind == SupervisionInput::Kind::Handshake) {
      if (connected) continue;
      connected = true;
      cancel_deadline(s.deadline);
      // The connection callback has reported "running" already; by now the connection may also
      // have closed, and then its "disconnected" stands.
      auto guard = co_await s.table->mutex.lock();
      if (holds_generation(*s.table, s.plugin_id, s.generation) && s.control->connected.load() &&
          !start_under_way(*s.table, s.plugin_id)) {
        s.status->update(s.plugin_id, report(PluginStatus::Running));
      }
      continue;
    }
    if (input->kind == SupervisionInput::Kind::Deadline) {
      if (connected) continue;
      co_await handshake_timed_out(s);
      break;
    }
    if (input->event.kind == ChildEvent::Kind::Terminated) {
      co_await watch_plugin_exit(s, input->event.code);
      break;
    }
    queued = co_await forward(s, std::move(input->event));
  }
  cancel_deadline(s.deadline);
  s.inputs.close_and_clear();
}

asio::awaitable<void> send_deadline(std::shared_ptr<asio::steady_timer> timer, Inputs inputs) {
  boost::system::error_code error;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, error));
  if (!error) inputs.send(SupervisionInput{SupervisionInput::Kind::Deadline, {}});
}

}  // namespace

std::string exit_status_text(std::optional<int> code) {
  if (!code) return "None";
  return "Some(" + std::to_string(*code) + ")";
}

asio::awaitable<void> wait_for_exit(std::shared_ptr<ProcessControl> control) {
  for (;;) {
    if (control->exited.load()) co_return;
    support::async::Notify::Notified notified = control->exit_notify.prepare();
    if (control->exited.load()) co_return;
    co_await notified.wait();
  }
}

std::shared_ptr<PluginRuntime> PluginRuntime::create(asio::any_io_executor executor,
                                                     std::shared_ptr<const domain::PluginCatalog> catalog,
                                                     Folders folders, std::function<std::uint16_t()> server_port,
                                                     std::shared_ptr<domain::PluginGrants> auth,
                                                     std::shared_ptr<domain::PluginStatusReports> status_store,
                                                     Options options) {
  return std::make_shared<PluginRuntime>(std::move(executor), std::move(catalog), std::move(folders),
                                         std::move(server_port), std::move(auth), std::move(status_store),
                                         std::move(options));
}

PluginRuntime::PluginRuntime(asio::any_io_executor executor, std::shared_ptr<const domain::PluginCatalog> catalog,
                             Folders folders, std::function<std::uint16_t()> server_port,
                             std::shared_ptr<domain::PluginGrants> auth,
                             std::shared_ptr<domain::PluginStatusReports> status_store, Options options)
    : executor_(std::move(executor)),
      catalog_(std::move(catalog)),
      folders_(std::move(folders)),
      server_port_(std::move(server_port)),
      auth_(std::move(auth)),
      status_(std::move(status_store)),
      options_(std::move(options)) {
  if (!options_.node) options_.node = platform::process::node_beside_executable;
  if (!options_.blocking) options_.blocking = executor_;
}

domain::PluginStatusRecord PluginRuntime::status(std::string_view plugin_id) const { return status_->status(plugin_id); }

namespace {

std::optional<std::uint64_t> recorded_generation(const ProcessTable& table, const std::string& plugin_id) {
  auto found = table.processes.find(plugin_id);
  if (found == table.processes.end()) return std::nullopt;
  return found->second.generation;
}

// The end of a start that left without ending its hold. A newer start under way, or a process
// recorded since this start began, speaks for the plugin; otherwise the start failed.
asio::awaitable<void> end_abandoned_start(std::shared_ptr<ProcessTable> table,
                                          std::shared_ptr<domain::PluginStatusReports> status, std::string plugin_id,
                                          std::optional<std::uint64_t> recorded) {
  auto guard = co_await table->mutex.lock();
  start_ended_locked(*table, plugin_id);
  if (start_under_way(*table, plugin_id) || recorded_generation(*table, plugin_id) != recorded) co_return;
  status->update(plugin_id, report(PluginStatus::Error, "SPAWN_FAILED",
                                   "Could not start the Plugin process: its start was interrupted"));
}

}  // namespace

// A start's hold on its plugin's status, from its "starting" report until it records its process or
// reports why it failed, both under the table's lock, where the hold ends with them. A start that
// leaves otherwise (a step threw, or its frame went while it waited) cannot wait for that lock in a
// destructor: the end is scheduled instead. Left held, the plugin would read "starting" for ever,
// and every later report of its processes would be held back as if this start still spoke for it.
class StartClaim {
 public:
  // Under the table's lock.
  StartClaim(asio::any_io_executor executor, std::shared_ptr<ProcessTable> table,
             std::shared_ptr<domain::PluginStatusReports> status, std::string plugin_id)
      : executor_(std::move(executor)),
        table_(std::move(table)),
        status_(std::move(status)),
        plugin_id_(std::move(plugin_id)),
        recorded_(recorded_generation(*table_, plugin_id_)) {
    ++table_->starts[plugin_id_];
  }
  StartClaim(const StartClaim&) = delete;
  StartClaim& operator=(const StartClaim&) = delete;
  ~StartClaim() {
    if (ended_) return;
    support::async::spawn_detached(executor_, end_abandoned_start(table_, status_, plugin_id_, recorded_),
                                   "end of an abandoned plugin start");
  }

  // Under the table's lock.
  void end_locked() {
    if (std::exchange(ended_, true)) return;
    start_ended_locked(*table_, plugin_id_);
  }
  const std::string& plugin_id() const { return plugin_id_; }

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<ProcessTable> table_;
  std::shared_ptr<domain::PluginStatusReports> status_;
  std::string plugin_id_;
  // The generation the table held when the start began.
  std::optional<std::uint64_t> recorded_;
  bool ended_ = false;
};

domain::DomainError PluginRuntime::spawn_failed(const std::string& plugin_id, std::string text, std::string error) {
  status_->update(plugin_id, report(PluginStatus::Error, "SPAWN_FAILED", std::move(text)));
  return domain::DomainError::infrastructure(std::move(error));
}

asio::awaitable<domain::DomainError> PluginRuntime::start_failed(StartClaim& claim, std::string text,
                                                                 std::string error) {
  auto guard = co_await table_->mutex.lock();
  claim.end_locked();
  co_return spawn_failed(claim.plugin_id(), std::move(text), std::move(error));
}

namespace {

std::filesystem::path plugin_folder_blocking(const PluginRuntime::Folders& folders, const domain::CatalogPlugin& plugin) {
  switch (plugin.origin) {
    case domain::PackageOrigin::BuiltIn:
      return folders.builtin_plugins / plugin.folder;
    case domain::PackageOrigin::Linked: {
      std::filesystem::path mount = folders.development_plugins / plugin.folder;
      std::error_code error;
      if (std::filesystem::exists(mount, error)) return mount;
      return folders.installed_plugins / plugin.folder;
    }
    case domain::PackageOrigin::Installed:
    case domain::PackageOrigin::Manual:
      break;
  }
  return folders.installed_plugins / plugin.folder;
}

// Where a start runs its plugin from and keeps its log, or why it cannot. Decided on the blocking
// pool: a development link's mount may lie on a file system that stalls.
struct Placement {
  std::filesystem::path entry;
  // Empty when the plugin id cannot name a file.
  std::filesystem::path log;
  std::optional<std::string> refused;
};

Placement place_blocking(const PluginRuntime::Folders& folders, const domain::CatalogPlugin& plugin) {
  Placement placement;
  const std::filesystem::path folder = plugin_folder_blocking(folders, plugin);
  placement.entry = (folder / *plugin.main).lexically_normal();
  if (!support::text::is_valid_utf8(placement.entry.native())) {
    placement.refused = "Plugin entrypoint path is not valid UTF-8";
    return placement;
  }
  if (!support::files::resolves_inside(folder, placement.entry)) {
    placement.refused = "Plugin entrypoint escapes the plugin folder";
    return placement;
  }
  if (support::files::is_plain_file_name(plugin.name)) {
    // The resource folder may not be ours to write: a built-in plugin's log lies in the data
    // folder, where an installed plugin's would.
    const std::filesystem::path logs = plugin.origin == domain::PackageOrigin::BuiltIn
                                           ? folders.installed_plugins / plugin.folder / "logs"
                                           : folder / "logs";
    placement.log = logs / (plugin.name + ".log");
  }
  return placement;
}

const std::string exiting_text = "The program is exiting: no Plugin is started";

}  // namespace

domain::DomainError PluginRuntime::exiting_error() { return domain::DomainError::infrastructure(exiting_text); }

asio::awaitable<Result<void>> PluginRuntime::spawn_plugin(domain::CatalogPlugin plugin) {
  const std::string plugin_id = plugin.name;
  // Once the exit has begun nothing starts, and nothing is reported: the exit has stopped the plugin.
  if (stopping_.load()) co_return std::unexpected(exiting_error());
  if (!plugin.main) {
    status_->update(plugin_id, report(PluginStatus::Available));
    co_return Result<void>{};
  }
  std::optional<StartClaim> claim;
  {
    // From this report on the start owns the plugin's status, until it records its process or fails.
    auto guard = co_await table_->mutex.lock();
    claim.emplace(executor_, table_, status_, plugin_id);
    status_->update(plugin_id, report(PluginStatus::Starting));
  }

  std::function<Placement()> placing = [folders = folders_, plugin] { return place_blocking(folders, plugin); };
  support::async::Blocking<Placement> placement =
      co_await support::async::run_blocking(options_.blocking, std::move(placing));
  if (!placement) placement = Placement{{}, {}, std::move(placement.error())};
  if (placement->refused) {
    const std::string text = *placement->refused;
    co_return std::unexpected(co_await start_failed(*claim, "Could not prepare the Plugin process: " + text, text));
  }

  std::expected<std::shared_ptr<PluginLog>, std::string> log = std::unexpected(std::string("Plugin id is not a valid file name"));
  if (!placement->log.empty()) {
    // Opening reads the log back, which may be a large file: on the file executor when there is one.
    auto opening = open_plugin_log(placement->log, options_.log_files);
    log = co_await std::move(opening);
  }
  if (!log) {
    co_return std::unexpected(
        co_await start_failed(*claim, "Could not create the Plugin log: " + log.error(), log.error()));
  }

  std::expected<std::filesystem::path, std::string> node = options_.node();
  if (!node) {
    co_return std::unexpected(
        co_await start_failed(*claim, "Could not prepare the Plugin process: " + node.error(), node.error()));
  }

  const domain::IssuedPluginGrant grant = co_await auth_->issue_plugin_grant(plugin_id, plugin.api_version);
  const std::string ws_url = "ws://127.0.0.1:" + std::to_string(server_port_()) + "/ws/plugin";
  KLOG(info, runtime_log, "Spawning Plugin process",
       {{"plugin", plugin_id},
        {"token_len", grant.token.size()},
        {"ws_url", ws_url},
        {"api_version", plugin.api_version},
        {"generation", grant.spawn_generation}});

  platform::process::ChildCommand command;
  command.program = *node;
  command.args = {placement->entry.string()};
  command.env = {{"KORVEL_PLUGIN_TOKEN", grant.token},
                 {"KORVEL_WS_URL", ws_url},
                 {"KORVEL_API_VERSION", std::to_string(plugin.api_version)}};

  Inputs inputs;
  auto control = std::make_shared<ProcessControl>();
  control->handshake = [inputs] { inputs.send(SupervisionInput{SupervisionInput::Kind::Handshake, {}}); };
  std::expected<std::shared_ptr<platform::process::ChildHandle>, std::string> child = std::unexpected(exiting_text);
  bool exiting = false;
  std::optional<PluginProcess> superseded;
  std::optional<domain::DomainError> failed;
  {
    // The spawn and its record go together under the table's lock, which the exit takes to begin:
    // a start that comes later than the exit's stop finds it begun and starts nothing.
    auto guard = co_await table_->mutex.lock();
    exiting = stopping_.load();
    if (!exiting) {
      auto end = std::make_shared<StreamEnd>(inputs);
      child = platform::process::spawn_child(
          executor_, command,
          [inputs, end](ChildEvent event) { inputs.send(SupervisionInput{SupervisionInput::Kind::Child, std::move(event)}); },
          platform::process::ChildOptions{inputs.budget, options_.blocking});
      end.reset();
    }
    if (child) {
      auto [slot, inserted] = table_->processes.try_emplace(plugin_id);
      if (!inserted) {
        superseded = std::move(slot->second);
        superseded->control->stop_requested.store(true);
      }
      slot->second = PluginProcess{*child, control, grant.spawn_generation};
    }
    claim->end_locked();
    // Reported under the lock, as the exit's own report of the plugin is.
    if (exiting) {
      status_->update(plugin_id, report(PluginStatus::Stopped));
    } else if (!child) {
      failed = spawn_failed(plugin_id, "Could not start the Plugin process: " + child.error(), child.error());
    }
  }
  if (!child) {
    inputs.close_and_clear();
    co_await auth_->revoke_generation(plugin_id, grant.spawn_generation);
    if (exiting) co_return std::unexpected(exiting_error());
    co_return std::unexpected(std::move(*failed));
  }
  if (superseded) {
    std::expected<void, std::string> killed = co_await superseded->child->kill();
    if (!killed) {
      KLOG(warn, runtime_log, "Failed to stop superseded Plugin process", {{"plugin", plugin_id}, {"error", killed.error()}});
    }
    superseded.reset();
  }

  auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(executor_), options_.handshake_limit);
  asio::co_spawn(timer->get_executor(), send_deadline(timer, inputs), asio::detached);
  auto supervision = std::make_shared<Supervision>(Supervision{plugin_id, table_, auth_, status_, inputs, *log, control,
                                                               grant.spawn_generation, options_.drain_limit,
                                                               options_.handshake_limit, timer});
  support::async::spawn_detached(executor_, supervise_plugin(std::move(supervision)), "plugin supervision");
  co_return Result<void>{};
}

asio::awaitable<Result<void>> PluginRuntime::start_all_plugins() {
  std::function<void()> making = [folder = folders_.installed_plugins] {
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
      std::filesystem::create_directories(folder, error);
      if (error) KLOG(error, runtime_log, "Couldn't create plugins folder", {{"error", error.message()}});
    }
  };
  (void)co_await support::async::run_blocking(options_.blocking, std::move(making));
  Result<std::vector<domain::CatalogPlugin>> plugins = catalog_->plugins();
  if (!plugins) co_return std::unexpected(plugins.error());
  for (domain::CatalogPlugin& plugin : *plugins) {
    Result<void> started = co_await spawn_plugin(std::move(plugin));
    if (!started) KLOG(warn, runtime_log, "Plugin failed to start", {{"error", started.error().to_string()}});
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> PluginRuntime::stop_plugin(std::string plugin_id) {
  std::optional<PluginProcess> record;
  {
    auto guard = co_await table_->mutex.lock();
    if (auto found = table_->processes.find(plugin_id); found != table_->processes.end()) {
      record = std::move(found->second);
      table_->processes.erase(found);
    }
  }
  Result<void> result;
  if (!record) {
    co_await auth_->revoke_plugin_grant(plugin_id);
  } else {
    record->control->stop_requested.store(true);
    std::expected<void, std::string> killed = co_await record->child->kill();
    co_await auth_->revoke_generation(plugin_id, record->generation);
    if (!killed) {
      result = std::unexpected(domain::DomainError::infrastructure(killed.error()));
    } else {
      const bool ended = co_await support::async::with_timeout(wait_for_exit(record->control), options_.stop_limit);
      if (!ended) {
        KLOG(warn, runtime_log, "Timed out waiting for Plugin process to terminate", {{"plugin", plugin_id}});
        result = std::unexpected(domain::DomainError::infrastructure("Timed out waiting for Plugin process '" +
                                                                     plugin_id + "' to terminate"));
      }
    }
  }
  {
    // A start that came in meanwhile owns the status.
    auto guard = co_await table_->mutex.lock();
    if (nothing_owns_status(*table_, plugin_id)) status_->update(plugin_id, report(PluginStatus::Stopped));
  }
  co_return result;
}

asio::awaitable<Result<void>> PluginRuntime::stop_all_plugins() {
  std::unordered_map<std::string, PluginProcess> taken;
  {
    auto guard = co_await table_->mutex.lock();
    taken.swap(table_->processes);
  }
  std::vector<std::pair<std::string, std::shared_ptr<ProcessControl>>> waits;
  for (auto& [plugin_id, record] : taken) {
    record.control->stop_requested.store(true);
    std::expected<void, std::string> killed = co_await record.child->kill();
    if (!killed) {
      KLOG(warn, runtime_log, "Failed to stop Plugin process", {{"plugin", plugin_id}, {"error", killed.error()}});
    }
    waits.emplace_back(plugin_id, record.control);
    co_await auth_->revoke_generation(plugin_id, record.generation);
    auto guard = co_await table_->mutex.lock();
    if (nothing_owns_status(*table_, plugin_id)) status_->update(plugin_id, report(PluginStatus::Stopped));
  }
  std::vector<std::string> timed_out;
  for (auto& [plugin_id, control] : waits) {
    const bool ended = co_await support::async::with_timeout(wait_for_exit(control), options_.stop_limit);
    if (!ended) {
      KLOG(warn, runtime_log, "Timed out waiting for Plugin process to terminate", {{"plugin", plugin_id}});
      timed_out.push_back(plugin_id);
    }
  }
  taken.clear();
  co_await auth_->revoke_all();
  if (timed_out.empty()) co_return Result<void>{};
  std::string ids;
  for (const std::string& id : timed_out) ids += (ids.empty() ? "" : ", ") + id;
  co_return std::unexpected(
      domain::DomainError::infrastructure("Timed out waiting for Plugin processes to terminate: " + ids));
}

asio::awaitable<Result<void>> PluginRuntime::stop_all_plugins_for_exit() {
  {
    auto guard = co_await table_->mutex.lock();
    stopping_.store(true);
  }
  Result<void> stopped = co_await stop_all_plugins();
  // The exit is cancelled and the program goes on: plugins may be started again.
  if (!stopped) stopping_.store(false);
  co_return stopped;
}

namespace {

domain::DomainError generation_not_found(const std::string& plugin_id, std::uint64_t generation) {
  return domain::DomainError::infrastructure("Plugin process generation not found: " + plugin_id + " (" +
                                             std::to_string(generation) + ")");
}

}  // namespace

asio::awaitable<Result<void>> PluginRuntime::on_connected(std::string plugin_id, std::uint64_t generation) {
  auto guard = co_await table_->mutex.lock();
  auto found = table_->processes.find(plugin_id);
  if (found == table_->processes.end() || found->second.generation != generation) {
    co_return std::unexpected(generation_not_found(plugin_id, generation));
  }
  ProcessControl& control = *found->second.control;
  control.connected.store(true);
  std::function<void()> signal;
  {
    std::lock_guard lock(control.handshake_mutex);
    signal = std::exchange(control.handshake, nullptr);
  }
  if (signal) signal();
  // An older process that connects while a new start is under way does not report over that start.
  if (!start_under_way(*table_, plugin_id)) status_->update(plugin_id, report(PluginStatus::Running));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> PluginRuntime::on_disconnected(std::string plugin_id, std::uint64_t generation) {
  auto guard = co_await table_->mutex.lock();
  auto found = table_->processes.find(plugin_id);
  if (found == table_->processes.end() || found->second.generation != generation) {
    co_return std::unexpected(generation_not_found(plugin_id, generation));
  }
  ProcessControl& control = *found->second.control;
  control.connected.store(false);
  if (!control.stop_requested.load() && !start_under_way(*table_, plugin_id)) {
    status_->update(plugin_id, report(PluginStatus::Disconnected));
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> PluginRuntime::stop_after_connection_failure(std::string plugin_id,
                                                                           std::uint64_t generation, std::string code,
                                                                           std::string message) {
  std::optional<PluginProcess> record;
  {
    auto guard = co_await table_->mutex.lock();
    record = take_current_process_locked(*table_, plugin_id, generation);
    if (record) {
      record->control->stop_requested.store(true);
      record->control->failure_reported.store(true);
      if (!start_under_way(*table_, plugin_id)) {
        status_->update(plugin_id, report(PluginStatus::Error, std::move(code), std::move(message)));
      }
    }
  }
  if (record) {
    if (std::expected<void, std::string> killed = co_await record->child->kill(); !killed) {
      KLOG(warn, runtime_log, "Failed to stop Plugin after connection failure",
           {{"plugin", plugin_id}, {"error", killed.error()}});
    }
  }
  co_await auth_->revoke_generation(plugin_id, generation);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> PluginRuntime::on_connection_failed(std::string plugin_id, std::uint64_t spawn_generation,
                                                                  std::string code, std::string message) {
  return stop_after_connection_failure(std::move(plugin_id), spawn_generation, std::move(code), std::move(message));
}

asio::awaitable<std::optional<std::uint64_t>> PluginRuntime::current_generation(std::string plugin_id) {
  auto guard = co_await table_->mutex.lock();
  auto found = table_->processes.find(plugin_id);
  if (found == table_->processes.end()) co_return std::nullopt;
  co_return found->second.generation;
}

}  // namespace korvel::packages::plugin
