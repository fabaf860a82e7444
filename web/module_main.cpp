// The page's module: the console tool's main, whose output also hands the
// page's worker where and why the record pass stopped, so that the page says
// what the run saw rather than working it out again.
#include <emscripten.h>

#include <string_view>

#include "app/run.h"
#include "clean/record_pass.h"
#include "platform/CWinApp.h"
#include "platform/standard_streams.h"

CWinApp theApp(nullptr);

namespace {

// Calls the worker's Module.onPassEnd(reason, record, tail_bytes), when it
// set one. The record goes as a double: a module's files end at 2 GiB, far
// below the integers that a double holds exactly.
EM_JS(void, hand_pass_end, (char const* reason, double record, unsigned tail_bytes), {
    if (Module['onPassEnd'])
        Module['onPassEnd'](UTF8ToString(reason), record, tail_bytes);
});

char const* reason_name(clean::StopReason reason)
{
    switch (reason) {
    case clean::StopReason::end: return "end";
    case clean::StopReason::tail: return "tail";
    case clean::StopReason::marker: return "marker";
    case clean::StopReason::failure: return "failure";
    }
    return "failure";
}

// The lines go to the module's standard streams, as the console tool's do.
class PageOutput final : public app::Output {
public:
    void out(std::string_view text) override { platform::write_standard_output(text); }
    void err(std::string_view text) override { platform::write_standard_error(text); }
    void note_pass_end(clean::LoopResult const& pass) override
    {
        hand_pass_end(reason_name(pass.reason), static_cast<double>(pass.stop_record), pass.tail_bytes);
    }
};

}  // namespace

int main(int argc, char* argv[])
{
    PageOutput output;
    return app::run_main(argc, argv, output);
}
