#pragma once
// A thread or the memory that Vesk cannot do without, not to be had (a tight limit on threads,
// address space or memory): instead of an abort with a core dump, the process ends with one
// line on standard error that says what could not be had, and status 1.
namespace vesk {

// From now on, an exception that no one catches and that says a thread could not be started
// (platform::ThreadUnavailable) or memory could not be had (std::bad_alloc) ends the process
// that way, from whichever thread it was thrown on. Any other uncaught exception still aborts.
void endOnMissingResources();

}  // namespace vesk
