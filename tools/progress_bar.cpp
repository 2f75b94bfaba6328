/*
 * Keeps a one-line progress display on standard error, each redraw starting with a carriage return
 * to overwrite the last. ProgressStart resets the caller's bar, which holds all the state, so it
 * must come first; ProgressUpdate then limits how often Draw runs, and ProgressFinish erases or
 * completes the line. Speed is seconds of audio per second elapsed on the monotonic clock.
 */
#include "tools/progress_bar.h"

#include <stdio.h>
#include <string>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace {

const double kShowAfterSeconds = 0.5;
const double kRedrawSeconds = 0.1;

double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int TerminalWidth() {
    struct winsize size;
    // A width below 20, including an unset 0, counts as unknown.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

void Draw(ProgressBar &bar, uint64_t done, double now) {
    char numbers[96];
    double audio = bar.bytesPerSecond > 0 ? static_cast<double>(done) / bar.bytesPerSecond : 0;
    double elapsed = now - bar.start;
    double speed = elapsed > 0 ? audio / elapsed : 0;
    std::string line = "\r";
    if (bar.total > 0) {
        double fraction = static_cast<double>(done) / static_cast<double>(bar.total);
        // Past the total, width - filled would go negative and become a huge string length.
        if (fraction > 1) fraction = 1;
        double totalAudio =
            bar.bytesPerSecond > 0 ? static_cast<double>(bar.total) / bar.bytesPerSecond : 0;
        snprintf(numbers, sizeof numbers, " %3d%%  %.1f / %.1f s  %.0fx",
                 static_cast<int>(fraction * 100), audio, totalAudio, speed);
        // Two brackets and one spare column, so the line does not wrap: 80 columns less 25 of
        // numbers less 3 gives 52, then capped to 50.
        int width = TerminalWidth() - static_cast<int>(std::string(numbers).size()) - 3;
        if (width > 50) width = 50;
        if (width < 10) width = 10;
        int filled = static_cast<int>(fraction * width);
        line += "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
    } else {
        snprintf(numbers, sizeof numbers, "%.1f s  %.0fx", audio, speed);
    }
    line += numbers;
    // Erases the tail of a longer earlier line, as when 100x drops to 99x.
    if (bar.terminal) line += "\033[K";
    fputs(line.c_str(), stderr);
    fflush(stderr);
    bar.shown = true;
    bar.lastDraw = now;
}

} // namespace

void ProgressStart(ProgressBar &bar, Progress mode, uint64_t total, double bytesPerSecond) {
    bar = ProgressBar();
    bar.terminal = isatty(STDERR_FILENO) != 0;
    bar.enabled = mode == Progress::Always || (mode == Progress::Auto && bar.terminal);
    bar.total = total;
    bar.bytesPerSecond = bytesPerSecond;
    bar.start = Now();
    // This sets shown, so later updates skip the half-second wait.
    if (mode == Progress::Always) Draw(bar, 0, bar.start);
}

void ProgressUpdate(ProgressBar &bar, uint64_t done) {
    if (!bar.enabled) return;
    double now = Now();
    if (!bar.shown && now - bar.start < kShowAfterSeconds) return;
    if (bar.shown && now - bar.lastDraw < kRedrawSeconds) return;
    Draw(bar, done, now);
}

void ProgressFinish(ProgressBar &bar, uint64_t done, bool success) {
    if (!bar.shown) return;
    if (bar.terminal) {
        fputs("\r\033[K", stderr); // leave the terminal as it was
    } else {
        // Bypasses the redraw interval so the last line has the final count.
        if (success) Draw(bar, done, Now());
        fputs("\n", stderr);
    }
    fflush(stderr);
    bar.shown = false;
}
