// The pause at a terminal: one key, unechoed, with the terminal's settings put back
// afterwards, also when a signal ends the process during the wait.

#include "console_pause.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iostream>

#include <termios.h>
#include <unistd.h>

namespace {

termios saved_settings;

// The struct's own name needs the `struct` keyword beside the function of that
// name, which clang-format versions lay out differently when braced.
using signal_action = struct sigaction;

// Signals that end the process by default while the terminal is in raw mode.
constexpr std::array ending_signals{SIGHUP, SIGINT, SIGQUIT, SIGTERM};

extern "C" void restore_and_reraise(int signal_number)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    signal_action default_action{};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal_number, &default_action, nullptr);
    // Blocked until this handler returns, then ends the process as the signal would have.
    static_cast<void>(std::raise(signal_number)); // clang-tidy: cert-err33-c
}

} // namespace

// A POSIX shell has no "pause" command, so the wait is done here, and only
// where somebody can press a key: piped or redirected input goes straight on.
void console_pause()
{
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved_settings) != 0) {
        return;
    }

    signal_action on_signal{};
    on_signal.sa_handler = restore_and_reraise;
    sigemptyset(&on_signal.sa_mask);
    for (const int signal_number : ending_signals) {
        sigaddset(&on_signal.sa_mask, signal_number);
    }
    // A signal the caller ignores (nohup, a background job) stays ignored.
    std::array<signal_action, ending_signals.size()> previous{};
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
        sigaction(ending_signals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN) {
            sigaction(ending_signals[i], &on_signal, nullptr);
        }
    }

    // Any key, Ctrl-C and Ctrl-S included, without Enter and without echo.
    termios raw = saved_settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Flushing on the way in drops keys typed before the prompt (a doubled Enter
    // after the last answer), so only a key pressed after it ends the wait; on the
    // way out it drops the rest of a multi-byte key (an arrow's escape sequence),
    // which would otherwise land in the shell.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0) {
        std::cout << "Press any key to continue . . . " << std::flush;
        char key = 0;
        ssize_t got = 0;
        do {
            got = read(STDIN_FILENO, &key, 1);
        } while (got < 0 && errno == EINTR);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
        // A terminal that hung up (nothing read) ends the wait too, with no screen left to write on.
        if (got == 1) {
            std::cout << std::endl;
        }
    }

    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
        sigaction(ending_signals[i], &previous[i], nullptr);
    }
}
