/*
 * Pins down what a DomainError shows to users, to logs and to code that inspects it: its display
 * text, its debug form, its payload accessors, its wrapped source and its equality. One table ties
 * the variants to their kind values, names and texts, and the later tests take up what a single
 * row per variant cannot show. The last test covers debug_quoted, whose escaping also appears in
 * the debug forms.
 */
#include "domain/domain_error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "domain/debug_text.hpp"

namespace korvel::domain {
namespace {

// One variant built by its factory, with the name and display text expected of it. Both views
// point at string literals, so they stay valid after display_cases has returned its vector.
struct DisplayCase {
  DomainError error;
  std::string_view kind;
  std::string_view text;
};

// One row per variant, in declaration order, so the row index is the kind's value.
std::vector<DisplayCase> display_cases() {
  using E = DomainError;
  // The rows are copied out of an initializer list, so this builds only while DomainError can be
  // copied. The profile and state rows use both ends of the 32-bit range; the lower one is written
  // as a subtraction because 2147483648 does not fit a 32-bit int before the minus sign is
  // applied.
  return {
      {E::item_not_found(42), "ItemNotFound", "Item not found: 42"},
      {E::board_not_found(-1), "BoardNotFound", "Board not found: -1"},
      {E::client_not_found(7), "ClientNotFound", "Client not found: 7"},
      {E::profile_not_found(2147483647), "ProfileNotFound", "Profile not found: 2147483647"},
      {E::state_not_found(-2147483647 - 1), "StateNotFound", "State not found: -2147483648"},
      {E::event_not_found(0), "EventNotFound", "Event not found: 0"},
      {E::event_group_not_found(5), "EventGroupNotFound", "Event group not found: 5"},
      {E::queue_not_found(3), "QueueNotFound", "Queue not found: 3"},
      {E::queue_name_required(), "QueueNameRequired", "Queue name is required"},
      {E::queue_name_reserved("default"), "QueueNameReserved", "Queue name is reserved: default"},
      {E::queue_name_conflict("Q"), "QueueNameConflict", "Queue name already exists: Q"},
      {E::queue_in_use(4, 2), "QueueInUse", "Queue is in use by 2 event(s)"},
      {E::invalid_queue_assignment("An Event bound to an Item cannot reference a custom Queue"),
       "InvalidQueueAssignment",
       "Invalid queue assignment: An Event bound to an Item cannot reference a custom Queue"},
      {E::routine_not_found(9), "RoutineNotFound", "Routine not found: 9"},
      {E::routine_name_required(), "RoutineNameRequired", "Routine name is required"},
      {E::invalid_routine_name("too long"), "InvalidRoutineName", "Invalid routine name: too long"},
      {E::invalid_routine_param("bad key"), "InvalidRoutineParam",
       "Invalid routine parameter: bad key"},
      {E::routine_call_cycle("A -> B -> A"), "RoutineCallCycle",
       "Saving this Routine would create a call cycle: A -> B -> A"},
      {E::variable_not_found(""), "VariableNotFound", "Variable not found: "},
      {E::plugin_not_found("com.acme.lights"), "PluginNotFound", "Plugin not found: com.acme.lights"},
      {E::development_link_not_found("x"), "DevelopmentLinkNotFound", "Development Link not found: x"},
      {E::invalid_development_link("no manifest"), "InvalidDevelopmentLink",
       "Invalid Development Link: no manifest"},
      {E::installation_already_in_progress("pkg"), "InstallationAlreadyInProgress",
       "An Installation is already in progress for package: pkg"},
      {E::cannot_remove_package("X", RemovalBlocker::BuiltIn), "CannotRemovePackage",
       "Package 'X' cannot be removed: it ships with Korvel"},
      {E::iconset_not_found("mono"), "IconsetNotFound", "Iconset not found: mono"},
      {E::variable_name_required(), "VariableNameRequired", "Variable name is required"},
      {E::variable_name_conflict("Volume"), "VariableNameConflict",
       "Variable name already exists: Volume"},
      {E::invalid_variable_name("name must not contain control characters"), "InvalidVariableName",
       "Invalid variable name: name must not contain control characters"},
      {E::invalid_variable_value("number value must be finite"), "InvalidVariableValue",
       "Invalid variable value: number value must be finite"},
      {E::invalid_item_state("Group name is required"), "InvalidItemState",
       "Invalid item state: Group name is required"},
      {E::no_fallback_profile(), "NoFallbackProfile", "No fallback profile available"},
      {E::no_fallback_board(), "NoFallbackBoard", "No fallback board available"},
      {E::last_page(), "LastPage", "A profile keeps at least one page"},
      {E::pager_full(), "PagerFull", "The pager holds up to 9 pages"},
      {E::not_a_page(12), "NotAPage", "Board 12 is not a page"},
      {E::current_state_unavailable(), "CurrentStateUnavailable",
       "Current state unavailable: profile or board not set"},
      {E::unsupported_archive_format(), "UnsupportedArchiveFormat", "Unsupported archive format"},
      {E::unsupported_asset_path("../etc/passwd"), "UnsupportedAssetPath",
       "Unsupported asset path: ../etc/passwd"},
      {E::unsupported_hotkey_key("F24"), "UnsupportedHotkeyKey", "This system cannot send the F24 key"},
      {E::hotkey_permission_denied(), "HotkeyPermissionDenied",
       "Korvel is not allowed to send keystrokes; grant it Accessibility access"},
      {E::infrastructure("disk full"), "Infrastructure", "Infrastructure error: disk full"},
  };
}

// Walks the table by index and uses the position as the expected numeric kind. A new variant
// therefore needs its row at the same place as in the enum, because a row inserted elsewhere
// shifts the rows after it and fails their index checks too.
TEST(DomainError, EveryVariantHasItsDisplayTextAndName) {
  const auto cases = display_cases();
  // A variant without a row, or a row too many, stops the test here, before the index comparison
  // could report rows that are merely shifted.
  ASSERT_EQ(cases.size(), domain_error_kind_count);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].kind);
    // For example, QueueInUse is the twelfth row, at index 11, so its kind must convert to 11.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind()), i);
    EXPECT_EQ(kind_name(cases[i].error.kind()), cases[i].kind);
    EXPECT_EQ(cases[i].error.to_string(), cases[i].text);
  }
}

