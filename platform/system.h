// Kernel services the codec needs: heap, clock and the per-frame worker thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deskcodec::platform {

// Process heap. AllocateBuffer returns nullptr on failure.
void* AllocateBuffer(std::size_t bytes);
void FreeBuffer(void* block);

// Copies `bytes` bytes from `address` into `out` if the process can read
// them all, and returns false (without faulting) if it cannot: for values a
// caller passes that may or may not point at a structure.
bool CopyIfReadable(const void* address, void* out, std::size_t bytes);
// The same the other way: writes `bytes` bytes of `data` at `address` unless
// the process cannot write there, and returns false (without faulting) then.
bool CopyIfWritable(void* address, const void* data, std::size_t bytes);

// Milliseconds since system start, wrapping at 32 bits.
std::uint32_t TickCount();

// A worker thread that runs one task and is joined by its starter. The task
// record belongs to the caller and must outlive the join.
struct WorkerTask {
  void (*run)(void* argument);
  void* argument;
};
struct WorkerThread {
  void* handle;
};
// Returns false if no thread could be started; the task has then not run.
bool StartWorker(WorkerTask* task, WorkerThread* thread);
// Waits for the worker with no time-out and releases its handle.
void JoinWorker(WorkerThread* thread);

}  // namespace deskcodec::platform
