#include "desktop/app.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "desktop/frontend/commands/system.hpp"
#include "desktop/logging.hpp"
#include "desktop/shutdown_watch.hpp"
#include "desktop/signal_watch.hpp"
#include "shell/handover.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/inherited_children.hpp"
#include "shell/single_instance.hpp"
#include "support/async/spawn.hpp"
#include "support/log/log.hpp"

namespace korvel::desktop {

namespace {

constexpr std::string_view app_target = "desktop_lib::app";
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

void reveal(const AppRuntime& runtime) {
  if (runtime.front_end) {
    runtime.front_end->reveal_main_window();
  } else {
    KLOG(warn, app_target, "There is no main window to reveal");
  }
}

// One io_context for each runtime thread, each run by its own thread alone. A connection of the
// device server belongs to one of them (they are dealt out in turn), so a press is read, run,
// written and answered on one thread; with one context shared by every thread, each completion
// that reached the shared queue woke another thread, and so did every return to the event wait.
// The first context carries everything that belongs to no connection, and no device's connection
// (app_services::connection_contexts).
struct Runtime {
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  boost::asio::thread_pool blocking{4};
  std::vector<std::thread> threads;

  Runtime() {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      contexts.push_back(std::make_unique<boost::asio::io_context>(1));
      work.emplace_back(contexts.back()->get_executor());
    }
    for (auto& context : contexts) threads.emplace_back([context = context.get()] { context->run(); });
  }
  boost::asio::any_io_executor executor() const { return contexts.front()->get_executor(); }
  std::vector<boost::asio::any_io_executor> executors() const {
    std::vector<boost::asio::any_io_executor> all;
    for (const auto& context : contexts) all.emplace_back(context->get_executor());
    return all;
  }
  void stop() {
    work.clear();
    for (auto& context : contexts) context->stop();
    for (auto& thread : threads) {
      if (thread.joinable()) thread.join();
    }
    blocking.join();
  }
  ~Runtime() { stop(); }
};

}  // namespace

boost::asio::awaitable<void> exit_through_lifecycle(shell::Shell* shell, std::shared_ptr<Lifecycle> lifecycle,
                                                    int code, bool restart) {
  const bool stopped = co_await lifecycle->request_exit(restart);
  if (stopped) {
    shell->request_exit(code, restart);
  } else {
    if (!restart) shell->let_go_of_exit();
    KLOG(error, app_target, "Application exit was cancelled because Plugin processes did not stop");
  }
}

shell::RunEventHandler exits_through_lifecycle(shell::Shell& shell,
                                               std::function<std::shared_ptr<Lifecycle>()> lifecycle,
                                               boost::asio::any_io_executor executor) {
  return [&shell, lifecycle = std::move(lifecycle), executor](const shell::ExitRequested& request) {
    const std::shared_ptr<Lifecycle> current = lifecycle();
    // Through only once the shutdown has stopped everything in order; an exit under way or one
    // that was cancelled is asked of the lifecycle (again). An exit is held meanwhile: the
    // restart that the same shutdown ends in (restart_app waits for it too) must give way to it.
    if (!current || current->has_stopped()) return true;
    if (!request.restart) shell.hold_exit();
    support::async::spawn_detached(
        executor, exit_through_lifecycle(&shell, current, request.code.value_or(0), request.restart), "exit");
    return false;
  };
}

