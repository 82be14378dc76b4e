// The native window's module: a GTK window holding one WebKit web view. Loaded by the shell only
// when the window opens (shell/native_window.hpp); it uses nothing of the program but that header.

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/native_window.hpp"

namespace korvel::shell {
namespace {

// "scheme://host:port" in lower case, the port always written; nothing for an address without a host.
std::string origin_of(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  std::string origin;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme != nullptr && host != nullptr && *host != '\0') {
    gint port = g_uri_get_port(parsed);
    if (port < 0) port = g_ascii_strcasecmp(scheme, "https") == 0 ? 443 : 80;
    gchar* lowered = g_ascii_strdown((std::string(scheme) + "://" + host).c_str(), -1);
    origin = std::string(lowered) + ":" + std::to_string(port);
    g_free(lowered);
  }
  g_uri_unref(parsed);
  return origin;
}

// Whether this computer has a GPU that WebKit could draw with: a DRM render node, or the device of
// NVIDIA's own driver. Without one, every GL context is Mesa's software rasteriser, and WebKit's
// composited mode (GL layers, shaders compiled on the CPU) is slower than painting without it.
bool has_gpu_device() {
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/dev/dri", error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename().string().starts_with("renderD")) return true;
  }
  return std::filesystem::exists("/dev/nvidiactl", error);
}

class WebViewWindow final : public NativeWindow {
 public:
  explicit WebViewWindow(const NativeWindowOptions& options) : options_(options) {}

