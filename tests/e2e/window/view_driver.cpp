// Drives the program's native window view for the front-end's end-to-end tests: it loads the window
// module the program loads (korvel-window.so), opens it on a page of the program's bridge as the
// program would, and then answers commands read as JSON lines on standard input, one JSON line
// each on standard output:
//   {"id": n, "call": "<body of an async function>"}  the function's result, run in the page
//   {"id": n, "resize": [width, height]}                the window's new size is asked for
//   {"id": n, "click": [x, y]}                          a real click of the pointer at the view's point
//   {"id": n, "key": "Escape"}                          a real press and release of a key (X keysym name)
//   {"id": n, "shot": "/path.ppm"}                      the whole screen as the display has it (P6)
//   {"id": n, "popups": true}                           the windows shown over the others (menus, lists)
// Besides the answers it tells {"event": "loaded"} once the page has shown the window, and
// {"event": "log", "warning": bool, "message": "..."} for what the view logs. It ends when its input
// ends. Real input goes through the XTEST extension, so the engine sees what a user's hand makes:
// a drop-down opens the engine's own list, a key reaches whatever the page focused.
//
// Usage: korvel_view_driver <module> <url> <width> <height> [allowed origin...]
// The page's own origin is always allowed. Errors of the page and of its console are collected from
// the first document on in `window.__viewProblems`.

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/native_window.hpp"

namespace {

using nlohmann::json;

constexpr const char* problem_watch = R"js(
(() => {
  const problems = [];
  Object.defineProperty(window, "__viewProblems", { value: problems });
  addEventListener("error", (e) => problems.push(`page error: ${e.message}`));
  addEventListener("unhandledrejection", (e) => problems.push(`unhandled rejection: ${e.reason}`));
  const error = console.error.bind(console);
  console.error = (...args) => { problems.push(`console error: ${args.join(" ")}`); error(...args); };
})();
)js";

struct Driver {
  std::unique_ptr<korvel::shell::NativeWindow> window;
  GtkWidget* toplevel = nullptr;
  WebKitWebView* view = nullptr;
  Display* x = nullptr;  // a connection of the driver's own, for XTEST and the screen's image
  std::string line;      // standard input's unfinished line
};

void emit(const json& message) {
  std::cout << message.dump() << '\n' << std::flush;
}

// The view's top-left corner on the screen.
std::pair<int, int> view_origin(Driver& d) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(d.view));
  int x = 0;
  int y = 0;
  if (window != nullptr) gdk_window_get_origin(window, &x, &y);
  return {x, y};
}

void on_called(GObject* source, GAsyncResult* result, gpointer data) {
  const auto id = static_cast<json::number_integer_t>(reinterpret_cast<std::intptr_t>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    emit({{"id", id}, {"error", error != nullptr ? error->message : "the call failed"}});
    if (error != nullptr) g_error_free(error);
    return;
  }
  json answer{{"id", id}, {"value", nullptr}};
  if (!jsc_value_is_undefined(value)) {
    gchar* text = jsc_value_to_json(value, 0);
    if (text != nullptr) {
      answer["value"] = json::parse(text, nullptr, false);
      g_free(text);
    }
  }
  g_object_unref(value);
  emit(answer);
}

void click(Driver& d, int x, int y) {
  const auto [left, top] = view_origin(d);
  XTestFakeMotionEvent(d.x, -1, left + x, top + y, CurrentTime);
  XTestFakeButtonEvent(d.x, 1, True, CurrentTime);
  XTestFakeButtonEvent(d.x, 1, False, CurrentTime);
  XFlush(d.x);
}

bool key(Driver& d, const std::string& name) {
  const KeySym sym = XStringToKeysym(name.c_str());
  if (sym == NoSymbol) return false;
  const KeyCode code = XKeysymToKeycode(d.x, sym);
  if (code == 0) return false;
  XTestFakeKeyEvent(d.x, code, True, CurrentTime);
  XTestFakeKeyEvent(d.x, code, False, CurrentTime);
  XFlush(d.x);
  return true;
}

json shot(Driver& d, const std::string& path) {
  const Window root = DefaultRootWindow(d.x);
  XWindowAttributes attributes{};
  XGetWindowAttributes(d.x, root, &attributes);
  XImage* image = XGetImage(d.x, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return {{"error", "the screen cannot be read"}};
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << attributes.width << ' ' << attributes.height << "\n255\n";
  std::vector<char> row(static_cast<std::size_t>(attributes.width) * 3);
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      row[static_cast<std::size_t>(x) * 3] = static_cast<char>((pixel >> 16) & 0xff);
      row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<char>((pixel >> 8) & 0xff);
      row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<char>(pixel & 0xff);
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  XDestroyImage(image);
  const auto [left, top] = view_origin(d);
  return {{"width", attributes.width}, {"height", attributes.height}, {"origin", {left, top}}};
}

// The mapped windows that a window manager would not manage: the lists and menus shown over the
// page, each with its place on the screen.
json popups(Driver& d) {
  json found = json::array();
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d.x, DefaultRootWindow(d.x), &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d.x, children[i], &a) == 0) continue;
    if (a.map_state != IsViewable || a.override_redirect == False) continue;
    found.push_back({{"x", a.x}, {"y", a.y}, {"width", a.width}, {"height", a.height}});
  }
  if (children != nullptr) XFree(children);
  return found;
}