AppContext create_context_on_large_stack(const std::function<std::expected<AppContext, std::string>()>& make) {
  struct Job {
    const std::function<std::expected<AppContext, std::string>()>* make;
    std::optional<std::expected<AppContext, std::string>> result;
  } job{&make, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_bytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        try {
          job->result = (*job->make)();
        } catch (const std::exception& error) {
          job->result = std::unexpected(std::string(error.what()));
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(created));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "the generated context failed during creation: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return **job.result;
}

std::vector<std::string> device_addresses(const std::vector<std::string>& addresses, std::uint16_t port) {
  std::vector<std::string> out;
  for (const std::string& address : addresses) {
    const bool v6 = address.find(':') != std::string::npos;
    out.push_back("http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/client");
  }
  return out;
}

int run_app(AppOptions options) {
  // Before any thread or child exists: what the program before a restart handed over (nothing else
  // of it is open here), and the children it left.
  std::optional<shell::Handover> handover = shell::take_handover();
  platform::process::InheritedChildren inherited(handover ? handover->asked_to_end
                                                          : std::vector<platform::process::ProcessStart>{});
  // The file a restart starts again, read before anything can replace it; after a restart, the one
  // the first start read (this image may run from a file that is gone).
  const std::filesystem::path program =
      handover && !handover->program.empty() ? handover->program : shell::running_program();
  const std::string name = shell::running_name();
  // Before any thread exists: after a restart this thread starts with SIGINT and SIGTERM blocked
  // (signal_watch.hpp says why), and the watch opens them once its handler is in place. A signal
  // from here on waits for the watch's start below.
  SignalWatch signal_watch;

  const AppContext context = create_context_on_large_stack(options.parts.context);
  std::unique_ptr<LogGuard> log = set_up_logging(LoggingOptions{
      log_folder(data_folder_from_environment()), LogFilter::from_environment(), colours_from_environment(), {}});

  auto folders = resolve_folders("/proc/self/exe", handover ? handover->resources : std::filesystem::path());
  if (!folders) {
    KLOG(error, "desktop_lib::bootstrap", "The program's folders cannot be resolved", {{"error", folders.error()}});
    log->flush();
    return 101;
  }

  // Counts from the first exit request, whichever path it takes, to the end of the runtime.
  ShutdownWatch watch(options.shutdown_bound, [bound = options.shutdown_bound, &log] {
    KLOG(error, app_target, "The program did not end in time after the exit was asked for",
         {{"seconds", std::chrono::duration_cast<std::chrono::seconds>(bound).count()}});
    log->flush();
  });

  shell::Shell shell;
  // Before the set-up, which may take long (or, reading what a user gave it, never end): a signal
  // during it still asks for the exit, and the watch ends the program when that does not come.
  signal_watch.start([&shell, &watch](int signal) {
    KLOG(info, app_target, "Exit requested by a signal", {{"signal", signal}});
    watch.arm(true);
    shell.request_exit();
  });
  // The watch's thread tells the shell and the watch: it ends before they go, on every way out.
  struct StopWatching {
    SignalWatch& signals;
    ~StopWatching() { signals.stop(); }
  } stop_watching{signal_watch};
  // What plugins leave behind comes to this program, to be ended with them.
  if (!platform::process::become_child_subreaper()) {
    KLOG(warn, app_target, "The program cannot adopt what its plugins leave behind", {{"error", std::strerror(errno)}});
  }
  std::shared_ptr<AppRuntime> runtime_state;
  inherited.start_reaping();
  auto instance = shell::SingleInstance::acquire(
      folders->data,
      [&shell] {
        shell.loop().post([&shell] {
          if (auto state = shell.state().get<AppRuntime>()) reveal(*state);
        });
      },
      handover ? handover->instance_lock : -1);
  if (!instance) {
    KLOG(error, app_target, "The single-instance lock cannot be taken", {{"error", instance.error().message()}});
    log->flush();
    return 101;
  }
  if (auto* second = std::get_if<shell::SingleInstance::Second>(&*instance)) {
    KLOG(info, app_target, "Korvel already runs for this data folder; it was asked to show its window",
         {{"told", second->told}});
    log->flush();
    return 0;
  }
  std::unique_ptr<shell::SingleInstance> lock = std::move(std::get<shell::SingleInstance::First>(*instance).guard);

  auto runtime = std::make_unique<Runtime>();
  const auto executor = runtime->executor();
  shell.set_run_event_handler(exits_through_lifecycle(
      shell, [&runtime_state] { return runtime_state ? runtime_state->lifecycle : nullptr; }, executor));

  auto addresses = options.parts.local_addresses;
  const auto set_up_done = std::make_shared<SetupDone>();
  auto set_up = setup_app(SetupInputs{
      .shell = shell,
      .folders = *folders,
      .context = context,
      .parts = std::move(options.parts),
      .executor = executor,
      .blocking = runtime->blocking.get_executor(),
      .runtime_contexts = runtime->executors(),
      .bridge_handover = handover ? std::move(handover->bridge) : std::nullopt,
      .device_listener = handover ? handover->devices : -1,
      .restarted = handover.has_value(),
      .close_requested =
          [&shell, &runtime_state] {
            shell.loop().post([&shell, &runtime_state] {
              if (!runtime_state) return;
              // Hidden only where the tray icon can bring it back: with the tray on but no tray on
              // the desktop to show the icon, a hidden window would leave the program unreachable.
              const bool tray_on = runtime_state->settings->get().tray.enabled;
              if (tray_on && runtime_state->tray->shown() && runtime_state->front_end) {
                runtime_state->front_end->hide_main_window();
                return;
              }
              if (tray_on) KLOG(info, app_target, "No tray shows the tray icon, so closing the window ends the program");
              shell.request_exit(0);
            });
          },
      .on_started =
          [addresses](const AppRuntime& state, std::optional<std::uint16_t> port) {
            if (port) {
              for (const std::string& url : device_addresses(addresses(), *port)) {
                KLOG(info, app_target, "Devices connect at", {{"url", url}});
              }
            }
            if (state.front_end) KLOG(info, app_target, "The front-end is at", {{"where", state.front_end->where()}});
          },
      .done = set_up_done,
  });
  if (!set_up) {
    KLOG(error, app_target, "running the application failed", {{"error", set_up.error()}});
    log->flush();
    runtime->stop();
    return 101;
  }
  runtime_state = *set_up;
  runtime_state->lifecycle->watch_exits(Lifecycle::ExitWatch{
      .requested = [&watch] { watch.arm(false); },
      .cancelled = [&watch] { watch.disarm(); },
  });

  // The tray belongs to the runtime state: its handlers refer back to it weakly, or the state would
  // keep itself (and everything it holds) alive past the end.
  const std::weak_ptr<AppRuntime> weak_state = runtime_state;
  runtime_state->tray->set_handlers(
      [&shell, weak_state](const std::string& id) {
        const std::shared_ptr<AppRuntime> state = weak_state.lock();
        if (!state) return;
        if (id == "quit") shell.request_exit(0);
        if (id == "open") reveal(*state);
      },
      [weak_state](const shell::TrayIconEvent& event) {
        const std::shared_ptr<AppRuntime> state = weak_state.lock();
        if (!state) return;
        if (event.button == shell::MouseButton::Left && event.state == shell::ButtonState::Up) reveal(*state);
      });
  // The front-end's restart_app command ends the loop with a restart.
  shell.state().manage(std::make_shared<frontend::commands::ShellControl>(
      frontend::commands::ShellControl{[&shell] { shell.request_exit(0, true); }}));
  // The window's page, open since set-up began, may call now.
  set_up_done->open();

  const int code = shell.loop().run();
  // The watch reads on, on either way out, so that a second signal still ends a slow one at once. A
  // signal that comes on a restart's way out makes it an exit: the final state before the exec
  // below finds it.
  const bool restart = shell.restart_requested();
  // However the loop ended, the rest of the way out is watched too.
  watch.arm(false);
  // Nothing waits for the registry any more (the exit's request abandoned it already, unless the
  // loop ended some other way): a download under way ends now, so that the blocking pool's join
  // below does not wait for its archive.
  if (runtime_state->registry_client) runtime_state->registry_client->abandon();
  shell::Handover passing;
  passing.name = name;
  passing.program = program;
  passing.resources = folders->resources;
  if (restart) passing.devices = runtime_state->lifecycle->take_device_listener();
  if (runtime_state->front_end) {
    if (restart) passing.bridge = runtime_state->front_end->hand_over();
    runtime_state->front_end->stop();
  }
  // The window's helpers end while the rest stops; the new program kills those that outlast a bound.
  if (restart) passing.asked_to_end = inherited.ask_own_group_children_to_end();
  runtime_state->tray->close();
  runtime->stop();
  platform::process::end_all_children(std::chrono::seconds(1));
  KLOG(info, app_target, "Korvel stopped", {{"code", code}});
  log->flush();
  runtime_state.reset();
  runtime.reset();
  // Only once the runtime has stopped may a later launch take the data folder; a restart keeps it
  // through the exec.
  if (restart) {
    passing.instance_lock = lock->hand_over();
  } else {
    lock->release();
  }
  watch.stop();
  if (restart) {
    // The window's web view helpers (and a dialog still open) were asked to end once the window had
    // gone; the exec waits for none of them: the program it starts reaps them as they end and kills
    // what is left of them, named in the hand-over.
    inherited.reap_ended();
    if (!signal_watch.enter_final_state()) {
      // A signal asked for the exit on the way out, which outweighs the restart: everything has
      // stopped, and what was to be handed over goes with the process.
      KLOG(info, app_target, "The exit a signal asked for outweighs the restart");
      log->flush();
      return 0;
    }
    const std::error_code failed = shell::restart_process(program, options.arguments, passing);
    signal_watch.leave_final_state();
    KLOG(error, app_target, "The program could not start itself again", {{"error", failed.message()}});
    return 1;
  }
  return code;
}

}  // namespace korvel::desktop
