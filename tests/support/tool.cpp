#include "tests/support/tool.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

// The environment, which POSIX defines but leaves to the program to declare;
// glibc declares it all the same, macOS doesn't.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace support {

namespace {

std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t const n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void drop_privileges()
{
    if (geteuid() != 0)
        return;
    // Run by root, setgid and setuid set the saved ids as well.
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
        _exit(125);
}

int exit_status(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

int wait_for(pid_t child)
{
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {}
    return exit_status(wait_status);
}

// A pipe whose ends close on exec, so that no other child keeps them open.
// The tests fork from one thread only, so nothing forks between the two calls.
bool make_pipe(int (&ends)[2])
{
    if (pipe(ends) != 0)
        return false;
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    return true;
}

// The absolute name of directory, without resolving its links.
std::filesystem::path logical_path(std::filesystem::path const& directory)
{
    std::filesystem::path const path = std::filesystem::absolute(directory).lexically_normal();
    return path.has_relative_path() && !path.has_filename() ? path.parent_path() : path;
}

// The argument vector of a run, made before fork so the child only execs.
class Command {
public:
    Command(std::filesystem::path const& program, std::vector<std::string> const& args, RunOptions const& options)
        : m_directory(options.directory.string())
        , m_unprivileged(options.unprivileged)
        , m_pwd("PWD=" + logical_path(options.directory).string())
    {
        if (!options.launcher.empty())
            m_storage.push_back(options.launcher.string());
        m_storage.push_back(program.string());
        m_storage.insert(m_storage.end(), args.begin(), args.end());
        m_argv.reserve(m_storage.size() + 1);
        for (auto& arg : m_storage)
            m_argv.push_back(arg.data());
        m_argv.push_back(nullptr);
        // PWD names the directory as it was entered, links and all, as a
        // shell's cd sets it; Wine takes its current folder from it.
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (std::string_view(*variable).substr(0, 4) != "PWD=")
                m_environment.push_back(*variable);
        }
        m_environment.push_back(m_pwd.data());
        m_environment.push_back(nullptr);
    }

    // In the child: enters the directory, drops privileges when asked and
    // runs the command; never returns.
    [[noreturn]] void exec()
    {
        if (chdir(m_directory.c_str()) != 0)
            _exit(126);
        if (m_unprivileged)
            drop_privileges();
        execve(m_argv[0], m_argv.data(), m_environment.data());
        _exit(127);
    }

private:
    std::string m_directory;
    bool m_unprivileged;
    std::string m_pwd;
    std::vector<std::string> m_storage;
    std::vector<char*> m_argv;
    std::vector<char*> m_environment;
};

}  // namespace

bool running_as_root() { return geteuid() == 0; }

ToolResult run_program(
    std::filesystem::path const& program, std::vector<std::string> const& args, RunOptions const& options)
{
    // Output goes to files, not pipes, so a large output can't stall the child.
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    if (out == nullptr || err == nullptr)
        throw std::runtime_error("tmpfile failed");

    Command command(program, args, options);
    pid_t const child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        int const null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, STDIN_FILENO);
        command.exec();
    }
    ToolResult result;
    result.status = wait_for(child);
    rewind(out);
    rewind(err);
    result.out = read_all(fileno(out));
    result.err = read_all(fileno(err));
    fclose(out);
    fclose(err);
    return result;
}

RunningProgram::RunningProgram(
    std::filesystem::path const& program, std::vector<std::string> const& args, RunOptions const& options)
{
    int input[2];
    int output[2];
    if (!make_pipe(input))
        throw std::runtime_error("pipe failed");
    if (!make_pipe(output)) {
        close(input[0]);
        close(input[1]);
        throw std::runtime_error("pipe failed");
    }
    Command command(program, args, options);
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        command.exec();
    }
    close(input[0]);
    close(output[1]);
    m_to_child = input[1];
    m_from_child = output[0];
}

RunningProgram::~RunningProgram()
{
    if (!m_finished)
        finish();
    close(m_from_child);
}

std::optional<std::string> RunningProgram::read_line()
{
    for (;;) {
        if (auto const end = m_pending.find('\n'); end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        char buffer[256];
        ssize_t const n = read(m_from_child, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

int RunningProgram::finish()
{
    m_finished = true;
    close(m_to_child);
    return wait_for(m_pid);
}

StartedProgram::StartedProgram(
    std::filesystem::path const& program, std::vector<std::string> const& args, RunOptions const& options)
{
    Command command(program, args, options);
    int const null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    m_pid = fork();
    if (m_pid < 0) {
        close(null_out);
        throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
        int const null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, STDIN_FILENO);
        dup2(null_out, STDOUT_FILENO);
        dup2(null_out, STDERR_FILENO);
        command.exec();
    }
    close(null_out);
}

StartedProgram::~StartedProgram()
{
    if (!m_waited) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
}

void StartedProgram::kill(int signal)
{
    if (!m_status)
        ::kill(m_pid, signal);
}

bool StartedProgram::running()
{
    int wait_status = 0;
    if (!m_status && waitpid(m_pid, &wait_status, WNOHANG) == m_pid)
        m_status = exit_status(wait_status);
    return !m_status;
}

int StartedProgram::wait()
{
    m_waited = true;
    if (!m_status)
        m_status = wait_for(m_pid);
    return *m_status;
}

int run_unprivileged(std::function<int()> const& body)
{
    pid_t const child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        drop_privileges();
        _exit(body());
    }
    return wait_for(child);
}

}  // namespace support
