/*
 * Runs dialog boxes and library loads under the activation context the module was loaded with. The
 * keep call stores that context together with the system procedures that handle it; each wrapper
 * then holds a ContextScope around its call, and the release call drops both. Until a keep
 * succeeds, and after a release, the wrappers make the plain call.
 */
#include "plugin/glue/ActivationContext.h"

#if defined(_WIN32)

// INVALID_HANDLE_VALUE means nothing is kept; null is a real value, the process default.
HANDLE gModuleActivationContext = INVALID_HANDLE_VALUE;

namespace {

// Looked up at run time: systems before Windows XP have none of these.
using GetCurrentActCtxProc = BOOL(WINAPI*)(HANDLE*);
using ActivateActCtxProc = BOOL(WINAPI*)(HANDLE, ULONG_PTR*);
using DeactivateActCtxProc = BOOL(WINAPI*)(DWORD, ULONG_PTR);
using ReleaseActCtxProc = void(WINAPI*)(HANDLE);

struct ContextProcs {
  ActivateActCtxProc activate = nullptr;
  DeactivateActCtxProc deactivate = nullptr;
  ReleaseActCtxProc release = nullptr;
};
ContextProcs gProcs;

template <class Proc>
Proc Lookup(HMODULE kernel, const char* name) {
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)(void)>(GetProcAddress(kernel, name)));
}

// Activates the kept context for the life of the scope.
class ContextScope {
 public:
  // Without the procedures neither flag is set and the wrapped call goes ahead; only a refused
  // activation sets failed_, which makes the wrapper give up.
  ContextScope() {
    if (gProcs.activate == nullptr) return;  // no activation contexts here
    active_ = gProcs.activate(gModuleActivationContext, &cookie_) != FALSE;
    failed_ = !active_;
  }
  ~ContextScope() {
    if (active_) gProcs.deactivate(0, cookie_);
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
  bool failed() const { return failed_; }

 private:
  ULONG_PTR cookie_ = 0;
  bool active_ = false;
  bool failed_ = false;
};

}  // namespace

void TargaKeepActivationContext() {
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  if (kernel == nullptr) return;
  auto current = Lookup<GetCurrentActCtxProc>(kernel, "GetCurrentActCtx");
  ContextProcs procs{Lookup<ActivateActCtxProc>(kernel, "ActivateActCtx"),
                     Lookup<DeactivateActCtxProc>(kernel, "DeactivateActCtx"),
                     Lookup<ReleaseActCtxProc>(kernel, "ReleaseActCtx")};
  // All or nothing: a non-null gProcs.activate implies that deactivate and release are there too,
  // which ContextScope relies on.
  if (current == nullptr || procs.activate == nullptr || procs.deactivate == nullptr ||
      procs.release == nullptr)
    return;
  HANDLE context = nullptr;  // null: the process default, when none is active
  // GetCurrentActCtx adds a reference to the context; TargaReleaseActivationContext gives it back.
  if (!current(&context)) return;
  gModuleActivationContext = context;
  gProcs = procs;
}

void TargaReleaseActivationContext() {
  if (gProcs.release != nullptr && gModuleActivationContext != nullptr &&
      gModuleActivationContext != INVALID_HANDLE_VALUE)
    gProcs.release(gModuleActivationContext);
  // Back to the starting state, so a second release does nothing.
  gModuleActivationContext = INVALID_HANDLE_VALUE;
  gProcs = ContextProcs{};
}

INT_PTR TargaDialogBoxIndirectParam(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate, HWND owner,
                                    DLGPROC proc, LPARAM init) {
  ContextScope scope;
  if (scope.failed()) return -1;
  // The scope ends only after the box has closed, so its whole message loop runs under the
  // context.
  return DialogBoxIndirectParamA(instance, dialogTemplate, owner, proc, init);
}

HMODULE TargaLoadLibrary(LPCSTR name) {
  ContextScope scope;
  if (scope.failed()) return nullptr;
  return LoadLibraryA(name);
}

#else

// The Linux window layer has no activation contexts: the calls go straight on.
void TargaKeepActivationContext() {}
void TargaReleaseActivationContext() {}

INT_PTR TargaDialogBoxIndirectParam(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate, HWND owner,
                                    DLGPROC proc, LPARAM init) {
  return DialogBoxIndirectParamA(instance, dialogTemplate, owner, proc, init);
}

HMODULE TargaLoadLibrary(LPCSTR name) { return LoadLibraryA(name); }

#endif
