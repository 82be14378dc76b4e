#include "e2e/window/desktop_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace korvel::test {

namespace {

// Looks the program up on the PATH and passes its full path as argv[0], ahead of the given
// arguments. A missing program throws here, so callers never get a null child.
std::unique_ptr<ChildProcess> start(std::string_view name, const std::vector<std::string>& args) {
  const std::optional<std::filesystem::path> program = find_on_path(name);
  if (!program) throw std::runtime_error(std::string(name) + " is not installed (scripts/setup installs it)");
  std::vector<std::string> argv{program->string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(*program, argv);
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
  // Xvfb picks a free display number itself and writes it out: nothing to guess or collide on.
  server_ = start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"});
  // With -displayfd 1 the number arrives on standard output, among whatever else is printed, so
  // only a line made of digits alone is taken: "99" becomes the name ":99".
  const std::optional<std::string> number = server_->wait_for_line(
      [](std::string_view line) {
        // The empty check is needed because all_of is true for an empty line, which would give the
        // name ":".
        return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
      },
      std::chrono::seconds(20));
  if (!number) throw std::runtime_error("Xvfb did not start:\n" + server_->output());
  name_ = ":" + *number;
  // A window may go between listing it and asking about it; Xlib's own handler would end the process.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  display_ = XOpenDisplay(name_.c_str());
  if (display_ == nullptr) throw std::runtime_error("the display " + name_ + " cannot be opened");
}

// The body runs before the members are destroyed, so the connection is closed while server_ still
// holds the X server.
VirtualDisplay::~VirtualDisplay() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

SessionBus::SessionBus() {
  // --nofork keeps the daemon in the process started here, so daemon_ holds the bus itself and not
  // a parent that exits at once.
  daemon_ = start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1",
                                  "--address=unix:dir=" + folder_.path().string()});
  const std::optional<std::string> address =
      daemon_->wait_for_line([](std::string_view line) { return line.starts_with("unix:"); }, std::chrono::seconds(20));
  if (!address) throw std::runtime_error("dbus-daemon did not start:\n" + daemon_->output());
  address_ = *address;
}

// State shared by the test's thread and the thread that runs the loop. The GLib callbacks get a
// raw pointer to it, so it has to outlive that thread.
struct StatusNotifierWatcher::Impl {
  // Set before the object is registered and not changed afterwards, which is why it is read
  // without the mutex.
  bool host = false;
  // A context of its own lets the watcher's callbacks run on its thread, whatever the test does
  // with GLib's default context.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::thread thread;

  // Guards items and ready; changed is notified after either of them changes.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> items;
  bool ready = false;

  // Also runs when the watcher's constructor throws for want of a connection; bus is still null
  // then.
  ~Impl() {
    if (bus != nullptr) g_object_unref(bus);
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // Makes one blocking call of at most 5 seconds and throws with the method's name if it fails.
  // Floating parameters are consumed by the call; the reply belongs to the caller, who must unref
  // it.
  GVariant* call(const std::string& item, const char* path, const char* interface, const char* method,
                 GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, item.c_str(), path, interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
      // Copied first, since the message is freed together with the error.
      std::string text = error->message;
      g_error_free(error);
      throw std::runtime_error(std::string(method) + " failed: " + text);
    }
    return reply;
  }
};

namespace {

// GDBus checks incoming calls against this description, so watcher_method meets only the two
// methods declared here, each with one string argument. A method or property added here needs its
// case in the handlers below.
constexpr const char* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Runs on the loop's thread. Any method other than RegisterStatusNotifierItem, here the
// registration of a host, is just acknowledged.
void watcher_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* impl = static_cast<StatusNotifierWatcher::Impl*>(data);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    // The "&s" format lends a pointer into parameters, so the name is copied into a string before
    // it is stored. A service of "/Item" sent by ":1.7" is kept as ":1.7", while
    // "org.example.Item" is kept as it is.
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item may name itself by its path alone; then it is the sender's.
    const std::string name = service[0] == '/' ? std::string(sender) : std::string(service);
    {
      std::lock_guard lock(impl->mutex);
      // Names are kept in order of arrival and duplicates are not removed.
      impl->items.push_back(name);
    }
    impl->changed.notify_all();
  }
  // Both methods have no result, so a null value is the right reply; without one the caller would
  // wait until its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Runs on the loop's thread. The list of items is the fallback: it is the one readable property
