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

// The exit status of a run whose data file opened but then failed to be read
// or written, or whose log failed to be written: the file may be left part
// cleaned, which a script must be able to tell from a finished run.
constexpr int failed_after_open = 3;

// Runs the tool on argv[1]. Writes the greeting line on output's out, and on
// its err only when the class library can't be initialised. Returns 1 when
// the run ends before the data file is open; once it was opened, 0 when the
// pass reached its own end and both files closed, failed_after_open when a
// read, a write or a close failed.
int run(int argc, char* argv[], Output& output);

}  // namespace app
