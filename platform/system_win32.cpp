// Kernel services over the Win32 API: the process heap, GetTickCount and
// CreateThread / WaitForMultipleObjects / CloseHandle for the frame worker.
#include "platform/system.h"


#include "platform/fault_injection.h"
#include "platform/test_seams.h"
#include "platform/video_for_windows.h"

namespace deskcodec::platform {
namespace {

DWORD WINAPI RunWorker(LPVOID parameter) {
  auto* task = static_cast<WorkerTask*>(parameter);
  task->run(task->argument);
  return 1;
}

}  // namespace

bool CopyIfReadable(const void* address, void* out, std::size_t bytes) {
  // The kernel copies, and reports an address it cannot read instead of faulting.
  SIZE_T copied = 0;
  return ReadProcessMemory(GetCurrentProcess(), address, out, bytes, &copied) != FALSE && copied == bytes;
}

bool CopyIfWritable(void* address, const void* data, std::size_t bytes) {
  // Only pages the caller may write: a read-only structure is left alone.
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(address, &region, sizeof region) != sizeof region || region.State != MEM_COMMIT) return false;
  const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if ((region.Protect & writable) == 0 || (region.Protect & PAGE_GUARD) != 0) return false;
  const auto end = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  if (static_cast<const char*>(address) + bytes > end) return false;
  SIZE_T copied = 0;
  return WriteProcessMemory(GetCurrentProcess(), address, data, bytes, &copied) != FALSE && copied == bytes;
}

void* AllocateBuffer(std::size_t bytes) {
  if (ShouldFail(FaultSite::Allocation)) return nullptr;
  void* block = HeapAlloc(GetProcessHeap(), 0, bytes);
  if (block != nullptr) CountSeam(SeamCounter::Allocations);
  return block;
}

void FreeBuffer(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

std::uint32_t TickCount() { return GetTickCount(); }

bool StartWorker(WorkerTask* task, WorkerThread* thread) {
  thread->handle = nullptr;
  if (ShouldFail(FaultSite::ThreadStart)) return false;
  HANDLE handle = CreateThread(nullptr, 0, RunWorker, task, 0, nullptr);
  if (handle == nullptr) return false;
  thread->handle = handle;
  return true;
}

void JoinWorker(WorkerThread* thread) {
  if (thread->handle == nullptr) return;
  HANDLE handle = thread->handle;
  WaitForMultipleObjects(1, &handle, TRUE, INFINITE);
  CloseHandle(handle);
  thread->handle = nullptr;
}

}  // namespace deskcodec::platform
