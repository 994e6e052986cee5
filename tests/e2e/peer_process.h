// A child process with its standard output read line by line through a pipe. The owner ends
// it: the destructor kills a child that is still running, by its process id, and reaps it, so
// no test or benchmark leaves a process behind, also when it fails half-way.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace verdan::e2e {

class TPeerProcess {
  public:
    using TClock = std::chrono::steady_clock;

    // Starts program with args; its standard error goes where ours goes. Throws when the
    // program cannot be started.
    TPeerProcess(const std::string& program, const std::vector<std::string>& args) {
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        m_output = pipeEnds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int failed = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (failed != 0) {
            ::close(m_output);
            throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
        }
    }
    ~TPeerProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_output);
    }
    TPeerProcess(const TPeerProcess&) = delete;
    TPeerProcess& operator=(const TPeerProcess&) = delete;

    pid_t Pid() const { return m_pid; }

    // Reads until a line equal to line arrives; false at the end of the output or the time.
    bool WaitForLine(std::string_view line, std::chrono::milliseconds timeout) {
        const TClock::time_point deadline = TClock::now() + timeout;
        for (std::size_t seen = 0;; ++seen) {
            while (seen >= m_lines.size())
                if (!ReadMore(deadline))
                    return false;
            if (m_lines[seen] == line)
                return true;
        }
    }

    // Waits for the number of lines "key=..." to reach count.
    bool WaitForValues(std::string_view key, std::size_t count, std::chrono::milliseconds timeout) {
        const TClock::time_point deadline = TClock::now() + timeout;
        while (Values(key).size() < count)
            if (!ReadMore(deadline))
                return false;
        return true;
    }

    // Asks the child to end, as closing its window would.
    void Terminate() {
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }

    // Reads the rest of the output and reaps the child. Its exit status, or nothing when it
    // did not end in time (it is killed then) or ended by a signal.
    std::optional<int> Finish(std::chrono::milliseconds timeout) {
        const TClock::time_point deadline = TClock::now() + timeout;
        while (ReadMore(deadline)) {
        }
        if (m_pid <= 0)
            return m_status;
        if (!m_eof)
            ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        if (m_eof && WIFEXITED(status))
            m_status = WEXITSTATUS(status);
        return m_status;
    }

    const std::vector<std::string>& Lines() const { return m_lines; }

    // The values of all lines "key=value", in order.
    std::vector<std::string> Values(std::string_view key) const {
        std::vector<std::string> values;
        const std::string prefix = std::string(key) + "=";
        for (const std::string& line : m_lines)
            if (line.compare(0, prefix.size(), prefix) == 0)
                values.push_back(line.substr(prefix.size()));
        return values;
    }
    // The last value of key; empty when there is none.
    std::string Value(std::string_view key) const {
        const std::vector<std::string> values = Values(key);
        return values.empty() ? std::string() : values.back();
    }

    std::string Transcript() const {
        std::string text;
        for (const std::string& line : m_lines)
            text += line + "\n";
        return text;
    }

  private:
    // One read into the line buffer; false at the end of the output or when time is up.
    bool ReadMore(TClock::time_point deadline) {
        if (m_eof)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{m_output, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            return true;
        if (polled <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(m_output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            return true;
        if (got <= 0) {
            m_eof = true;
            if (!m_partial.empty())
                m_lines.push_back(std::move(m_partial));
            return false;
        }
        m_partial.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = m_partial.find('\n')) != std::string::npos;) {
            m_lines.push_back(m_partial.substr(0, end));
            m_partial.erase(0, end + 1);
        }
        return true;
    }

    pid_t m_pid = 0;
    int m_output = -1;
    bool m_eof = false;
    std::optional<int> m_status;
    std::string m_partial;
    std::vector<std::string> m_lines;
};

} // namespace verdan::e2e
