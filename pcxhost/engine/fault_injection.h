// A test aid, not a host facility: the end-to-end tests reach the failure paths of
// an import through the program with PCXFILTER_FAIL_ALLOCATION=N (or
// PCXFILTER_FAIL_LOCK=N) in its environment, which makes the platform's N-th
// allocation (or lock) from the start of each import fail. This is the one part of
// the host library that uses the platform's test hooks.
#pragma once

#include <string>

void InjectFaultsFromEnvironment();
// The variables as the host has them now, for a worker's import ("" when unset), and
// set in the worker's own environment before it.
std::string FaultVariable(const char* name);
void SetFaultVariable(const char* name, const std::string& value);
constexpr char kFailAllocation[] = "PCXFILTER_FAIL_ALLOCATION";
constexpr char kFailLock[] = "PCXFILTER_FAIL_LOCK";
