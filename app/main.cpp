#include <exception>
#include <string>
#include <string_view>

#include "app/run.h"
#include "platform/CWinApp.h"
#include "platform/arguments.h"
#include "platform/standard_streams.h"

CWinApp theApp(nullptr);

namespace {

// Straight to the standard streams, each line in one write: no stream
// library to start up on every run.
class StandardOutput final : public app::Output {
public:
    void out(std::string_view text) override { platform::write_standard_output(text); }
    void err(std::string_view text) override { platform::write_standard_error(text); }
};

}  // namespace

int main(int argc, char* argv[])
{
    // Only file exceptions are handled inside the run; anything else (out of
    // memory, say) still ends the process with a status of its own, after the
    // open files have been released.
    StandardOutput output;
    try {
        platform::Arguments arguments(argc, argv);
        return app::run(arguments.count(), arguments.vector(), output);
    } catch (std::exception const& e) {
        output.err(std::string("Fatal Error: ") + e.what() + '\n');
    } catch (...) {
        output.err("Fatal Error: unexpected failure\n");
    }
    return 2;
}
