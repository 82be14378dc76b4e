#include "desktop/context/application_context.hpp"

#include <pthread.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace korvel::desktop::context {

namespace {

constexpr std::uint32_t icon_size = 32;
constexpr std::size_t context_stack_bytes = std::size_t{8} * 1024 * 1024;

// Nine rounded buttons of 8 by 8 pixels, 2 pixels apart and from the edge; the three on the
// diagonal grey, the others blue.
constexpr std::array<std::uint8_t, icon_size * icon_size * 4> make_icon() {
  std::array<std::uint8_t, icon_size * icon_size * 4> pixels{};
  constexpr std::uint32_t origin[] = {2, 12, 22};
  for (std::uint32_t row = 0; row < 3; ++row) {
    for (std::uint32_t col = 0; col < 3; ++col) {
      const bool grey = row == col;
      const std::uint8_t r = grey ? 159 : 100, g = grey ? 159 : 104, b = grey ? 169 : 240;
      for (std::uint32_t dy = 0; dy < 8; ++dy) {
        for (std::uint32_t dx = 0; dx < 8; ++dx) {
          const bool corner = (dx == 0 || dx == 7) && (dy == 0 || dy == 7);
          if (corner) continue;
          const std::size_t at = ((origin[row] + dy) * icon_size + origin[col] + dx) * 4;
          pixels[at] = r;
          pixels[at + 1] = g;
          pixels[at + 2] = b;
          pixels[at + 3] = 255;
        }
      }
    }
  }
  return pixels;
}

constexpr auto icon_pixels = make_icon();

struct BuildJob {
  EmbeddedAssetTable assets;
  std::optional<ApplicationContext> context;
};

void* run_build(void* argument) {
  auto* job = static_cast<BuildJob*>(argument);
  try {
    job->context.emplace(build_shell_context(job->assets));
  } catch (const std::exception&) {
    job->context.reset();
  }
  return nullptr;
}

[[noreturn]] void fail(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
  std::exit(101);
}

}  // namespace

WindowIcon default_window_icon() { return WindowIcon{icon_size, icon_size, icon_pixels}; }

ApplicationContext build_shell_context(EmbeddedAssetTable assets) {
  ApplicationContext context{
      .configuration = application_configuration(),
      .package_information = package_information(),
      .application_icon_file = std::nullopt,
      .default_window_icon = default_window_icon(),
      .tray_icon = std::nullopt,
      .assets = assets,
  };
  return context;
}

ApplicationContext create_context_on_large_stack(EmbeddedAssetTable assets) {
  BuildJob job{assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0) fail("unable to create thread with 8MiB stack\n");
  const bool started = pthread_attr_setstacksize(&attributes, context_stack_bytes) == 0 &&
                       pthread_create(&thread, &attributes, run_build, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) fail("unable to create thread with 8MiB stack\n");
  pthread_setname_np(thread, "korvel-context");
  pthread_join(thread, nullptr);
  if (!job.context) fail("the generated application context panicked during creation\n");
  return std::move(*job.context);
}

}  // namespace korvel::desktop::context
