/*
 * Builds domain errors, renders them as user text or debug text, and compares them. A static table
 * with one row per error kind holds the fixed wording and the payload category, and both renderers
 * and several accessors branch on that category instead of on the kind. The named factories go
 * through the private constructor and set only the fields their kind uses, leaving the others at
 * their defaults, which equality relies on. Lower-layer failures are first turned into a shared
 * immutable value by the make functions, then wrapped by the infrastructure factories, and the
 * renderers delegate to that value.
 */
#include "domain/domain_error.hpp"

#include <array>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "domain/debug_text.hpp"

namespace korvel::domain {
namespace {

// What a variant carries, which decides how it is displayed and debugged.
enum class Payload : std::uint8_t {
  None,      // prefix only
  Capacity,  // prefix, the pager capacity, suffix; nothing stored
  Id,        // prefix, id, suffix
  Text,      // prefix, text, suffix
  IdCount,   // prefix, count, suffix; the debug form shows the id too
  Package,   // prefix, name, suffix, the blocker's text
  Boxed,     // prefix, the wrapped error's text
};

// One row of the wording table. Its views point at string literals, so a name handed out by
// kind_name stays valid for the whole run of the program.
struct KindInfo {
  std::string_view name;
  Payload payload;
  std::string_view prefix;
  // Empty unless wording follows the payload, so the renderers can append it without a check.
  std::string_view suffix = {};
  // The name of a named text field; empty when the payload is positional.
  std::string_view field = {};
};

using enum Payload;

// Indexed by the numeric value of DomainErrorKind, so the rows must stand in exactly the order of
// the enumerators. A swapped pair still compiles but gives both kinds the wrong text and perhaps
// the wrong payload. A row too many fails to compile, while a missing one leaves the last row with
// empty strings and payload None. A new kind therefore needs its enumerator, its row at the same
// place and a higher domain_error_kind_count.
constexpr std::array<KindInfo, domain_error_kind_count> kinds{{
    {"ItemNotFound", Id, "Item not found: "},
    {"BoardNotFound", Id, "Board not found: "},
    {"ClientNotFound", Id, "Client not found: "},
    {"ProfileNotFound", Id, "Profile not found: "},
    {"StateNotFound", Id, "State not found: "},
    {"EventNotFound", Id, "Event not found: "},
    {"EventGroupNotFound", Id, "Event group not found: "},
    {"QueueNotFound", Id, "Queue not found: "},
    {"QueueNameRequired", None, "Queue name is required"},
    {"QueueNameReserved", Text, "Queue name is reserved: "},
    {"QueueNameConflict", Text, "Queue name already exists: "},
    {"QueueInUse", IdCount, "Queue is in use by ", " event(s)"},
    {"InvalidQueueAssignment", Text, "Invalid queue assignment: ", "", "reason"},
    {"RoutineNotFound", Id, "Routine not found: "},
    {"RoutineNameRequired", None, "Routine name is required"},
    {"InvalidRoutineName", Text, "Invalid routine name: ", "", "reason"},
    {"InvalidRoutineParam", Text, "Invalid routine parameter: ", "", "reason"},
    {"RoutineCallCycle", Text, "Saving this Routine would create a call cycle: ", "", "path"},
    {"VariableNotFound", Text, "Variable not found: "},
    {"PluginNotFound", Text, "Plugin not found: "},
    {"DevelopmentLinkNotFound", Text, "Development Link not found: "},
    {"InvalidDevelopmentLink", Text, "Invalid Development Link: ", "", "reason"},
    {"InstallationAlreadyInProgress", Text, "An Installation is already in progress for package: "},
    {"CannotRemovePackage", Package, "Package '", "' cannot be removed: ", "name"},
    {"IconsetNotFound", Text, "Iconset not found: "},
    {"VariableNameRequired", None, "Variable name is required"},
    {"VariableNameConflict", Text, "Variable name already exists: "},
    {"InvalidVariableName", Text, "Invalid variable name: ", "", "reason"},
    {"InvalidVariableValue", Text, "Invalid variable value: ", "", "reason"},
    {"InvalidItemState", Text, "Invalid item state: ", "", "reason"},
    {"NoFallbackProfile", None, "No fallback profile available"},
    {"NoFallbackBoard", None, "No fallback board available"},
    {"LastPage", None, "A profile keeps at least one page"},
    {"PagerFull", Capacity, "The pager holds up to ", " pages"},
    {"NotAPage", Id, "Board ", " is not a page"},
    {"CurrentStateUnavailable", None, "Current state unavailable: profile or board not set"},
    {"UnsupportedArchiveFormat", None, "Unsupported archive format"},
    {"UnsupportedAssetPath", Text, "Unsupported asset path: "},
    {"UnsupportedHotkeyKey", Text, "This system cannot send the ", " key"},
    {"HotkeyPermissionDenied", None,
     "Korvel is not allowed to send keystrokes; grant it Accessibility access"},
    {"Infrastructure", Boxed, "Infrastructure error: "},
}};

// The index is not range checked, so kind must be a declared enumerator.
const KindInfo& info(DomainErrorKind kind) { return kinds[static_cast<std::size_t>(kind)]; }

// Display and debug come from the same text and differ only in quoting: wrapped as Infrastructure,
// the text disk full displays as "Infrastructure error: disk full" and debugs as
// Infrastructure("disk full").
class MessageError final : public ErrorValue {
 public:
  explicit MessageError(std::string message) : message_(std::move(message)) {}
  std::string message() const override { return message_; }
  std::string debug() const override { return debug_quoted(message_); }

