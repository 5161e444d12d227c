#include <gtest/gtest.h>

#include "quarn_platform/endpoint.h"

using namespace QuarnPlatform;
using namespace std::chrono_literals;

namespace {

TEST(EndpointSettingTest, NoSettingGivesTheRealTimeNullDevice) {
    for (const char* setting : {static_cast<const char*>(nullptr), "", "null"}) {
        auto endpoint = makeEndpointFromSetting(setting);
        EXPECT_EQ(endpoint->clockMode(), ClockMode::realTime);
        const DeviceDescription& description = endpoint->description();
        EXPECT_EQ(description.name, "null");
        EXPECT_EQ(description.period, 10ms);
        EXPECT_TRUE(description.hasEnumerator && description.hasDefaultEndpoint &&
                    description.hasDirectSound);
        EXPECT_EQ(description.mixFormat, makeExtensibleFormat(SampleType::ieeeFloat, 32, 48000, 3));
        EXPECT_EQ(description.sharedFormats.size(), 4u * 5 * 14);
    }
}

TEST(EndpointSettingTest, WordsCombine) {
    auto endpoint = makeEndpointFromSetting("nocoreaudio,period:5,nodirectsound,bogus,noendpoint");
    const DeviceDescription& description = endpoint->description();
    EXPECT_FALSE(description.hasEnumerator);
    EXPECT_FALSE(description.hasDefaultEndpoint);
    EXPECT_FALSE(description.hasDirectSound);
    EXPECT_EQ(description.period, 5ms);
    EXPECT_FALSE(description.paddingInPeriods);
    EXPECT_TRUE(makeEndpointFromSetting("period:20,periodsteps")->description().paddingInPeriods);
    EXPECT_EQ(makeEndpointFromSetting("ideal")->description().period, 0ms);
    EXPECT_EQ(makeEndpointFromSetting("period:x")->description().period, 10ms);
}

TEST(EndpointSettingTest, InstalledEndpointIsTheDefaultUntilRemoved) {
    auto installed = Endpoint::create(defaultDeviceDescription(), ClockMode::manual, nullptr);
    installDefaultEndpoint(installed);
    EXPECT_EQ(defaultEndpoint(), installed);
    installDefaultEndpoint(nullptr);
    auto fromSetting = defaultEndpoint();
    EXPECT_NE(fromSetting, installed);
    EXPECT_EQ(defaultEndpoint(), fromSetting);  // made once and kept
}

}  // namespace
