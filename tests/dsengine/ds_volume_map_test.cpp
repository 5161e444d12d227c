/*
 * Checks volume-to-attenuation and its inverse at fixed points of one curve, on which each factor
 * of ten in volume is 10000/3 units.
 */
#include "dsengine/ds_volume_map.h"

#include <gtest/gtest.h>

namespace {

TEST(DsVolumeMapTest, VolumeMapsToTruncatedLogarithmicAttenuation) {
    struct Case {
        float volume;
        LONG attenuation;
    };
    // 0.5 gives log10(0.5) * 10000 / 3 = -1003.4, cut toward zero to -1003; 0.0005 would give
    // -11003 and is held at -10000.
    const Case cases[] = {
        {1.0f, 0},        {0.5f, -1003},     {0.1f, -3333},  {0.01f, -6666},
        {0.001f, -10000}, {0.0005f, -10000}, {0.0f, -10000}, {0.00101f, -9985},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(volumeToAttenuation(c.volume), c.attenuation) << c.volume;
    }
}

TEST(DsVolumeMapTest, AttenuationMapsBackToVolume) {
    // The floor maps to exactly 0, not to the 0.001 that the curve approaches at -9999.
    EXPECT_EQ(attenuationToVolume(DSBVOLUME_MIN), 0.0f);
    EXPECT_FLOAT_EQ(attenuationToVolume(0), 1.0f);
    EXPECT_NEAR(attenuationToVolume(-1003), 0.5f, 0.001f);
    EXPECT_NEAR(attenuationToVolume(-3333), 0.1f, 0.0001f);
    EXPECT_NEAR(attenuationToVolume(-9999), 0.001f, 0.00001f);
}

}  // namespace
