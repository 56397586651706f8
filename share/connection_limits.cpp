#include "share/connection_limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace deskcodec::tool {

PendingLimits DefaultPendingLimits(std::uint64_t descriptors, int viewers) {
  const std::uint64_t kept = 64 + 4 * std::uint64_t(std::max(viewers, 0));
  const std::uint64_t room = descriptors > kept + 16 ? descriptors - kept : 16;
  PendingLimits limits;
  limits.total = std::size_t(std::min<std::uint64_t>(room, 16384));
  limits.perAddress = std::max<std::size_t>(1, limits.total * 3 / 4);
  return limits;
}

std::uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::uint64_t(1) << 20 : std::uint64_t(limit.rlim_cur);
}

PendingConnections::PendingConnections(PendingLimits limits) : limits_(limits) {}

PendingConnections::Ticket PendingConnections::Admit(const std::string& address, Evict evict, std::size_t* count) {
  std::vector<Evict> evicted;
  Ticket ticket;
  {
    std::lock_guard lock(mutex_);
    const auto takeOldest = [&](std::map<std::uint64_t, Evict>& entries) {
      evicted.push_back(std::move(entries.begin()->second));
      entries.erase(entries.begin());
      --count_;
    };
    auto& mine = byAddress_[address];
    while (!mine.empty() && mine.size() >= limits_.perAddress) takeOldest(mine);
    while (count_ >= limits_.total && count_ > 0) {
      auto heaviest = std::max_element(byAddress_.begin(), byAddress_.end(),
                                       [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
      if (heaviest->second.empty()) break;  // only this address's new place is left
      takeOldest(heaviest->second);
      if (heaviest->second.empty() && heaviest->first != address) byAddress_.erase(heaviest);
    }
    ticket.owner_ = this;
    ticket.id_ = ++nextId_;
    ticket.address_ = address;
    mine.emplace(ticket.id_, std::move(evict));
    ++count_;
  }
  if (count) *count = evicted.size();
  for (Evict& gone : evicted) {
    if (gone) gone();
  }
  return ticket;
}

void PendingConnections::Leave(std::uint64_t id, const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto found = byAddress_.find(address);
  if (found == byAddress_.end()) return;
  auto& entries = found->second;
  if (entries.erase(id) == 0) return;  // evicted already
  --count_;
  if (entries.empty()) byAddress_.erase(found);
}

std::size_t PendingConnections::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t PendingConnections::CountFrom(const std::string& address) const {
  std::lock_guard lock(mutex_);
  const auto found = byAddress_.find(address);
  return found == byAddress_.end() ? 0 : found->second.size();
}

bool PendingConnections::Full() const {
  std::lock_guard lock(mutex_);
  return count_ >= limits_.total;
}

PendingConnections::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_), address_(std::move(other.address_)) {}

PendingConnections::Ticket& PendingConnections::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    Release();
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = other.id_;
    address_ = std::move(other.address_);
  }
  return *this;
}

PendingConnections::Ticket::~Ticket() { Release(); }

void PendingConnections::Ticket::Release() {
  if (owner_) owner_->Leave(id_, address_);
  owner_ = nullptr;
}

}  // namespace deskcodec::tool
