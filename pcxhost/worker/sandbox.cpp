#include "sandbox.h"

namespace worker {

bool EnterSandbox(std::string*) {
  return true;
}

void SetMemoryBudget(uint64_t) {}

std::string TakeRefusedCall() {
  return {};
}

}  // namespace worker
