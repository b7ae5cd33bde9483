// "brisvane set": the marketplace kind's download parameters, naming rules and
// options, changed with the rules of the settings menu and dialogs.
#pragma once

namespace bv {

// Runs the command on KEY=VALUE arguments (none: prints the settings).
// Returns the process exit status.
int SettingsCommand(int argc, char** argv);

}  // namespace bv
