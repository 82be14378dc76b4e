/*
 * Puts an icon with a menu into the desktop's tray by serving two D-Bus objects on the session
 * bus, the status-notifier item and its menu. set_visible stores the wish and posts `apply` to the
 * main loop, which connects on first use, exports both objects, watches for the watcher and owns
 * or drops the item's bus name. Once the name is owned and the watcher is present, the item
 * registers and asks whether a host displays such items. Those answers combine into `shown`. Calls
 * from the host travel back through item_method to the handlers, which run without the mutex held.
 */
#include "shell/tray.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <gio/gio.h>

#include "shell/shell.hpp"
#include "support/log/log.hpp"

namespace korvel::shell {

namespace {

constexpr std::string_view tray_log = "shell::tray";
// Serves both as the bus name to call and as the name of the interface on it, so read_host,
// register_with_watcher and watch_hosts pass it twice.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_path = "/StatusNotifierItem";
// Used twice as well: export_objects puts the menu object here, and the item's Menu property tells
// the host to look here. The two must agree.
constexpr const char* menu_path = "/MenuBar";

// The order of the two interfaces matters: export_objects takes interfaces[0] for the item and
// interfaces[1] for the menu. A property added here also needs a branch in item_property, and a
// method needs one in item_method.
constexpr const char* interfaces_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewTitle"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ia{as})"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

}  // namespace

// The state shared by the Tray and the GLib callbacks. Each registered callback owns a reference
// to it, so it can outlive the Tray until the last of them is let go.
struct Tray::Impl {
  // The members from here to `loop` are filled in by Tray::build before the object is shared and
  // not changed afterwards, so they are read without the mutex.
  std::string id;
  std::string title;
  std::string bus_name;
  std::vector<std::uint8_t> argb;  // the icon in the item's pixel order, network byte order
  std::int32_t icon_width = 0;
  std::int32_t icon_height = 0;
  MainLoop* loop = nullptr;

  mutable std::mutex mutex;  // guards the members up to `shown`
  std::vector<TrayMenuItem> items;
  MenuHandler menu_handler;
  IconHandler icon_handler;
  bool visible = false;
  // Atomic because update_shown writes it without taking the mutex, while Tray::shown may read it
  // from another thread.
  std::atomic<bool> shown{false};

  // The bus side, touched on the main loop only.
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  // True while g_bus_get is under way, so that a second set_visible(true) does not ask for another
  // connection.
  bool connecting = false;
  // Set once the session bus could not be reached. It is not cleared again, so later calls to
  // `apply` do not retry.
  bool bus_failed = false;
  bool applied_visible = false;
  guint item_registration = 0;
  guint menu_registration = 0;
  guint owner = 0;
  bool name_owned = false;
  guint watch = 0;
  bool watcher_present = false;
  bool registered = false;
  bool host = false;
  // Subscription ids for a host coming and a host going; 0 means not subscribed.
  guint host_signals[2] = {0, 0};

  // Also runs when Tray::build gives up early, with no bus and perhaps no node yet. After
  // Tray::close, close_bus finds the ids already zero and only clears flags again.
  ~Impl() {
    close_bus();
    if (node != nullptr) g_dbus_node_info_unref(node);
  }

  // Set by Tray::close and final: a posted `apply` or a late bus connection that finds it true
  // does nothing more with the bus.
  bool closed = false;

  // All three must hold: the icon is wanted, the watcher accepted it, and a host displays items.
  // Registered with a watcher but without a host, for instance, gives false. Call this after
  // changing any of the three.
  void update_shown() { shown = applied_visible && registered && host; }

  // Checks the entry again under the lock, so an unknown or disabled entry is ignored whether the
  // choice came from the bus or from Tray::choose.
  void choose(const std::string& item_id) {
    MenuHandler handler;
    {
      std::lock_guard lock(mutex);
      const bool offered = std::any_of(items.begin(), items.end(),
                                       [&](const TrayMenuItem& item) { return item.id == item_id && item.enabled; });
      if (!offered) return;
      // Copied so that it can be called once the lock is gone. A handler that calls set_visible or
      // menu() takes the same mutex, which is not recursive and would deadlock if still held here.
      handler = menu_handler;
    }
    if (handler) handler(item_id);
  }

  void click(const TrayIconEvent& event) {
    IconHandler handler;
    {
      std::lock_guard lock(mutex);
      handler = icon_handler;
    }
    if (handler) handler(event);
  }

