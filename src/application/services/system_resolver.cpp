/*
 * Answers a source reference by finding the resolver stored under its key and awaiting that
 * resolver with the reference's args. Each resolver reads one string member from the args, asks
 * its port and wraps the boolean answer as a scalar. An empty optional means there is no value,
 * which is different from a value of false.
 */
#include "application/services/system_resolver.hpp"

#include <utility>

#include "support/log/log.hpp"

namespace korvel::application::services {

using boost::asio::awaitable;
using domain::JsonValue;
using domain::ScalarValue;

namespace {

// The member as text when `args` is an object holding a string under `member`.
std::optional<std::string> string_member(const JsonValue& args, const char* member) {
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find(member);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

AppRunningResolver::AppRunningResolver(std::shared_ptr<domain::SystemQuery> system) : system_(std::move(system)) {}

awaitable<std::optional<ScalarValue>> AppRunningResolver::resolve(const JsonValue& args) {
  auto app = string_member(args, "app");
  if (!app) co_return std::nullopt;
  auto running = co_await system_->is_running(*app);
  // A failed query gives no value rather than false, so "could not tell" is not taken for "not
  // running". Only this case is logged; a missing or non-string "app" ends silently above.
  if (!running) {
    KLOG(warn, "application::services::system_resolver::app_running",
         "system.appRunning query failed, resolving to None (falls to else)",
         {{"app", *app}, {"error", running.error()}});
    co_return std::nullopt;
  }
  co_return ScalarValue(*running);
}

IsPlayingResolver::IsPlayingResolver(std::shared_ptr<domain::AudioPlayer> audio) : audio_(std::move(audio)) {}

awaitable<std::optional<ScalarValue>> IsPlayingResolver::resolve(const JsonValue& args) {
  std::optional<domain::SoundTag> tag;
  // A name that is absent, not a string or empty leaves the tag unset: {"name": ""} asks the same
  // as {}.
  if (auto name = string_member(args, "name"); name && !name->empty()) tag = domain::SoundTag{std::move(*name)};
  const bool playing = co_await audio_->is_playing(std::move(tag));
  co_return ScalarValue(playing);
}

SystemResolver::SystemResolver(std::shared_ptr<domain::SystemQuery> system,
                               std::shared_ptr<domain::AudioPlayer> audio) {
  std::vector<std::shared_ptr<SystemSource>> sources{std::make_shared<AppRunningResolver>(std::move(system)),
                                                     std::make_shared<IsPlayingResolver>(std::move(audio))};
  for (auto& source : sources) {
    // The key is copied out first, because the next line moves `source` away.
    std::string name(source->name());
    sources_.emplace(std::move(name), std::move(source));
  }
}

awaitable<std::optional<ScalarValue>> SystemResolver::resolve(std::optional<std::uint32_t>,
                                                              const domain::SourceRef& source) {
  const auto found = sources_.find(source.key);
  // Keys match exactly, so "apprunning" finds nothing and gives no value.
  if (found == sources_.end()) co_return std::nullopt;
  co_return co_await found->second->resolve(source.args);
}

}  // namespace korvel::application::services
