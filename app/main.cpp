#include <string_view>

#include "app/run.h"
#include "platform/CWinApp.h"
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
    StandardOutput output;
    return app::run_main(argc, argv, output);
}
