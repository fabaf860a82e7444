#include <gtest/gtest.h>

#include <string>

#include "platform/CWinApp.h"

namespace {

TEST(GetCommandLineA, HoldsTheProgramsNameAndItsArguments)
{
    std::string const line = platform::GetCommandLineA();
    EXPECT_NE(line.find("unit_tests"), std::string::npos) << line;
    // Every argument that the test run got, in order: GoogleTest keeps them.
    std::size_t at = 0;
    auto const arguments = testing::internal::GetArgvs();
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        at = line.find(arguments[i], at);
        ASSERT_NE(at, std::string::npos) << arguments[i] << " is not in " << line;
        at += arguments[i].size();
    }
    EXPECT_EQ(platform::GetCommandLineA(), platform::GetCommandLineA()) << "read once";
}

}  // namespace
