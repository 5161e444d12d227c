/*
 * Checks that an injected result is returned by check() under its call name, once or until
 * cleared, and that S_OK comes back otherwise.
 */
#include "quarn_platform/faults.h"

#include <gtest/gtest.h>

using namespace QuarnPlatform;

namespace {

TEST(FaultsTest, OnceFaultsAreUsedUpAndAlwaysFaultsStayUntilCleared) {
    Faults::clearAll();
    Faults::set("IAudioClient::Start", E_FAIL, Faults::Repeat::once);
    Faults::set("IAudioClient::Stop", S_FALSE);
    EXPECT_EQ(Faults::check("IAudioClient::Start"), E_FAIL);
    EXPECT_EQ(Faults::check("IAudioClient::Start"), S_OK);
    EXPECT_EQ(Faults::check("IAudioClient::Stop"), S_FALSE);
    EXPECT_EQ(Faults::check("IAudioClient::Stop"), S_FALSE);
    Faults::clear("IAudioClient::Stop");
    EXPECT_EQ(Faults::check("IAudioClient::Stop"), S_OK);
    // Checks that returned S_OK count too, and clear() leaves the count alone; clearAll() resets
    // it.
    EXPECT_EQ(Faults::calls("IAudioClient::Start"), 2u);
    EXPECT_EQ(Faults::calls("IAudioClient::Stop"), 3u);
    Faults::clearAll();
    EXPECT_EQ(Faults::calls("IAudioClient::Stop"), 0u);
}

}  // namespace
