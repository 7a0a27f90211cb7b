#pragma once

/// The environment variables that script the stand-in install dialog.
namespace standin::dialog {

/// The name of an event to wait for first, as for a user who takes their time. It waits as long as
/// the program that started it, which holds the event, runs.
inline constexpr char kGate[] = "STANDIN_DIALOG_GATE";

/// The user's choice, which the dialog stores. Without it, nothing is stored.
inline constexpr char kChoice[] = "STANDIN_DIALOG_CHOICE";

inline constexpr char kExitCode[] = "STANDIN_DIALOG_EXIT_CODE";

/// A file where it writes, as it starts, the value of each handle that it holds inheritable, one to
/// a line: those that it inherited, and those that the system gives any program, such as Wine's
/// handles of its console.
inline constexpr char kInherited[] = "STANDIN_DIALOG_INHERITED";

}  // namespace standin::dialog
