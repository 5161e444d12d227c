#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "server_session.h"

namespace quarn::test {

// A test on the private server whose parameters begin with the engine and whether the sink
// rewinds: a session on that kind of sink, started for that engine before each case.
template <typename Param>
class SessionTest : public ::testing::TestWithParam<Param> {
protected:
    SessionTest() : session(std::get<1>(this->GetParam())) {}

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(session.start(std::get<0>(this->GetParam()), error)) << error;
    }

    ServerSession session;
};

// The name of a case whose parameters begin with the engine and whether the sink rewinds.
template <typename Param>
std::string sessionCaseName(const ::testing::TestParamInfo<Param>& info) {
    return caseName(std::get<0>(info.param), std::get<1>(info.param));
}

}  // namespace quarn::test
