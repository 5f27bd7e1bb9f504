// /UNINSTALL: the removal of the installation, silent (/S) or with a confirmation and the
// status dialog. It removes the installation in the directory of /D=, or without it the one the
// uninstall entry names (where an upgrade would go); /LOG= as for an installation. No copy of
// the setup program stays on the machine to do it: the uninstall runs from the package, as
// distribution systems run it ("wavelo-setup.exe /S /UNINSTALL").
#pragma once

// Returns the exit code: 0 removed, 3010 removed but a file in use goes at the next restart,
// 1605 nothing of this program's installed there, 1 something could not be removed (everything
// as it was), 1618 another run holds the machine, 2 the log cannot be created, 3 the directory
// is refused.
[[nodiscard]] int UninstallSilently();
// The same with a person: a confirmation first (No changes nothing), then the status dialog,
// which shows the outcome until OK. Returns 0, as a dialog run does.
[[nodiscard]] int UninstallWithDialogs();
