#include "shell/shell.hpp"

#include <unistd.h>

#include <cerrno>

namespace korvel::shell {

void MainLoop::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  work_.push_back(std::move(work));
  wake_.notify_one();
}

int MainLoop::run() {
  std::unique_lock lock(mutex_);
  running_ = true;
  for (;;) {
    wake_.wait(lock, [this] { return quit_code_.has_value() || !work_.empty(); });
    if (quit_code_) break;
    std::function<void()> next = std::move(work_.front());
    work_.pop_front();
    lock.unlock();
    next();
    lock.lock();
  }
  running_ = false;
  return *quit_code_;
}

void MainLoop::quit(int code) {
  std::lock_guard lock(mutex_);
  if (!quit_code_) quit_code_ = code;
  wake_.notify_one();
}

bool MainLoop::running() const {
  std::lock_guard lock(mutex_);
  return running_;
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

void Shell::request_exit(std::optional<int> code) {
  loop_.post([this, code] {
    RunEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = run_event_;
    }
    if (handler && !handler(ExitRequested{code})) return;
    loop_.quit(code.value_or(0));
  });
}

void Shell::request_restart() {
  std::lock_guard lock(mutex_);
  restart_ = true;
}

bool Shell::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

std::error_code restart_process(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The running program's own file, not whatever a PATH lookup would find.
  ::execv("/proc/self/exe", argv.data());
  return {errno, std::generic_category()};
}

}  // namespace korvel::shell
