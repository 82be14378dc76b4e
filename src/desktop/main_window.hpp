#pragma once
// The main window as the compiled-in configuration record describes it. The record is the one
// source of the window's title, sizes, whether it is created shown, whether the shell takes files
// dropped onto it, and the page of the embedded front-end it shows.

#include <string>

#include "desktop/context/configuration.hpp"
#include "shell/native_window.hpp"

namespace korvel::desktop {

// What the record fixes of the native window; the caller adds what only the running program knows
// (the bridge's address, the origins, the saved place, the callbacks).
shell::NativeWindowOptions window_options(const context::WindowConfig& config);

// The key of the embedded front-end's file the window shows: the record's path with a leading "/"
// ("index.html" is "/index.html").
std::string start_page(const context::WindowConfig& config);

}  // namespace korvel::desktop
