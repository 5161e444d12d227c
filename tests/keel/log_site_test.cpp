/*
 * Exercises the logging macro and the function template-style call beneath it that takes a logger
 * factory. A recording scope stands in as the current logger, so each test logs through the macro
 * and then inspects what arrived. Together the tests pin down the reported source position, the
 * level threshold, the skipped evaluation of suppressed messages and the balance of logger
 * references, also when the factory fails.
 */
#include <gtest/gtest.h>

#include <vector>

#include "log_site.h"
#include "support/recording_logger.h"

namespace {

using quarn::test::CRecordingLogger;
using quarn::test::CRecordingLogScope;
using quarn::test::LogRecord;

TEST(LogSite, HandsTheSitesOwnFileAndLineWithTheModuleTag) {
    CRecordingLogScope log(6);
    const int result = 1;
    // The macro must stay on the line directly below this one, or the expected line number no
    // longer matches.
    const int line = __LINE__ + 1;
    QRN_LOG(3, "Cant get defaults: " << result);
    const std::vector<LogRecord> records = log->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 3);
    EXPECT_EQ(records[0].tag, "QRN");
    EXPECT_EQ(records[0].text, "Cant get defaults: 1");
    EXPECT_EQ(records[0].file, __FILE__);
    EXPECT_EQ(records[0].line, line);
}

// A message is built only when the logger's level is at least the message's.
TEST(LogSite, ThresholdRule) {
    struct Case {
        int32_t loggerLevel;
        std::vector<std::string> recorded;
    };
    const Case cases[] = {
        {-1, {}},
        {2, {}},
        {3, {"error"}},
        {5, {"error"}},
        {6, {"error", "note"}},
        {7, {"error", "note"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loggerLevel);
        CRecordingLogScope log(c.loggerLevel);
        QRN_LOG(3, "error");
        QRN_LOG(6, "note");
        EXPECT_EQ(log->texts(), c.recorded);
    }
}

TEST(LogSite, ASuppressedMessageEvaluatesNothing) {
    CRecordingLogScope log(3);
    int evaluated = 0;
    auto value = [&] { return ++evaluated; };
    // The call sits inside the streamed expression, so the counter shows whether the macro
    // evaluated it: 0 after this line, 1 after the level 3 message.
    QRN_LOG(6, "note " << value());
    EXPECT_EQ(evaluated, 0);
    QRN_LOG(3, "error " << value());
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(log->texts(), std::vector<std::string>{"error 1"});
}

TEST(LogSite, DropsItsLoggerReference) {
    CRecordingLogScope log(6);
    // addRef counts its own reference, hence the minus 1; the release undoes the probe. The same
    // probe after one recorded and one suppressed message must give the same number.
    const int32_t before = log->addRef() - 1;
    log->release();
    QRN_LOG(3, "error");
    QRN_LOG(9, "suppressed");
    EXPECT_EQ(log->addRef() - 1, before);
    log->release();
}

// A factory that fails but stores a logger all the same, as a faulty one may.
CRecordingLogger* g_storedByFailingFactory = nullptr;

int32_t failAfterStoring(Keel::ILogger** logger) {
    // The stored pointer carries a reference of its own. If logWith did not drop it, the test's
    // final release would return 1 instead of 0.
    g_storedByFailingFactory->addRef();
    *logger = g_storedByFailingFactory;
    return 1;
}

int32_t failWithoutStoring(Keel::ILogger** /*logger*/) {
    return 1;
}

TEST(LogSite, AFailedCreateLoggerLogsNothingAndLeavesNoReference) {
    g_storedByFailingFactory = CRecordingLogger::create(6);
    quarn::logWith(&failAfterStoring, 3, __FILE__, __LINE__,
                   [](std::ostream& message) { message << "lost"; });
    EXPECT_TRUE(g_storedByFailingFactory->records().empty());
    EXPECT_EQ(g_storedByFailingFactory->release(), 0) << "the site must release what was stored";
    g_storedByFailingFactory = nullptr;

    // Here the logger pointer is left unset by the factory, so the call must return without using
    // one.
    quarn::logWith(&failWithoutStoring, 3, __FILE__, __LINE__,
                   [](std::ostream& message) { message << "lost"; });
}

}  // namespace