 private:
  std::string message_;
};

// Keeps the code itself and asks its category for the text on each call. The debug form adds
// category and value, so codes whose messages happen to match can still be told apart.
class ErrorCodeError final : public ErrorValue {
 public:
  explicit ErrorCodeError(std::error_code code) : code_(code) {}
  std::string message() const override { return code_.message(); }
  std::string debug() const override {
    // Doubled braces are fmt's escape for literal ones.
    return fmt::format("ErrorCode {{ category: {}, value: {}, message: {} }}",
                       debug_quoted(code_.category().name()), code_.value(),
                       debug_quoted(code_.message()));
  }

 private:
  std::error_code code_;
};

// The debug form is tagged Exception(...), so an exception and a bare message with the same text
// do not compare equal once wrapped in a DomainError.
class ExceptionError final : public ErrorValue {
 public:
  explicit ExceptionError(std::string what) : what_(std::move(what)) {}
  std::string message() const override { return what_; }
  std::string debug() const override { return fmt::format("Exception({})", debug_quoted(what_)); }

 private:
  std::string what_;
};

// The detail is reachable only through debug(). Two values with the same message but different
// details therefore look the same to the user yet compare unequal.
class PlainError final : public ErrorValue {
 public:
  PlainError(std::string message, std::string detail) : message_(std::move(message)), detail_(std::move(detail)) {}
  std::string message() const override { return message_; }
  std::string debug() const override {
    return fmt::format("Plain {{ message: {}, detail: {} }}", debug_quoted(message_), debug_quoted(detail_));
  }
  // Makes DomainError::to_string leave out the "Infrastructure error: " prefix.
  bool plain() const override { return true; }

