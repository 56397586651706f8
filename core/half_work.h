// Working memory a coding layer hangs on a half (HalfWork): made at the first
// unit that needs it after the direction's setup, released by the setup's
// release through the function stored beside it.
#pragma once

#include <cstdint>
#include <new>

#include "core/codec_state.h"
#include "platform/system.h"

namespace deskcodec {

// Gives `held` a Work made by Create(work, width, rows) unless it holds one;
// false, holding nothing new, when memory cannot be had.
template <typename Work, bool (*Create)(Work&, std::int32_t, std::int32_t), void (*Destroy)(Work&)>
bool EnsureHalfWork(HalfWork& held, std::int32_t width, std::int32_t rows) {
  if (held.work) return true;
  void* block = platform::AllocateBuffer(sizeof(Work));
  if (!block) return false;
  auto* work = new (block) Work;
  if (!Create(*work, width, rows)) {
    work->~Work();
    platform::FreeBuffer(block);
    return false;
  }
  held.work = work;
  held.release = [](void* made) {
    auto* typed = static_cast<Work*>(made);
    Destroy(*typed);
    typed->~Work();
    platform::FreeBuffer(typed);
  };
  return true;
}

}  // namespace deskcodec
