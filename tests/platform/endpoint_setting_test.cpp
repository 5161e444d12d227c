/*
 * Checks how a comma-separated setting string becomes an endpoint: which words change the device
 * description, what is left when no sound server can be reached, and which words are reported as
 * unknown. A helper points the process at a socket path that does not exist, and the tests that
 * depend on an absent server call it before making an endpoint. The last test covers the shared
 * default, where an installed endpoint takes precedence over the one made from the setting.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "quarn_platform/endpoint.h"

using namespace QuarnPlatform;
using namespace std::chrono_literals;

namespace {

// Where no sound server answers.
void withoutServer() {
    // The 1 replaces a value already in the environment, and the change stays for the later tests
    // of the process.
    setenv("PULSE_SERVER", "unix:/nonexistent/quarn-test/native", 1);
}

TEST(EndpointSettingTest, NoSettingWithoutAServerGivesTheRealTimeNullDevice) {
    withoutServer();
    for (const char* setting : {static_cast<const char*>(nullptr), "", "null", "nocoreaudio"}) {
        auto endpoint = makeEndpointFromSetting(setting);
        EXPECT_EQ(endpoint->clockMode(), ClockMode::realTime);
        const DeviceDescription& description = endpoint->description();
        EXPECT_EQ(description.name, "null");
        EXPECT_EQ(description.period, 10ms);
        // A null setting is turned into an empty string first, since a string_view must not be
        // built from a null pointer.
        EXPECT_EQ(description.hasEnumerator,
                  std::string_view(setting ? setting : "") != "nocoreaudio");
        EXPECT_TRUE(description.hasDefaultEndpoint && description.hasDirectSound);
        EXPECT_EQ(description.mixFormat, makeExtensibleFormat(SampleType::ieeeFloat, 32, 48000, 3));
        EXPECT_EQ(description.sharedFormats.size(), 4u * 5 * 14);
    }
}

// Asked for, an absent server is a machine without audio device: Core Audio finds no default
// endpoint and DirectSound no device, so that opening a render fails instead of playing nowhere.
TEST(EndpointSettingTest, AServerAskedForAndAbsentLeavesNoDevice) {
    withoutServer();
    for (const char* setting : {"pulse", "pulse:some_sink", "nocoreaudio,pulse"}) {
        SCOPED_TRACE(setting);
        auto endpoint = makeEndpointFromSetting(setting);
        EXPECT_FALSE(endpoint->lost());
        EXPECT_FALSE(endpoint->description().hasDefaultEndpoint);
        EXPECT_FALSE(endpoint->description().hasDirectSound);
    }
}

TEST(EndpointSettingTest, SettingsAreCheckedWithoutMakingAnything) {
    std::string unknown;
    EXPECT_TRUE(checkEndpointSetting("pulse:alsa_output.x,nocoreaudio", unknown));
    EXPECT_TRUE(unknown.empty());
    EXPECT_TRUE(checkEndpointSetting(nullptr, unknown));
    EXPECT_FALSE(checkEndpointSetting("period:5,bogus,pulse:,wav:", unknown));
    // Words that need a value count as unknown without one, so "pulse:" and "wav:" are listed
    // beside "bogus" in the order given, while "period:5" is left out.
    EXPECT_EQ(unknown, "bogus,pulse:,wav:");
}

TEST(EndpointSettingTest, WordsCombine) {
    // The unknown word in the middle is passed over, and "noendpoint" after it still takes effect.
    auto endpoint = makeEndpointFromSetting("nocoreaudio,period:5,nodirectsound,bogus,noendpoint");
    const DeviceDescription& description = endpoint->description();
    EXPECT_FALSE(description.hasEnumerator);
    EXPECT_FALSE(description.hasDefaultEndpoint);
    EXPECT_FALSE(description.hasDirectSound);
    EXPECT_EQ(description.period, 5ms);
    EXPECT_FALSE(description.paddingInPeriods);
    EXPECT_TRUE(makeEndpointFromSetting("period:20,periodsteps")->description().paddingInPeriods);
    EXPECT_EQ(makeEndpointFromSetting("ideal")->description().period, 0ms);
    // A period that is not a number leaves the default of 10 ms.
    EXPECT_EQ(makeEndpointFromSetting("period:x")->description().period, 10ms);
}

TEST(EndpointSettingTest, InstalledEndpointIsTheDefaultUntilRemoved) {
    auto installed = Endpoint::create(defaultDeviceDescription(), ClockMode::manual, nullptr);
    installDefaultEndpoint(installed);
    EXPECT_EQ(defaultEndpoint(), installed);
    installDefaultEndpoint(nullptr);
    auto fromSetting = defaultEndpoint();
    // The local pointer still keeps the removed endpoint alive, so a new one cannot have the same
    // address by chance.
    EXPECT_NE(fromSetting, installed);
    EXPECT_EQ(defaultEndpoint(), fromSetting);  // made once and kept
}

}  // namespace
