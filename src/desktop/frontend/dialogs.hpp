#pragma once
// The file dialogs that the front-end opens through the shell's own commands "plugin:dialog|open"
// and "plugin:dialog|save". The argument {"options": {title, filters: [{name, extensions}],
// defaultPath, multiple, directory}} is read leniently: a member of another type counts as not
// given. The answer is the picked path (a list of them for a multiple pick), or null when the user
// cancelled, in the shell's transport form {"ok": true, "value": ...}.

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "domain/ports/dialog_port.hpp"
#include "shell/shell.hpp"

namespace korvel::desktop::frontend {

domain::OpenDialogOptions read_open_dialog_options(const shell::Json& args);
domain::SaveDialogOptions read_save_dialog_options(const shell::Json& args);

// Whether `cmd` is one of the two dialog commands.
bool is_frontend_dialog(std::string_view cmd);

// Shows the dialog and answers the call; a failing dialog answers {"ok": false, "error": its text}.
boost::asio::awaitable<shell::Json> run_frontend_dialog(std::string cmd, shell::Json args,
                                                        std::shared_ptr<domain::DialogPort> dialogs);

}  // namespace korvel::desktop::frontend
