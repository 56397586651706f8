#include "encoder/encode_stripes.h"

#include <cstring>
#include <new>

#include "format/exact_stripes.h"
#include "format/little_endian.h"
#include "platform/system.h"

namespace deskcodec {
namespace {

// One stripe's coder, its payload buffer and its last result.
struct StripeJob {
  ExactEncoder encoder;
  std::uint8_t* payload = nullptr;
  HalfPixels input{nullptr, 0};
  std::uint32_t* reference = nullptr;
  std::int32_t width = 0;
  std::int32_t rows = 0;
  ExactOptions options;
  std::int32_t length = 0;
};

struct StripeEncoders {
  std::int32_t width = 0;
  std::int32_t rows = 0;
  std::uint32_t count = 0;
  StripeJob jobs[kMaxExactStripes];
};

void DestroyStripeEncoders(void* made) {
  auto* set = static_cast<StripeEncoders*>(made);
  for (std::uint32_t i = 0; i < set->count; ++i) {
    DestroyExactEncoder(set->jobs[i].encoder);
    platform::FreeBuffer(set->jobs[i].payload);
  }
  set->~StripeEncoders();
  platform::FreeBuffer(set);
}

void RunStripe(void* argument) {
  auto* job = static_cast<StripeJob*>(argument);
  job->length =
      EncodeExact(job->encoder, job->input, job->reference, job->width, job->rows, job->payload, false, job->options);
}

}  // namespace

bool EnsureStripeEncoders(EncoderHalf& half, std::int32_t width, std::int32_t rows, std::uint32_t count) {
  if (auto* held = static_cast<StripeEncoders*>(half.stripes.work)) {
    if (held->width == width && held->rows == rows && held->count == count) return true;
    half.stripes.release(held);
    half.stripes = HalfWork{nullptr, nullptr};
  }
  void* block = platform::AllocateBuffer(sizeof(StripeEncoders));
  if (!block) return false;
  auto* set = new (block) StripeEncoders;
  set->width = width;
  set->rows = rows;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t stripeRows = StripeFirstRow(rows, count, i + 1) - StripeFirstRow(rows, count, i);
    StripeJob& job = set->jobs[i];
    job.payload =
        static_cast<std::uint8_t*>(platform::AllocateBuffer(std::size_t(width) * std::size_t(stripeRows) * 4));
    const bool made = job.payload && CreateExactEncoder(job.encoder, width, stripeRows);
    set->count = i + 1;  // what the release frees
    if (!made) {
      if (!job.payload) set->count = i;
      DestroyStripeEncoders(set);
      return false;
    }
  }
  half.stripes = HalfWork{set, DestroyStripeEncoders};
  return true;
}

std::int32_t EncodeExactStripes(EncoderHalf& half, const HalfPixels& input, std::int32_t width, std::int32_t rows,
                                std::uint8_t* out, const ExactOptions& options, std::uint32_t count) {
  if (!EnsureStripeEncoders(half, width, rows, count)) return -1;
  auto* set = static_cast<StripeEncoders*>(half.stripes.work);
  platform::WorkerTask tasks[kMaxExactStripes];
  platform::WorkerThread workers[kMaxExactStripes];
  bool started[kMaxExactStripes] = {};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t first = StripeFirstRow(rows, count, i);
    StripeJob& job = set->jobs[i];
    job.input = HalfPixels{input.Row(first), input.step};
    job.reference = half.reference + std::size_t(first) * std::size_t(width);
    job.width = width;
    job.rows = StripeFirstRow(rows, count, i + 1) - first;
    job.options = options;
    if (options.changedRows) job.options.changedRows = options.changedRows + first;
    if (options.settledRows) job.options.settledRows = options.settledRows + first;
    job.length = 0;
    tasks[i] = platform::WorkerTask{RunStripe, &job};
  }
  for (std::uint32_t i = 1; i < count; ++i) started[i] = platform::StartWorker(&tasks[i], &workers[i]);
  RunStripe(&set->jobs[0]);
  for (std::uint32_t i = 1; i < count; ++i) {
    if (started[i]) {
      platform::JoinWorker(&workers[i]);
    } else {
      RunStripe(&set->jobs[i]);
    }
  }

  bool changed = false;
  for (std::uint32_t i = 0; i < count; ++i) changed = changed || set->jobs[i].length > 0;
  if (!changed) return 0;
  out[0] = kExactTagStripes;
  out[1] = static_cast<std::uint8_t>(count);
  std::uint8_t* at = out + StripeHeaderBytes(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto length = static_cast<std::uint32_t>(set->jobs[i].length);
    StoreLe32(out + 2 + i * kStripeLengthBytes, length);
    std::memcpy(at, set->jobs[i].payload, length);
    at += length;
  }
  return static_cast<std::int32_t>(at - out);
}

}  // namespace deskcodec
