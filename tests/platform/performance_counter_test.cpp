// The platform's performance counter: the installed endpoint's manual clock while one is
// installed, the machine's steady clock otherwise, and read without waiting for another thread
// that is making the default endpoint. (Readers racing installs: performance_counter_race_test,
// which runs under ThreadSanitizer too; this one calls the sound server's client library, which
// that build does not see into.)

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "counter_readings.h"
#include "quarn_platform/endpoint.h"

namespace {

using namespace std::chrono_literals;
using quarn::test::counterNow;
using quarn::test::makeEndpoint;
using quarn::test::steadyNow;
using QuarnPlatform::ClockMode;
using QuarnPlatform::Endpoint;

class PerformanceCounterTest : public ::testing::Test {
protected:
    void TearDown() override {
        QuarnPlatform::installDefaultEndpoint(nullptr);
        unsetenv("PULSE_SERVER");
        unsetenv(QuarnPlatform::kEndpointSetting);
    }
};

TEST_F(PerformanceCounterTest, FollowsAnInstalledManualClockAndTheMachineOtherwise) {
    LARGE_INTEGER frequency{};
    ASSERT_EQ(QueryPerformanceFrequency(&frequency), 1);
    EXPECT_EQ(frequency.QuadPart, 1'000'000'000);
    EXPECT_EQ(QueryPerformanceCounter(nullptr), 0);

    const std::shared_ptr<Endpoint> manual = makeEndpoint(ClockMode::manual);
    QuarnPlatform::installDefaultEndpoint(manual);
    ASSERT_TRUE(manual->advance(5ms));
    EXPECT_EQ(counterNow(), manual->now().count());
    ASSERT_TRUE(manual->advance(1ms));
    EXPECT_EQ(counterNow(), std::chrono::nanoseconds(6ms).count());

    for (const std::shared_ptr<Endpoint>& other :
         {makeEndpoint(ClockMode::realTime), std::shared_ptr<Endpoint>()}) {
        QuarnPlatform::installDefaultEndpoint(other);
        const int64_t before = steadyNow();
        const int64_t count = counterNow();
        EXPECT_GE(count, before);
        EXPECT_LE(count, steadyNow());
    }
}

// A sound server that takes the connection and never answers: making the default endpoint from a
// setting that asks for it waits for the server's answer, and the counter does not wait for that.
TEST_F(PerformanceCounterTest, ReadsWithoutWaitingForTheDefaultEndpointBeingMade) {
    char folder[] = "/tmp/quarn-counter-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/native";
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 4), 0);
    setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
    setenv(QuarnPlatform::kEndpointSetting, "pulse", 1);

    std::thread maker([] { QuarnPlatform::defaultEndpoint(); });
    // The maker connected and waits for an answer, inside the making; it hangs up once it gives
    // up, before the making ends.
    pollfd connected{server, POLLIN, 0};
    const bool called = poll(&connected, 1, 10'000) == 1;
    const int client = called ? accept(server, nullptr, nullptr) : -1;
    if (client >= 0) {
        counterNow();
        pollfd hungUp{client, POLLRDHUP, 0};
        EXPECT_EQ(poll(&hungUp, 1, 0), 0) << "the counter waited for the default endpoint";
        maker.join();
        hungUp.revents = 0;
        EXPECT_EQ(poll(&hungUp, 1, 0), 1) << "the maker gave up on the server";
        close(client);
    } else {
        maker.join();
        ADD_FAILURE() << "the default endpoint did not call the server";
    }
    close(server);
    unlink(path.c_str());
    rmdir(folder);
}

}  // namespace
