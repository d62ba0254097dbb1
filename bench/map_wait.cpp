// Times a program until a window of a given title is viewable on $DISPLAY:
//   map_wait TITLE COMMAND [ARGUMENT...]
// Starts COMMAND, polls the window tree every millisecond (two levels deep: a window manager
// reparents clients into frames), prints the milliseconds from the start to the first viewable
// window whose _NET_WM_NAME is TITLE, then ends COMMAND (SIGTERM) and waits for it. Exit status 1
// when no such window shows within 20 s or COMMAND ends first.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// Each poll asks for the whole tree in three round trips (the top-level windows, their children,
// then every window's title and map state, all requests sent before the first reply is read): a
// desktop with many framed windows has thousands of them, and a round trip for each would make
// the poll, not the program polled for, what is timed on a busy server.
std::vector<xcb_window_t> children(xcb_connection_t* c, const std::vector<xcb_window_t>& parents) {
  std::vector<xcb_query_tree_cookie_t> cookies;
  cookies.reserve(parents.size());
  for (xcb_window_t parent : parents) cookies.push_back(xcb_query_tree(c, parent));
  std::vector<xcb_window_t> result;
  for (xcb_query_tree_cookie_t cookie : cookies) {
    auto* reply = xcb_query_tree_reply(c, cookie, nullptr);
    if (reply != nullptr) {
      const xcb_window_t* list = xcb_query_tree_children(reply);
      result.insert(result.end(), list, list + xcb_query_tree_children_length(reply));
    }
    std::free(reply);
  }
  return result;
}

bool anyShown(xcb_connection_t* c, const std::vector<xcb_window_t>& windows, xcb_atom_t name,
              xcb_atom_t utf8, const std::string& title) {
  std::vector<xcb_get_property_cookie_t> titles;
  std::vector<xcb_get_window_attributes_cookie_t> states;
  titles.reserve(windows.size());
  states.reserve(windows.size());
  for (xcb_window_t w : windows) {
    titles.push_back(xcb_get_property(c, 0, w, name, utf8, 0, 256));
    states.push_back(xcb_get_window_attributes(c, w));
  }
  bool found = false;
  for (size_t i = 0; i < windows.size(); ++i) {
    auto* reply = xcb_get_property_reply(c, titles[i], nullptr);
    auto* attributes = xcb_get_window_attributes_reply(c, states[i], nullptr);
    if (reply != nullptr && attributes != nullptr &&
        attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
        std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                    xcb_get_property_value_length(reply)) == title) {
      found = true;
    }
    std::free(reply);
    std::free(attributes);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: map_wait TITLE COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const std::string title = argv[1];
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "map_wait: no X display\n");
    return 2;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t name = intern(c, "_NET_WM_NAME"), utf8 = intern(c, "UTF8_STRING");

  const auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  if (posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
    std::fprintf(stderr, "map_wait: cannot run %s\n", argv[2]);
    return 2;
  }
  int status = 1;
  for (;;) {
    const std::vector<xcb_window_t> tops = children(c, {root});
    std::vector<xcb_window_t> candidates = children(c, tops);
    candidates.insert(candidates.end(), tops.begin(), tops.end());
    const bool found = anyShown(c, candidates, name, utf8, title);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (found) {
      std::printf("%.1f\n", std::chrono::duration<double, std::milli>(elapsed).count());
      status = 0;
      break;
    }
    int ignored;
    if (elapsed > std::chrono::seconds(20) || waitpid(child, &ignored, WNOHANG) == child) {
      std::fprintf(stderr, "map_wait: no window titled \"%s\"\n", title.c_str());
      child = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (child > 0) {
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
  }
  xcb_disconnect(c);
  return status;
}
