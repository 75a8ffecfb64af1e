/*
 * Arms the platform's failure hooks from two environment variables; an unset variable leaves its
 * hook untouched.
 */
#include "fault_injection.h"

#include <testing.h>

#include <cstdlib>

void InjectFaultsFromEnvironment() {
  if (const char* n = std::getenv("PCXFILTER_FAIL_ALLOCATION")) Win16FailAllocation(std::atol(n));
  if (const char* n = std::getenv("PCXFILTER_FAIL_LOCK")) Win16FailLock(std::atol(n));
}
