/*
 * Wraps another audio player and forwards each call to it, changing only the path of a sound about
 * to be played. The wrapped player is used without a check, so it must not be null.
 */
#include "platform/sound_files.hpp"

#include <utility>

#include "domain/sound_files.hpp"

namespace korvel::platform {

FilesFolderSounds::FilesFolderSounds(std::shared_ptr<domain::AudioPlayer> player, std::filesystem::path files_folder)
    : player_(std::move(player)), files_folder_(std::move(files_folder)) {}

boost::asio::awaitable<domain::Result<std::shared_ptr<domain::PlaybackHandle>>> FilesFolderSounds::play(
    domain::SoundSpec sound) {
  // Without a name the path goes on untouched. With folder `/data/files` and name `a.wav` the
  // player gets `/data/files/a.wav`.
  if (auto name = domain::sound_file_in_folder(sound.path, files_folder_)) {
    sound.path = (files_folder_ / *name).string();
  }
  co_return co_await player_->play(std::move(sound));
}

boost::asio::awaitable<void> FilesFolderSounds::stop(domain::SoundScope scope) {
  co_await player_->stop(std::move(scope));
}

boost::asio::awaitable<bool> FilesFolderSounds::is_playing(std::optional<domain::SoundTag> tag) {
  co_return co_await player_->is_playing(std::move(tag));
}

}  // namespace korvel::platform
