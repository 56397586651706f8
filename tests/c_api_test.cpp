// The C interface as a C caller meets it: statuses with a message per
// thread, refusals that leave nothing made or changed, the version from the
// build, and frames given by their top row and a signed stride.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "deskcodec/deskcodec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Three sources must agree: the string the library returns, the string macro in the header, and
// the three numeric macros joined with dots. Changing only one of them at a release makes this
// test fail.
TEST(CApi, VersionComesFromTheBuild) {
  EXPECT_STREQ(deskcodec_version(), DESKCODEC_PROJECT_VERSION);
  EXPECT_STREQ(deskcodec_version(), DESKCODEC_VERSION_STRING);
  EXPECT_EQ(std::to_string(DESKCODEC_VERSION_MAJOR) + "." + std::to_string(DESKCODEC_VERSION_MINOR) + "." +
                std::to_string(DESKCODEC_VERSION_PATCH),
            DESKCODEC_PROJECT_VERSION);
}

TEST(CApi, EveryStatusHasItsOwnName) {
  // The list is kept by hand, so a status added to the header is covered only once it is added
  // here too.
  const deskcodec_status all[] = {DESKCODEC_OK, DESKCODEC_INVALID_ARGUMENT, DESKCODEC_BUFFER_TOO_SMALL,
                                  DESKCODEC_BAD_PACKET, DESKCODEC_OUT_OF_MEMORY, DESKCODEC_INTERNAL};
  std::vector<std::string> names;
  for (deskcodec_status status : all) names.emplace_back(deskcodec_status_name(status));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each pair is compared once: six names give 15 comparisons.
    for (std::size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
  }
  // A number outside the list must still give a readable string, since a C caller can pass any
  // integer as a status.
  EXPECT_STREQ(deskcodec_status_name(static_cast<deskcodec_status>(77)), "unknown status");
}

struct CreateCase {
  const char* name;
  deskcodec_encoder_config config;
  const char* says;  // part of the message
};
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class CApiCreate : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CApiCreate, RefusesWithAReasonAndMakesNothing) {
  const CreateCase& c = GetParam();
  // The encoder's own address serves as a start value that is certainly not null. If create
  // returned early without writing its output, the null check below would fail.
  deskcodec_encoder* encoder = reinterpret_cast<deskcodec_encoder*>(&encoder);  // must become NULL
  EXPECT_EQ(deskcodec_encoder_create(&c.config, &encoder), DESKCODEC_INVALID_ARGUMENT);
  EXPECT_EQ(encoder, nullptr);
  // Only a fragment is searched for, so the wording around it may change, but the offending value
  // or rule must stay in the message.
  EXPECT_NE(std::string(deskcodec_last_error()).find(c.says), std::string::npos) << deskcodec_last_error();
}

// TooLarge also probes integer width: 65536 x 65536 is 2^32 pixels, which wraps to 0 in 32 bits
// and would pass a size check done there. OneRowSplit has no flags set, so its single row cannot
// be split into two halves. The last case shows that a flag meant for one encode call is refused
// in the configuration.
INSTANTIATE_TEST_SUITE_P(
    Configs, CApiCreate,
    ::testing::Values(CreateCase{"NoPixels", {0, 4, 4, 0}, "no pixels"},
                      CreateCase{"OneRowSplit", {8, 1, 4, 0}, "at least 2 rows"},
                      CreateCase{"TooLarge", {65536, 65536, 4, 0}, "over 2 GiB"},
                      CreateCase{"Quality", {8, 4, 6, 0}, "quality 6"},
                      CreateCase{"UnknownFlag", {8, 4, 4, 0x8000}, "0x8000"},
                      CreateCase{"KeyframeIsPerFrame", {8, 4, 4, DESKCODEC_FORCE_KEYFRAME}, "0x100"}),
    [](const auto& info) { return std::string(info.param.name); });

// A decoder is made only for frames within its pixel budget: an 8K screen's
// pixels by default, the config's max_pixels when it gives one.
TEST(CApi, DecodersStayWithinTheirPixelBudget) {
  const struct {
    deskcodec_decoder_config config;
    bool made;
  } cases[] = {
      {{7681, 4320, 0, 0}, false},                       // one column past 8K
      {{65535, 507, DESKCODEC_WHOLE_FRAME, 0}, false},  // as many pixels another way
      {{32767, 16384, 0, 0}, false},
      {{10, 10, 0, 100}, true},
      {{11, 10, 0, 100}, false},
      {{101, 1, DESKCODEC_WHOLE_FRAME, 100}, false},
      {{8, 4, 0, 0}, true},
  };
  for (const auto& c : cases) {
    deskcodec_decoder* decoder = reinterpret_cast<deskcodec_decoder*>(&decoder);
    const deskcodec_status status = deskcodec_decoder_create(&c.config, &decoder);
    EXPECT_EQ(status, c.made ? DESKCODEC_OK : DESKCODEC_INVALID_ARGUMENT) << c.config.width << "x" << c.config.height;
    if (!c.made) {
      EXPECT_EQ(decoder, nullptr);
      EXPECT_NE(std::string(deskcodec_last_error()).find("max_pixels"), std::string::npos) << deskcodec_last_error();
    }
    deskcodec_decoder_destroy(c.made ? decoder : nullptr);
  }
  EXPECT_EQ(DESKCODEC_DEFAULT_MAX_PIXELS, 7680u * 4320u);
}

