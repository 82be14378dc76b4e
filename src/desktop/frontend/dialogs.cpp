/*
 * Translates the front-end's two file dialog calls into typed options for a DialogPort, and the
 * port's result back into a JSON envelope. The two option readers first find the "options" object
 * and then take its members one by one, falling back to a default where a member is absent or of
 * another type. run_frontend_dialog picks the reader and the port's operation by the command's
 * name, and expects a name that is_frontend_dialog accepted. Failures and cancelled dialogs become
 * answers too, so the page gets an envelope either way.
 */
#include "desktop/frontend/dialogs.hpp"

namespace korvel::desktop::frontend {

namespace {

constexpr std::string_view open_command = "plugin:dialog|open";
constexpr std::string_view save_command = "plugin:dialog|save";

// Gives a pointer into `args`, valid only while `args` lives; null when `args` is no object or has
// no "options" object.
const shell::Json* options_of(const shell::Json& args) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find("options");
  if (found == args.end() || !found->is_object()) return nullptr;
  return &*found;
}

std::string text_member(const shell::Json& options, const char* name) {
  const auto found = options.find(name);
  return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Unlike text_member, keeps a missing text apart from an empty one: "" comes back as a present,
// empty string.
std::optional<std::string> optional_text_member(const shell::Json& options, const char* name) {
  const auto found = options.find(name);
  if (found == options.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Only a JSON boolean counts: the text "true" or the number 1 reads as false.
bool flag_member(const shell::Json& options, const char* name) {
  const auto found = options.find(name);
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

// Keeps only filters with at least one usable extension. {"name": "Images", "extensions": ["png",
// "", 7]} becomes "Images" with just "png", while a filter whose list is empty or missing is
// dropped.
std::vector<domain::DialogFilter> filters_of(const shell::Json& options) {
  std::vector<domain::DialogFilter> filters;
  const auto found = options.find("filters");
  if (found == options.end() || !found->is_array()) return filters;
  for (const shell::Json& entry : *found) {
    if (!entry.is_object()) continue;
    domain::DialogFilter filter{text_member(entry, "name"), {}};
    if (const auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
      for (const shell::Json& extension : *extensions) {
        if (extension.is_string() && !extension.get<std::string>().empty()) filter.extensions.push_back(extension.get<std::string>());
      }
    }
    if (!filter.extensions.empty()) filters.push_back(std::move(filter));
  }
  return filters;
}

shell::Json answered(shell::Json value) { return shell::Json{{"ok", true}, {"value", std::move(value)}}; }
shell::Json dialog_failed(std::string text) { return shell::Json{{"ok", false}, {"error", std::move(text)}}; }

}  // namespace

domain::OpenDialogOptions read_open_dialog_options(const shell::Json& args) {
  domain::OpenDialogOptions result;
  const shell::Json* options = options_of(args);
  if (!options) return result;
  result.title = text_member(*options, "title");
  result.filters = filters_of(*options);
  result.default_path = optional_text_member(*options, "defaultPath");
  result.multiple = flag_member(*options, "multiple");
  result.directory = flag_member(*options, "directory");
  return result;
}

domain::SaveDialogOptions read_save_dialog_options(const shell::Json& args) {
  domain::SaveDialogOptions result;
  const shell::Json* options = options_of(args);
  if (!options) return result;
  result.title = text_member(*options, "title");
  result.filters = filters_of(*options);
  result.default_path = optional_text_member(*options, "defaultPath");
  return result;
}

bool is_frontend_dialog(std::string_view cmd) { return cmd == open_command || cmd == save_command; }

boost::asio::awaitable<shell::Json> run_frontend_dialog(std::string cmd, shell::Json args,
                                                        std::shared_ptr<domain::DialogPort> dialogs) {
  if (!dialogs) co_return dialog_failed("no file dialog is available");
  // Whatever is not the save command is handled as an open dialog, without a further check of the
  // name.
  if (cmd == save_command) {
    domain::SaveDialogOptions options = read_save_dialog_options(args);
    domain::Result<std::optional<std::string>> picked = co_await dialogs->save(std::move(options));
    if (!picked) co_return dialog_failed(picked.error().to_string());
    // Two layers are unwrapped: the outer result tells whether the dialog failed, the inner
    // optional whether a path was picked.
    if (!*picked) co_return answered(nullptr);
    co_return answered(**picked);
  }
  domain::OpenDialogOptions options = read_open_dialog_options(args);
  // Read before `options` is moved into the port's call, since the answer's shape depends on it
  // afterwards.
  const bool multiple = options.multiple;
  domain::Result<std::optional<std::vector<std::string>>> picked = co_await dialogs->open(std::move(options));
  if (!picked) co_return dialog_failed(picked.error().to_string());
  // An empty list is answered like a cancelled dialog, which also guarantees that front() below
  // has an element.
  if (!*picked || (*picked)->empty()) co_return answered(nullptr);
  // A multiple pick answers a list even for one path, so ["/a"] and not "/a"; otherwise the first
  // path goes out as a plain string.
  if (multiple) co_return answered(shell::Json(**picked));
  co_return answered((**picked).front());
}

}  // namespace korvel::desktop::frontend
