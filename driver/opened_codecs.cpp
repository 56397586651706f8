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

// The block whose addresses are the ids (never read or written), and the
// next one to hand out.
std::uintptr_t IdBase() {
  static char ids[kOpenedCodecIds];
  return reinterpret_cast<std::uintptr_t>(ids);
}
std::size_t nextId = 0;

OpenedCodec* Listed(std::uintptr_t id) {
  for (OpenedCodec* codec : List()) {
    if (codec->id == id) return codec;
  }
  return nullptr;
}

}  // namespace

std::uintptr_t AddOpenedCodec() {
  auto* codec = new (std::nothrow) OpenedCodec();
  if (codec == nullptr) return 0;
  OpenCodec(codec->state);
  bool listed = false;
  try {
    ListLock lock;
    auto& list = List();
    if (list.size() < kOpenedCodecIds) {
      // The next id no listed codec holds.
      do {
        codec->id = IdBase() + nextId;
        nextId = (nextId + 1) % kOpenedCodecIds;
      } while (Listed(codec->id) != nullptr);
      list.push_back(codec);
      listed = true;
    }
  } catch (const std::bad_alloc&) {
  }
  if (!listed) {
    CloseCodec(codec->state);
    delete codec;
    return 0;
  }
  return codec->id;
}

OpenedCodec* FindOpenedCodec(std::uintptr_t id) {
  if (!IsOpenedCodecId(id)) return nullptr;
  ListLock lock;
  return Listed(id);
}

bool IsOpenedCodecId(std::uintptr_t id) { return id >= IdBase() && id - IdBase() < kOpenedCodecIds; }

bool RemoveOpenedCodec(std::uintptr_t id) {
  OpenedCodec* codec = nullptr;
  {
    ListLock lock;
    auto& list = List();
    const auto found = std::find_if(list.begin(), list.end(), [id](OpenedCodec* listed) { return listed->id == id; });
    if (found == list.end()) return false;
    codec = *found;
    list.erase(found);
  }
  CloseCodec(codec->state);
  delete codec;
  return true;
}

std::size_t OpenedCodecCount() {
  ListLock lock;
  return List().size();
}

}  // namespace deskcodec
