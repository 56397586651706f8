// Connections that have not yet presented a valid token are "pending", and
// there may be only so many: in all, and from one address. When a new one
// comes past a limit, the oldest pending connection goes (of the same
// address, or of the address with the most): the newest always has its
// chance to send a request, so a stranger holding many idle connections
// cannot keep out a viewer that sends its request at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace deskcodec::tool {

struct PendingLimits {
  std::size_t total = 0;
  std::size_t perAddress = 0;
};

// The limits for a process allowed `descriptors` open files that serves up
// to `viewers` viewers: room is kept for the viewers, their page loads and
// the process's own files; the rest (at most 16,384) may be pending, three
// quarters of that from one address.
PendingLimits DefaultPendingLimits(std::uint64_t descriptors, int viewers);

// Raises the soft limit on open files to the hard limit; returns the soft
// limit now in force.
std::uint64_t RaiseDescriptorLimit();

class PendingConnections {
 public:
  using Evict = std::function<void()>;

  explicit PendingConnections(PendingLimits limits);

  // A pending connection's place; giving it up (destroying or Release)
  // leaves the count. Evict is called (outside any lock) when the place is
  // taken from it.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket();
    void Release();

   private:
    friend class PendingConnections;
    PendingConnections* owner_ = nullptr;
    std::uint64_t id_ = 0;
    std::string address_;
  };

  // `evicted` (when given) is set to the number of places taken from others.
  Ticket Admit(const std::string& address, Evict evict, std::size_t* evicted = nullptr);

  std::size_t Count() const;
  std::size_t CountFrom(const std::string& address) const;
  bool Full() const;
  const PendingLimits& limits() const { return limits_; }

 private:
  void Leave(std::uint64_t id, const std::string& address);

  const PendingLimits limits_;
  mutable std::mutex mutex_;
  std::uint64_t nextId_ = 0;
  std::size_t count_ = 0;
  std::map<std::string, std::map<std::uint64_t, Evict>> byAddress_;  // by age, oldest first
};

}  // namespace deskcodec::tool
