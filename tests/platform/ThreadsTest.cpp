/*
 * Tests the Win32-style threads and mutexes of platform/Threads.h and the ForkSection guard around
 * fork(). Each thread function gets a Shared through its argument. Its stage counter, polled with
 * Sleep(1), hands control between threads in a fixed order. waitResult and releaseResult carry a
 * thread's results back to the test once the thread has ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/Threads.h"

using namespace plat;

namespace {

struct Shared {
    HANDLE mutex = nullptr;
    std::atomic<int> stage{0};
    DWORD waitResult = 0;
    BOOL releaseResult = TRUE;
};

DWORD HoldMutexUntilStage2(LPVOID p) {
    auto* s = static_cast<Shared*>(p);
    WaitForSingleObject(s->mutex, INFINITE);
    // Stage 1 tells the test that the mutex is held, and the thread keeps it until the test sets
    // stage 2.
    s->stage = 1;
    while (s->stage < 2) Sleep(1);
    ReleaseMutex(s->mutex);
    return 0;
}

DWORD TryMutexBriefly(LPVOID p) {
    auto* s = static_cast<Shared*>(p);
    // The test holds the mutex while this runs, so the wait is expected to time out after 20 ms
    // and the release, coming from a non-owner, to fail.
    s->waitResult = WaitForSingleObject(s->mutex, 20);
    s->releaseResult = ReleaseMutex(s->mutex);
    return 0;
}

DWORD WaitForStage1(LPVOID p) {
    auto* s = static_cast<Shared*>(p);
    while (s->stage < 1) Sleep(1);
    return 0;
}

TEST(Threads, Mutex_is_recursive_for_its_owner_and_refused_to_others) {
    Shared s;
    s.mutex = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(s.mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(s.mutex, INFINITE), WAIT_OBJECT_0);
    // The owner takes the mutex a second time without blocking, so it must now release it twice.
    EXPECT_EQ(WaitForSingleObject(s.mutex, 0), WAIT_OBJECT_0);

    HANDLE t = CreateThread(nullptr, 0, TryMutexBriefly, &s, 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_EQ(s.waitResult, WAIT_TIMEOUT);
    EXPECT_FALSE(s.releaseResult);  // not the owner

    EXPECT_TRUE(ReleaseMutex(s.mutex));
    EXPECT_TRUE(ReleaseMutex(s.mutex));
    EXPECT_FALSE(ReleaseMutex(s.mutex));  // released as often as taken
    EXPECT_TRUE(CloseHandle(s.mutex));
}

TEST(Threads, Waiting_for_a_mutex_held_elsewhere_times_out_then_succeeds) {
    Shared s;
    s.mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, HoldMutexUntilStage2, &s, 0, nullptr);
    ASSERT_NE(t, nullptr);
    while (s.stage < 1) Sleep(1);
    // The other thread surely owns the mutex once it has set stage 1, so a 10 ms wait times out.
    EXPECT_EQ(WaitForSingleObject(s.mutex, 10), WAIT_TIMEOUT);
    s.stage = 2;
    // The holder releases only after stage 2, so this infinite wait ends.
    EXPECT_EQ(WaitForSingleObject(s.mutex, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(s.mutex));
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    CloseHandle(t);
    CloseHandle(s.mutex);
}

TEST(Threads, Thread_wait_times_out_while_it_runs_and_its_handle_may_close_first) {
    static Shared s;  // outlives the thread, which may end after the test
    s.stage = 0;      // the test may run again in the same process
    HANDLE t = CreateThread(nullptr, 0, WaitForStage1, &s, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // The thread spins until stage 1, so a 5 ms wait on it times out.
    EXPECT_EQ(WaitForSingleObject(t, 5), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(t));  // the thread goes on
    s.stage = 1;
    Sleep(20);
    // Error cases: waiting on a null handle, and creating a thread without a start routine.
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

}  // namespace

namespace {

// fork() waits for every fork section under way, and the child can enter
// sections at once: it inherits none held.
TEST(ForkSection, Fork_waits_for_sections_under_way_and_the_child_starts_free) {
    std::atomic<bool> inside{false}, release{false}, forked{false};
    std::thread holder([&] {
        ForkSection section;
        inside = true;
        while (!release) Sleep(1);
    });
    while (!inside) Sleep(1);
    int status = -1;
    std::thread forker([&] {
        // fork runs on a thread of its own so that the test can watch whether it returns while the
        // holder's section is under way.
        const pid_t child = fork();
        if (child == 0) {
            alarm(60);  // a child that hangs ends and fails
            { ForkSection section; }
            // _exit skips the atexit handlers and destructors of the copied test process.
            _exit(0);
        }
        forked = true;
        waitpid(child, &status, 0);
    });
    Sleep(300);
    EXPECT_FALSE(forked);  // the section is still under way
    release = true;
    holder.join();
    forker.join();
    EXPECT_TRUE(forked);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
