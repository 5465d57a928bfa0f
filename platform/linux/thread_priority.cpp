#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

bool raiseCallingThreadPriority() {
    // On Linux a nice value belongs to one thread, named by its thread id.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10) == 0;
}
