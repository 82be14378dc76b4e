/*
 * Forwards the request for output devices to the shared port and returns its list unchanged,
 * without caching or filtering.
 */
#include "application/services/audio_service.hpp"

#include <utility>

namespace korvel::application::services {

AudioService::AudioService(std::shared_ptr<domain::AudioDevices> devices) : devices_(std::move(devices)) {}

boost::asio::awaitable<std::vector<std::string>> AudioService::get_output_devices() {
  co_return co_await devices_->list_audio_devices();
}

}  // namespace korvel::application::services
