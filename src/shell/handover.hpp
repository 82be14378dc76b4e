#pragma once
// What a program that restarts itself leaves to the program its exec starts, and nothing else: the
// front-end bridge's listening socket and token (the open page goes on at the same address with the
// same session) with the time of the user's last input in the window, the device server's listening socket (a device that connects meanwhile waits in
// its backlog instead of being refused), the single-instance lock (no launch in between can take
// the data folder), the process's name, the program's file and resource folder as the first start
// resolved them (the file may be gone by now), and the children it asked to end. They travel through
// a pipe written right before the exec; its read end, named by KORVEL_HANDOVER, and the descriptors
// it names are the only ones that cross. The token is never in the environment, where the system
// shows it to every other process of the user.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/process/inherited_children.hpp"

namespace korvel::shell {

// The listening socket and token of the front-end bridge.
struct BridgeHandover {
  int listener = -1;
  std::string token;
  // The screen the native window showed (its page's address after "#"), which the new window opens
  // on; empty: the page's first screen. Only letters, digits, "-" and "_" travel.
  std::string screen;
  // The display server's time of the user's last input in the native window (the restart was asked
  // for from it), which the new window is first shown with so that it comes to the front as that
  // one would; 0: none.
  std::uint32_t user_time = 0;
};

// Whether `screen` is a name a window's address may carry after "#" (and the hand-over a line).
bool handover_screen_allowed(std::string_view screen);

struct Handover {
  std::optional<BridgeHandover> bridge;
  // The open descriptor that holds the single-instance lock; -1: none.
  int instance_lock = -1;
  // The process's name (running_name()), which the new start takes again: an exec of the running
  // image names the process "exe". Empty: none; it travels only where it is a name the system
  // could list (see process_name_allowed).
  std::string name;
  // The device server's listening socket; -1: none.
  int devices = -1;
  // The program's file (running_program() of the first start) and the resource folder found
  // beside it, which the new start takes over instead of resolving them again: an exec of the
  // running image after the file was removed finds only "<file> (deleted)" in /proc/self/exe.
  // Empty: none; only absolute paths travel, each where the hand-over still has room for it.
  std::filesystem::path program;
  std::filesystem::path resources;
  // The children the program before asked to end right before its exec (its window's helpers),
  // which the new start kills when they outlast a bound, and no other process: each with when it
  // began, so that a later process given the same number is never taken for it. They travel after
  // the paths, each where the hand-over still has room for it.
  std::vector<platform::process::ProcessStart> asked_to_end;
};

// Whether `name` is a process name the hand-over carries: 1 to 15 bytes, none of them a control
// character.
bool process_name_allowed(std::string_view name);

// First thing at start, before any thread or child exists and before anything opens a descriptor:
// reads what the program before left, marks every descriptor it names close-on-exec again, gives
// the process the name it names and forgets the variable. Every other descriptor that crossed the
// exec (one open without close-on-exec: a line it does not know named it, or a line that was not
// whole, or one of the same kind after it) is closed. Nothing when this start is no restart or what
// was left cannot be read. The descriptors are checked by their users, which close one they do not
// take up (a listener at a port no longer configured, a lock of another file).
std::optional<Handover> take_handover();

// The running program's own file, resolved: read at start, before anything can replace the file.
// "/proc/self/exe" when it cannot be read.
std::filesystem::path running_program();

// The name the system lists the running process under (/proc/self/comm); read at start too.
std::string running_name();

// Replaces this process by a new start of `program` (running_program()) with the same arguments,
// handing `handover` over: only now do its descriptors stop being closed on exec, and every other
// one above the standard streams is closed by the exec, also one a library opened without
// close-on-exec. Where the file cannot be started (deleted or replaced since the start), the
// running image starts again instead. The process keeps its name: the exec takes it from the
// file's name, and the new start takes the handed-over one. Returns only when both failed (with
// the reason the file could not be started); what it names is then close-on-exec again.
std::error_code restart_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                const Handover& handover = {});

}  // namespace korvel::shell
