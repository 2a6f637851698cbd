// Built into the test programs of the ThreadSanitizer build only.
//
// QProcess starts a child with clone(CLONE_VM | CLONE_VFORK): the child runs
// in this process's memory until it calls exec. The race detector intercepts
// clone and, in the child, resets its bookkeeping as after a fork; sharing
// the memory, that resets the parent's as well. From then on the detector
// forgets which mutexes the running threads hold and reports every
// mutex-guarded access of a background flusher as a race ("mutex already
// destroyed"), while it may also miss real ones. The test programs start the
// simulator, a probe or themselves through QProcess, so a child sharing the
// memory goes to the C library directly and the detector's state stays the
// parent's; every other clone still goes through the detector.
#include <dlfcn.h>
#include <sched.h>

#include <cstdarg>

namespace {

using Clone = int (*)(int (*)(void*), void*, int, void*, ...);

Clone nextClone() {
  static const Clone next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
  return next;
}

Clone libcClone() {
  static const Clone libc = [] {
    void* handle = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* sym = handle ? dlsym(handle, "clone") : nullptr;
    return sym ? reinterpret_cast<Clone>(sym) : nextClone();
  }();
  return libc;
}

}  // namespace

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept {
  // The optional arguments are passed on as they came; clone reads only
  // those its flags name.
  va_list rest;
  va_start(rest, arg);
  void* parentTid = va_arg(rest, void*);
  void* tls = va_arg(rest, void*);
  void* childTid = va_arg(rest, void*);
  va_end(rest);
  const Clone real = (flags & CLONE_VM) ? libcClone() : nextClone();
  return real(fn, stack, flags, arg, parentTid, tls, childTid);
}
