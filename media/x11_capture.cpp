#include "media/x11_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "media/interrupt.h"
#include "media/media_error.h"

namespace deskcodec::tool {
namespace {

// Above this many changed rectangles one read of their bounding box costs
// less than a round trip each.
constexpr std::size_t kMaxSeparateReads = 24;
constexpr double kDefaultFps = 30;

template <typename Reply>
struct FreeReply {
  void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

class X11Source : public FrameSource {
 public:
  X11Source(const std::string& display, const SourceOptions& options) : display_(display) {
    int screenNumber = 0;
    owned_.reset(xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber));
    connection_ = owned_.get();
    if (xcb_connection_has_error(connection_)) {
      throw MediaError("cannot open X display " + Name() + " (is it running, and may this user use it?)");
    }
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) throw MediaError("X display " + Name() + " has no screen " + std::to_string(screenNumber));
    const xcb_screen_t& screen = *screens.data;
    root_ = screen.root;
    CheckPixelLayout(setup, screen);

    info_.name = Name();
    info_.kind = "x11";
    info_.width = screen.width_in_pixels;
    info_.height = screen.height_in_pixels;
    if (options.size) {
      if (options.size->width > info_.width || options.size->height > info_.height) {
        throw MediaError("--size " + std::to_string(options.size->width) + "x" + std::to_string(options.size->height) +
                         " is larger than X display " + Name() + " (" + std::to_string(info_.width) + "x" +
                         std::to_string(info_.height) + ")");
      }
      info_.width = options.size->width;
      info_.height = options.size->height;
    }
    info_.fps = options.fps.value_or(FrameRate{std::uint32_t(kDefaultFps), 1});
    period_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / info_.fps.PerSecond()));

