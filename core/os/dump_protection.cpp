/*
 * Marks the calling process not dumpable; true when prctl succeeds.
 */
#include "core/os/dump_protection.h"

#include <sys/prctl.h>

namespace Gloamvale::Core::Os {

bool DisableCoreDumpsAndForeignTracing() { return ::prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L) == 0; }

}  // namespace Gloamvale::Core::Os
