/*
 * Checks that listing output devices merges repeated names and skips unreadable ones while keeping
 * the order of first appearance. The first test calls enumerate_output_device_names straight on a
 * fake facility. The second goes through AudioService and SystemAudioDevices, which get a pool
 * executor and a function that supplies the facility, and expects the same merging there.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "application/services/audio_service.hpp"
#include "platform/audio/devices.hpp"
#include "platform/audio/fake_facility.hpp"
#include "test_support/async_run.hpp"

namespace korvel::platform::audio {
namespace {

using test_support::run_async;
using testing::FakeFacility;
using Names = std::vector<std::string>;

std::expected<std::string, std::string> unreadable() { return std::unexpected(std::string("no name")); }

TEST(OutputDevices, ListEachNameOnceInTheSystemsOrder) {
  const struct {
    const char* name;
    std::vector<std::expected<std::string, std::string>> devices;
    bool listing_fails;
    Names listed;
  } cases[] = {
      {"namesakes keep the first place",
       {std::string("USB"), std::string("Speakers"), std::string("USB"), std::string("HDMI")},
       false,
       {"USB", "Speakers", "HDMI"}},
      {"names equal only byte for byte", {std::string("usb"), std::string("USB"), std::string("USB ")}, false,
       {"usb", "USB", "USB "}},
      {"unreadable names are passed over", {unreadable(), std::string("Speakers"), unreadable()}, false, {"Speakers"}},
      {"no devices", {}, false, {}},
      {"the devices cannot be listed", {std::string("Speakers")}, true, {}},
  };
  for (const auto& c : cases) {
    FakeFacility facility;
    facility.devices = c.devices;
    // The fake returns this error before it looks at its devices, so the last case expects an
    // empty listing although Speakers is set.
    if (c.listing_fails) facility.enumerate_error = "host down";
    EXPECT_EQ(enumerate_output_device_names(facility), c.listed) << c.name;
  }
}

TEST(OutputDevices, TheServiceGivesTheListingRunOnTheBlockingPool) {
  boost::asio::thread_pool blocking(1);
  auto facility = std::make_shared<FakeFacility>();
  facility->devices = {std::string("Speakers"), std::string("Speakers"), std::string("Headphones")};
  // The supplier hands out the fake filled above, so its three devices, two of them named
  // Speakers, must come out as two names.
  application::services::AudioService service(
      std::make_shared<SystemAudioDevices>(blocking.get_executor(), [facility] { return facility; }));
  EXPECT_EQ(run_async(service.get_output_devices()), (Names{"Speakers", "Headphones"}));

  // A listing job that fails lists nothing.
  SystemAudioDevices failing(blocking.get_executor(),
                             []() -> std::shared_ptr<AudioFacility> { throw std::runtime_error("no host"); });
  EXPECT_TRUE(run_async(failing.list_audio_devices()).empty());
  // Both listings have been awaited by now, so join() has no listing left to wait for.
  blocking.join();
}

}  // namespace
}  // namespace korvel::platform::audio