  // Can be called repeatedly, since each id is zeroed once used. Dropping the registrations also
  // drops the references their callbacks hold on this state; while those remain, the destructor
  // cannot run.
  void close_bus() {
    if (owner != 0) g_bus_unown_name(owner);
    owner = 0;
    if (watch != 0) g_bus_unwatch_name(watch);
    watch = 0;
    // Unsubscribing and unregistering need the connection, so its reference is given back last.
    // The name and the watch above are released by id alone.
    if (bus != nullptr) {
      for (guint& subscription : host_signals) {
        if (subscription != 0) g_dbus_connection_signal_unsubscribe(bus, subscription);
        subscription = 0;
      }
      if (item_registration != 0) g_dbus_connection_unregister_object(bus, item_registration);
      if (menu_registration != 0) g_dbus_connection_unregister_object(bus, menu_registration);
      item_registration = menu_registration = 0;
      g_object_unref(bus);
      bus = nullptr;
    }
    name_owned = watcher_present = registered = host = false;
    update_shown();
  }
};

namespace {

using ImplPtr = std::shared_ptr<Tray::Impl>;

// GLib callbacks carry a heap copy of the shared state, so that a reply after the tray has gone
// still finds it.
gpointer hold(const ImplPtr& impl) { return new ImplPtr(impl); }
// Frees one holder made by `hold`. GLib calls it for lasting registrations; the callbacks of
// one-time calls must call it themselves, exactly once.
void release(gpointer data) { delete static_cast<ImplPtr*>(data); }
// The reference is good only while the holder exists. A callback that releases its holder early
// copies the pointer first.
Tray::Impl& held(gpointer data) { return **static_cast<ImplPtr*>(data); }

// An array of (width, height, bytes) pictures: one when the tray has an icon, none otherwise. The
// result is floating, so the message or tuple it is put into takes it over.
GVariant* pixmaps(const Tray::Impl& impl) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!impl.argb.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, impl.argb.data(), impl.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", impl.icon_width, impl.icon_height, bytes);
  }
  return g_variant_builder_end(&builder);
}

GVariant* menu_item_properties(const TrayMenuItem& item) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("standard"));
  g_variant_builder_add(&builder, "{sv}", "label", g_variant_new_string(item.text.c_str()));
  g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
  g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&builder);
}

// The menu's entries are numbered from 1 in their order; 0 is the root.
GVariant* menu_layout(const std::vector<TrayMenuItem>& items) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  for (std::size_t i = 0; i < items.size(); ++i) {
    // An entry has no submenu, so its child list is empty. The builder is made anew on each pass
    // because g_variant_new ends the one it is given.
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&children, "v",
                          g_variant_new("(i@a{sv}av)", static_cast<gint32>(i + 1), menu_item_properties(items[i]),
                                        &none));
  }
  GVariantBuilder root;
  g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
  // The revision stays 1 because the entries do not change after build. Two entries give (1, (0,
  // {children-display}, [(1, ...), (2, ...)])): the root with its children boxed as variants.
  return g_variant_new("(u(ia{sv}av))", 1u, 0, &root, &children);
}

