#pragma once
// Every device, plugin and open file holds a descriptor; the default soft limit (often 1,024) would
// be spent by the server's own connection cap alone, so start-up raises it to the hard limit.

#include <expected>
#include <string>
#include <sys/resource.h>

namespace korvel::desktop {

struct DescriptorLimit {
  rlim_t soft = 0;
  rlim_t hard = 0;
};

// Raises the soft RLIMIT_NOFILE to the hard one; the limits now in force, or why they could not be
// read or changed.
std::expected<DescriptorLimit, std::string> raise_descriptor_limit();

}  // namespace korvel::desktop
