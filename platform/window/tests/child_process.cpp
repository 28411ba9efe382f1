/*
 * Runs one test of the current binary again in a child process with a changed environment, and
 * collects its output and exit code. The test's name travels in a role variable, so the same test
 * body can ask child_role whether it is the parent (empty) or the child.
 */
#include "platform/window/tests/child_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wtest {

namespace {
constexpr const char* role_var = "PLAT_WINDOW_TEST_CHILD";

// The '=' must follow at once, so DISPLAY does not match DISPLAY_NUM=1.
bool names_variable(const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
}
} // namespace

const char* child_role() {
    const char* v = std::getenv(role_var);
    return v ? v : "";
}

child_result run_test_in_child(const std::string& test_name, const std::vector<std::string>& unset,
                               const std::vector<std::string>& set) {
    child_result r;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Names about to be set are dropped as well, so none appears twice.
        bool drop = names_variable(entry, role_var);
        for (const auto& u : unset)
            drop = drop || names_variable(entry, u);
        for (const auto& s : set)
            drop = drop || names_variable(entry, s.substr(0, s.find('=')));
        if (!drop) env.push_back(entry);
    }
    for (const auto& s : set)
        env.push_back(s);
    env.push_back(std::string(role_var) + "=" + test_name);

    // These pointers refer into env, which must not change until the spawn is done.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test_name;
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};

    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copies made as 1 and 2 stay open.
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds this end open, the read loop never meets the end of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return r;
    }
    r.started = true;
    char buf[4096];
    // Output is drained before waiting; a child blocked on a full pipe would never exit.
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            r.out.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal reports -1.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace wtest