TEST(CApi, NullPointersAreRefusedNotFollowed) {
  deskcodec_encoder* encoder = nullptr;
  EXPECT_EQ(deskcodec_encoder_create(nullptr, &encoder), DESKCODEC_INVALID_ARGUMENT);
  const deskcodec_encoder_config config{8, 4, 4, 0};
  EXPECT_EQ(deskcodec_encoder_create(&config, nullptr), DESKCODEC_INVALID_ARGUMENT);
  ASSERT_EQ(deskcodec_encoder_create(&config, &encoder), DESKCODEC_OK);
  // An 8 x 4 frame at 4 bytes a pixel takes 128 bytes, with 32 bytes to a row, which is the stride
  // passed below. The buffers are real, so each call has just one bad argument.
  Bytes frame(8 * 4 * 4), packet(deskcodec_encoder_max_packet_size(encoder));
  // 99 is neither 0 nor a plausible leftover, so the check after the first refusal proves that the
  // call itself wrote 0.
  std::size_t size = 99;
  EXPECT_EQ(deskcodec_encode(nullptr, frame.data(), 32, packet.data(), packet.size(), 0, &size),
            DESKCODEC_INVALID_ARGUMENT);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(deskcodec_encode(encoder, nullptr, 32, packet.data(), packet.size(), 0, &size), DESKCODEC_INVALID_ARGUMENT);
  EXPECT_EQ(deskcodec_encode(encoder, frame.data(), 32, nullptr, packet.size(), 0, &size), DESKCODEC_INVALID_ARGUMENT);
  EXPECT_EQ(deskcodec_encode(encoder, frame.data(), 32, packet.data(), packet.size(), 0, nullptr),
            DESKCODEC_INVALID_ARGUMENT);
  EXPECT_EQ(deskcodec_decode(nullptr, packet.data(), 16, frame.data(), 32), DESKCODEC_INVALID_ARGUMENT);
  deskcodec_packet_info info;
  EXPECT_EQ(deskcodec_inspect_packet(nullptr, 16, 0, &info), DESKCODEC_INVALID_ARGUMENT);
  EXPECT_EQ(deskcodec_encoder_set_quality(nullptr, 3), DESKCODEC_INVALID_ARGUMENT);
  // This function has no status to return, so 0 stands for the refusal.
  EXPECT_EQ(deskcodec_encoder_max_packet_size(nullptr), 0u);
  // Destroying null must do nothing, so a caller can clean up without testing its handles first.
  deskcodec_encoder_destroy(nullptr);
  deskcodec_decoder_destroy(nullptr);
  deskcodec_encoder_destroy(encoder);
}

