#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "keel/object.h"

// Keel::CObject's one count: the object is destroyed once, by the release that first brings the
// count to 0, whatever references are taken and dropped afterwards.
namespace {

// Counts its destructions instead of freeing itself, so that a second one can be seen.
class CCountingObject final : public Keel::CObject {
public:
    void finalRelease() override { ++m_destroyed; }
    int32_t destroyed() const { return m_destroyed.load(); }

private:
    std::atomic<int32_t> m_destroyed{0};
};

TEST(ObjectTest, TheLastReleaseDestroysOnce) {
    CCountingObject object;
    EXPECT_EQ(object.addRef(), 2);
    EXPECT_EQ(object.release(), 1);
    EXPECT_EQ(object.destroyed(), 0);
    EXPECT_EQ(object.release(), 0);
    EXPECT_EQ(object.destroyed(), 1);
}

// A callback of the object's own takes a reference and drops it while the destruction runs, on
// the destroying thread or on another one.
TEST(ObjectTest, AReferenceTakenAndDroppedDuringTheDestructionStartsNoSecondOne) {
    CCountingObject object;
    EXPECT_EQ(object.release(), 0);
    EXPECT_EQ(object.addRef(), 1);
    EXPECT_EQ(object.release(), 0);
    std::thread other([&] {
        for (int round = 0; round < 1000; ++round) {
            object.addRef();
            object.release();
        }
    });
    other.join();
    EXPECT_EQ(object.destroyed(), 1);
}

}  // namespace
