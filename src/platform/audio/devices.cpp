#include "platform/audio/devices.hpp"

#include <exception>
#include <set>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/audio/system_facility.hpp"

namespace korvel::platform::audio {

std::vector<std::string> enumerate_output_device_names(AudioFacility& facility) {
  auto devices = facility.output_devices();
  if (!devices) return {};
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (auto& name : *devices) {
    if (name && seen.insert(*name).second) names.push_back(std::move(*name));
  }
  return names;
}

SystemAudioDevices::SystemAudioDevices(boost::asio::any_io_executor blocking, FacilityMaker facility)
    : blocking_(std::move(blocking)), facility_(std::move(facility)) {}

boost::asio::awaitable<std::vector<std::string>> SystemAudioDevices::list_audio_devices() {
  const auto caller = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(blocking_, boost::asio::use_awaitable);
  std::vector<std::string> names;
  try {
    auto facility = facility_();
    if (facility) names = enumerate_output_device_names(*facility);
  } catch (const std::exception&) {
    // A listing that failed in any way lists nothing.
    names.clear();
  }
  co_await boost::asio::post(caller, boost::asio::use_awaitable);
  co_return names;
}

std::shared_ptr<domain::AudioDevices> make_system_audio_devices(boost::asio::any_io_executor blocking) {
  return std::make_shared<SystemAudioDevices>(std::move(blocking), [] { return make_system_audio_facility(); });
}

}  // namespace korvel::platform::audio
