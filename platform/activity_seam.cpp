// The counters and the encoder-list switch of platform/test_seams.h, in test
// builds only.
#include <atomic>
#include <cstddef>

#include "platform/test_seams.h"

namespace deskcodec::platform {
namespace {

// Indexed by the enumerator's value, so Count sizes the array. Counts start at zero and are not
// reset here, so a test compares readings taken before and after.
std::atomic<std::uint64_t> g_counts[static_cast<std::size_t>(SeamCounter::Count)];
std::atomic<bool> g_jpegListed{true};

std::uint64_t Read(SeamCounter counter) {
  return g_counts[static_cast<std::size_t>(counter)].load(std::memory_order_relaxed);
}

}  // namespace

void CountSeam(SeamCounter counter) {
  g_counts[static_cast<std::size_t>(counter)].fetch_add(1, std::memory_order_relaxed);
}

bool JpegEncoderListed() { return g_jpegListed.load(); }

ImagingActivity GetImagingActivity() {
  // Three separate relaxed loads, not one snapshot: counts made by other threads meanwhile may
  // show in one field and not another.
  return {Read(SeamCounter::ImagingStarts), Read(SeamCounter::ImagingStops), Read(SeamCounter::EncoderListQueries)};
}

void SetJpegEncoderListed(bool listed) { g_jpegListed.store(listed); }

std::uint64_t BufferAllocationCount() { return Read(SeamCounter::Allocations); }

}  // namespace deskcodec::platform