// Handles the methods of both objects and tells them apart by interface name. Each invocation must
// be answered exactly once, so every path returns one value or one error.
void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  Tray::Impl& impl = held(data);
  const std::string_view name(method);
  if (std::string_view(interface) == "org.kde.StatusNotifierItem") {
    // Answered before the handler runs, so the host does not wait for it. ContextMenu and Scroll
    // get this empty reply too and then fall through to the plain return.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A host's activation is its left click on the icon; the middle click is the secondary one.
    TrayIconEvent event;
    if (name == "Activate") {
      event = {MouseButton::Left, ButtonState::Up};
    } else if (name == "SecondaryActivate") {
      event = {MouseButton::Middle, ButtonState::Up};
    } else {
      return;
    }
    impl.click(event);
    return;
  }
  std::vector<TrayMenuItem> items;
  {
    // Works on a copy so that the lock is free again below: the Event branch calls choose, which
    // locks the same mutex.
    std::lock_guard lock(impl.mutex);
    items = impl.items;
  }
  if (name == "GetLayout") {
    g_dbus_method_invocation_return_value(invocation, menu_layout(items));
  } else if (name == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_loop(ids, "i", &id)) {
      // The ids come from another process, so the range is checked before the cast and the index.
      // With three entries, 1 to 3 map to items[0] to items[2]; 0 and 4 are left out of the reply.
      if (id >= 1 && static_cast<std::size_t>(id) <= items.size()) {
        g_variant_builder_add(&builder, "(i@a{sv})", id, menu_item_properties(items[static_cast<std::size_t>(id - 1)]));
      }
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &builder));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    if (id < 1 || static_cast<std::size_t>(id) > items.size()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such menu entry");
      return;
    }
    GVariant* properties = menu_item_properties(items[static_cast<std::size_t>(id - 1)]);
    // The lookup unwraps the variant and returns a reference of its own, so `value` survives the
    // release of the dictionary on the next line.
    GVariant* value = g_variant_lookup_value(properties, property, nullptr);
    // The dictionary is still floating and nothing has taken it over; sinking it first turns the
    // floating reference into one that unref can drop.
    g_variant_unref(g_variant_ref_sink(properties));
    if (value == nullptr) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "no such property");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Other events, such as hovering, need no action. Whether the entry is enabled is not asked
    // here, since choose checks it.
    if (std::string_view(event) != "clicked" || id < 1 || static_cast<std::size_t>(id) > items.size()) return;
    impl.choose(items[static_cast<std::size_t>(id - 1)].id);
  } else if (name == "EventGroup") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else if (name == "AboutToShow") {
    // False tells the host that its copy of the menu still holds, as the entries are fixed once
    // built.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariant* empty[2] = {g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)};
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(empty, 2));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// Serves the properties of both objects. "Status" exists on each with a different value, so the
// interface is compared before the name.
GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* property,
                        GError**, gpointer data) {
  Tray::Impl& impl = held(data);
  const std::string_view name(property);
  if (std::string_view(interface) == "com.canonical.dbusmenu") {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    // Each property declared in the XML has its own branch, and GDBus looks a name up there before
    // it calls this, so declared names do not get this far.
    return nullptr;
  }
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(impl.id.c_str());
  if (name == "Title") return g_variant_new_string(impl.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName" || name == "AttentionIconName") return g_variant_new_string("");
  if (name == "IconPixmap") return pixmaps(impl);
  if (name == "AttentionIconPixmap") return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(impl), impl.title.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(menu_path);
  return nullptr;
}

// One table serves both objects, as its functions branch on the interface. There is no setter
// because every declared property is read-only.
const GDBusInterfaceVTable item_vtable = {item_method, item_property, nullptr, {}};

void apply(const ImplPtr& impl);

// Asks the watcher whether any host displays items; the answer arrives later on the main loop. A
// failed call counts as no host.
void read_host(const ImplPtr& impl) {
  g_dbus_connection_call(
      impl->bus, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        Tray::Impl& impl = held(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        bool host = false;
        if (reply != nullptr) {
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          // The type is checked first because the reply is only known to hold some variant, and
          // reading a non-boolean as a boolean is an error in GLib.
          host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
          g_variant_unref(value);
          g_variant_unref(reply);
        }
        // Logged only on a change, since each host signal leads to a new read that may bring the
        // same answer.
        if (impl.host != host) {
          KLOG(info, tray_log, host ? "A tray shows the icon" : "No tray shows the icon");
        }
        impl.host = host;
        impl.update_shown();
        // Released last, because `impl` above is a reference reached through this holder.
        release(data);
      },
      hold(impl));
}

// Called when the name is gained and when the watcher appears, in whichever order they happen. The
// first call finds the other condition missing and returns; the second one registers.
void register_with_watcher(const ImplPtr& impl) {
  if (!impl->name_owned || !impl->watcher_present || impl->registered) return;
  g_dbus_connection_call(
      impl->bus, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
      g_variant_new("(s)", impl->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const ImplPtr impl = *static_cast<ImplPtr*>(data);
        release(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          // The item stays unregistered after a refusal; the next try comes when the name is
          // gained again or the watcher reappears.
          KLOG(warn, tray_log, "The desktop's status-notifier watcher refused the tray icon",
               {{"error", std::string(error->message)}});
          g_error_free(error);
          return;
        }
        g_variant_unref(reply);
        // The icon may have been hidden or the tray closed while the call was under way, and both
        // clear name_owned. After a close `bus` is null, so going on would hand read_host no
        // connection.
        if (!impl->name_owned) return;
        impl->registered = true;
        read_host(impl);
      },
      hold(impl));
}

void watch_hosts(const ImplPtr& impl) {
  const char* signals[2] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
  for (int i = 0; i < 2; ++i) {
    // Both signals lead to a fresh read instead of setting `host` directly: one host leaving does
    // not mean that none is left.
    impl->host_signals[i] = g_dbus_connection_signal_subscribe(
        impl->bus, watcher_name, watcher_name, signals[i], watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          const ImplPtr impl = *static_cast<ImplPtr*>(data);
          if (impl->registered) read_host(impl);
        },
        hold(impl), release);
  }
  // GDBus reports the present state once and then each change, so a watcher that starts after this
  // program is picked up too.
  impl->watch = g_bus_watch_name_on_connection(
      impl->bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        const ImplPtr impl = *static_cast<ImplPtr*>(data);
        impl->watcher_present = true;
        register_with_watcher(impl);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        Tray::Impl& impl = held(data);
        // Without a watcher from the start, the flag is still false here and nothing is logged.
        if (impl.watcher_present) KLOG(info, tray_log, "There is no status-notifier watcher for the tray icon");
        // Clearing `registered` lets a restarted watcher receive the item again; otherwise
        // register_with_watcher would return early.
        impl.watcher_present = impl.registered = impl.host = false;
        impl.update_shown();
      },
      hold(impl), release);
}