  ~WebViewWindow() override {
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      g_signal_handlers_disconnect_by_data(view_, this);
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view_)), this);
      gtk_widget_destroy(window_);
    }
  }

  void build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    GdkGeometry hints{};
    hints.min_width = options_.min_width;
    hints.min_height = options_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (options_.icon && !options_.icon->rgba.empty()) {
      const IconImage& icon = *options_.icon;
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                   static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                   static_cast<int>(icon.width * 4), nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
      g_object_unref(pixbuf);
    }
    place();

    // Nothing of the view's session (its cookie with the bridge's token, its cache) goes to disk.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    view_ = webkit_web_view_new_with_context(context);
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_));
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (!has_gpu_device()) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // WebKit's view is a drop target that hands dropped files to the page; while the shell takes
    // drops for itself, it is none.
    if (options_.drag_drop_enabled) gtk_drag_dest_unset(view_);
    gtk_container_add(GTK_CONTAINER(window_), view_);
    gtk_widget_show(view_);

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), options_.url.c_str());
    if (options_.visible) reveal();
  }

  void reveal() override {
    gtk_window_deiconify(GTK_WINDOW(window_));
    // The first show carries the time of the input it answers, where one was handed over (the window
    // manager's focus-stealing prevention compares it with the last input in the window that has
    // the focus); later ones answer an input of this program, whose time GTK knows.
    const guint32 time = !presented_ && options_.user_time != 0 ? options_.user_time : gtk_get_current_event_time();
    presented_ = true;
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
  }

  std::uint32_t user_time() const override {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gtk_widget_get_display(window_);
    if (GDK_IS_X11_DISPLAY(display)) return gdk_x11_display_get_user_time(display);
#endif
    return 0;
  }

  void hide() override { gtk_widget_hide(window_); }

  bool visible() const override { return gtk_widget_get_visible(window_) != FALSE; }

  std::string address() const override {
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_));
    return uri != nullptr ? std::string(uri) : std::string();
  }

  WindowGeometry geometry() const override {
    WindowGeometry now = normal_;
    now.maximized = maximized_;
    return now;
  }

 private:
  // The saved place when it still lies on a monitor, else the default size where the system puts it.
  void place() {
    normal_ = WindowGeometry{0, 0, options_.width, options_.height, false};
    if (!options_.geometry) {
      gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
      return;
    }
    const WindowGeometry& saved = *options_.geometry;
    normal_ = saved;
    normal_.maximized = false;
    gtk_window_set_default_size(GTK_WINDOW(window_), saved.width, saved.height);
    GdkDisplay* display = gdk_display_get_default();
    const GdkRectangle wanted{saved.x, saved.y, saved.width, saved.height};
    bool on_screen = false;
    for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle area;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
      on_screen = on_screen || gdk_rectangle_intersect(&wanted, &area, nullptr);
    }
    if (on_screen) gtk_window_move(GTK_WINDOW(window_), saved.x, saved.y);
    if (saved.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  }

  void log(bool warning, const std::string& message) const {
    if (options_.log) options_.log(warning, message);
  }

  bool allowed(const std::string& origin) const {
    if (origin.empty() || !options_.allowed_origins) return false;
    const std::vector<std::string> origins = options_.allowed_origins();
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    if (self->options_.close_requested) self->options_.close_requested();
    return TRUE;  // the window stays; the program hides it or ends
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    if (!self->maximized_) {
      GtkWindow* window = GTK_WINDOW(self->window_);
      gtk_window_get_size(window, &self->normal_.width, &self->normal_.height);
      gtk_window_get_position(window, &self->normal_.x, &self->normal_.y);
    }
    return FALSE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
  }

  // Navigation stays within the allowed origins (and the blank pages frames start with); a link the
  // user follows elsewhere goes to the opener, anything else elsewhere is refused. A response the
  // view cannot show is refused too: WebKit would otherwise save it as a download, unasked, into
  // the user's Downloads folder.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        self->log(true, "The window refused a response it cannot show, from " + origin_of(uri != nullptr ? uri : ""));
      }
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri != nullptr ? uri : "";
    const bool own = self->allowed(origin_of(address.c_str()));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (own || address == "about:blank" || address == "about:srcdoc")) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    const bool followed = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                          webkit_navigation_action_is_user_gesture(action);
    if (!own && followed && self->options_.open_external) {
      self->options_.open_external(address);
    } else if (!own) {
      self->log(true, "The window refused to navigate away from the program: " + origin_of(address.c_str()));
    }
    return TRUE;
  }

  // Whatever still becomes a download (a link with a download attribute) is cancelled: nothing of
  // the window is saved to disk.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    webkit_download_cancel(download);
    self->log(true, "The window refused a download, from " + origin_of(uri != nullptr ? uri : ""));
  }

  // A hidden view does not render: its animation frames wait until it is shown, and the page asks
  // for its window from one of them. So the window shows itself once the front-end's own page (not
  // the token's, which only moves on to it) has loaded; the page's request then finds it shown.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    if (event != WEBKIT_LOAD_FINISHED || self->loaded_) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || std::string_view(uri).find('?') != std::string_view::npos) return;
    self->loaded_ = true;
    self->reveal();
    if (self->options_.loaded) self->options_.loaded();
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    // The address may carry the bridge's token: only its origin is told.
    self->log(true, "The window's page failed to load from " + origin_of(uri) + ": " + error->message);
    return FALSE;
  }

  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<WebViewWindow*>(data);
    self->log(true, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "The window's web process ran out of memory; the page is loaded again"
                        : "The window's web process ended; the page is loaded again");
    webkit_web_view_load_uri(view, self->options_.url.c_str());
  }

  NativeWindowOptions options_;
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  WindowGeometry normal_;
  bool maximized_ = false;
  bool presented_ = false;
  bool loaded_ = false;
};

}  // namespace
}  // namespace korvel::shell

extern "C" __attribute__((visibility("default"))) void korvel_open_native_window(
    const korvel::shell::NativeWindowOptions* options, std::unique_ptr<korvel::shell::NativeWindow>* window,
    std::string* error) {
  static const bool initialised = [] {
    // The program formats and reads numbers itself; GTK must not switch the process to the user's locale.
    gtk_disable_setlocale();
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  if (!initialised) {
    *error = "GTK cannot open the display";
    return;
  }
  auto made = std::make_unique<korvel::shell::WebViewWindow>(*options);
  made->build();
  *window = std::move(made);
}