void run(Driver& d, const json& command) {
  const json id = command.value("id", json(nullptr));
  if (command.contains("call")) {
    const std::string body = command.at("call").get<std::string>();
    webkit_web_view_call_async_javascript_function(d.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_called, reinterpret_cast<gpointer>(id.get<std::intptr_t>()));
    return;
  }
  if (command.contains("resize")) {
    gtk_window_resize(GTK_WINDOW(d.toplevel), command["resize"][0].get<int>(), command["resize"][1].get<int>());
    emit({{"id", id}, {"value", true}});
  } else if (command.contains("click")) {
    click(d, command["click"][0].get<int>(), command["click"][1].get<int>());
    emit({{"id", id}, {"value", true}});
  } else if (command.contains("key")) {
    // Keys go to the window that has the input focus; no window manager hands it over here.
    XSetInputFocus(d.x, gdk_x11_window_get_xid(gtk_widget_get_window(d.toplevel)), RevertToParent, CurrentTime);
    if (key(d, command.at("key").get<std::string>())) {
      emit({{"id", id}, {"value", true}});
    } else {
      emit({{"id", id}, {"error", "no such key"}});
    }
  } else if (command.contains("shot")) {
    json answer = shot(d, command.at("shot").get<std::string>());
    answer["id"] = id;
    if (!answer.contains("error")) answer = {{"id", id}, {"value", answer}};
    emit(answer);
  } else if (command.contains("popups")) {
    emit({{"id", id}, {"value", popups(d)}});
  } else {
    emit({{"id", id}, {"error", "unknown command"}});
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto& d = *static_cast<Driver*>(data);
  if ((condition & G_IO_IN) != 0) {
    char buffer[4096];
    const ssize_t got = ::read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer);
    if (got > 0) {
      d.line.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end = d.line.find('\n'); end != std::string::npos; end = d.line.find('\n')) {
        const json command = json::parse(d.line.substr(0, end), nullptr, false);
        d.line.erase(0, end + 1);
        if (command.is_object()) {
          run(d, command);
        } else {
          emit({{"id", nullptr}, {"error", "a command that is not a JSON object"}});
        }
      }
      return TRUE;
    }
  }
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: korvel_view_driver <module> <url> <width> <height> [allowed origin...]\n";
    return 2;
  }
  void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::cerr << "the window module cannot be loaded: " << ::dlerror() << '\n';
    return 1;
  }
  const auto open = reinterpret_cast<korvel::shell::OpenNativeWindowEntry>(
      ::dlsym(module, korvel::shell::native_window_entry_name));
  if (open == nullptr) {
    std::cerr << "the window module has no entry point\n";
    return 1;
  }

  Driver d;
  d.x = XOpenDisplay(nullptr);
  if (d.x == nullptr) {
    std::cerr << "no display\n";
    return 1;
  }
  const std::string url = argv[2];
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  std::vector<std::string> origins;
  if (parsed != nullptr) {
    origins.push_back(std::string(g_uri_get_scheme(parsed)) + "://" + g_uri_get_host(parsed) + ":" +
                      std::to_string(g_uri_get_port(parsed)));
    g_uri_unref(parsed);
  }
  for (int i = 5; i < argc; ++i) origins.emplace_back(argv[i]);

  korvel::shell::NativeWindowOptions options;
  options.title = "Korvel";
  options.width = std::stoi(argv[3]);
  options.height = std::stoi(argv[4]);
  options.url = url;
  options.allowed_origins = [origins] { return origins; };
  options.loaded = [] { emit({{"event", "loaded"}}); };
  options.close_requested = [] { emit({{"event", "close"}}); };
  options.open_external = [](const std::string& address) { emit({{"event", "external"}, {"url", address}}); };
  options.log = [](bool warning, const std::string& message) {
    emit({{"event", "log"}, {"warning", warning}, {"message", message}});
  };
  std::string error;
  open(&options, &d.window, &error);
  if (!d.window) {
    std::cerr << "the window did not open: " << error << '\n';
    return 1;
  }
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it != nullptr && d.view == nullptr; it = it->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      d.toplevel = GTK_WIDGET(it->data);
      d.view = WEBKIT_WEB_VIEW(child);
    }
  }
  g_list_free(toplevels);
  if (d.view == nullptr) {
    std::cerr << "the window holds no view\n";
    return 1;
  }
  // The load has only been asked for: the watch is in place before the first document starts.
  WebKitUserScript* script = webkit_user_script_new(problem_watch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(d.view), script);
  webkit_user_script_unref(script);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &d);
  gtk_main();
  g_io_channel_unref(input);
  d.window.reset();
  XCloseDisplay(d.x);
  return 0;
}
