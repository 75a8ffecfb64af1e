/*
 * Reads the failure counts from the environment and hands them to the platform's hooks; a variable
 * that is not set leaves its hook untouched.
 */
#include "fault_injection.h"

#include <testing.h>

#include <cstdlib>

void InjectFaultsFromEnvironment() {
  if (const char* n = std::getenv(kFailAllocation)) Win16FailAllocation(std::atol(n));
  if (const char* n = std::getenv(kFailLock)) Win16FailLock(std::atol(n));
}

std::string FaultVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void SetFaultVariable(const char* name, const std::string& value) {
  if (value.empty())
    unsetenv(name);
  else
    setenv(name, value.c_str(), 1);
}
