#include "driver/opened_codecs.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "core/codec_lifetime.h"

namespace deskcodec {
namespace {

// Opens and closes may come from any of an application's threads. The list
// is held only while it is searched or changed, never while a codec works.
class ListLock {
 public:
  ListLock() {
    while (held().test_and_set(std::memory_order_acquire)) {
    }
  }
  ~ListLock() { held().clear(std::memory_order_release); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  static std::atomic_flag& held() {
    static std::atomic_flag flag = ATOMIC_FLAG_INIT;
    return flag;
  }
};

std::vector<OpenedCodec*>& List() {
  static std::vector<OpenedCodec*> list;
  return list;
}

}  // namespace

std::uintptr_t AddOpenedCodec() {
  auto* codec = new (std::nothrow) OpenedCodec();
  if (codec == nullptr) return 0;
  OpenCodec(codec->state);
  try {
    ListLock lock;
    List().push_back(codec);
  } catch (const std::bad_alloc&) {
    CloseCodec(codec->state);
    delete codec;
    return 0;
  }
  return reinterpret_cast<std::uintptr_t>(codec);
}

OpenedCodec* FindOpenedCodec(std::uintptr_t id) {
  if (id == 0) return nullptr;
  ListLock lock;
  for (OpenedCodec* codec : List()) {
    if (reinterpret_cast<std::uintptr_t>(codec) == id) return codec;
  }
  return nullptr;
}

bool RemoveOpenedCodec(std::uintptr_t id) {
  OpenedCodec* codec = nullptr;
  {
    ListLock lock;
    auto& list = List();
    const auto found = std::find_if(list.begin(), list.end(),
                                    [id](OpenedCodec* listed) { return reinterpret_cast<std::uintptr_t>(listed) == id; });
    if (found == list.end()) return false;
    codec = *found;
    list.erase(found);
  }
  CloseCodec(codec->state);
  delete codec;
  return true;
}

}  // namespace deskcodec
