// Kernel services over POSIX: malloc, CLOCK_MONOTONIC and pthreads.
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/uio.h>
#endif

#include <cstdlib>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/system.h"
#include "platform/test_seams.h"

namespace deskcodec::platform {
namespace {

void* RunWorkerTask(void* argument) {
  auto* task = static_cast<WorkerTask*>(argument);
  task->run(task->argument);
  return nullptr;
}

}  // namespace

bool CopyIfReadable(const void* address, void* out, std::size_t bytes) {
#ifdef __linux__
  // The kernel copies, and reports an address it cannot read instead of faulting.
  iovec local{out, bytes};
  iovec remote{const_cast<void*>(address), bytes};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(bytes);
#else
  (void)address;
  (void)out;
  (void)bytes;
  return false;
#endif
}

bool CopyIfWritable(void* address, const void* data, std::size_t bytes) {
#ifdef __linux__
  iovec local{const_cast<void*>(data), bytes};
  iovec remote{address, bytes};
  return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(bytes);
#else
  (void)address;
  (void)data;
  (void)bytes;
  return false;
#endif
}

void* AllocateBuffer(std::size_t bytes) {
  if (ShouldFail(FaultSite::Allocation)) return nullptr;
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block) CountSeam(SeamCounter::Allocations);
  return block;
}

void FreeBuffer(void* block) { std::free(block); }

std::uint32_t TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

// pthread_t is an integer or pointer on the systems we build for, so it is
// kept in the handle itself and starting a worker allocates nothing of ours.
static_assert(sizeof(pthread_t) <= sizeof(void*));

bool StartWorker(WorkerTask* task, WorkerThread* thread) {
  thread->handle = nullptr;
  if (ShouldFail(FaultSite::ThreadStart)) return false;
  pthread_t id{};
  if (pthread_create(&id, nullptr, RunWorkerTask, task) != 0) return false;
  std::memcpy(&thread->handle, &id, sizeof(id));
  return true;
}

void JoinWorker(WorkerThread* thread) {
  if (!thread->handle) return;
  pthread_t id{};
  std::memcpy(&id, &thread->handle, sizeof(id));
  pthread_join(id, nullptr);
  thread->handle = nullptr;
}

}  // namespace deskcodec::platform
