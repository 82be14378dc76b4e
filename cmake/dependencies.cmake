# Every dependency is a Debian package installed by scripts/setup; nothing is downloaded here.
find_package(Threads REQUIRED)
# With precompiled headers every file compiles with -pthread (with this C library it only defines
# _REENTRANT): the libraries whose flags carry it (GIO, SDL2) would otherwise give some files a
# macro the others lack, and a precompiled header serves only files whose macros agree with it.
if(KORVEL_PCH)
  add_compile_options(-pthread)
endif()
find_package(Boost 1.81.0 REQUIRED CONFIG COMPONENTS url)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(spdlog 1.10 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
# Key events on an X display (the XTEST extension).
find_package(X11 REQUIRED)
if(NOT TARGET X11::Xtst)
  message(FATAL_ERROR "the XTEST library (libxtst-dev) is missing")
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
# Sound: FFmpeg decodes, SDL2 plays.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
# The shell's main loop (GLib) and the tray icon over D-Bus (GIO).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# The native window: a WebKitGTK web view, built into a module loaded only when it opens.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
if(KORVEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KORVEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# Zip archives: reading packages and profiles, writing profile exports.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
