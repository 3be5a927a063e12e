// Starts a program and prints, in milliseconds, how long it took until its first window was mapped
// on the X display: the time a person waits for the window to appear. With KTR_FIRST_PAINT_FILE
// set and first_paint.so preloaded, it prints after it the time until the program first handed
// the X server a picture of a window. Built and run by startup_bench.sh.
// Usage: map_timer PROGRAM [ARGUMENT...]

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace {

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: map_timer PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  // A busy machine's X server may take a moment after it has said its display number.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  for (int attempt = 0; xcb_connection_has_error(connection) && attempt < 50; ++attempt) {
    xcb_disconnect(connection);
    usleep(100000);
    connection = xcb_connect(nullptr, nullptr);
  }
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "map_timer: no X display\n");
    return 2;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  // Every window made or mapped at the top level is reported to us.
  const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &events);
  xcb_flush(connection);

  const char* paintFile = std::getenv("KTR_FIRST_PAINT_FILE");
  if (paintFile != nullptr) unlink(paintFile);

  const double start = Now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  double mapped = -1;
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    const bool isMap = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
    std::free(event);
    if (isMap) {
      mapped = Now();
      break;
    }
  }
  // The picture follows the map within milliseconds; a program that never sends one gets -1.
  double painted = -1;
  for (int attempt = 0; paintFile != nullptr && mapped >= 0 && attempt < 2000; ++attempt) {
    if (std::FILE* file = std::fopen(paintFile, "r")) {
      const bool read = std::fscanf(file, "%lf", &painted) == 1;
      std::fclose(file);
      if (read) break;
    }
    painted = -1;
    usleep(1000);
  }
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  xcb_disconnect(connection);
  if (mapped < 0) return 1;
  if (paintFile == nullptr)
    std::printf("%.1f\n", mapped - start);
  else
    std::printf("%.1f %.1f\n", mapped - start, painted < 0 ? -1.0 : painted - start);
  return 0;
}
