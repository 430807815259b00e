// The process that notify_test starts to see what one process says: it
// asks for readiness and for the stop twice each, and ends. A process of
// its own, not a fork of the test, which runs a thread that reads the
// socket: a child forked from a process with threads may find a lock held
// by one of them (the sanitizers' allocator, malloc's) and wait for ever.
#include <unistd.h>

#include "notify.h"

int main() {
  notifyReady();
  notifyReady();
  notifyStopping();
  notifyStopping();
  return 0;
}
