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

namespace {

// Whether every page of [address, address + bytes) is committed with one of
// the `allowed` protections (and no guard page): asked before the kernel
// copies, since some kernels copy through protections that would fault.
bool PagesAllow(const void* address, std::size_t bytes, DWORD allowed) {
  const char* at = static_cast<const char*>(address);
  const char* end = at + bytes;
  if (end < at) return false;
  while (at < end) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(at, &region, sizeof region) != sizeof region || region.State != MEM_COMMIT) return false;
    if ((region.Protect & allowed) == 0 || (region.Protect & PAGE_GUARD) != 0) return false;
    at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  return true;
}

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

}  // namespace

bool CopyIfReadable(const void* address, void* out, std::size_t bytes) {
  // The kernel copies, and reports an address it cannot read instead of faulting.
  SIZE_T copied = 0;
  return PagesAllow(address, bytes, kReadable) &&
         ReadProcessMemory(GetCurrentProcess(), address, out, bytes, &copied) != FALSE && copied == bytes;
}

bool CopyIfWritable(void* address, const void* data, std::size_t bytes) {
  // Only pages the caller may write: a read-only structure is left alone.
  SIZE_T copied = 0;
  return PagesAllow(address, bytes, kWritable) &&
         WriteProcessMemory(GetCurrentProcess(), address, data, bytes, &copied) != FALSE && copied == bytes;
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
