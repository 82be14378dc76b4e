#pragma once
// DomainError: the one error type of the application. Services, repositories, commands, installation
// steps and port implementations all report failures as a DomainError; the command layer shows its
// display text to the user unchanged, so those texts are fixed.

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace korvel::domain {

// The number of pages a profile's pager holds.
inline constexpr std::uint32_t pager_capacity = 9;

// An error of a lower layer (database, files, JSON, processes, the network), carried whole inside an
// `Infrastructure` DomainError. Implementations are immutable once built: copies of a DomainError
// share one value, which is therefore safe to read from any thread.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The error's own display text.
  virtual std::string message() const = 0;
  // The error's debug form.
  virtual std::string debug() const = 0;
  // Whether the display text already tells the person at the window, in plain words, what failed:
  // an Infrastructure error then shows it as it stands, without "Infrastructure error: " before it.
  virtual bool plain() const { return false; }
};

using ErrorPtr = std::shared_ptr<const ErrorValue>;

// A text message turned into an error; its debug form is the quoted text.
ErrorPtr make_error(std::string message);
// A system error code; displays as the category's message for the code.
ErrorPtr make_error(std::error_code code);
// A caught exception; displays as its what() text (copied, the exception is not kept).
ErrorPtr make_error(const std::exception& error);
// A failure told in plain words: displays as `message`, shown as it stands; its debug form keeps the
// lower layer's own words, `detail`.
ErrorPtr make_plain_error(std::string message, std::string detail);

// The variants of DomainError, in their fixed order.
enum class DomainErrorKind : std::uint8_t {
  ItemNotFound,
  BoardNotFound,
  ClientNotFound,
  ProfileNotFound,
  StateNotFound,
  EventNotFound,
  EventGroupNotFound,
  QueueNotFound,
  QueueNameRequired,
  QueueNameReserved,
  QueueNameConflict,
  QueueInUse,
  InvalidQueueAssignment,
  RoutineNotFound,
  RoutineNameRequired,
  InvalidRoutineName,
  InvalidRoutineParam,
  RoutineCallCycle,
  VariableNotFound,
  PluginNotFound,
  DevelopmentLinkNotFound,
  InvalidDevelopmentLink,
  InstallationAlreadyInProgress,
  CannotRemovePackage,
  IconsetNotFound,
  VariableNameRequired,
  VariableNameConflict,
  InvalidVariableName,
  InvalidVariableValue,
  InvalidItemState,
  NoFallbackProfile,
  NoFallbackBoard,
  LastPage,
  PagerFull,
  NotAPage,
  CurrentStateUnavailable,
  UnsupportedArchiveFormat,
  UnsupportedAssetPath,
  UnsupportedHotkeyKey,
  HotkeyPermissionDenied,
  Infrastructure,
};

inline constexpr std::size_t domain_error_kind_count = 41;

// The variant's name, as the debug form writes it ("ItemNotFound").
std::string_view kind_name(DomainErrorKind kind);

// Why a package cannot be removed.
enum class RemovalBlocker : std::uint8_t { BuiltIn, Manual };

std::string_view debug_name(RemovalBlocker blocker);    // "BuiltIn", "Manual"
std::string_view display_text(RemovalBlocker blocker);  // "it ships with Korvel", ...

class DomainError {
 public:
  static DomainError item_not_found(std::int32_t id);
  static DomainError board_not_found(std::int32_t id);
  static DomainError client_not_found(std::int32_t id);
  static DomainError profile_not_found(std::int32_t id);
  static DomainError state_not_found(std::int32_t id);
  static DomainError event_not_found(std::int32_t id);
  static DomainError event_group_not_found(std::int32_t id);
  static DomainError queue_not_found(std::int32_t id);
  static DomainError queue_name_required();
  static DomainError queue_name_reserved(std::string name);
  static DomainError queue_name_conflict(std::string name);
  static DomainError queue_in_use(std::int32_t queue_id, std::uint64_t count);
  static DomainError invalid_queue_assignment(std::string reason);
  static DomainError routine_not_found(std::int32_t id);
  static DomainError routine_name_required();
  static DomainError invalid_routine_name(std::string reason);
  static DomainError invalid_routine_param(std::string reason);
  static DomainError routine_call_cycle(std::string path);
  static DomainError variable_not_found(std::string text);
  static DomainError plugin_not_found(std::string plugin_id);
  static DomainError development_link_not_found(std::string text);
  static DomainError invalid_development_link(std::string reason);
  static DomainError installation_already_in_progress(std::string package_id);
  static DomainError cannot_remove_package(std::string name, RemovalBlocker reason);
  static DomainError iconset_not_found(std::string iconset_id);
  static DomainError variable_name_required();
  static DomainError variable_name_conflict(std::string name);
  static DomainError invalid_variable_name(std::string reason);
  static DomainError invalid_variable_value(std::string reason);
  static DomainError invalid_item_state(std::string reason);
  static DomainError no_fallback_profile();
  static DomainError no_fallback_board();
  static DomainError last_page();
  static DomainError pager_full();
  static DomainError not_a_page(std::int32_t board_id);
  static DomainError current_state_unavailable();
  static DomainError unsupported_archive_format();
  static DomainError unsupported_asset_path(std::string path);
  static DomainError unsupported_hotkey_key(std::string key);
  static DomainError hotkey_permission_denied();
  static DomainError infrastructure(ErrorPtr error);
  static DomainError infrastructure(std::string message);
  static DomainError infrastructure(std::error_code code);
  static DomainError infrastructure(const std::exception& error);

  DomainErrorKind kind() const { return kind_; }

  // The display text shown to the user.
  std::string to_string() const;
  // The debug form: `ItemNotFound(42)`, `InvalidVariableName { reason: "..." }`, `QueueInUse(4, 2)`.
  std::string debug_string() const;

  // The id of the variants that carry one (for QueueInUse the queue's id).
  std::optional<std::int32_t> id() const;
  // The count of QueueInUse.
  std::optional<std::uint64_t> count() const;
  // The text payload of the variants that carry one, whatever its field is called (a name, a
  // reason, a path, a plugin or package id).
  std::optional<std::string_view> text() const;
  // The text of the variants whose field is named `reason` and holds a text.
  std::optional<std::string_view> reason() const;
  // The reason of CannotRemovePackage.
  std::optional<RemovalBlocker> removal_blocker() const;
  // The wrapped error of Infrastructure; null for every other variant.
  ErrorPtr source() const;

  // Same variant and payload; wrapped errors compare by their display and debug texts.
  friend bool operator==(const DomainError& a, const DomainError& b);

 private:
  explicit DomainError(DomainErrorKind kind) : kind_(kind) {}
  static DomainError with_id(DomainErrorKind kind, std::int32_t id);
  static DomainError with_text(DomainErrorKind kind, std::string text);

  DomainErrorKind kind_;
  std::int32_t id_ = 0;
  std::uint64_t count_ = 0;
  std::string text_;
  RemovalBlocker blocker_ = RemovalBlocker::BuiltIn;
  ErrorPtr source_;
};

// Test output and diagnostics: the debug form.
void PrintTo(const DomainError& error, std::ostream* out);

}  // namespace korvel::domain