// left after the two tests.
GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                           GError**, gpointer data) {
  auto* impl = static_cast<StatusNotifierWatcher::Impl*>(data);
  const std::string_view name(property);
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(impl->host);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  std::vector<const gchar*> names;
  // Held until the return, because names points into the strings of items until g_variant_new_strv
  // has copied them.
  std::lock_guard lock(impl->mutex);
  for (const std::string& item : impl->items) names.push_back(item.c_str());
  // The length is passed because the array has no null at its end; with no items this gives an
  // empty array.
  return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
}

// There is no setter, as the description declares its properties read-only.
const GDBusInterfaceVTable watcher_vtable = {watcher_method, watcher_property, nullptr, {}};

}  // namespace

// Connects, exports the object, asks for the bus name and only then starts the loop's thread,
// returning once the name is held. A program started afterwards therefore finds the watcher in
// place.
StatusNotifierWatcher::StatusNotifierWatcher(const std::string& address, bool host)
    : impl_(std::make_shared<Impl>()) {
  impl_->host = host;
  GError* error = nullptr;
  impl_->node = g_dbus_node_info_new_for_xml(watcher_xml, &error);
  // GDBus delivers the callbacks of an object or a name to the context that is the thread's
  // default when it is registered, so this must come before both registrations.
  g_main_context_push_thread_default(impl_->context);
  // Opens a connection of the watcher's own. The two flags make it authenticate as a client and
  // introduce itself to the bus daemon, without which it would have no unique name.
  impl_->bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (impl_->bus == nullptr) {
    // Every push needs its pop, on the way out by exception too, or the test's thread would keep
    // this context as its default.
    g_main_context_pop_thread_default(impl_->context);
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("the test's watcher cannot reach the bus: " + text);
  }
  // The object is exported before the name is requested, so whoever sees the name can already call
  // it.
  g_dbus_connection_register_object(impl_->bus, "/StatusNotifierWatcher", impl_->node->interfaces[0], &watcher_vtable,
                                    impl_.get(), nullptr, nullptr);
  g_bus_own_name_on_connection(
      impl_->bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        {
          std::lock_guard lock(impl->mutex);
          impl->ready = true;
        }
        impl->changed.notify_all();
      },
      nullptr, impl_.get(), nullptr);
  // Must come before the thread starts: pushing a context acquires it, and the new thread could
  // not do so while this one still holds it.
  g_main_context_pop_thread_default(impl_->context);
  impl_->thread = std::thread([impl = impl_.get()] {
    g_main_context_push_thread_default(impl->context);
    g_main_loop_run(impl->loop);
    g_main_context_pop_thread_default(impl->context);
  });
  // The same condition variable also announces items, and the name may be acquired before this
  // wait begins; testing ready covers both.
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return impl_->ready; })) {
    throw std::runtime_error("the test's watcher did not get its bus name");
  }
}

// The constructor returned only after a callback had run, so the loop is known to be running and
// the quit takes effect. Joining comes next, so that no callback is running when the connection
// closes and impl_ is released.
StatusNotifierWatcher::~StatusNotifierWatcher() {
  g_main_loop_quit(impl_->loop);
  impl_->thread.join();
  g_dbus_connection_close_sync(impl_->bus, nullptr, nullptr);
}

// Returns the item registered first and leaves it in the list, so a later call gives the same name
// at once. Gives nothing if the limit passes with no item.
std::optional<std::string> StatusNotifierWatcher::wait_for_item(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->changed.wait_for(lock, limit, [&] { return !impl_->items.empty(); })) return std::nullopt;
  return impl_->items.front();
}

