// Preloaded into the programs startup_bench.sh times: writes the moment a program first hands a
// picture of a window to the X server (CLOCK_MONOTONIC, in milliseconds) into the file named by
// KTR_FIRST_PAINT_FILE. Qt sends its windows' pictures through MIT-SHM, or else through PutImage.

#include <dlfcn.h>
#include <time.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

void NoteFirstPicture() {
  static std::atomic_flag noted = ATOMIC_FLAG_INIT;
  if (noted.test_and_set()) return;
  const char* path = std::getenv("KTR_FIRST_PAINT_FILE");
  if (path == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (std::FILE* file = std::fopen(path, "w")) {
    std::fprintf(file, "%.3f\n",
                 static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6);
    std::fclose(file);
  }
}

// Qt's platform plugin loads the library for itself, out of the reach of RTLD_NEXT.
template <class TFunction>
TFunction* Real(const char* library, const char* name) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  return handle != nullptr ? reinterpret_cast<TFunction*>(dlsym(handle, name)) : nullptr;
}

}  // namespace

extern "C" {

xcb_void_cookie_t xcb_shm_put_image(xcb_connection_t* c, xcb_drawable_t drawable, xcb_gcontext_t gc,
                                    uint16_t total_width, uint16_t total_height, uint16_t src_x,
                                    uint16_t src_y, uint16_t src_width, uint16_t src_height,
                                    int16_t dst_x, int16_t dst_y, uint8_t depth, uint8_t format,
                                    uint8_t send_event, uint32_t shmseg, uint32_t offset) {
  using TPut = decltype(xcb_shm_put_image);
  static TPut* const real = Real<TPut>("libxcb-shm.so.0", "xcb_shm_put_image");
  const xcb_void_cookie_t cookie =
      real(c, drawable, gc, total_width, total_height, src_x, src_y, src_width, src_height, dst_x,
           dst_y, depth, format, send_event, shmseg, offset);
  NoteFirstPicture();
  return cookie;
}

xcb_void_cookie_t xcb_put_image(xcb_connection_t* c, uint8_t format, xcb_drawable_t drawable,
                                xcb_gcontext_t gc, uint16_t width, uint16_t height, int16_t dst_x,
                                int16_t dst_y, uint8_t left_pad, uint8_t depth, uint32_t data_len,
                                const uint8_t* data) {
  using TPut = decltype(xcb_put_image);
  static TPut* const real = Real<TPut>("libxcb.so.1", "xcb_put_image");
  const xcb_void_cookie_t cookie =
      real(c, format, drawable, gc, width, height, dst_x, dst_y, left_pad, depth, data_len, data);
  NoteFirstPicture();
  return cookie;
}

}  // extern "C"
