/*
 * Runs app::run inside the test process on an argv of the program's name, then args, then a null
 * pointer. It gathers standard output, error text and each noted pass end through an Output object
 * that only appends them.
 */
#include "tests/support/in_process.h"

#include <string>
#include <string_view>

#include "app/run.h"

namespace support {

RunResult run_in_process(std::vector<std::string> const& args)
{
    std::vector<std::string> storage { "velmorane" };
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    // The pointers point into storage's strings, so storage must not change until app::run
    // returns.
    for (auto& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    struct Captured final : app::Output {
        void out(std::string_view text) override { m_out += text; }
        void err(std::string_view text) override { m_err += text; }
        void note_pass_end(clean::LoopResult const& pass) override { m_pass_ends.push_back(pass); }
        std::string m_out;
        std::string m_err;
        std::vector<clean::LoopResult> m_pass_ends;
    } output;
    int const status = app::run(static_cast<int>(storage.size()), argv.data(), output);
    return { status, output.m_out, output.m_err, output.m_pass_ends };
}

}  // namespace support
