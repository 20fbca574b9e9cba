#include "app/UpdateSwap.h"

// Placeholder until the swap mode lands.
namespace lirano {

SwapContext SwapContext::forRunningProgram() { return {}; }
int swapApplicationUpdate(const std::vector<std::string>&, const SwapContext&) { return 2; }

}  // namespace lirano
