/*
 * Prints a throttled, self-overwriting status line for batch routing. The returned callback shares
 * one ProgressLine between its copies, so the timing, spinner phase and column widths carry over
 * from one update to the next. Each update first decides whether to print, then changes that
 * state, and only then writes from local copies with the interpreter lock released.
 */
#include "python/functions/route_progress_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "python/support/native_call.h"
#include "python/support/python.h"

namespace rindle::py {

namespace {

using Clock = std::chrono::steady_clock;

struct ProgressLine {
    Clock::time_point next_print = Clock::now() + std::chrono::seconds(1);
    int phase = 0;
    int total_width = 1;
    int round_width = 1;
    bool printed = false;

    void update(const BatchRouterProgress& progress) {
        const Clock::time_point now = Clock::now();
        // The finishing update skips the wait only if a line is already on screen. A run ending
        // after 0.4 s prints nothing; one that printed at 1.0 s and ends at 1.2 s still gets its
        // closing line.
        if (now < next_print && !(progress.finished && printed)) return;
        const int32_t total = std::max<int32_t>(progress.total, 0);
        // The total is raised to at least 0 first, because clamp needs its lower bound not to
        // exceed the upper one.
        const int32_t processed = std::clamp<int32_t>(progress.processed, 0, total);
        const int32_t remaining = std::max<int32_t>(progress.remaining, 0);
        phase = (phase + 1) % 4;
        if (!progress.finished) next_print = now + std::chrono::milliseconds(500);
        // Widths only grow, so a shorter number cannot leave old characters behind after the
        // carriage return. With a total of 120 the width is 3 and 7 is padded with two spaces.
        total_width = std::max(total_width, (int)std::to_string(total).size());
        round_width = std::max(round_width, (int)std::to_string(progress.round).size());
        printed = true;

        static const char spinner[] = {'-', '\\', '|', '/'};
        const int32_t round = progress.round;
        const bool finished = progress.finished;
        const char tail = spinner[phase];
        const int rw = round_width, tw = total_width;
        // Written from these copies. A failure (of the wait for a configuration change) is left
        // pending: the route stops with it once the routing pass is done.
        run_without_interpreter_lock(
            [&] {
                std::printf("\rRouting: round %*d, %*d/%*d nets (%*d remaining) ", rw, round, tw, processed, tw, total,
                            tw, remaining);
                if (finished) std::fputs(" \n", stdout);
                else std::fputc(tail, stdout);
                std::fflush(stdout);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            },
            "Unable to show the routing progress.");
    }
};

}  // namespace

BatchProgressCallback route_progress_callback() {
    auto line = std::make_shared<ProgressLine>();
    return [line](const BatchRouterProgress& progress) { line->update(progress); };
}

}  // namespace rindle::py