// Asks the bus daemon itself, so it also works for a name whose owner has gone.
bool StatusNotifierWatcher::has_owner(const std::string& name) {
  GVariant* reply = impl_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameHasOwner", g_variant_new("(s)", name.c_str()));
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// Reads the path of the menu from the item's Menu property, then fetches the layout from that
// path. Only entries directly under the root are read, not those of submenus, and entries without
// a label are left out, so a position in the result is not an entry's id.
std::vector<std::string> StatusNotifierWatcher::menu_labels(const std::string& item) {
  GVariant* menu = impl_->call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  GVariant* path = nullptr;
  // Unpacking "(v)" gives the value inside the variant as a new reference; the path is copied out
  // before both are released.
  g_variant_get(menu, "(v)", &path);
  const std::string menu_path = g_variant_get_string(path, nullptr);
  g_variant_unref(path);
  g_variant_unref(menu);
  // Asks from the root, id 0, to any depth (-1), with an empty list of names to get all
  // properties. "@as" takes a ready-made array.
  GVariant* layout = impl_->call(item, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  // The reply holds a revision and then the root; each node is an id, its properties and its
  // children, hence the indices 1 and 2 here and 1 for a child's properties.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::string> labels;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    GVariant* properties = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    // The label is borrowed from properties, so it is copied into labels before the unref.
    if (g_variant_lookup(properties, "label", "&s", &label)) labels.emplace_back(label);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  return labels;
}

// entry is the id the menu gave the entry, not a position in menu_labels. The event goes to the
// fixed path "/MenuBar", so the item must export its menu there.
void StatusNotifierWatcher::click_menu_entry(const std::string& item, int entry) {
  g_variant_unref(impl_->call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", entry, "clicked", g_variant_new_int32(0), 0u)));
}

void StatusNotifierWatcher::activate(const std::string& item) {
  g_variant_unref(impl_->call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                              g_variant_new("(ii)", 0, 0)));
}

namespace {

std::optional<pid_t> window_pid(Display* display, Window window) {
  // True means the atom is looked up but not created: if no client has ever used it, no window can
  // carry a process id.
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<pid_t> pid;
  // Xlib returns items of format 32 as unsigned long, even where that is 64 bits wide, so the data
  // is read as that type. A property of another type gives a count of 0 and no id.
  if (count == 1 && format == 32) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  XFree(data);
  return pid;
}

// A window without a name, or one already gone, gives an empty title.
std::string window_title(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return {};
  std::string title = name;
  XFree(name);
  return title;
}

}  // namespace

// Polls the direct children of the root until one has both the process id and the exact title. A
// window that a window manager has put inside a frame would not be found. With a limit of zero it
// returns without looking.
std::optional<Window> find_window(Display* display, pid_t pid, const std::string& title,
                                  std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
      for (unsigned int i = 0; i < count && !found; ++i) {
        // A window with no process id compares unequal to any pid, so it is passed over.
        if (window_pid(display, children[i]) == pid && window_title(display, children[i]) == title) found = children[i];
      }
      if (children != nullptr) XFree(children);
    }
    if (found) return found;
    std::this_thread::sleep_for(poll);
  }
  return std::nullopt;
}

// Waits for the window to be shown or, with viewable false, to be hidden. It looks at least once,
// even with a limit of zero. A destroyed window counts as neither, so waiting for it to hide ends
// in false.
bool wait_viewable(Display* display, Window window, bool viewable, std::chrono::milliseconds limit,
                   std::chrono::milliseconds poll) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) != 0 &&
        (attributes.map_state == IsViewable) == viewable) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(poll);
  }
}

// The position in the attributes is relative to the parent, so the window's origin is translated
// to root coordinates. For a window that is gone the size stays 0 by 0.
WindowBox window_box(Display* display, Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return WindowBox{x, y, attributes.width, attributes.height};
}

// Sends the message a window manager sends when the user clicks the close button, so the program
// decides for itself what closing does.
void request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &event);
  // Nothing here waits for a reply, so without the flush the event could stay in Xlib's buffer.
  XFlush(display);
}

