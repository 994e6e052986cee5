// Time from starting the program to its window "VERDAN" being mapped on the display, as the
// median of several starts. Each start gets a fresh runtime folder, so each one also
// registers and starts the driver of the stand-in, like the first copy of a session. The
// program is asked to end (SIGTERM) once its window is mapped. Needs DISPLAY.
//
//   bench_startup <program> [runs]
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::seconds(20);

bool IsMainWindow(Display* display, Window window) {
    char* name = nullptr;
    const bool named = XFetchName(display, window, &name) && name;
    const bool main = named && std::strcmp(name, "VERDAN") == 0;
    if (name)
        XFree(name);
    return main;
}

// Milliseconds from the spawn to the MapNotify of the window "VERDAN", or nothing on timeout.
std::optional<double> TimeOneStart(Display* display, const char* program) {
    char runtime[] = "/tmp/verdan-bench-XXXXXX";
    if (!::mkdtemp(runtime))
        return std::nullopt;
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True); // drop what earlier runs left

    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("XDG_RUNTIME_DIR", runtime, 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::optional<double> milliseconds;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    while (!milliseconds && Clock::now() - start < kTimeout) {
        if (XPending(display) == 0) {
            ::poll(&connection, 1, 50);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        // Qt names its window before it maps it.
        if (event.type == MapNotify && IsMainWindow(display, event.xmap.window))
            milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return milliseconds;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_startup <program> [runs]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_startup: cannot open the display\n");
        return 1;
    }
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto time = TimeOneStart(display, argv[1]);
        if (!time) {
            std::fprintf(stderr, "bench_startup: no window VERDAN was mapped within 20 s\n");
            XCloseDisplay(display);
            return 1;
        }
        times.push_back(*time);
    }
    XCloseDisplay(display);
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("start to mapped window:");
    for (const double time : times)
        std::printf(" %.1f", time);
    std::printf(" ms; median %.1f ms, fastest %.1f ms, slowest %.1f ms\n", sorted[sorted.size() / 2],
                sorted.front(), sorted.back());
    return 0;
}
