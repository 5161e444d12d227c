/*
 * Checks that a streamed log message gathers what is inserted and passes it to its logger as one
 * record when it is destroyed. The tests close an inner block to force that hand-over, then read
 * the record back from the fixture's recording logger. They also follow the message's reference on
 * the logger and the handling of absent tags, files and loggers.
 */
#include <gtest/gtest.h>

#include <ios>

#include "keel/log_msg.h"
#include "support/recording_logger.h"

namespace {

using quarn::test::CRecordingLogger;
using quarn::test::LogRecord;

class LogMsgTest : public ::testing::Test {
protected:
    void TearDown() override { logger->release(); }

    // The references on the logger other than the test's own.
    int32_t referencesTaken() {
        // addRef returns the count with the new reference included, so that one and the fixture's
        // own are subtracted. With one live message it returns 3, which gives 1.
        const int32_t count = logger->addRef();
        logger->release();
        return count - 2;
    }

    CRecordingLogger* logger = CRecordingLogger::create(6);
};

TEST_F(LogMsgTest, HandsOverExactlyTheInsertedTextAtDestruction) {
    {
        Keel::CLogMsgMultibyte message(logger, 3, "QRN", "src/render/arender.cpp", 624);
        message << "Cant get defaults: " << 1;
        EXPECT_TRUE(logger->records().empty()) << "nothing is handed over before destruction";
        EXPECT_EQ(referencesTaken(), 1);
    }
    EXPECT_EQ(referencesTaken(), 0);
    const std::vector<LogRecord> records = logger->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 3);
    EXPECT_FALSE(records[0].tagWasNull);
    EXPECT_EQ(records[0].tag, "QRN");
    EXPECT_EQ(records[0].text, "Cant get defaults: 1");
    EXPECT_EQ(records[0].file, "src/render/arender.cpp");
    EXPECT_EQ(records[0].line, 624);
}

TEST_F(LogMsgTest, TextIsPassedOnAsInserted) {
    {
        Keel::CLogMsgMultibyte message(logger, 3, "QRN", "f", 1);
        // std::hex stays in force until std::dec; without the reset, 10 would come out as "a". The
        // unsigned short must print as a number and the two UTF-8 bytes must arrive unchanged.
        message << "hr= " << std::hex << 0x88890008L << std::dec << " " << 10 << " "
                << static_cast<unsigned short>(65535) << " \xc3\xa9";
    }
    ASSERT_EQ(logger->texts().size(), 1u);
    EXPECT_EQ(logger->texts()[0], "hr= 88890008 10 65535 \xc3\xa9");
}

TEST_F(LogMsgTest, AnEmptyOrNullTagIsHandedOverAsNullAndAFileAlwaysAsText) {
    struct Case {
        const char* tag;
        const char* file;
        bool tagWasNull;
        std::string expectedTag;
        std::string expectedFile;
    };
    const Case cases[] = {
        {nullptr, "a.cpp", true, "", "a.cpp"},
        {"", "a.cpp", true, "", "a.cpp"},
        {"QRN", nullptr, false, "QRN", ""},
        {"QRN", "", false, "QRN", ""},
    };
    for (const Case& c : cases) {
        // The inner block destroys the message before the records are read. Nothing is inserted,
        // yet one record with empty text is expected.
        logger->clear();
        { Keel::CLogMsgMultibyte message(logger, 6, c.tag, c.file, 9); }
        const std::vector<LogRecord> records = logger->records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].tagWasNull, c.tagWasNull);
        EXPECT_EQ(records[0].tag, c.expectedTag);
        EXPECT_FALSE(records[0].fileWasNull);
        EXPECT_EQ(records[0].file, c.expectedFile);
        EXPECT_EQ(records[0].text, "");
    }
}

TEST(LogMsgWithoutLogger, DiscardsItsText) {
    Keel::CLogMsgMultibyte message(nullptr, 3, nullptr, nullptr, 0);
    message << "Cant get defaults: " << 1;
    EXPECT_EQ(message.str(), "Cant get defaults: 1");
}

}  // namespace
