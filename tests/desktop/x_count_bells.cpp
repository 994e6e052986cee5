// Watches the display's bell: prints one line "bell <milliseconds since the start>" for every
// time a client rings it, for the given number of seconds. The X server reports each bell to
// the clients that ask for it (the XKB bell notification), also on a display without sound.
// Prints "watching" once it listens.
// Usage: x_count_bells <seconds>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: x_count_bells <seconds>\n", stderr);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    Display* display = XkbOpenDisplay(nullptr, &event, &error, &major, &minor, &opcode);
    if (!display) {
        std::fputs("x_count_bells: cannot open the display with its XKB extension\n", stderr);
        return 1;
    }
    if (!XkbSelectEvents(display, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask)) {
        std::fputs("x_count_bells: the display does not report its bell\n", stderr);
        return 1;
    }
    XSync(display, False);
    std::printf("watching\n");
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    while (Clock::now() < end) {
        while (XPending(display) > 0) {
            XEvent next;
            XNextEvent(display, &next);
            const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&next);
            if (next.type == event && xkb->xkb_type == XkbBellNotify) {
                const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                std::printf("bell %lld\n", static_cast<long long>(at.count()));
                std::fflush(stdout);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() > 0)
            ::poll(&connection, 1, static_cast<int>(left.count() < 100 ? left.count() : 100));
    }
    XCloseDisplay(display);
    return 0;
}
