/*
 * Two levels of lookup by name: the resolver called "system" holds a table of sources and picks
 * one by the reference's key. A new source needs a SystemSource subclass and an entry in the list
 * that SystemResolver's constructor builds.
 */
#pragma once
// The "system" sources: "appRunning" (whether a process with the name in args.app runs) and
// "isPlaying" (whether a sound plays, optionally one with the tag in args.name).

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/services/value_resolver.hpp"
#include "domain/ports/audio_player.hpp"
#include "domain/ports/system_query.hpp"

namespace korvel::application::services {

class SystemSource {
 public:
  virtual ~SystemSource() = default;

  // Becomes the source's key in the table, so it must differ from the other sources' names: the
  // table keeps the first entry for a key and drops later ones.
  virtual std::string_view name() const = 0;
  // `args` is held by reference across suspension, so the caller must keep it alive until the
  // awaited result arrives.
  virtual boost::asio::awaitable<std::optional<domain::ScalarValue>> resolve(const domain::JsonValue& args) = 0;
};

class AppRunningResolver final : public SystemSource {
 public:
  explicit AppRunningResolver(std::shared_ptr<domain::SystemQuery> system);

  std::string_view name() const override { return "appRunning"; }
  boost::asio::awaitable<std::optional<domain::ScalarValue>> resolve(const domain::JsonValue& args) override;

 private:
  std::shared_ptr<domain::SystemQuery> system_;
};

class IsPlayingResolver final : public SystemSource {
 public:
  explicit IsPlayingResolver(std::shared_ptr<domain::AudioPlayer> audio);

  std::string_view name() const override { return "isPlaying"; }
  boost::asio::awaitable<std::optional<domain::ScalarValue>> resolve(const domain::JsonValue& args) override;

 private:
  std::shared_ptr<domain::AudioPlayer> audio_;
};

class SystemResolver final : public ValueResolver {
 public:
  // With "appRunning" and "isPlaying" over these ports.
  SystemResolver(std::shared_ptr<domain::SystemQuery> system, std::shared_ptr<domain::AudioPlayer> audio);

  std::string_view name() const override { return "system"; }
  boost::asio::awaitable<std::optional<domain::ScalarValue>> resolve(
      std::optional<std::uint32_t> item_id, const domain::SourceRef& source) override;

 private:
  // Filled in the constructor and only read afterwards.
  std::unordered_map<std::string, std::shared_ptr<SystemSource>> sources_;
};

}  // namespace korvel::application::services