// Only sends the request: the window may still have its old box when this returns.
void move_resize(Display* display, Window window, const WindowBox& box) {
  XMoveResizeWindow(display, window, box.x, box.y, static_cast<unsigned>(box.width), static_cast<unsigned>(box.height));
  XFlush(display);
}

std::optional<std::string> launch_url_in_memory(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream maps(proc + "/maps");
  const int memory = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) return std::nullopt;
  const std::string_view prefix = "http://127.0.0.1:";
  const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  std::optional<std::string> found;
  std::vector<char> chunk(std::size_t{1} << 20);
  for (std::string line; !found && std::getline(maps, line);) {
    unsigned long begin = 0;
    unsigned long end = 0;
    char permissions[5] = {};
    // A line starts like "1000-3000 rw-p": the bounds in hex, the end exclusive, then four
    // permission characters, which fill the buffer with its final null.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, permissions) != 3 || permissions[0] != 'r' ||
        permissions[1] != 'w') {
      continue;
    }
    // The address is on the heap; a mapping of gigabytes is a sanitizer's shadow, mostly never
    // touched, whose reading alone would take minutes.
    if (end - begin > (1ul << 32)) continue;
    // Overlapping reads, so that an address across two of them is seen whole.
    for (unsigned long at = begin; !found && at < end; at += chunk.size() - 256) {
      // Each read starts 1048320 bytes after the last and takes up to 1048576. An address with a
      // five-digit port is 17 + 5 + 4 + 64 = 90 characters, well within the 256 that overlap.
      const ssize_t got = ::pread(memory, chunk.data(), std::min<unsigned long>(chunk.size(), end - at),
                                  static_cast<off_t>(at));
      // A mapping may have gone since it was listed, or refuse to be read; the search goes on with
      // the next one.
      if (got <= 0) break;
      const std::string_view text(chunk.data(), static_cast<std::size_t>(got));
      for (std::size_t hit = text.find(prefix); hit != std::string_view::npos; hit = text.find(prefix, hit + 1)) {
        std::size_t digits = hit + prefix.size();
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        const std::string_view rest = text.substr(digits);
        // The length is checked before the digits are, as the iterators below would otherwise run
        // past the chunk. An address cut off here is met whole in the next read.
        if (!rest.starts_with("/?t=") || rest.size() < 4 + 64) continue;
        if (!std::all_of(rest.begin() + 4, rest.begin() + 4 + 64, is_hex)) continue;
        // For port 8080 this takes 17 + 4 + 68 = 89 characters, leaving out whatever follows in
        // memory.
        found = std::string(text.substr(hit, digits - hit + 4 + 64));
        break;
      }
    }
  }
  ::close(memory);
  return found;
}

// Returns the pixels row by row, so the one at x, y has the index y * width + x. XGetImage fails
// for a window that is not viewable or reaches beyond the screen, and the result is then empty.
std::optional<Screenshot> capture(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return std::nullopt;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Screenshot shot{attributes.width, attributes.height, {}};
  shot.pixels.reserve(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
  // Scales one colour to 0..255 whatever the width of its mask. With the mask 0xF800 the shift is
  // 11 and top is 31, so a value of 16 becomes 16 * 255 / 31 = 131; an 8-bit mask leaves the value
  // as it is.
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    // A mask of zero would keep the loop below from ending and then divide by zero.
    if (mask == 0) return 0ul;
    int shift = 0;
    while (((mask >> shift) & 1ul) == 0) ++shift;
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long top = mask >> shift;
    return value * 255ul / top;
  };
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      // Packs the colours as 0xRRGGBB: red 0x12, green 0x34 and blue 0x56 give 0x123456.
      shot.pixels.push_back(static_cast<std::uint32_t>((channel(pixel, image->red_mask) << 16) |
                                                       (channel(pixel, image->green_mask) << 8) |
                                                       channel(pixel, image->blue_mask)));
    }
  }
  // Frees the pixel data along with the image, so it must follow the last XGetPixel.
  XDestroyImage(image);
  return shot;
}

}  // namespace korvel::test
