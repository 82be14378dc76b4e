#pragma once
// Why installing a downloaded package failed. The installation service reports the display text to
// the front-end as the failure's message.

#include <string>
#include <variant>

namespace korvel::domain {

struct InstallFailure {
  // The downloaded archive's checksum is not the one the registry announced.
  struct ChecksumMismatch {
    std::string expected;
    std::string actual;
    friend bool operator==(const ChecksumMismatch&, const ChecksumMismatch&) = default;
  };
  // The archive was refused while it was checked or unpacked.
  struct RejectedArchive {
    std::string reason;
    friend bool operator==(const RejectedArchive&, const RejectedArchive&) = default;
  };
  // A folder the user put there by hand already has the package's id.
  struct Conflict {
    std::string package_id;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };

  std::variant<ChecksumMismatch, RejectedArchive, Conflict> failure;

  std::string to_string() const;

  friend bool operator==(const InstallFailure&, const InstallFailure&) = default;
};

}  // namespace korvel::domain
