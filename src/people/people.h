// People sharing one desktop login: the second and third person each get a bot window of
// their own ("p2", "p3") beside "main", with their own memory database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/dispatcher.h"

namespace q::memory {
struct Memory;
}

namespace q::people {

// The failure for any label but "p2" and "p3".
inline constexpr std::string_view kNotAPerson = "not a person here";

// "p2" or "p3", exactly.
bool is_person_label(std::string_view who);

// Opens the person's overlay window (set up as "main" is) unless it is open. A window that
// cannot be fitted or made click-through is closed again before the failure is answered: an
// always-on-top window that takes clicks would cover the desktop.
shell::Status open_person(shell::AppApi& app, const std::string& who);

// Closes the person's memory database, deletes it with its journal files, and closes the
// window and the person's pop-out chats. Only a wrong label fails.
shell::Status close_person(shell::AppApi& app, memory::Memory& memory, const std::string& who);

// The people ("p2", "p3", in that order) whose memory database or one of its journal files lies
// in `folder`: someone was there, whatever the people list says.
std::vector<std::string> people_with_files(const std::string& folder);

// open_person, close_person (argument `who`); people_files (the labels of people_with_files).
void register_people_commands(shell::Dispatcher& dispatcher);

}  // namespace q::people