    StartDamage();
    StartSharedMemory();
    frame_.assign(std::size_t(info_.width) * std::size_t(info_.height) * 4, 0);
  }

  ~X11Source() override {
    if (segment_) xcb_shm_detach(connection_, segment_);
    if (damage_) xcb_damage_destroy(connection_, damage_);
    if (region_) xcb_xfixes_destroy_region(connection_, region_);
    xcb_flush(connection_);
    if (shared_ != nullptr) shmdt(shared_);
  }

  const std::vector<ChangedArea>* Changes() const override { return first_ ? nullptr : &changes_; }

 protected:
  bool ReadNext(std::vector<std::uint8_t>& frame) override {
    if (!WaitForTick()) return false;
    DrainEvents();
    // Taking the damage before reading the pixels: a change made in between
    // is in this frame and reported again with the next, never lost.
    xcb_damage_subtract(connection_, damage_, XCB_NONE, region_);
    ReplyPtr<xcb_xfixes_fetch_region_reply_t> region(
        xcb_xfixes_fetch_region_reply(connection_, xcb_xfixes_fetch_region(connection_, region_), nullptr));
    if (!region) throw MediaError("X display " + Name() + " went away");
    const bool first = FramesRead() == 0;
    changes_.clear();
    if (first) {
      changes_.push_back({0, 0, info_.width, info_.height});
    } else {
      const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(region.get());
      const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
      for (int i = 0; i < count; ++i) Add(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    }
    if (changes_.size() > kMaxSeparateReads) {
      ChangedArea box = Bounds(changes_);
      Read(box);
    } else {
      for (const ChangedArea& area : changes_) Read(area);
    }
    first_ = first;
    frame.resize(frame_.size());
    std::memcpy(frame.data(), frame_.data(), frame_.size());
    return true;
  }

 private:
  std::string Name() const { return display_.empty() ? std::string("(DISPLAY)") : display_; }

  void CheckPixelLayout(const xcb_setup_t* setup, const xcb_screen_t& screen) {
    bool thirtyTwoBits = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
      if (formats.data->depth == screen.root_depth) thirtyTwoBits = formats.data->bits_per_pixel == 32;
    }
    bool bgr = false;
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem; xcb_depth_next(&depths)) {
      for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
        if (visuals.data->visual_id != screen.root_visual) continue;
        bgr =
            visuals.data->red_mask == 0xff0000 && visuals.data->green_mask == 0xff00 && visuals.data->blue_mask == 0xff;
      }
    }
    if (!thirtyTwoBits || !bgr || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
      throw MediaError("X display " + Name() + " does not keep 32-bit B, G, R, X pixels (depth " +
                       std::to_string(screen.root_depth) + "); capture it with x11grab: instead");
    }
  }

  void StartDamage() {
    ReplyPtr<xcb_damage_query_version_reply_t> damage(
        xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
    ReplyPtr<xcb_xfixes_query_version_reply_t> fixes(
        xcb_xfixes_query_version_reply(connection_, xcb_xfixes_query_version(connection_, 2, 0), nullptr));
    if (!damage || !fixes) {
      throw MediaError("X display " + Name() +
                       " lacks the DAMAGE or XFIXES extension; capture it with x11grab: instead");
    }
    region_ = xcb_generate_id(connection_);
    xcb_xfixes_create_region(connection_, region_, 0, nullptr);
    damage_ = xcb_generate_id(connection_);
    xcb_damage_create(connection_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  }

  // Shared memory when the display is on this machine and allows it; plain
  // GetImage requests otherwise.
  void StartSharedMemory() {
    ReplyPtr<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(connection_, xcb_shm_query_version(connection_), nullptr));
    if (!version) return;
    const std::size_t bytes = std::size_t(info_.width) * std::size_t(info_.height) * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return;
    void* at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return;
    }
    const xcb_shm_seg_t segment = xcb_generate_id(connection_);
    xcb_generic_error_t* error = xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment, id, 0));
    // Marked for removal now: it goes when both sides have detached, also
    // when this process is killed.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
      std::free(error);
      shmdt(at);
      return;
    }
    shared_ = static_cast<std::uint8_t*>(at);
    segment_ = segment;
  }

  void Add(int x, int y, int width, int height) {
    const int left = std::max(0, x), top = std::max(0, y);
    const int right = std::min(info_.width, x + width), bottom = std::min(info_.height, y + height);
    if (right > left && bottom > top) changes_.push_back({left, top, right - left, bottom - top});
  }

  static ChangedArea Bounds(const std::vector<ChangedArea>& areas) {
    int left = areas[0].x, top = areas[0].y, right = left + areas[0].width, bottom = top + areas[0].height;
    for (const ChangedArea& area : areas) {
      left = std::min(left, area.x);
      top = std::min(top, area.y);
      right = std::max(right, area.x + area.width);
      bottom = std::max(bottom, area.y + area.height);
    }
    return {left, top, right - left, bottom - top};
  }

  // Copies the display's pixels of `area` into the frame.
  void Read(const ChangedArea& area) {
    const std::size_t rowBytes = std::size_t(area.width) * 4;
    const std::uint8_t* pixels = nullptr;
    ReplyPtr<xcb_get_image_reply_t> plain;
    xcb_generic_error_t* error = nullptr;
    if (segment_) {
      ReplyPtr<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
          connection_,
          xcb_shm_get_image(connection_, root_, std::int16_t(area.x), std::int16_t(area.y), std::uint16_t(area.width),
                            std::uint16_t(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
          &error));
      if (reply) pixels = shared_;
    } else {
      plain.reset(xcb_get_image_reply(
          connection_,
          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, std::int16_t(area.x), std::int16_t(area.y),
                        std::uint16_t(area.width), std::uint16_t(area.height), ~0u),
          &error));
      if (plain && std::size_t(xcb_get_image_data_length(plain.get())) >= rowBytes * std::size_t(area.height)) {
        pixels = xcb_get_image_data(plain.get());
      }
    }
    std::free(error);
    if (!pixels) {
      if (xcb_connection_has_error(connection_)) throw MediaError("X display " + Name() + " went away");
      throw MediaError("X display " + Name() + " refused to give its pixels");
    }
    const std::size_t stride = std::size_t(info_.width) * 4;
    std::uint8_t* to = frame_.data() + std::size_t(area.y) * stride + std::size_t(area.x) * 4;
    for (int row = 0; row < area.height; ++row) {
      std::memcpy(to + row * stride, pixels + row * rowBytes, rowBytes);
    }
  }

  void DrainEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
    if (xcb_connection_has_error(connection_)) throw MediaError("X display " + Name() + " went away");
  }

  // Sleeps until the next frame is due; false when a stop signal came.
  bool WaitForTick() {
    const auto now = std::chrono::steady_clock::now();
    if (FramesRead() == 0 || now - due_ > period_) due_ = now;  // fell behind: start again from now
    while (true) {
      if (InterruptSignal() && FramesRead() > 0) return false;
      const auto left = due_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
    due_ += period_;
    return true;
  }

  std::string display_;
  std::unique_ptr<xcb_connection_t, Disconnect> owned_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_damage_damage_t damage_ = 0;
  xcb_xfixes_region_t region_ = 0;
  xcb_shm_seg_t segment_ = 0;
  std::uint8_t* shared_ = nullptr;
  std::vector<std::uint8_t> frame_;
  std::vector<ChangedArea> changes_;
  bool first_ = true;
  std::chrono::steady_clock::duration period_{};
  std::chrono::steady_clock::time_point due_{};
};

}  // namespace

std::unique_ptr<FrameSource> OpenX11Source(const std::string& display, const SourceOptions& options) {
  return std::make_unique<X11Source>(display, options);
}

}  // namespace deskcodec::tool
