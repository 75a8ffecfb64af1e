// A test aid, not a host facility: the end-to-end tests reach the failure paths of
// an import through the program with PCXFILTER_FAIL_ALLOCATION=N (or
// PCXFILTER_FAIL_LOCK=N) in its environment, which makes the platform's N-th
// allocation (or lock) from the start of each import fail. This is the one part of
// the host library that uses the platform's test hooks.
#pragma once

void InjectFaultsFromEnvironment();
