#include "platform/fault_injection.h"

#include <atomic>
#include <cstddef>

namespace deskcodec::platform {
namespace {

constexpr std::size_t kSites = static_cast<std::size_t>(FaultSite::Count);
constexpr std::uint64_t kAlways = ~std::uint64_t{0};

struct SiteState {
  std::atomic<std::uint64_t> failOnCall{0};  // 0 = disarmed, kAlways = every call
  std::atomic<std::uint64_t> calls{0};
};

SiteState g_sites[kSites];
std::atomic<bool> g_anyArmed{false};
std::atomic<std::uint64_t> g_injected{0};

void UpdateAnyArmed() {
  bool any = false;
  for (const SiteState& site : g_sites) any = any || site.failOnCall.load() != 0;
  g_anyArmed.store(any);
}

}  // namespace

bool ShouldFail(FaultSite site) {
  if (!g_anyArmed.load(std::memory_order_relaxed)) return false;
  SiteState& state = g_sites[static_cast<std::size_t>(site)];
  const std::uint64_t target = state.failOnCall.load();
  if (target == 0) return false;
  // fetch_add gives the old count, so adding 1 numbers calls from 1. With target 3, calls 1 and 2
  // pass, 3 fails and 4 passes again, still counted.
  const std::uint64_t call = state.calls.fetch_add(1) + 1;
  if (target == kAlways || call == target) {
    g_injected.fetch_add(1);
    return true;
  }
  return false;
}

void ArmFault(FaultSite site, std::uint64_t failOnCall) {
  SiteState& state = g_sites[static_cast<std::size_t>(site)];
  // Zeroed before the target is stored, so a call seeing the new target does not continue the old
  // count.
  state.calls.store(0);
  state.failOnCall.store(failOnCall);
  UpdateAnyArmed();
}

void FailAlways(FaultSite site) { ArmFault(site, kAlways); }

void DisarmAllFaults() {
  for (SiteState& site : g_sites) {
    site.failOnCall.store(0);
    site.calls.store(0);
  }
  g_anyArmed.store(false);
}

std::uint64_t FaultSiteCalls(FaultSite site) { return g_sites[static_cast<std::size_t>(site)].calls.load(); }

std::uint64_t InjectedFaultCount() { return g_injected.load(); }

}  // namespace deskcodec::platform
