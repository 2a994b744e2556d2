#pragma once

// A program that holds a password or tokens in memory keeps that memory to
// itself: no core dump is written, and other processes of the same user may
// not attach to it or read its memory (the kernel treats it as not dumpable).
namespace Gloamvale::Core::Os {

// prctl(PR_SET_DUMPABLE, 0) for the calling process; false when the kernel
// refused. Not inherited by programs this one starts.
bool DisableCoreDumpsAndForeignTracing();

}  // namespace Gloamvale::Core::Os
