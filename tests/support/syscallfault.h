// A real refusal by the kernel for paths that only a failing disk or a file
// system without some feature would take: one system call fails with a given
// errno on a thread of its own (a seccomp filter, which binds that thread only
// and ends with it). Linux on x86-64 and AArch64 only.
#pragma once

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#define MMSZOLT_SYSCALL_FAULTS 1

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

namespace mmszolt::test {

// Runs fn on a new thread on which the system call nr fails with error, and
// waits for it; fn's exception is rethrown here. False, without running fn,
// when the kernel refuses the filter.
inline bool RunWithFailingSyscall(long nr, int error, const std::function<void()>& fn) {
#ifdef __x86_64__
  constexpr unsigned Arch = AUDIT_ARCH_X86_64;
#else
  constexpr unsigned Arch = AUDIT_ARCH_AARCH64;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  bool installed = false;
  std::exception_ptr failure;
  std::thread([&] {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      return;
    }
    installed = true;
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
  return installed;
}

}  // namespace mmszolt::test

#endif
