// Kernel services over POSIX: malloc, CLOCK_MONOTONIC and pthreads (workers
// kept parked between tasks).
#include <pthread.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/uio.h>
#endif

#include <cstdlib>
#include <new>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/system.h"
#include "platform/test_seams.h"

namespace deskcodec::platform {
namespace {

// Workers are kept parked after their task, so that starting one costs a
// wake-up instead of a thread's creation (the codec starts one per frame).
struct PooledWorker {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
  WorkerTask* task = nullptr;  // set by the starter, cleared by the worker when it has run
  bool running = false;
  PooledWorker* nextIdle = nullptr;
};

pthread_mutex_t g_poolLock = PTHREAD_MUTEX_INITIALIZER;
PooledWorker* g_idle = nullptr;

void* RunPooledWorker(void* argument) {
  auto* worker = static_cast<PooledWorker*>(argument);
  pthread_mutex_lock(&worker->lock);
  for (;;) {
    while (!worker->running) pthread_cond_wait(&worker->wake, &worker->lock);
    WorkerTask* task = worker->task;
    pthread_mutex_unlock(&worker->lock);
    task->run(task->argument);
    pthread_mutex_lock(&worker->lock);
    worker->running = false;
    worker->task = nullptr;
    pthread_cond_broadcast(&worker->wake);
  }
  return nullptr;
}

PooledWorker* TakeIdleWorker() {
  pthread_mutex_lock(&g_poolLock);
  PooledWorker* worker = g_idle;
  if (worker) g_idle = worker->nextIdle;
  pthread_mutex_unlock(&g_poolLock);
  if (worker) return worker;
  worker = new (std::nothrow) PooledWorker;
  if (!worker) return nullptr;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t id{};
  const bool made = pthread_create(&id, &attributes, RunPooledWorker, worker) == 0;
  pthread_attr_destroy(&attributes);
  if (!made) {
    delete worker;
    return nullptr;
  }
  return worker;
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
  const std::uint64_t ms =
      static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

// pthread_t is an integer or pointer on the systems we build for, so it is
// kept in the handle itself and starting a worker allocates nothing of ours.
static_assert(sizeof(pthread_t) <= sizeof(void*));

bool StartWorker(WorkerTask* task, WorkerThread* thread) {
  thread->handle = nullptr;
  if (ShouldFail(FaultSite::ThreadStart)) return false;
  PooledWorker* worker = TakeIdleWorker();
  if (!worker) return false;
  pthread_mutex_lock(&worker->lock);
  worker->task = task;
  worker->running = true;
  pthread_cond_broadcast(&worker->wake);
  pthread_mutex_unlock(&worker->lock);
  thread->handle = worker;
  return true;
}

void JoinWorker(WorkerThread* thread) {
  if (!thread->handle) return;
  auto* worker = static_cast<PooledWorker*>(thread->handle);
  pthread_mutex_lock(&worker->lock);
  while (worker->running) pthread_cond_wait(&worker->wake, &worker->lock);
  pthread_mutex_unlock(&worker->lock);
  pthread_mutex_lock(&g_poolLock);
  worker->nextIdle = g_idle;
  g_idle = worker;
  pthread_mutex_unlock(&g_poolLock);
  thread->handle = nullptr;
}

}  // namespace deskcodec::platform