void own_name(const ImplPtr& impl) {
  impl->owner = g_bus_own_name_on_connection(
      impl->bus, impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        const ImplPtr impl = *static_cast<ImplPtr*>(data);
        impl->name_owned = true;
        register_with_watcher(impl);
      },
      [](GDBusConnection*, const gchar* name, gpointer data) {
        Tray::Impl& impl = held(data);
        // `owner` is 0 when the name was given up on purpose, so the warning is kept for a name
        // that was refused or taken away.
        if (impl.owner != 0) KLOG(warn, tray_log, "The tray icon lost its bus name", {{"name", std::string(name)}});
        impl.name_owned = impl.registered = impl.host = false;
        impl.update_shown();
      },
      hold(impl), release);
}

void export_objects(const ImplPtr& impl) {
  GError* error = nullptr;
  impl->item_registration = g_dbus_connection_register_object(impl->bus, item_path, impl->node->interfaces[0],
                                                              &item_vtable, hold(impl), release, &error);
  // Tried only if the item was registered, because GLib must not be handed an `error` that is
  // already set.
  if (impl->item_registration != 0) {
    impl->menu_registration = g_dbus_connection_register_object(impl->bus, menu_path, impl->node->interfaces[1],
                                                                &item_vtable, hold(impl), release, &error);
  }
  if (error != nullptr) {
    KLOG(warn, tray_log, "The tray icon cannot be offered on the session bus", {{"error", std::string(error->message)}});
    g_error_free(error);
  }
}

// Brings the bus side in line with `visible`; on the main loop.
void apply(const ImplPtr& impl) {
  bool visible = false;
  {
    // Reads the latest wish, not the one that caused this call. After set_visible(true) and
    // set_visible(false) in quick succession, both posted runs may see false.
    std::lock_guard lock(impl->mutex);
    visible = impl->visible;
  }
  if (impl->closed) return;
  impl->applied_visible = visible;
  // A hidden icon stops counting as shown before its name leaves the bus: nobody may find it gone
  // from every tray and still shown (a window close would then hide the only window).
  impl->update_shown();
  if (visible && impl->bus == nullptr) {
    if (impl->connecting || impl->bus_failed) return impl->update_shown();
    impl->connecting = true;
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          const ImplPtr impl = *static_cast<ImplPtr*>(data);
          release(data);
          impl->connecting = false;
          GError* error = nullptr;
          GDBusConnection* bus = g_bus_get_finish(result, &error);
          // Closed while connecting: close_bus had no connection to drop then, so the new one is
          // given back here and nothing is exported.
          if (bus != nullptr && impl->closed) {
            g_object_unref(bus);
            return;
          }
          impl->bus = bus;
          if (impl->bus == nullptr) {
            // Nothing can show the icon: a window close then ends the program (the app's rule).
            impl->bus_failed = true;
            KLOG(warn, tray_log, "The tray icon cannot reach the session bus", {{"error", std::string(error->message)}});
            g_error_free(error);
            return;
          }
          export_objects(impl);
          watch_hosts(impl);
          // Runs again now that there is a connection, and reads the wish anew: the name is taken
          // only if the icon is still wanted.
          apply(impl);
        },
        hold(impl));
    return impl->update_shown();
  }
  if (impl->bus == nullptr) return impl->update_shown();
  // Hiding gives up only the name. The exported objects and the watch stay, so showing the icon
  // again needs just a new name and a new registration.
  if (visible && impl->owner == 0) {
    own_name(impl);
  } else if (!visible && impl->owner != 0) {
    // Without its name the watcher drops the item, and the tray with it.
    const guint owner = impl->owner;
    // Zeroed before the name is given up, so that a lost-name callback would see a wanted release
    // and log no warning.
    impl->owner = 0;
    g_bus_unown_name(owner);
    // Cleared here without waiting for a callback, so that the next showing registers from the
    // beginning.
    impl->name_owned = impl->registered = impl->host = false;
  }
  impl->update_shown();
}

}  // namespace

