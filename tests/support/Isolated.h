// Rounds of a test that, when the module is at fault, may hang or crash the
// process: they run where a fault fails the one test instead of stopping the
// whole run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Runs `rounds` in a child process that a watchdog ends after two minutes;
// the child's result, or -1 when it did not end by itself (a hang, or a
// sanitizer's abort). Under ThreadSanitizer, whose runtime does not survive a
// fork() from a process with threads, the rounds run here, with a watchdog
// thread that ends the run when they hang (a report of the sanitizer ends it
// anyway).
template <typename Rounds>
int RunIsolated(Rounds rounds) {
#if defined(__SANITIZE_THREAD__)
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) {
            std::fprintf(stderr, "the rounds did not end by themselves\n");
            std::_Exit(1);
        }
    });
    const int result = rounds();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    return result;
#else
    const pid_t child = fork();
    if (child == -1) return -1;
    if (child == 0) {
        alarm(120);
        _exit(rounds());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
#endif
}

}  // namespace testsupport
