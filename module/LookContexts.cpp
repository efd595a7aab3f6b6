/*
 * Keeps one PC/SC context per calling thread, stamping each with a running use count so that,
 * beyond kMostContexts or when none can be established, a new thread takes over the least recently
 * used one; Drop releases one a call failed on.
 */
#include "module/LookContexts.h"

#include <algorithm>

#include "platform/Threads.h"

LookContexts::~LookContexts() {
    for (const Kept& kept : kept_) plat::SCardReleaseContext(kept.context);
}

plat::SCARDCONTEXT LookContexts::ForThisThread() {
    const plat::DWORD self = plat::GetCurrentThreadId();
    ++uses_;
    for (Kept& kept : kept_) {
        if (kept.thread != self) continue;
        kept.lastUse = uses_;
        return kept.context;
    }
    if (kept_.size() < kMostContexts) {
        plat::SCARDCONTEXT context = 0;
        if (plat::SCardEstablishContext(plat::SCARD_SCOPE_USER, nullptr, nullptr, &context) ==
            plat::SCARD_S_SUCCESS) {
            kept_.push_back({self, context, uses_});
            return context;
        }
    }
    // Nothing held and none established: 0 means no context.
    if (kept_.empty()) return 0;
    Kept& oldest =
        *std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.lastUse < b.lastUse; });
    // Only owner and stamp change; the former thread is served anew next time.
    oldest.thread = self;
    oldest.lastUse = uses_;
    return oldest.context;
}

void LookContexts::Drop(plat::SCARDCONTEXT context) {
    const auto failed =
        std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.context == context; });
    if (failed == kept_.end()) return;
    plat::SCardReleaseContext(context);
    kept_.erase(failed);
}
