// The platform layer on POSIX systems: the handler, on a stack of its own, that removes the
// temporary files on a signal that ends the process, and the write signals it ignores.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <string>

#include "platform/platform.h"
#include "platform/posix.h"

namespace platform {

namespace {

// A name an interrupt removes, in its folder; read by the signal handler, so written atomically,
// the name last: nullptr in a free slot.
struct Removal {
  std::atomic<int> folder;
  std::atomic<const char*> name;
};
Removal removed_on_interrupt[INTERRUPT_SLOTS];
static_assert(std::atomic<const char*>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "a signal handler may not take a lock");

extern "C" void remove_and_end(int signal_number) {
  for (Removal& slot : removed_on_interrupt) {
    const char* name = slot.name.exchange(nullptr);
    if (name != nullptr) {
      ::unlinkat(slot.folder.load(), name, 0);
    }
  }
  // Ended as the signal would have ended it: by its default action, at once. The handler blocks
  // the signal, so raised again it would wait for the return (for a fault such as SIGSEGV, to the
  // instruction that made it); unblocked first, it is taken as it is raised.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t this_one;
  sigemptyset(&this_one);
  sigaddset(&this_one, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &this_one, nullptr);
  ::raise(signal_number);
}

// The signals whose default action ends the process, but SIGKILL, which cannot be caught, and
// SIGPIPE and SIGXFSZ, which ignore_write_signals ignores; the real-time signals come on top.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,  // SIGPOLL too, on Linux
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// The stack the handler runs on, so that it runs even where the process's own has no room left
// (the SIGSEGV of a stack overflow).
alignas(std::max_align_t) char handler_stack[1 << 16];

// Catches `signal_number` unless the caller set it to be ignored, which it then stays.
void catch_ending(int signal_number) {
  struct sigaction old {};
  if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = remove_and_end;
  action.sa_flags = SA_ONSTACK;
  sigfillset(&action.sa_mask);  // no second signal between taking the name and removing it
  ::sigaction(signal_number, &action, nullptr);
}

// Catches the ending signals, once.
void catch_interrupts() {
  static bool caught = false;
  if (caught) {
    return;
  }
  caught = true;
  stack_t stack{};
  stack.ss_sp = handler_stack;
  stack.ss_size = sizeof handler_stack;
  ::sigaltstack(&stack, nullptr);  // without it, the handler runs wherever there is room
  for (int signal_number : ENDING_SIGNALS) {
    catch_ending(signal_number);
  }
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_ending(signal_number);
  }
#endif
}

// The signal mask before hold_interrupts, which release_interrupts puts back.
sigset_t mask_before_hold;

// Whether the ending signal `signal_number` is one a fault raises at the instruction that made it,
// which must never wait.
bool raised_by_fault(int signal_number) {
  return signal_number == SIGILL || signal_number == SIGTRAP || signal_number == SIGABRT ||
         signal_number == SIGBUS || signal_number == SIGFPE || signal_number == SIGSEGV ||
         signal_number == SIGSYS;
}

}  // namespace

void hold_interrupts() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : ENDING_SIGNALS) {
    if (!raised_by_fault(signal_number)) {
      sigaddset(&held, signal_number);
    }
  }
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&held, signal_number);
  }
#endif
  ::sigprocmask(SIG_BLOCK, &held, &mask_before_hold);
}

void release_interrupts() { ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }

void remove_on_interrupt(std::size_t slot, const Folder& folder, const std::string& name) {
  catch_interrupts();
  removed_on_interrupt[slot].folder.store(fd_of(folder.handle));
  removed_on_interrupt[slot].name.store(name.c_str());
}

void forget_on_interrupt(std::size_t slot) { removed_on_interrupt[slot].name.store(nullptr); }

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