// The main table has room for one blocker only and uses BuiltIn, so the wording for Manual is
// checked here.
TEST(DomainError, ManualPackageReadsAsAddedByHand) {
  EXPECT_EQ(DomainError::cannot_remove_package("X", RemovalBlocker::Manual).to_string(),
            "Package 'X' cannot be removed: it was added by hand, not installed from the Marketplace");
}

// The debug form has three shapes: the bare name when there is no payload, parentheses for ids,
// counts and names, and braces with field names for a reason or a path. Unlike the display text,
// which gives only the count for a queue in use, it prints the id as well: QueueInUse(4, 2).
TEST(DomainError, DebugFormNamesTheVariantAndItsPayload) {
  using E = DomainError;
  // Text payloads are quoted and escaped. The queue name a"b\c has five characters and comes out
  // with a backslash before both the quote and the backslash, while a line break in an asset path
  // becomes a backslash and an n. Raw literals keep the expected strings readable.
  const struct {
    DomainError error;
    std::string_view debug;
  } cases[] = {
      {E::item_not_found(-1), "ItemNotFound(-1)"},
      {E::queue_name_required(), "QueueNameRequired"},
      {E::pager_full(), "PagerFull"},
      {E::queue_name_reserved("a\"b\\c"), R"(QueueNameReserved("a\"b\\c"))"},
      {E::queue_in_use(4, 2), "QueueInUse(4, 2)"},
      {E::invalid_queue_assignment("no"), R"(InvalidQueueAssignment { reason: "no" })"},
      {E::routine_call_cycle("A -> A"), R"(RoutineCallCycle { path: "A -> A" })"},
      {E::cannot_remove_package("X", RemovalBlocker::Manual),
       R"(CannotRemovePackage { name: "X", reason: Manual })"},
      {E::unsupported_asset_path("a\nb"), R"(UnsupportedAssetPath("a\nb"))"},
      {E::infrastructure("disk full"), R"(Infrastructure("disk full"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.debug_string(), c.debug);
}

// The accessors give an empty result for a variant that lacks the payload in question. Comparing
// one with a plain value therefore also proves that it is present.
TEST(DomainError, PayloadAccessorsAnswerOnlyForTheirVariants) {
  // The arguments are the id and then the count: 4 is the queue, 2 the number of events using it.
  const auto in_use = DomainError::queue_in_use(4, 2);
  EXPECT_EQ(in_use.id(), 4);
  EXPECT_EQ(in_use.count(), 2U);
  EXPECT_FALSE(in_use.text());

  const auto invalid = DomainError::invalid_variable_value("expected number value, got boolean value");
  EXPECT_EQ(invalid.reason(), "expected number value, got boolean value");
  // A reason is reachable through both accessors, so code that wants whatever text there is can
  // call text() alone.
  EXPECT_EQ(invalid.text(), invalid.reason());
  EXPECT_FALSE(invalid.id());
  EXPECT_FALSE(invalid.count());

  // A name is text but not a reason, so the relation between the two accessors holds in one
  // direction only.
  const auto conflict = DomainError::queue_name_conflict("Q");
  EXPECT_EQ(conflict.text(), "Q");
  EXPECT_FALSE(conflict.reason());

  // The debug form labels the blocker "reason", yet it is reached through removal_blocker();
  // reason() stays empty here and text() gives the package name.
  const auto blocked = DomainError::cannot_remove_package("X", RemovalBlocker::Manual);
  EXPECT_EQ(blocked.text(), "X");
  EXPECT_EQ(blocked.removal_blocker(), RemovalBlocker::Manual);
  EXPECT_FALSE(blocked.reason());

  EXPECT_FALSE(DomainError::pager_full().id());
  EXPECT_FALSE(DomainError::item_not_found(1).removal_blocker());
}

// A minimal wrapped error whose message and debug text differ, so that a mix-up of the two in
// DomainError would show.
class DiskError final : public ErrorValue {
 public:
  std::string message() const override { return "disk I/O error"; }
  std::string debug() const override { return "DiskError { code: 10 }"; }
};

// Goes through the ways to build an infrastructure error other than from a string: a shared
// ErrorValue, a std::error_code, an exception and a plain error. In each case the display text is
// derived from the wrapped error's message and the debug form from its debug text.
TEST(DomainError, InfrastructureWrapsAnyErrorAndGivesItAsSource) {
  const auto custom = DomainError::infrastructure(std::make_shared<DiskError>());
  EXPECT_EQ(custom.to_string(), "Infrastructure error: disk I/O error");
  EXPECT_EQ(custom.debug_string(), "Infrastructure(DiskError { code: 10 })");
  // This has to be an ASSERT, since the next line dereferences the source.
  ASSERT_TRUE(custom.source());
  EXPECT_EQ(custom.source()->message(), "disk I/O error");

  // The wording and number of a system error depend on the platform, so the expectations are put
  // together from the code itself instead of being written out.
  const auto code = std::make_error_code(std::errc::no_such_file_or_directory);
  const auto from_code = DomainError::infrastructure(code);
  EXPECT_EQ(from_code.to_string(), "Infrastructure error: " + code.message());
  EXPECT_EQ(from_code.source()->debug(),
            "ErrorCode { category: \"generic\", value: " + std::to_string(code.value()) +
                ", message: " + debug_quoted(code.message()) + " }");

  const auto from_exception = DomainError::infrastructure(std::runtime_error("boom"));
  EXPECT_EQ(from_exception.to_string(), "Infrastructure error: boom");
  EXPECT_EQ(from_exception.debug_string(), R"(Infrastructure(Exception("boom")))");

  // Told in plain words, it is shown as it stands; the lower layer's words stay in the debug form.
  const auto plain = DomainError::infrastructure(make_plain_error("Could not reach the server", "connect: refused"));
  EXPECT_EQ(plain.kind(), DomainErrorKind::Infrastructure);
  EXPECT_EQ(plain.to_string(), "Could not reach the server");
  EXPECT_EQ(plain.debug_string(), R"(Infrastructure(Plain { message: "Could not reach the server", detail: "connect: refused" }))");

  // Only the infrastructure variant is expected to have a source; a variant holding just a reason
  // has none, although its text may describe a failure.
  EXPECT_FALSE(DomainError::item_not_found(1).source());
  EXPECT_FALSE(DomainError::invalid_item_state("x").source());
}

// Equality looks at content, not identity: two errors built separately from "disk full" are equal
// although neither was copied from the other. Kind and payload both take part, so the same text
// "a" under two kinds differs, and so do queue errors with id 4 but counts 2 and 3.
TEST(DomainError, CopiesShareTheWrappedErrorAndCompareEqual) {
  const auto original = DomainError::infrastructure("disk full");
  const DomainError copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  // Comparing the sources themselves, rather than their messages, is what tests that the copy
  // shares the wrapped error.
  EXPECT_EQ(copy.source(), original.source());
  EXPECT_EQ(copy, original);
  EXPECT_EQ(DomainError::infrastructure("disk full"), original);
  EXPECT_NE(DomainError::infrastructure("disk empty"), original);
  EXPECT_NE(DomainError::variable_not_found("a"), DomainError::plugin_not_found("a"));
  EXPECT_NE(DomainError::queue_in_use(4, 2), DomainError::queue_in_use(4, 3));
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
  // The view with an explicit length of 4 keeps the trailing NUL, which a plain literal conversion
  // would drop. Escaping works on code points, not bytes: the UTF-8 pair c2 85 is the single
  // character U+0085 and is escaped, while c2 a0 is U+00A0 and stays as two bytes.
  const struct {
    std::string_view text;
    std::string_view quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain ünïcode '", R"("plain ünïcode '")"},
      {"\"\\", R"("\"\\")"},
      {std::string_view("\t\n\r\0", 4), R"("\t\n\r\0")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},  // NEL, a C1 control character
      {"\xc2\xa0", "\"\xc2\xa0\""},  // no-break space stays
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace korvel::domain
