/*
 * Lists output device names by running a job on the blocking executor, so that a slow query does
 * not hold up the awaiting coroutine's thread. The job builds a facility, reads its devices and
 * filters the names.
 */
#include "platform/audio/devices.hpp"

#include <exception>
#include <set>
#include <utility>

#include "platform/audio/system_facility.hpp"
#include "support/async/blocking.hpp"

namespace korvel::platform::audio {

std::vector<std::string> enumerate_output_device_names(AudioFacility& facility) {
  auto devices = facility.output_devices();
  if (!devices) return {};
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (auto& name : *devices) {
    // An unreadable name stops the test before it is dereferenced. The set keeps its own copy, so
    // the name can be moved out afterwards: A, none, B, A becomes A, B.
    if (name && seen.insert(*name).second) names.push_back(std::move(*name));
  }
  return names;
}

SystemAudioDevices::SystemAudioDevices(boost::asio::any_io_executor blocking, FacilityMaker facility)
    : blocking_(std::move(blocking)), facility_(std::move(facility)) {}

boost::asio::awaitable<std::vector<std::string>> SystemAudioDevices::list_audio_devices() {
  // The job holds a copy of the maker instead of this, so it does not depend on the object's
  // lifetime.
  auto work = [facility = facility_] {
    std::vector<std::string> names;
    auto opened = facility();
    if (opened) names = enumerate_output_device_names(*opened);
    return names;
  };
  auto listed = co_await support::async::run_blocking(blocking_, std::move(work));
  // A listing that failed in any way lists nothing.
  co_return listed ? std::move(*listed) : std::vector<std::string>{};
}

std::shared_ptr<domain::AudioDevices> make_system_audio_devices(boost::asio::any_io_executor blocking) {
  return std::make_shared<SystemAudioDevices>(std::move(blocking), [] { return make_system_audio_facility(); });
}

}  // namespace korvel::platform::audio
