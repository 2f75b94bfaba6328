/*
 * Draws one progress line over and over on standard error, for a single input or for a job of
 * several. A start call resets the bar, updates redraw it when enough time has passed, and a
 * finish call ends the line. Both kinds share the timing check and the line drawing; they differ
 * in the numbers shown.
 */
#include "tools/job/progress_bar.h"

#include "tools/console/messages.h"

#include <stdio.h>
#include <string>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace {

const double kShowAfterSeconds = 0.5;
const double kRedrawSeconds = 0.1;

double Now() {
    // The monotonic clock keeps elapsed times right when the system's time is changed.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int TerminalWidth() {
    struct winsize size;
    // Without a usable width (no terminal, or fewer than 20 columns reported) 80 is assumed.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

// "\r[####......] NUMBERS", the bar as wide as the terminal leaves room for.
void DrawLine(ProgressBar &bar, double fraction, const char *numbers, double now) {
    std::string line = "\r";
    if (fraction >= 0) {
        if (fraction > 1) fraction = 1;
        // The 3 covers the two brackets and a spare column. With 80 columns and numbers of 30
        // characters the bar gets 47.
        int width = TerminalWidth() - static_cast<int>(std::string(numbers).size()) - 3;
        if (width > 50) width = 50;
        if (width < 10) width = 10;
        // Rounds down, so the bar is full only at fraction 1: half of 47 gives 23 marks and 24
        // dots.
        int filled = static_cast<int>(fraction * width);
        line += "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
    }
    line += numbers;
    // Erases what a longer earlier line left to the right.
    if (bar.terminal) line += "\033[K";
    WriteStderr(line, StderrText::Bar, bar.terminal);
    bar.shown = true;
    bar.lastDraw = now;
}

// At 176400 bytes per second, 1764000 of 3528000 bytes done after 0.5 s show as 50%, 10.0 / 20.0 s
// and 20x.
void Draw(ProgressBar &bar, uint64_t done, double now) {
    char numbers[96];
    double audio = bar.bytesPerSecond > 0 ? static_cast<double>(done) / bar.bytesPerSecond : 0;
    double elapsed = now - bar.start;
    double speed = elapsed > 0 ? audio / elapsed : 0;
    // Negative means the total is unknown: DrawLine then leaves the bar out.
    double fraction = -1;
    if (bar.total > 0) {
        fraction = static_cast<double>(done) / static_cast<double>(bar.total);
        if (fraction > 1) fraction = 1;
        double totalAudio =
            bar.bytesPerSecond > 0 ? static_cast<double>(bar.total) / bar.bytesPerSecond : 0;
        snprintf(numbers, sizeof numbers, " %3d%%  %.1f / %.1f s  %.0fx",
                 static_cast<int>(fraction * 100), audio, totalAudio, speed);
    } else {
        snprintf(numbers, sizeof numbers, "%.1f s  %.0fx", audio, speed);
    }
    DrawLine(bar, fraction, numbers, now);
}

// The fraction comes from input bytes, but the speed from the caller's seconds of audio.
void DrawJob(ProgressBar &bar, uint64_t done, uint32_t filesDone, double audio, double now) {
    char numbers[128];
    double fraction =
        bar.total > 0 ? static_cast<double>(done) / static_cast<double>(bar.total) : 0;
    if (fraction > 1) fraction = 1;
    double elapsed = now - bar.start;
    snprintf(numbers, sizeof numbers, " %3d%%  %u/%u files  %.1f s of audio  %.0fx",
             static_cast<int>(fraction * 100), filesDone, bar.files, audio,
             elapsed > 0 ? audio / elapsed : 0);
    DrawLine(bar, fraction, numbers, now);
}

bool DueForDrawing(ProgressBar &bar, double now) {
    if (!bar.enabled) return false;
    if (!bar.shown && now - bar.start < kShowAfterSeconds) return false;
    return !(bar.shown && now - bar.lastDraw < kRedrawSeconds);
}

void End(ProgressBar &bar) {
    WriteStderr(bar.terminal ? "\r\033[K" : "\n", StderrText::BarEnd); // wipe, or end the line
    bar.shown = false;
}

} // namespace

void ProgressStart(ProgressBar &bar, Progress mode, uint64_t total, double bytesPerSecond) {
    bar = ProgressBar();
    bar.terminal = isatty(STDERR_FILENO) != 0;
    bar.enabled = mode == Progress::Always || (mode == Progress::Auto && bar.terminal);
    bar.total = total;
    bar.bytesPerSecond = bytesPerSecond;
    bar.start = Now();
    // This first drawing sets shown, which also lifts the half-second wait for later updates.
    if (mode == Progress::Always) Draw(bar, 0, bar.start);
}

void ProgressUpdate(ProgressBar &bar, uint64_t done) {
    double now = Now();
    if (DueForDrawing(bar, now)) Draw(bar, done, now);
}

void ProgressFinish(ProgressBar &bar, uint64_t done, bool success) {
    // A decode that ended before its first drawing leaves nothing to wipe or end.
    if (!bar.shown) return;
    // Off a terminal the last line stays, so it should show the final count.
    if (!bar.terminal && success) Draw(bar, done, Now());
    End(bar);
}

void ProgressStartJob(ProgressBar &bar, Progress mode, uint64_t totalInputBytes, uint32_t files) {
    // Never keeps ProgressStart from drawing a single input's line; enabled is then set from the
    // real mode. files must follow, as the reset clears it.
    ProgressStart(bar, Progress::Never, totalInputBytes, 0);
    bar.enabled = mode == Progress::Always || (mode == Progress::Auto && bar.terminal);
    bar.files = files;
    if (mode == Progress::Always) DrawJob(bar, 0, 0, 0, bar.start);
}

void ProgressUpdateJob(ProgressBar &bar, uint64_t doneInputBytes, uint32_t filesDone,
                       double audioSeconds) {
    double now = Now();
    if (DueForDrawing(bar, now)) DrawJob(bar, doneInputBytes, filesDone, audioSeconds, now);
}

void ProgressFinishJob(ProgressBar &bar, uint64_t doneInputBytes, uint32_t filesDone,
                       double audioSeconds, bool success) {
    if (!bar.shown) return;
    if (!bar.terminal && success) DrawJob(bar, doneInputBytes, filesDone, audioSeconds, Now());
    End(bar);
}
