#include "shell/shell.hpp"

#include <unistd.h>

#include <cerrno>
#include <deque>

#include <glib.h>

namespace korvel::shell {

struct MainLoop::Impl {
  std::mutex mutex;  // guards the members below
  std::deque<std::function<void()>> work;
  std::optional<int> quit_code;
  bool running = false;
  bool wake_pending = false;  // a source that drains `work` is attached
  bool closed = false;        // the loop is gone: a source still attached does nothing
};

namespace {

// Runs the posted work in order, stopping at a quit; what is posted meanwhile attaches a new source.
gboolean drain_posted(gpointer data) {
  MainLoop::Impl& impl = **static_cast<std::shared_ptr<MainLoop::Impl>*>(data);
  std::unique_lock lock(impl.mutex);
  impl.wake_pending = false;
  while (!impl.closed && !impl.quit_code && !impl.work.empty()) {
    std::function<void()> next = std::move(impl.work.front());
    impl.work.pop_front();
    lock.unlock();
    next();
    lock.lock();
  }
  return G_SOURCE_REMOVE;
}

void release_posted(gpointer data) { delete static_cast<std::shared_ptr<MainLoop::Impl>*>(data); }

}  // namespace

MainLoop::MainLoop() : impl_(std::make_shared<Impl>()) {}

MainLoop::~MainLoop() {
  std::lock_guard lock(impl_->mutex);
  impl_->closed = true;
}

void MainLoop::post(std::function<void()> work) {
  std::lock_guard lock(impl_->mutex);
  impl_->work.push_back(std::move(work));
  if (impl_->wake_pending) return;
  impl_->wake_pending = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, drain_posted, new std::shared_ptr<Impl>(impl_), release_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

int MainLoop::run() {
  GMainContext* context = g_main_context_default();
  std::unique_lock lock(impl_->mutex);
  impl_->running = true;
  // Iterated here rather than through a GMainLoop, whose quit is lost when it comes before the run.
  while (!impl_->quit_code) {
    lock.unlock();
    g_main_context_iteration(context, TRUE);
    lock.lock();
  }
  impl_->running = false;
  return *impl_->quit_code;
}

void MainLoop::quit(int code) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->quit_code) impl_->quit_code = code;
  g_main_context_wakeup(g_main_context_default());
}

bool MainLoop::running() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->running;
}

bool Commands::add(std::string name, CommandHandler handler) {
  std::lock_guard lock(mutex_);
  return handlers_.emplace(std::move(name), std::move(handler)).second;
}

bool Commands::has(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return handlers_.find(name) != handlers_.end();
}

boost::asio::awaitable<Json> Commands::invoke(std::string name, Json arguments) const {
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (auto it = handlers_.find(name); it != handlers_.end()) handler = it->second;
  }
  Json envelope = Json::object();
  if (!handler) {
    envelope["ok"] = false;
    envelope["error"] = "unknown command `" + name + "`";
    co_return envelope;
  }
  CommandResult result = co_await handler(std::move(arguments));
  envelope["ok"] = result.has_value();
  if (result) {
    envelope["value"] = std::move(*result);
  } else {
    envelope["error"] = std::move(result.error());
  }
  co_return envelope;
}

void Emitter::add_target(Target target) {
  std::lock_guard lock(mutex_);
  targets_.push_back(std::move(target));
}

domain::Result<void> Emitter::emit(std::string_view event, const Json& payload) const {
  if (event.empty()) return std::unexpected(domain::DomainError::infrastructure(std::string("an event needs a name")));
  std::vector<Target> targets;
  {
    std::lock_guard lock(mutex_);
    targets = targets_;
  }
  for (const Target& target : targets) target(event, payload);
  return {};
}

void Emitter::add_standing(StandingSource source) {
  std::lock_guard lock(mutex_);
  standing_.push_back(std::move(source));
}

std::vector<Emitter::Event> Emitter::standing() const {
  std::vector<StandingSource> sources;
  {
    std::lock_guard lock(mutex_);
    sources = standing_;
  }
  std::vector<Event> events;
  for (const StandingSource& source : sources) {
    for (Event& event : source()) events.push_back(std::move(event));
  }
  return events;
}

bool Schemes::add(std::string name, SchemeHandler handler) {
  std::lock_guard lock(mutex_);
  return handlers_.emplace(std::move(name), std::move(handler)).second;
}

std::optional<SchemeHandler> Schemes::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return std::nullopt;
  return it->second;
}

void Shell::set_run_event_handler(RunEventHandler handler) {
  std::lock_guard lock(mutex_);
  run_event_ = std::move(handler);
}

void Shell::request_exit(std::optional<int> code, bool restart) {
  if (!restart) {
    // Counted from now, not from when the loop gets to it: a restart that ends the loop first
    // must not leave this exit behind in a queue that nobody runs any more.
    std::lock_guard lock(mutex_);
    ++exits_unanswered_;
  }
  loop_.post([this, code, restart] {
    RunEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = run_event_;
    }
    const bool through = !handler || handler(ExitRequested{code, restart});
    std::lock_guard lock(mutex_);
    if (!restart) --exits_unanswered_;
    if (!through) return;
    if (ending_) {
      // The loop ends with the first request that went through, and with its code; an exit that
      // comes after a restart's still turns the restart into an exit.
      if (!restart) restart_ = false;
      return;
    }
    ending_ = true;
    restart_ = restart;
    loop_.quit(code.value_or(0));
  });
}

bool Shell::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_ && exits_unanswered_ == 0 && exits_held_ == 0;
}

bool Shell::exit_asked() const {
  std::lock_guard lock(mutex_);
  return exits_unanswered_ > 0 || exits_held_ > 0 || (ending_ && !restart_);
}

void Shell::hold_exit() {
  std::lock_guard lock(mutex_);
  ++exits_held_;
}

void Shell::let_go_of_exit() {
  std::lock_guard lock(mutex_);
  if (exits_held_ > 0) --exits_held_;
}

}  // namespace korvel::shell
