#include <cstdio>

#include "support/version.hpp"

int main() {
  std::printf("%s %s\n", korvel::support::product_name, korvel::support::product_version);
  return 0;
}
