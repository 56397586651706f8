#include "decoder/decode_stripes.h"

#include <new>

#include "format/exact_stripes.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

// One stripe's decoder and the job it runs.
struct StripeJob {
  ExactDecoder decoder;
  const std::uint8_t* payload = nullptr;
  std::uint32_t length = 0;
  ExactOutput output{nullptr, 0, false};
  std::uint32_t* reference = nullptr;
  std::int32_t width = 0;
  std::int32_t rows = 0;
  UnitRegions regions;
  bool decoded = false;
};

struct StripeDecoders {
  std::int32_t width = 0;
  std::int32_t rows = 0;
  std::uint32_t count = 0;
  StripeJob jobs[kMaxExactStripes];
};

void DestroyStripeDecoders(void* made) {
  auto* set = static_cast<StripeDecoders*>(made);
  for (std::uint32_t i = 0; i < set->count; ++i) DestroyExactDecoder(set->jobs[i].decoder);
  set->~StripeDecoders();
  platform::FreeBuffer(set);
}

// Gives the half the decoders of `count` stripes of a width x rows half
// unless it holds exactly those.
StripeDecoders* EnsureStripeDecoders(DecoderHalf& half, std::int32_t width, std::int32_t rows, std::uint32_t count) {
  if (auto* held = static_cast<StripeDecoders*>(half.stripes.work)) {
    if (held->width == width && held->rows == rows && held->count == count) return held;
    half.stripes.release(held);
    half.stripes = HalfWork{nullptr, nullptr};
  }
  void* block = platform::AllocateBuffer(sizeof(StripeDecoders));
  if (!block) return nullptr;
  auto* set = new (block) StripeDecoders;
  set->width = width;
  set->rows = rows;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t stripeRows = StripeFirstRow(rows, count, i + 1) - StripeFirstRow(rows, count, i);
    if (!CreateExactDecoder(set->jobs[i].decoder, width, stripeRows)) {
      DestroyStripeDecoders(set);
      return nullptr;
    }
    set->count = i + 1;
  }
  half.stripes = HalfWork{set, DestroyStripeDecoders};
  return set;
}

void RunStripe(void* argument) {
  auto* job = static_cast<StripeJob*>(argument);
  job->decoded = DecodeExact(job->decoder, job->payload, job->length, job->output, job->reference, job->width,
                             job->rows, job->regions);
}

}  // namespace

bool DecodeExactStripes(DecoderHalf& half, const std::uint8_t* payload, std::uint32_t length, const ExactOutput& output,
                        std::int32_t width, std::int32_t rows, const UnitRegions& regions) {
  StripeLayout layout;
  if (!ReadStripeLayout(payload, length, rows, layout)) return false;
  const std::uint32_t count = layout.count;
  StripeDecoders* set = EnsureStripeDecoders(half, width, rows, count);
  if (!set) return false;
  platform::WorkerTask tasks[kMaxExactStripes];
  platform::WorkerThread workers[kMaxExactStripes];
  bool started[kMaxExactStripes] = {};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t first = StripeFirstRow(rows, count, i);
    StripeJob& job = set->jobs[i];
    job.payload = layout.payload[i];
    job.length = layout.length[i];
    job.output = ExactOutput{output.Row(first), output.step, output.showsReference};
    job.reference = half.reference + std::size_t(first) * std::size_t(width);
    job.width = width;
    job.rows = StripeFirstRow(rows, count, i + 1) - first;
    job.regions = regions;
    job.regions.firstRow = regions.firstRow + first;
    job.decoded = false;
    tasks[i] = platform::WorkerTask{RunStripe, &job};
  }
  // A stripe left unchanged in a frame that shows it is no work for a thread.
  for (std::uint32_t i = 1; i < count; ++i) {
    const bool idle = output.showsReference && layout.length[i] == 0 && !regions.overlay;
    started[i] = !idle && platform::StartWorker(&tasks[i], &workers[i]);
  }
  RunStripe(&set->jobs[0]);
  bool decoded = set->jobs[0].decoded;
  for (std::uint32_t i = 1; i < count; ++i) {
    if (started[i]) {
      platform::JoinWorker(&workers[i]);
    } else {
      RunStripe(&set->jobs[i]);
    }
    decoded = decoded && set->jobs[i].decoded;
  }
  return decoded;
}

}  // namespace deskcodec
