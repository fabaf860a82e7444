// Run control: one run of the tool, from initialising the class library to
// the exit status.
#pragma once

#include <string_view>

namespace app {

// Where a run's lines go: the process's standard output and error, or a
// test's strings.
class Output {
public:
    virtual void out(std::string_view text) = 0;
    virtual void err(std::string_view text) = 0;

protected:
    Output() = default;
    ~Output() = default;
    Output(Output const&) = default;
    Output& operator=(Output const&) = default;
};

// Runs the tool on argv[1]. Writes the greeting line on output's out, and on
// its err only when the class library can't be initialised. Returns 1 when
// the run ends before the data file is open, 0 once it was opened.
int run(int argc, char* argv[], Output& output);

}  // namespace app
