#pragma once
// Sounds of the files folder played by the name their action gives. Play-sound actions stored before
// sounds were kept by their full path name their file by the "/files/<name>" reference the pages are
// served by, which the audio engine would open as a folder at the root of the disk: such a reference
// plays the file of that name in the files folder. Every other path is played as given.

#include <filesystem>
#include <memory>

#include "domain/ports/audio_player.hpp"

namespace korvel::platform {

class FilesFolderSounds final : public domain::AudioPlayer {
 public:
  FilesFolderSounds(std::shared_ptr<domain::AudioPlayer> player, std::filesystem::path files_folder);

  boost::asio::awaitable<domain::Result<std::shared_ptr<domain::PlaybackHandle>>> play(
      domain::SoundSpec sound) override;
  boost::asio::awaitable<void> stop(domain::SoundScope scope) override;
  boost::asio::awaitable<bool> is_playing(std::optional<domain::SoundTag> tag) override;

 private:
  std::shared_ptr<domain::AudioPlayer> player_;
  std::filesystem::path files_folder_;
};

}  // namespace korvel::platform
