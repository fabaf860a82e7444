#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CWinApp.h"
#include "platform/arguments.h"

namespace {

TEST(GetCommandLineA, HoldsTheProgramsNameAndItsArguments)
{
    // Every argument that the test run got, in order: GoogleTest keeps them.
    // They are handed on as the tool's main hands on its own, which is where
    // a WebAssembly module finds its command line.
    auto arguments = testing::internal::GetArgvs();
    std::vector<char*> vector;
    vector.reserve(arguments.size());
    for (std::string& argument : arguments)
        vector.push_back(argument.data());
    platform::Arguments const handed_on(static_cast<int>(vector.size()), vector.data());
    std::string const line = platform::GetCommandLineA();
    EXPECT_NE(line.find("unit_tests"), std::string::npos) << line;
    std::size_t at = 0;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        at = line.find(arguments[i], at);
        ASSERT_NE(at, std::string::npos) << arguments[i] << " is not in " << line;
        at += arguments[i].size();
    }
    EXPECT_EQ(platform::GetCommandLineA(), platform::GetCommandLineA()) << "read once";
}

}  // namespace
