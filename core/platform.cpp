/*
 * Answers questions about the system, such as the line ending, the home folder and the running
 * program, and starts another program detached. The lookups stand alone, while
 * start_detached_process depends on its order: fork twice, exec in the grandchild, then collect
 * the first child and read the pipe.
 */
#include "core/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrin {

const std::string &text_line_ending() {
#ifdef _WIN32
    static const std::string ending = "\r\n";
#else
    static const std::string ending = "\n";
#endif
    return ending;
}

fs::path home_folder() {
    // An empty HOME counts as unset; the password database is asked next.
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

fs::path executable_path() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::current_path();
    return fs::weakly_canonical(exe, ec);
}

bool paths_ignore_case() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

void start_detached_process(const fs::path &program) {
    // A pipe with close-on-exec tells the parent whether exec succeeded.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error(std::strerror(errno));
    pid_t child = fork();
    if (child < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        throw std::runtime_error(std::strerror(err));
    }
    if (child == 0) {
        // Grandchild runs the program, so it is not our child and needs no reaping.
        setsid();
        pid_t grandchild = fork();
        // The middle child leaves at once, so the parent's waitpid is short. _exit skips the exit
        // handlers and buffered output copied from the parent.
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        rlimit lim{};
        int max_fd = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                         ? static_cast<int>(lim.rlim_cur)
                         : 1024;
        int devnull = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            dup2(devnull, fd);
        for (int fd = 3; fd < max_fd; ++fd)
            if (fd != report[1])
                close(fd);
        const std::string path = program.string();
        char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
        execv(path.c_str(), argv);
        int err = errno;
        (void)!write(report[1], &err, sizeof err);
        _exit(127);
    }
    // While the parent holds its own write end, the read below would never meet end of file after
    // a successful exec.
    close(report[1]);
    int status = 0;
    waitpid(child, &status, 0);
    int err = 0;
    ssize_t got = read(report[0], &err, sizeof err);
    close(report[0]);
    // A whole int is execv's errno. No bytes mean that the program started or that the second fork
    // failed, which only the exit status shows.
    if (got == static_cast<ssize_t>(sizeof err))
        throw std::runtime_error(std::strerror(err));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("The process could not be started.");
}

}  // namespace kestrin
