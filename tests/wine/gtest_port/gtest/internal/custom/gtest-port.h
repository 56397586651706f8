// GoogleTest port settings for the 32-bit Windows cross build.
//
// The mingw-w64 win32 thread model, which the module is built with, has no
// std::mutex or std::condition_variable; GoogleTest needs them only for its
// Notification, so that one is given here over a Win32 event. Everything else
// uses GoogleTest's own Win32 threading.
#ifndef DESKCODEC_TESTS_WINE_GTEST_PORT_H_
#define DESKCODEC_TESTS_WINE_GTEST_PORT_H_

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() {
    if (event_ != nullptr) CloseHandle(event_);
  }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace internal
}  // namespace testing
#endif  // _WIN32

#endif  // DESKCODEC_TESTS_WINE_GTEST_PORT_H_
