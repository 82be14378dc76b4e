// The file, action-trigger, hotkey, sound and iconset commands.

#include "desktop/commands/envelope.hpp"
#include "desktop/commands/result_records.hpp"
#include "desktop/commands/system.hpp"
#include "domain/catalog.hpp"
#include "domain/keys.hpp"

namespace korvel::support::json {

namespace services = korvel::application::services;

// Answers the front-end's hotkey, sound device, action trigger, upload and iconset commands, and
// turns their results into JSON. Each body takes the shared Call, finds the service it needs
// through the runtime or the application services, reads its arguments by position and wraps the
// outcome with respond. The specialisations in the json namespace give the result types their JSON
// form. Both upload commands wait on one mutex, so their imports never overlap. Nothing can be
// called by name until add_tool_bodies has registered it.
template <>
struct Writer<domain::KeyEntry> {
  static void write(std::string& out, const domain::KeyEntry& key) {
    out += R"({"code":)";
    write_string(out, key.code);
    out += R"(,"label":)";
    write_string(out, key.label);
    out += R"(,"group":)";
    write_string(out, domain::as_str(key.group));
    out += '}';
  }
};
template <>
struct Writer<domain::ModifierEntry> {
  static void write(std::string& out, const domain::ModifierEntry& modifier) {
    out += R"({"modifier":)";
    write_string(out, domain::as_str(modifier.modifier));
    out += R"(,"label":)";
    write_string(out, modifier.label);
    out += R"(,"name":)";
    write_string(out, modifier.name);
    out += '}';
  }
};
// Described as a list of keys and member pointers instead of written by hand. The key text is
// separate from the member's name, so renaming a member does not rename the key.
template <>
struct RecordTraits<services::HotkeyKeyboardDto> {
  using R = services::HotkeyKeyboardDto;
  static constexpr std::string_view name = "HotkeyKeyboardDto";
  static constexpr auto fields() { return std::make_tuple(field("keys", &R::keys), field("modifiers", &R::modifiers)); }
};
// Each icon name becomes an object of its own: icons "a" and "b" give [{"name":"a"},{"name":"b"}],
// and an empty set gives []. The literals put no quotes around values, since write_string supplies
// them.
template <>
struct Writer<services::IconsetDto> {
  static void write(std::string& out, const services::IconsetDto& iconset) {
    out += R"({"name":)";
    write_string(out, iconset.name);
    out += R"(,"title":)";
    write_string(out, iconset.title);
    out += R"(,"version":)";
    write_as(out, iconset.version);
    out += R"(,"color":)";
    write_string(out, domain::as_str(iconset.color));
    out += R"(,"origin":)";
    write_string(out, domain::as_str(iconset.origin));
    out += R"(,"icons":[)";
    for (std::size_t i = 0; i < iconset.icons.size(); ++i) {
      out += i == 0 ? R"({"name":)" : R"(,{"name":)";
      write_string(out, iconset.icons[i]);
      out += '}';
    }
    out += "]}";
  }
};
template <>
struct RecordTraits<services::IconSvgDto> {
  using R = services::IconSvgDto;
  static constexpr std::string_view name = "IconSvgDto";
  static constexpr auto fields() { return std::make_tuple(field("name", &R::name), field("markup", &R::markup)); }
};

}  // namespace korvel::support::json

