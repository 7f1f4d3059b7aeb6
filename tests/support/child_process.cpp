/*
 * Starts the running executable again with a gtest filter that selects one test, and gathers the
 * exit status and output. RunTestInChild merges the environment, spawns the binary that SelfPath
 * finds, blocks until it ends, then reads back the temporary file that received both output
 * streams. The marker variable it adds is what InChild looks for in the new process.
 */
#include "support/child_process.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace ZyrnTest {
namespace {
constexpr const char* ChildMarker = "ZYRN_TEST_IN_CHILD";

// Every sanitizer report ends in a summary line naming the sanitizer.
bool HasSanitizerReport(const std::string& output) {
    for (const char* summary :
         {"SUMMARY: AddressSanitizer", "SUMMARY: LeakSanitizer", "SUMMARY: ThreadSanitizer",
          "SUMMARY: UndefinedBehaviorSanitizer"}) {
        if (output.find(summary) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string SelfPath() {
    std::vector<char> path(4096);
    // readlink adds no terminating zero, so the returned length alone bounds the string; an
    // unreadable link gives an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(path.data(), static_cast<std::size_t>(length));
}
} // namespace

bool InChild() {
    return std::getenv(ChildMarker) != nullptr;
}

ChildResult RunTestInChild(const std::string& test_name, const EnvChanges& env,
                           const std::string& working_dir) {
    // Keyed by name so that a change replaces the inherited value: with A=1 inherited and A=2 in
    // env, the child gets only A=2.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr) {
            variables[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
        }
    }
    for (const auto& [name, value] : env) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    // Set after the caller's changes, so env cannot remove or alter the marker.
    variables[ChildMarker] = "1";
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : variables) {
        env_strings.push_back(name + "=" + value);
    }
    // Holds pointers into env_strings, so it is filled only once that vector has stopped growing;
    // a reallocation would leave them dangling.
    std::vector<char*> envp;
    for (auto& s : env_strings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);

    const std::string self = SelfPath();
    std::string filter = "--gtest_filter=" + test_name;
    std::string death_style = "--gtest_death_test_style=threadsafe";
    std::vector<char*> argv{const_cast<char*>(self.c_str()), filter.data(), death_style.data(),
                            nullptr};

    // Output goes to a file so that a chatty child can never block on a pipe.
    char output_path[] = "/tmp/zyrn-child-XXXXXX";
    const int output_fd = ::mkstemp(output_path);
    ChildResult result;
    if (output_fd < 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
    // Both streams share one file offset through the duplicated descriptor, so neither overwrites
    // the other's text.
    posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
    if (!working_dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    }
    pid_t pid = -1;
    const int spawn_error =
        ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output_fd);
    // A failed spawn leaves exit_code at -1 and skips the wait, as there is no child to reap.
    if (spawn_error == 0) {
        int status = 0;
        // A signal can interrupt the wait, so EINTR retries.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::ifstream output_file{output_path};
    std::stringstream text;
    text << output_file.rdbuf();
    result.output = text.str();
    ::unlink(output_path);
    // A child's report fails the test that started it, whatever exit the
    // test expected of the child.
    if (HasSanitizerReport(result.output)) {
        ADD_FAILURE() << "sanitizer report in the child running " << test_name << ":\n"
                      << result.output;
    }
    return result;
}

} // namespace ZyrnTest
