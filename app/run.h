// Run control: one run of the tool, from initialising the class library to
// the exit status.
#pragma once

#include <string_view>

#include "clean/record_pass.h"

namespace app {

// Where a run's lines go: the process's standard output and error, or a
// test's strings. A host that shows more than the lines, such as the page,
// also learns where and why the record pass stopped.
class Output {
public:
    virtual void out(std::string_view text) = 0;
    virtual void err(std::string_view text) = 0;
    // Called once the record pass has ended, whether or not it failed, and
    // only when the data file opened; the console keeps to its lines.
    // Must not throw.
    virtual void note_pass_end(clean::LoopResult const&) {}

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

// The exit status of a run that ended on a failure it doesn't handle, such as
// running out of memory.
constexpr int unexpected_failure = 2;

// The whole of main: takes the arguments as names cross into the class
// library, then runs the tool. A failure that the run doesn't handle ends it
// with unexpected_failure and "Fatal Error: " with the failure's text on
// output's err, in one line built without allocating: memory may be what ran
// out. Open files have been released by then.
int run_main(int argc, char* argv[], Output& output);

// Runs the tool on argv[1]. Writes the greeting line on output's out, and on
// its err only when the class library can't be initialised. Returns 1 when
// the run ends before the data file is open; once it was opened, 0 when the
// pass reached its own end and both files closed, failed_after_open when a
// read, a write or a close failed.
int run(int argc, char* argv[], Output& output);

}  // namespace app
