// The PC/SC contexts on which the calls list the readers and look at their
// states: one for each thread that calls, so that the service's side of a
// context answers one thread of the application.
//
// pcscd serves each context on a thread of its own. After many threads of
// the application have taken turns on one context, the system's scheduler
// keeps that service thread on another processor than a thread that then
// calls alone, for seconds on end: every look waits for two wake-ups across
// processors, and on a busy machine behind other work there, ten times the
// time of a look on a context that one thread alone has used. A context per
// thread keeps each service thread beside its one caller.
//
// At most kMostContexts are kept: a thread beyond them takes over the one
// used least recently (its thread may have ended), as it does when no new
// context can be established. All go with the object. Used under the API
// mutex only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Pcsc.h"

class LookContexts {
public:
    static constexpr std::size_t kMostContexts = 16;

    LookContexts() = default;
    ~LookContexts();
    LookContexts(const LookContexts&) = delete;
    LookContexts& operator=(const LookContexts&) = delete;

    // The calling thread's context, established at its first look; 0 when
    // there is none and none can be established.
    plat::SCARDCONTEXT ForThisThread();
    // A context on which a call failed is released: the service may have
    // gone and come back. Its thread establishes a new one next time.
    void Drop(plat::SCARDCONTEXT context);

private:
    struct Kept {
        plat::DWORD thread;
        plat::SCARDCONTEXT context;
        std::uint64_t lastUse;
    };
    std::vector<Kept> kept_;
    std::uint64_t uses_ = 0;
};
