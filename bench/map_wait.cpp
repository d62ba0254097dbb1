// Times a program until a window of a given title is viewable on $DISPLAY:
//   map_wait TITLE COMMAND [ARGUMENT...]
// Starts COMMAND, prints the milliseconds from the start to the first viewable window whose
// _NET_WM_NAME (or, failing that, WM_NAME) is TITLE, then ends COMMAND (SIGTERM) and waits for
// it. Exit status 1 when no such window shows within 20 s or COMMAND ends first.
//
// It waits on events, not by polling: a desktop with many framed windows has thousands of them,
// and the requests of a poll over them all would be what is timed on a busy server, not the
// program. The root's structure events tell of every top-level window made; each one's property,
// structure and exposure events then tell of its title, its mapping and its first exposure. A
// window that was there before the start is asked about only once, before the clock starts, and
// then heard of by its title changing.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

struct Atoms {
  xcb_atom_t netName, utf8;
};

// The children of `parents`, all asked for before the first reply is read.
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

void select(xcb_connection_t* c, xcb_window_t window, uint32_t events) {
  // A window gone meanwhile answers with an error, which the event loop reads and passes over.
  xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &events);
}

// Whether `window` is titled `title`: its EWMH name, or the ICCCM one where it has none. Gone,
// it is not.
bool titled(xcb_connection_t* c, xcb_window_t window, const Atoms& atoms,
            const std::string& title) {
  const auto net = xcb_get_property(c, 0, window, atoms.netName, atoms.utf8, 0, 256);
  const auto icccm =
      xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
  bool named = false, same = false;
  for (const auto cookie : {net, icccm}) {
    auto* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (reply != nullptr && !named && reply->type != XCB_ATOM_NONE) {
      named = true;
      same = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                         xcb_get_property_value_length(reply)) == title;
    }
    std::free(reply);
  }
  return same;
}

bool viewable(xcb_connection_t* c, xcb_window_t window) {
  auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
  const bool shown = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return shown;
}

constexpr uint32_t kWindowEvents =
    XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE;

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
  const Atoms atoms{intern(c, "_NET_WM_NAME"), intern(c, "UTF8_STRING")};
  // Windows made from now on, and the title changes of those there already (two levels deep: a
  // window manager reparents clients into frames); any titled so already is already shown.
  select(c, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  const std::vector<xcb_window_t> tops = children(c, {root});
  std::vector<xcb_window_t> existing = children(c, tops);
  existing.insert(existing.end(), tops.begin(), tops.end());
  for (xcb_window_t w : existing) select(c, w, XCB_EVENT_MASK_PROPERTY_CHANGE);
  xcb_flush(c);

  std::set<xcb_window_t> candidates;  // titled so, not yet seen viewable
  const auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  if (posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
    std::fprintf(stderr, "map_wait: cannot run %s\n", argv[2]);
    return 2;
  }
  int status = 1;
  bool found = false;
  // A window's title is looked at when it is made and whenever a name of it changes; a titled
  // one's map state whenever anything is mapped (its frame, or it) and when it is exposed.
  const auto titleChanged = [&](xcb_window_t w) {
    if (titled(c, w, atoms, title)) {
      select(c, w, kWindowEvents);
      candidates.insert(w);
      found = viewable(c, w);  // asked after its events, so that no mapping falls in between
    } else {
      candidates.erase(w);
    }
  };
  const auto anyViewable = [&] {
    for (xcb_window_t w : candidates) found = found || viewable(c, w);
  };
  while (!found) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    int ignored;
    if (elapsed > std::chrono::seconds(20) || waitpid(child, &ignored, WNOHANG) == child) {
      std::fprintf(stderr, "map_wait: no window titled \"%s\"\n", title.c_str());
      child = -1;
      break;
    }
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (event == nullptr) {
      if (xcb_connection_has_error(c)) break;
      pollfd ready{xcb_get_file_descriptor(c), POLLIN, 0};
      poll(&ready, 1, 50);  // wakes to see whether the program has ended
      continue;
    }
    switch (event->response_type & ~0x80) {
      case XCB_CREATE_NOTIFY: {
        const xcb_window_t w = reinterpret_cast<xcb_create_notify_event_t*>(event)->window;
        select(c, w, XCB_EVENT_MASK_PROPERTY_CHANGE);
        titleChanged(w);  // asked after its events, so that no change falls in between
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (property->atom == atoms.netName || property->atom == XCB_ATOM_WM_NAME) {
          titleChanged(property->window);
        }
        break;
      }
      case XCB_MAP_NOTIFY:
        anyViewable();
        break;
      case XCB_EXPOSE:
        found = candidates.count(reinterpret_cast<xcb_expose_event_t*>(event)->window) > 0;
        break;
      default:
        break;
    }
    std::free(event);
  }
  if (found) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", std::chrono::duration<double, std::milli>(elapsed).count());
    status = 0;
  }
  if (child > 0) {
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
  }
  xcb_disconnect(c);
  return status;
}
