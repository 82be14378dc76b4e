/*
 * Turns an installation failure into its display text by visiting the variant with one lambda per
 * alternative.
 */
#include "domain/install_failure.hpp"

#include <fmt/format.h>

namespace korvel::domain {
namespace {
// Merges the call operators of several lambdas into one visitor, so the type of the held
// alternative selects the lambda. An alternative that no lambda accepts does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelt out for compilers that do not yet deduce an aggregate's arguments.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::string InstallFailure::to_string() const {
  return std::visit(
      Overloaded{
          [](const ChecksumMismatch& f) {
            return fmt::format("checksum mismatch: expected {}, got {}", f.expected, f.actual);
          },
          [](const RejectedArchive& f) { return fmt::format("rejected archive: {}", f.reason); },
          [](const Conflict& f) {
            // Both places use index 0, so the id is passed once.
            return fmt::format(
                "'{0}' is already there as a folder you added yourself; rename or remove it to "
                "install '{0}' from the Marketplace",
                f.package_id);
          },
      },
      failure);
}

}  // namespace korvel::domain