// Refused frames and packets change neither the caller's buffers nor the
// stream: the packet after them is the one the encoder would have made.
TEST(CApi, RefusedCallsLeaveTheStreamAsItWas) {
  const int width = 8, height = 4;
  const deskcodec_encoder_config config{width, height, 5, 0};
  deskcodec_encoder *encoder = nullptr, *twin = nullptr;
  ASSERT_EQ(deskcodec_encoder_create(&config, &encoder), DESKCODEC_OK);
  ASSERT_EQ(deskcodec_encoder_create(&config, &twin), DESKCODEC_OK);
  Bytes frame(width * height * 4);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::size_t capacity = deskcodec_encoder_max_packet_size(encoder);
  Bytes packet(capacity, 0x5A), expected(capacity);
  std::size_t size = 0, expectedSize = 0;

  EXPECT_EQ(deskcodec_encode(encoder, frame.data(), width * 4, packet.data(), capacity - 1, 0, &size),
            DESKCODEC_BUFFER_TOO_SMALL);
  EXPECT_NE(std::string(deskcodec_last_error()).find("needs"), std::string::npos) << deskcodec_last_error();
  EXPECT_EQ(deskcodec_encode(encoder, frame.data(), width * 4 - 1, packet.data(), capacity, 0, &size),
            DESKCODEC_INVALID_ARGUMENT);
  EXPECT_EQ(deskcodec_encode(encoder, frame.data(), PTRDIFF_MAX / 2, packet.data(), capacity, 0, &size),
            DESKCODEC_INVALID_ARGUMENT);
  EXPECT_EQ(deskcodec_encode(encoder, frame.data(), PTRDIFF_MIN, packet.data(), capacity, 0, &size),
            DESKCODEC_INVALID_ARGUMENT);
  EXPECT_EQ(deskcodec_encode(encoder, frame.data(), width * 4, packet.data(), capacity, 0x1, &size),
            DESKCODEC_INVALID_ARGUMENT);
  EXPECT_EQ(packet, Bytes(capacity, 0x5A));

  ASSERT_EQ(deskcodec_encode(encoder, frame.data(), width * 4, packet.data(), capacity, 0, &size), DESKCODEC_OK);
  ASSERT_EQ(deskcodec_encode(twin, frame.data(), width * 4, expected.data(), capacity, 0, &expectedSize), DESKCODEC_OK);
  EXPECT_EQ(Bytes(packet.begin(), packet.begin() + size), Bytes(expected.begin(), expected.begin() + expectedSize));

  const deskcodec_decoder_config decoderConfig{width, height, 0, 0};
  deskcodec_decoder* decoder = nullptr;
  ASSERT_EQ(deskcodec_decoder_create(&decoderConfig, &decoder), DESKCODEC_OK);
  Bytes shown(frame.size(), 0x33);
  EXPECT_EQ(deskcodec_decode(decoder, packet.data(), 15, shown.data(), width * 4), DESKCODEC_BAD_PACKET);
  EXPECT_NE(std::string(deskcodec_last_error()).find("16-byte header"), std::string::npos) << deskcodec_last_error();
  EXPECT_EQ(deskcodec_decode(decoder, packet.data(), size - 1, shown.data(), width * 4), DESKCODEC_BAD_PACKET);
  EXPECT_NE(std::string(deskcodec_last_error()).find("announces"), std::string::npos) << deskcodec_last_error();
  EXPECT_EQ(shown, Bytes(frame.size(), 0x33));
  EXPECT_EQ(deskcodec_decode(decoder, packet.data(), size, shown.data(), width * 4), DESKCODEC_OK);
  deskcodec_decoder_destroy(decoder);
  deskcodec_encoder_destroy(twin);
  deskcodec_encoder_destroy(encoder);
}

TEST(CApi, EachThreadKeepsItsOwnMessage) {
  const deskcodec_encoder_config bad{8, 4, 9, 0};
  deskcodec_encoder* encoder = nullptr;
  ASSERT_EQ(deskcodec_encoder_create(&bad, &encoder), DESKCODEC_INVALID_ARGUMENT);
  // The text is copied because later calls may replace what the returned pointer shows.
  const std::string mine = deskcodec_last_error();
  std::string theirs;
  std::thread([&] {
    theirs = deskcodec_last_error();  // nothing failed on this thread yet
    // This config fails for a different reason than the first, so a message shared between threads
    // would overwrite the text held in mine.
    const deskcodec_encoder_config other{0, 4, 4, 0};
    deskcodec_encoder* unused = nullptr;
    EXPECT_EQ(deskcodec_encoder_create(&other, &unused), DESKCODEC_INVALID_ARGUMENT);
  }).join();
  EXPECT_EQ(theirs, "");
  // The lambda's thread has been joined by now, so its failure has certainly happened before this
  // thread's message is read again.
  EXPECT_EQ(deskcodec_last_error(), mine);
  EXPECT_NE(mine.find("quality 9"), std::string::npos) << mine;
}

TEST(CApi, ConfigAndQualityReadBack) {
  const deskcodec_encoder_config config{30, 7, 2, DESKCODEC_ADAPTIVE | DESKCODEC_GRAYSCALE};
  deskcodec_encoder* encoder = nullptr;
  ASSERT_EQ(deskcodec_encoder_create(&config, &encoder), DESKCODEC_OK);
  // The refused 0 comes before the accepted 5. Reading back 5 shows the setter took effect, and
  // the other fields show it changed nothing else.
  EXPECT_EQ(deskcodec_encoder_set_quality(encoder, 0), DESKCODEC_INVALID_ARGUMENT);
  EXPECT_EQ(deskcodec_encoder_set_quality(encoder, 5), DESKCODEC_OK);
  const deskcodec_encoder_config back = deskcodec_encoder_get_config(encoder);
  EXPECT_EQ(back.width, 30);
  EXPECT_EQ(back.height, 7);
  EXPECT_EQ(back.quality, 5);
  EXPECT_EQ(back.flags, config.flags);
  // The encoder has two flags set while the free function gets 0, so neither of those flags
  // changes the bound.
  EXPECT_EQ(deskcodec_encoder_max_packet_size(encoder), deskcodec_max_packet_size(30, 7, 0));
  // Height 7 counts as two halves of 3 rows: 16 + 2 x 3 x 30 x 4 = 736 bytes. With the whole-frame
  // flag all 7 rows count and no 16 bytes are added, which gives 840.
  EXPECT_EQ(deskcodec_max_packet_size(30, 7, 0), 16u + 2u * 3u * 30u * 4u);
  EXPECT_EQ(deskcodec_max_packet_size(30, 7, DESKCODEC_WHOLE_FRAME), 7u * 30u * 4u);
  deskcodec_encoder_destroy(encoder);
}

}  // namespace