 private:
  std::string message_;
  std::string detail_;
};

}  // namespace

ErrorPtr make_error(std::string message) {
  return std::make_shared<const MessageError>(std::move(message));
}
ErrorPtr make_error(std::error_code code) { return std::make_shared<const ErrorCodeError>(code); }
// The text is copied into the new value, so the result may outlive the caught exception.
ErrorPtr make_error(const std::exception& error) {
  return std::make_shared<const ExceptionError>(error.what());
}
ErrorPtr make_plain_error(std::string message, std::string detail) {
  return std::make_shared<const PlainError>(std::move(message), std::move(detail));
}

std::string_view kind_name(DomainErrorKind kind) { return info(kind).name; }

// Everything other than BuiltIn reads as Manual here and in display_text, so a further enumerator
// needs its own branch in both.
std::string_view debug_name(RemovalBlocker blocker) {
  return blocker == RemovalBlocker::BuiltIn ? "BuiltIn" : "Manual";
}

std::string_view display_text(RemovalBlocker blocker) {
  return blocker == RemovalBlocker::BuiltIn
             ? "it ships with Korvel"
             : "it was added by hand, not installed from the Marketplace";
}

// Meant for kinds whose table row has payload Id or IdCount. This is not checked: with another
// payload the id would be stored but neither displayed nor returned by id().
DomainError DomainError::with_id(DomainErrorKind kind, std::int32_t id) {
  DomainError e(kind);
  e.id_ = id;
  return e;
}

// The counterpart for the payloads Text and Package. The caller passes only the variable part, as
// the table supplies the words around it.
DomainError DomainError::with_text(DomainErrorKind kind, std::string text) {
  DomainError e(kind);
  e.text_ = std::move(text);
  return e;
}

using K = DomainErrorKind;

DomainError DomainError::item_not_found(std::int32_t id) { return with_id(K::ItemNotFound, id); }
DomainError DomainError::board_not_found(std::int32_t id) { return with_id(K::BoardNotFound, id); }
DomainError DomainError::client_not_found(std::int32_t id) { return with_id(K::ClientNotFound, id); }
DomainError DomainError::profile_not_found(std::int32_t id) { return with_id(K::ProfileNotFound, id); }
DomainError DomainError::state_not_found(std::int32_t id) { return with_id(K::StateNotFound, id); }
DomainError DomainError::event_not_found(std::int32_t id) { return with_id(K::EventNotFound, id); }
DomainError DomainError::event_group_not_found(std::int32_t id) {
  return with_id(K::EventGroupNotFound, id);
}
DomainError DomainError::queue_not_found(std::int32_t id) { return with_id(K::QueueNotFound, id); }
DomainError DomainError::queue_name_required() { return DomainError(K::QueueNameRequired); }
DomainError DomainError::queue_name_reserved(std::string name) {
  return with_text(K::QueueNameReserved, std::move(name));
}
DomainError DomainError::queue_name_conflict(std::string name) {
  return with_text(K::QueueNameConflict, std::move(name));
}
// Needs both numbers because the display uses the count and the debug form uses both: for queue 4
// with 2 events, "Queue is in use by 2 event(s)" and QueueInUse(4, 2).
DomainError DomainError::queue_in_use(std::int32_t queue_id, std::uint64_t count) {
  DomainError e = with_id(K::QueueInUse, queue_id);
  e.count_ = count;
  return e;
}
DomainError DomainError::invalid_queue_assignment(std::string reason) {
  return with_text(K::InvalidQueueAssignment, std::move(reason));
}
DomainError DomainError::routine_not_found(std::int32_t id) { return with_id(K::RoutineNotFound, id); }
DomainError DomainError::routine_name_required() { return DomainError(K::RoutineNameRequired); }
DomainError DomainError::invalid_routine_name(std::string reason) {
  return with_text(K::InvalidRoutineName, std::move(reason));
}
DomainError DomainError::invalid_routine_param(std::string reason) {
  return with_text(K::InvalidRoutineParam, std::move(reason));
}
DomainError DomainError::routine_call_cycle(std::string path) {
  return with_text(K::RoutineCallCycle, std::move(path));
}
DomainError DomainError::variable_not_found(std::string text) {
  return with_text(K::VariableNotFound, std::move(text));
}
DomainError DomainError::plugin_not_found(std::string plugin_id) {
  return with_text(K::PluginNotFound, std::move(plugin_id));
}
DomainError DomainError::development_link_not_found(std::string text) {
  return with_text(K::DevelopmentLinkNotFound, std::move(text));
}
DomainError DomainError::invalid_development_link(std::string reason) {
  return with_text(K::InvalidDevelopmentLink, std::move(reason));
}
DomainError DomainError::installation_already_in_progress(std::string package_id) {
  return with_text(K::InstallationAlreadyInProgress, std::move(package_id));
}
// The name goes into the text field and the reason into its own, so text() returns the name and
// removal_blocker() the reason, while reason() stays empty.
DomainError DomainError::cannot_remove_package(std::string name, RemovalBlocker reason) {
  DomainError e = with_text(K::CannotRemovePackage, std::move(name));
  e.blocker_ = reason;
  return e;
}
DomainError DomainError::iconset_not_found(std::string iconset_id) {
  return with_text(K::IconsetNotFound, std::move(iconset_id));
}
DomainError DomainError::variable_name_required() { return DomainError(K::VariableNameRequired); }
DomainError DomainError::variable_name_conflict(std::string name) {
  return with_text(K::VariableNameConflict, std::move(name));
}
DomainError DomainError::invalid_variable_name(std::string reason) {
  return with_text(K::InvalidVariableName, std::move(reason));
}
DomainError DomainError::invalid_variable_value(std::string reason) {
  return with_text(K::InvalidVariableValue, std::move(reason));
}
DomainError DomainError::invalid_item_state(std::string reason) {
  return with_text(K::InvalidItemState, std::move(reason));
}
DomainError DomainError::no_fallback_profile() { return DomainError(K::NoFallbackProfile); }
DomainError DomainError::no_fallback_board() { return DomainError(K::NoFallbackBoard); }
DomainError DomainError::last_page() { return DomainError(K::LastPage); }
// Stores no number. The text takes it from pager_capacity when rendered, currently "The pager
// holds up to 9 pages".
DomainError DomainError::pager_full() { return DomainError(K::PagerFull); }
// The id lands between prefix and suffix: 7 gives "Board 7 is not a page".
DomainError DomainError::not_a_page(std::int32_t board_id) { return with_id(K::NotAPage, board_id); }
DomainError DomainError::current_state_unavailable() {
  return DomainError(K::CurrentStateUnavailable);
}
DomainError DomainError::unsupported_archive_format() {
  return DomainError(K::UnsupportedArchiveFormat);
}
DomainError DomainError::unsupported_asset_path(std::string path) {
  return with_text(K::UnsupportedAssetPath, std::move(path));
}
DomainError DomainError::unsupported_hotkey_key(std::string key) {
  return with_text(K::UnsupportedHotkeyKey, std::move(key));
}
DomainError DomainError::hotkey_permission_denied() { return DomainError(K::HotkeyPermissionDenied); }

// The other infrastructure overloads end here, so this is the one place that sets source_.
DomainError DomainError::infrastructure(ErrorPtr error) {
  // A null pointer is replaced because to_string and debug_string dereference the source of an
  // Infrastructure error without checking it.
  if (!error) error = make_error(std::string("unknown error"));
  DomainError e(K::Infrastructure);
  e.source_ = std::move(error);
  return e;
}
DomainError DomainError::infrastructure(std::string message) {
  return infrastructure(make_error(std::move(message)));
}
DomainError DomainError::infrastructure(std::error_code code) {
  return infrastructure(make_error(code));
}
DomainError DomainError::infrastructure(const std::exception& error) {
  return infrastructure(make_error(error));
}

// Joins the table's wording with whichever field the payload names. The switch has no default, so
// compilers that warn about unhandled enumerators can point here when a Payload is added.
std::string DomainError::to_string() const {
  const KindInfo& k = info(kind_);
  switch (k.payload) {
    case None: return std::string(k.prefix);
    case Capacity: return fmt::format("{}{}{}", k.prefix, pager_capacity, k.suffix);
    case Id: return fmt::format("{}{}{}", k.prefix, id_, k.suffix);
    // With the key F13, UnsupportedHotkeyKey gives "This system cannot send the F13 key"; most
    // Text rows have an empty suffix and end with the text.
    case Text: return fmt::format("{}{}{}", k.prefix, text_, k.suffix);
    case IdCount: return fmt::format("{}{}{}", k.prefix, count_, k.suffix);
    case Package: return fmt::format("{}{}{}{}", k.prefix, text_, k.suffix, display_text(blocker_));
    case Boxed: return source_->plain() ? source_->message() : fmt::format("{}{}", k.prefix, source_->message());
  }
  // Reached only if the payload is none of the enumerators, as each case above returns; the
  // function still has to return a value on that path.
  return std::string(k.prefix);
}

// Uses the variant's name instead of its wording, so changing a display text leaves this form as
// it was.
std::string DomainError::debug_string() const {
  const KindInfo& k = info(kind_);
  switch (k.payload) {
    case None:
    // PagerFull prints as a bare name because its capacity is a constant and not part of the
    // value.
    case Capacity: return std::string(k.name);
    case Id: return fmt::format("{}({})", k.name, id_);
    case Text:
      // The table's field decides the shape: VariableNotFound("x") when it is empty,
      // InvalidVariableName { reason: "x" } when it is set.
      return k.field.empty() ? fmt::format("{}({})", k.name, debug_quoted(text_))
                             : fmt::format("{} {{ {}: {} }}", k.name, k.field, debug_quoted(text_));
    case IdCount: return fmt::format("{}({}, {})", k.name, id_, count_);
    case Package:
      // Both field names are spelled out here; the row's own field entry is not read for this
      // payload.
      return fmt::format("{} {{ name: {}, reason: {} }}", k.name, debug_quoted(text_),
                         debug_name(blocker_));
    case Boxed: return fmt::format("{}({})", k.name, source_->debug());
  }
  return std::string(k.name);
}

// Presence follows from the payload and not from the number, so an id of 0 is still returned for a
// kind that carries one.
std::optional<std::int32_t> DomainError::id() const {
  const Payload p = info(kind_).payload;
  if (p == Id || p == IdCount) return id_;
  return std::nullopt;
}

std::optional<std::uint64_t> DomainError::count() const {
  if (kind_ == K::QueueInUse) return count_;
  return std::nullopt;
}

// The view points into this object's own string, so it must not be used after the error is
// destroyed or changed. Calling this on a temporary needs a copy within the same expression.
std::optional<std::string_view> DomainError::text() const {
  const Payload p = info(kind_).payload;
  if (p == Text || p == Package) return std::string_view(text_);
  return std::nullopt;
}

// Matches the field name in the table, so renaming "reason" there would change this result as well
// as the debug text. RoutineCallCycle, whose field is "path", gives nothing here though text()
// returns its path.
std::optional<std::string_view> DomainError::reason() const {
  if (info(kind_).field == "reason") return std::string_view(text_);
  return std::nullopt;
}

std::optional<RemovalBlocker> DomainError::removal_blocker() const {
  if (kind_ == K::CannotRemovePackage) return blocker_;
  return std::nullopt;
}

// Hands out shared ownership, so the wrapped error can outlive this DomainError.
ErrorPtr DomainError::source() const { return source_; }

// Compares every plain field whatever the kind. That works because fields a kind does not use keep
// their defaults in both operands.
bool operator==(const DomainError& a, const DomainError& b) {
  if (a.kind_ != b.kind_ || a.id_ != b.id_ || a.count_ != b.count_ || a.text_ != b.text_ ||
      a.blocker_ != b.blocker_) {
    return false;
  }
  // Settles kinds without a source, where both pointers are null, and copies that share one
  // wrapped error, without building any text.
  if (a.source_ == b.source_) return true;
  // One null and one set source are unequal. Otherwise both texts must match, since the debug form
  // carries what the display omits, such as the detail of a plain error.
  return a.source_ && b.source_ && a.source_->message() == b.source_->message() &&
         a.source_->debug() == b.source_->debug();
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of DomainError with this signature.
void PrintTo(const DomainError& error, std::ostream* out) { *out << error.debug_string(); }

}  // namespace korvel::domain