namespace korvel::desktop::commands {

namespace {

using boost::asio::awaitable;
namespace services = application::services;

// Returns a shared pointer by value, so the service stays alive for the caller after the local
// runtime pointer is gone. A runtime without the service ends in MissingState, which spares the
// callers a null check.
std::shared_ptr<services::HotkeyService> hotkeys_of(const Call& call) {
  auto runtime = runtime_of(call);
  if (!runtime->hotkey_service) throw MissingState("HotkeyService");
  return runtime->hotkey_service;
}

// The answer is an empty success once the request has been made. It does not say whether
// permission was given; get_hotkey_permission reports that.
awaitable<Answer> request_hotkey_permission(std::shared_ptr<const Call> call) {
  hotkeys_of(*call)->request_permission();
  co_return respond(domain::Result<void>{});
}

awaitable<Answer> get_hotkey_permission(std::shared_ptr<const Call> call) {
  co_return respond(domain::Result<bool>(hotkeys_of(*call)->has_permission()));
}

// The layout is fixed to Standard here; the call's arguments have no influence on it.
awaitable<Answer> get_hotkey_keyboard(std::shared_ptr<const Call> call) {
  co_return respond(
      domain::Result<services::HotkeyKeyboardDto>(hotkeys_of(*call)->describe_keyboard(domain::KeyboardLayout::Standard)));
}

// Without an audio device port the answer is a successful empty list, not MissingState. The local
// runtime pointer keeps the port alive while the listing is awaited.
awaitable<Answer> get_audio_output_devices(std::shared_ptr<const Call> call) {
  auto runtime = runtime_of(*call);
  std::vector<std::string> names;
  if (runtime->audio_devices) {
    std::vector<std::string> listed = co_await runtime->audio_devices->list_audio_devices();
    for (std::string& name : listed) {
      // Keeps the first of equal names and the order of the listing: "HDMI", "USB", "HDMI" becomes
      // "HDMI", "USB". The name is moved only after the search has compared it.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  co_return respond(domain::Result<std::vector<std::string>>(std::move(names)));
}

// Not a coroutine itself: it hands back the awaitable that under_lock makes, so a throw from
// services_of leaves at the call and not at the await. The lambda captures the navigator by value
// because it can run after this function has returned.
awaitable<Answer> trigger_actions(std::shared_ptr<const Call> call) {
  auto navigator = services_of(*call)->navigator();
  return under_lock(call, &app_services::AppServices::action_service,
                    [navigator](application::action_service::ActionService& s, const Call& c) {
                      return s.trigger_item(c.arg<std::string>(0), c.arg<std::int32_t>(1), navigator);
                    });
}

// One upload at a time.
support::async::AsyncMutex& upload_mutex() {
  // Created on first use and shared by upload_file and upload_sound, so a file and a sound also
  // wait for each other.
  static support::async::AsyncMutex mutex;
  return mutex;
}

awaitable<Answer> upload_file(std::shared_ptr<const Call> call) {
  auto runtime = runtime_of(*call);
  if (!runtime->file_store) throw MissingState("FileStore");
  auto lock = co_await upload_mutex().lock();
  auto stored = runtime->file_store->import_file(call->arg<std::string>(0));
  co_return respond(std::move(stored));
}

// A sound is opened by the audio engine exactly as its action names it, so a play-sound action
// stores the full path of its copy in the files folder rather than the "/files/" reference that
// the pages are served by. The copy keeps the picked file's name, so that the editor shows which
// sound an action plays.
awaitable<Answer> upload_sound(std::shared_ptr<const Call> call) {
  auto runtime = runtime_of(*call);
  if (!runtime->file_store) throw MissingState("FileStore");
  // Tested before the import, so that no copy is made whose full path could not be given. An empty
  // data folder would otherwise turn the result into a relative path.
  if (runtime->folders.data.empty()) {
    co_return respond(domain::Result<std::string>(std::unexpected(domain::DomainError::infrastructure("unknown path"))));
  }
  auto lock = co_await upload_mutex().lock();
  auto stored = runtime->file_store->import_named_file(call->arg<std::string>(0));
  if (stored) {
    // Swaps the seven characters of the reference prefix for the real folder: with the data folder
    // "/data", "/files/ding.wav" becomes "/data/files/ding.wav". This relies on import_named_file
    // returning a reference of that form. A failed import skips the step and is answered with its
    // own error.
    constexpr std::string_view reference_prefix = "/files/";
    *stored = (runtime->folders.data / "files" / stored->substr(reference_prefix.size())).string();
  }
  co_return respond(std::move(stored));
}

std::shared_ptr<services::IconsetService> iconsets_of(const Call& call) {
  auto runtime = runtime_of(call);
  if (!runtime->iconset_service) throw MissingState("IconsetService");
  return runtime->iconset_service;
}

// The service pointer is held in a local so that it outlives the suspension at co_await.
awaitable<Answer> get_iconsets(std::shared_ptr<const Call> call) {
  auto iconsets = iconsets_of(*call);
  auto listed = co_await iconsets->list_iconsets();
  co_return respond(std::move(listed));
}

awaitable<Answer> get_iconset_svgs(std::shared_ptr<const Call> call) {
  auto iconsets = iconsets_of(*call);
  auto svgs = co_await iconsets->get_iconset_svgs(call->arg<std::string>(0));
  co_return respond(std::move(svgs));
}

}  // namespace

// The text is the name a command is called by, and nothing ties it to the function's name, so a
// change to it must be matched by the callers. The bodies are local to this source, which makes
// this the one place that exposes them.
void add_tool_bodies(Bodies& bodies) {
  bodies.task("request_hotkey_permission", request_hotkey_permission);
  bodies.task("get_hotkey_permission", get_hotkey_permission);
  bodies.task("get_hotkey_keyboard", get_hotkey_keyboard);
  bodies.task("get_audio_output_devices", get_audio_output_devices);
  bodies.task("trigger_actions", trigger_actions);
  bodies.task("upload_file", upload_file);
  bodies.task("upload_sound", upload_sound);
  bodies.task("get_iconsets", get_iconsets);
  bodies.task("get_iconset_svgs", get_iconset_svgs);
}

}  // namespace korvel::desktop::commands
