// A program of the test suite, built for Windows, that holds a file the way
// another running process would:
//   hold_file PATH            opens PATH for reading and writing, share mode 0
//   hold_file --shared PATH   the same, sharing it for reading, writing and deleting
//   hold_file --reading PATH  opens PATH only to read it, sharing everything
//   hold_file --reading-sharing-reads PATH   the same, sharing it for reading only
//   hold_file --deleting PATH   opens PATH only to delete it, sharing everything
//   hold_file --attributes PATH   opens PATH only to read its attributes, share mode 0
//   hold_file --pipe NAME     creates the named pipe \\.\pipe\NAME
// It prints "held" once it holds it, or "failed" and the error number and
// exits with 1, then holds it until its standard input ends. A pipe's server
// then prints whether a client ever connected: "connected" or "not connected".
#include <cstdio>
#include <cstring>
#include <string>
#include <windows.h>

namespace {

// How an option opens the file: what it may do to it, and what it lets
// other opens do.
struct Mode {
    char const* option;
    DWORD access;
    DWORD share;
};

DWORD const share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Mode const modes[] = {
    { "--shared", GENERIC_READ | GENERIC_WRITE, share_all },
    { "--reading", GENERIC_READ, share_all },
    { "--reading-sharing-reads", GENERIC_READ, FILE_SHARE_READ },
    { "--deleting", DELETE, share_all },
    { "--attributes", FILE_READ_ATTRIBUTES, 0 },
};

}  // namespace

int main(int argc, char* argv[])
{
    HANDLE held = INVALID_HANDLE_VALUE;
    Mode mode { nullptr, GENERIC_READ | GENERIC_WRITE, 0 };
    for (Mode const& option : modes) {
        if (argc == 3 && std::strcmp(argv[1], option.option) == 0)
            mode = option;
    }
    if (argc == 2 || (argc == 3 && mode.option != nullptr)) {
        held = CreateFileA(
            argv[argc - 1], mode.access, mode.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    } else if (argc == 3 && std::strcmp(argv[1], "--pipe") == 0) {
        std::string const name = std::string("\\\\.\\pipe\\") + argv[2];
        // Without waiting, so that it can ask at the end whether a client came.
        held = CreateNamedPipeA(
            name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 4096, 4096, 0, nullptr);
    } else {
        std::fprintf(stderr,
            "usage: hold_file [--shared | --reading | --reading-sharing-reads | --deleting | --attributes] PATH\n"
            "       hold_file --pipe NAME\n");
        return 2;
    }
    if (held == INVALID_HANDLE_VALUE) {
        std::printf("failed %lu\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);

    char ignored[64];
    while (std::fread(ignored, 1, sizeof ignored, stdin) > 0) {}
    if (argc == 3 && std::strcmp(argv[1], "--pipe") == 0) {
        // A client that came and went leaves no data; one still there is connected.
        bool const came = !ConnectNamedPipe(held, nullptr)
            && (GetLastError() == ERROR_PIPE_CONNECTED || GetLastError() == ERROR_NO_DATA);
        std::printf(came ? "connected\n" : "not connected\n");
    }
    CloseHandle(held);
    return 0;
}