// Checks the menu and the icon and prepares the state, but does not touch the bus; that waits for
// the first set_visible(true). Failures come back as text.
std::expected<std::shared_ptr<Tray>, std::string> Tray::build(std::string id, std::string title,
                                                              std::optional<IconImage> icon,
                                                              std::vector<TrayMenuItem> menu, MainLoop& loop) {
  std::set<std::string> ids;
  for (const TrayMenuItem& item : menu) {
    if (item.id.empty() || item.text.empty()) return std::unexpected(std::string("a tray menu entry needs an id and a text"));
    // insert reports false for an id already present. Ids must be unique because choose finds an
    // entry by its id alone.
    if (!ids.insert(item.id).second) return std::unexpected(fmt::format("two tray menu entries have the id {}", item.id));
  }
  auto impl = std::make_shared<Impl>();
  if (icon) {
    // Multiplied in 64 bits, so that huge sizes cannot wrap round to a small product and pass. A
    // 32x32 icon has 1024 pixels and must bring 4096 bytes.
    const std::uint64_t pixels = std::uint64_t{icon->width} * icon->height;
    if (pixels == 0 || icon->width > 1024 || icon->height > 1024 || icon->rgba.size() != pixels * 4) {
      return std::unexpected(fmt::format("the tray icon's {} bytes do not make a {}x{} picture", icon->rgba.size(),
                                         icon->width, icon->height));
    }
    impl->argb.reserve(icon->rgba.size());
    for (std::size_t i = 0; i < icon->rgba.size(); i += 4) {
      // Moves alpha to the front: the RGBA bytes 10, 20, 30, 40 become 40, 10, 20, 30. The size
      // check above guarantees that i + 3 stays inside.
      impl->argb.insert(impl->argb.end(), {icon->rgba[i + 3], icon->rgba[i], icon->rgba[i + 1], icon->rgba[i + 2]});
    }
    impl->icon_width = static_cast<std::int32_t>(icon->width);
    impl->icon_height = static_cast<std::int32_t>(icon->height);
  }
  GError* error = nullptr;
  impl->node = g_dbus_node_info_new_for_xml(interfaces_xml, &error);
  if (impl->node == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected("the tray icon's bus interfaces cannot be built: " + text);
  }
  impl->id = std::move(id);
  impl->title = std::move(title);
  // The process id keeps the names of two running programs apart; process 4242 gets
  // org.kde.StatusNotifierItem-4242-1.
  impl->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
  impl->items = std::move(menu);
  // Kept as a plain pointer, so the loop must exist for as long as set_visible may be called.
  impl->loop = &loop;
  return std::shared_ptr<Tray>(new Tray(std::move(impl)));
}

// The bus side's callbacks hold the state; closing lets them go.
Tray::~Tray() { close(); }

// Replaces both handlers together; an empty one ignores its events. A click that has already
// copied the earlier handler may still call it after this returns.
void Tray::set_handlers(MenuHandler menu, IconHandler icon) {
  std::lock_guard lock(impl_->mutex);
  impl_->menu_handler = std::move(menu);
  impl_->icon_handler = std::move(icon);
}

void Tray::set_visible(bool visible) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->visible = visible;
  }
  // The task holds the state, not the Tray, so it can still run after the Tray has gone; it then
  // finds `closed` set and returns.
  impl_->loop->post([impl = impl_] { apply(impl); });
}

// What was last asked for, which can be true while shown() is still false, for example until the
// watcher and a host have answered.
bool Tray::visible() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->visible;
}

bool Tray::shown() const { return impl_->shown.load(); }

std::vector<TrayMenuItem> Tray::menu() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->items;
}

void Tray::choose(const std::string& item_id) { impl_->choose(item_id); }

void Tray::click(const TrayIconEvent& event) { impl_->click(event); }

// Works on the bus side directly instead of posting, so it belongs on the main loop. It cannot be
// undone: a later set_visible(true) changes visible() but brings no icon back.
void Tray::close() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->visible = false;
  }
  impl_->closed = true;
  impl_->applied_visible = false;
  // Done before the bus is let go, so the icon stops counting as shown before it leaves the tray,
  // the same order as in `apply`.
  impl_->update_shown();
  impl_->close_bus();
}

}  // namespace korvel::shell
