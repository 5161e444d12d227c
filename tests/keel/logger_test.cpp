/*
 * Tests the default logger's output and the process-wide controls that choose its level, its
 * destination and which logger the factory hands out. The fixture points the default logger at a
 * temporary file, and tests read that file back to compare whole lines. Level and destination are
 * shared by the whole process, so they are restored after each test. The last tests replace the
 * default logger itself and check, through reference counts and pointer comparison, that the
 * earlier one comes back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "keel/log_control.h"
#include "keel/services.h"
#include "support/environment.h"
#include "support/recording_logger.h"

namespace {

// Returns the whole content from the start, wherever the stream stood. The flush pushes out
// buffered writes first, and the read ends at the end of the file, so later writes to the same
// stream still append.
std::string readAll(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string content;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        content.append(buffer, got);
    }
    return content;
}

// A newline at the very end yields no extra empty entry, so the number of lines equals the number
// of complete messages.
std::vector<std::string> linesOf(const std::string& content) {
    std::vector<std::string> lines;
    std::istringstream stream(content);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The default logger, writing to a temporary file; its level and destination are put back after.
class DefaultLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        output = std::tmpfile();
        ASSERT_NE(output, nullptr);
        Keel::setLogDestination(output);
        ASSERT_EQ(Keel::createLogger(&logger), 0);
    }
    // The destination must be reset before the file is closed, or the logger would be left with a
    // closed stream. A level left behind would also break the test that expects the default one.
    void TearDown() override {
        logger->release();
        Keel::setLogDestination(nullptr);
        Keel::setLogLevel(Keel::kDefaultLogLevel);
        std::fclose(output);
    }

    std::string written() { return readAll(output); }

    std::FILE* output = nullptr;
    Keel::ILogger* logger = nullptr;
};

TEST(LoggerFactory, NullPlaceFails) {
    EXPECT_NE(Keel::createLogger(nullptr), 0);
}

TEST_F(DefaultLoggerTest, StartsAtTheDefaultLevel) {
    EXPECT_EQ(logger->getLevel(), Keel::kDefaultLogLevel);
    EXPECT_EQ(Keel::kDefaultLogLevel, 3);
}

TEST_F(DefaultLoggerTest, WritesOneLineWithLevelTagFileLineAndText) {
    logger->log(3, "QRN", "Cant get defaults: 1", "src/render/arender.cpp", 624);
    // A null tag is written as "-", and an empty file name leaves nothing before the colon, hence
    // "- :7:".
    logger->log(3, nullptr, "untagged", "", 7);
    EXPECT_EQ(written(),
              "[3] QRN src/render/arender.cpp:624: Cant get defaults: 1\n"
              "[3] - :7: untagged\n");
}

TEST_F(DefaultLoggerTest, WritesOnlyMessagesUpToItsLevel) {
    struct Case {
        int32_t loggerLevel;
        std::string expected;
    };
    for (const Case& c : {Case{2, ""}, Case{3, "[3] QRN f:1: error\n"},
                          Case{6, "[3] QRN f:1: error\n[6] QRN f:2: note\n"}}) {
        SCOPED_TRACE(c.loggerLevel);
        // Each case gets its own file, so the expected text is the entire content. The logger was
        // created before the level and destination change, which shows that both settings reach
        // existing loggers.
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        Keel::setLogDestination(file);
        Keel::setLogLevel(c.loggerLevel);
        EXPECT_EQ(logger->getLevel(), c.loggerLevel);
        logger->log(3, "QRN", "error", "f", 1);
        logger->log(6, "QRN", "note", "f", 2);
        // The logger is moved off the case's file before that file is closed.
        Keel::setLogDestination(output);
        EXPECT_EQ(readAll(file), c.expected);
        std::fclose(file);
    }
}

TEST_F(DefaultLoggerTest, LinesOfManyThreadsStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kMessages = 200;
    // Long lines, so that writes of several threads would mix if they were not whole.
    const std::string padding(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Keel::ILogger* own = nullptr;
            ASSERT_EQ(Keel::createLogger(&own), 0);
            for (int i = 0; i < kMessages; ++i) {
                // Thread and message number make each text unique, for example "3/17" followed by
                // the padding, so a lost, repeated or mixed line can be told apart.
                const std::string text = std::to_string(t) + "/" + std::to_string(i) + padding;
                own->log(3, "QRN", text.c_str(), "thread.cpp", t);
            }
            own->release();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kMessages; ++i) {
            expected.insert("[3] QRN thread.cpp:" + std::to_string(t) + ": " + std::to_string(t) +
                            "/" + std::to_string(i) + padding);
        }
    }
    const std::vector<std::string> lines = linesOf(written());
    // The order across threads is not fixed, so the contents are compared as sets. A set hides
    // duplicates, which is why the count of 8 * 200 = 1600 lines is checked first.
    EXPECT_EQ(lines.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
}

TEST_F(DefaultLoggerTest, SetLogFileAppendsToTheFile) {
    char path[] = "/tmp/keel-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(Keel::setLogFile(path), 0);
    logger->log(3, "QRN", "to the file", "f", 1);
    // A file that cannot be opened must leave the previous one in use; the next message proves it
    // by landing there.
    EXPECT_NE(Keel::setLogFile("/nonexistent-dir/keel.log"), 0);
    logger->log(3, "QRN", "still the file", "f", 2);
    Keel::setLogDestination(output);
    // The file is read through a second stream, so the lines must have left the logger's own
    // buffer by this point.
    std::FILE* file = std::fopen(path, "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(file), "[3] QRN f:1: to the file\n[3] QRN f:2: still the file\n");
    std::fclose(file);
    std::remove(path);
    EXPECT_EQ(written(), "");
}

// The settings name selects the environment variables that set the level and the file.
TEST_F(DefaultLoggerTest, SettingsNameSelectsTheLogVariables) {
    char path[] = "/tmp/keel-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    quarn::test::setVariable("ELM_BROOK_LOG_LEVEL", "6");
    quarn::test::setVariable("ELM_BROOK_LOG_FILE", path);
    quarn::test::setVariable("OTHER_LOG_LEVEL", "9");
    // The name is turned into a variable prefix by upper-casing it and replacing the hyphen:
    // "Elm-brook" gives ELM_BROOK. The level must become 6, not the 9 set under the other prefix.
    Keel::setSettingsName("Elm-brook");
    EXPECT_EQ(logger->getLevel(), 6);
    logger->log(6, "QRN", "note", "f", 1);

    // The leading 7 must not be accepted on its own: the whole value is rejected and the level
    // stays 6.
    quarn::test::setVariable("ELM_BROOK_LOG_LEVEL", "7x");
    quarn::test::unsetVariable("ELM_BROOK_LOG_FILE");
    Keel::setSettingsName("Elm-brook");
    EXPECT_EQ(logger->getLevel(), 6) << "a level that is no number must be ignored";
    Keel::setSettingsName(nullptr);
    EXPECT_EQ(logger->getLevel(), 6);

    Keel::setLogDestination(output);
    std::FILE* file = std::fopen(path, "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(file), "[6] QRN f:1: note\n");
    std::fclose(file);
    std::remove(path);
    quarn::test::unsetVariable("ELM_BROOK_LOG_LEVEL");
    quarn::test::unsetVariable("OTHER_LOG_LEVEL");
}

TEST(InstalledLogger, IsHandedOutUntilTheDefaultIsRestored) {
    Keel::ILogger* defaultLogger = nullptr;
    ASSERT_EQ(Keel::createLogger(&defaultLogger), 0);
    auto* recording = quarn::test::CRecordingLogger::create(6);

    Keel::installLogger(recording);
    Keel::ILogger* handedOut = nullptr;
    ASSERT_EQ(Keel::createLogger(&handedOut), 0);
    EXPECT_EQ(handedOut, recording);
    // The caller's, the installation's and the one handed out.
    EXPECT_EQ(recording->addRef(), 4);
    recording->release();
    handedOut->release();

    Keel::installLogger(nullptr);
    // With the handed-out reference already released, the caller's and the installation's remain.
    // Dropping the installation's leaves 1, and this addRef makes it 2.
    EXPECT_EQ(recording->addRef(), 2) << "restoring the default must drop the installation's";
    recording->release();
    ASSERT_EQ(Keel::createLogger(&handedOut), 0);
    // The default logger is one shared object. Holding defaultLogger throughout keeps its address
    // from being reused, so equal pointers really mean the same logger.
    EXPECT_EQ(handedOut, defaultLogger);
    handedOut->release();
    defaultLogger->release();
    recording->release();
}

TEST(InstalledLogger, ScopedLoggerPutsThePreviousOneBack) {
    Keel::ILogger* before = nullptr;
    ASSERT_EQ(Keel::createLogger(&before), 0);
    {
        // The scopes nest: leaving the inner one must bring back the outer logger, not the
        // default, and leaving the outer one brings back what was there before.
        quarn::test::CRecordingLogScope outer(6);
        {
            quarn::test::CRecordingLogScope inner(3);
            Keel::ILogger* current = nullptr;
            ASSERT_EQ(Keel::createLogger(&current), 0);
            EXPECT_EQ(current, &inner.logger());
            current->release();
        }
        Keel::ILogger* current = nullptr;
        ASSERT_EQ(Keel::createLogger(&current), 0);
        EXPECT_EQ(current, &outer.logger());
        current->release();
    }
    Keel::ILogger* after = nullptr;
    ASSERT_EQ(Keel::createLogger(&after), 0);
    EXPECT_EQ(after, before);
    after->release();
    before->release();
}

}  // namespace
