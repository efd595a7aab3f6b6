// The DLL entry point of the Windows libraries.
//
// What it may do on DLL_PROCESS_DETACH is bounded by the loader lock, which
// the system holds while it runs:
//
// - The monitor thread is started by plat::CreateThread, which gives the
//   thread a reference on this library until its procedure has returned. A
//   FreeLibrary without C_Finalize therefore does not unload the library
//   while the monitor runs, and when DLL_PROCESS_DETACH does come from a
//   FreeLibrary (reserved null), no monitor thread runs any more: at most the
//   handle of one that has ended is left, and closing it is all there is to
//   do. No thread is terminated (TerminateThread could leave the API mutex,
//   the heap or WinSCard in a broken state) and none is waited for (a thread
//   cannot finish ending while the loader lock is held, so a wait here could
//   only time out).
// - At process exit (reserved not null) the system has already ended every
//   other thread; nothing is touched, and the system frees the handles.
//
// The module itself is not finalised here, as C_Finalize is the
// application's to call.
#ifdef _WIN32
#include "module/ModuleState.h"
#include "platform/Threads.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason != DLL_PROCESS_DETACH || reserved != nullptr) return TRUE;
    ModuleState& s = State();
    P11Module::monitorStop = true;
    P11Module* module = s.module;
    if (module != nullptr && module->monitorThread != nullptr) {
        plat::CloseHandle(module->monitorThread);
        module->monitorThread = nullptr;
    }
    return TRUE;
}
#endif
