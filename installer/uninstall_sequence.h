// The uninstall sequence: the installation in InstallDir removed within one transaction
// (transaction/journal.h), so that a run that fails, or is killed, leaves it as it was, with its
// uninstall entry and its shortcut, and the next run of either kind mends it.
//
// Only an installation whose manifest copy is provably its own is removed, by that copy: each
// file it lists while the file still holds what was installed (its CRC-32), the folders its
// paths name once they are empty, the copy itself and the rollback folder; the uninstall entry
// when it names this directory, the desktop shortcut when it points into it, and the
// machine-wide record of runs. A file the user changed, and every file the copy does not list,
// stays, and the trace names it; so does the USB driver, which its vendor's uninstaller removes.
#pragma once

enum UninstallOutcome {
    UNINSTALL_REMOVED,            // the installation is gone
    UNINSTALL_RESTART_NEEDED,     // gone, but a file still in use goes at the next restart
    UNINSTALL_NOT_INSTALLED,      // nothing of this program's is installed there: nothing changed
    UNINSTALL_FAILED,             // something could not be removed: everything is as it was
    UNINSTALL_DIRECTORY_REFUSED,  // the directory cannot be entered safely: nothing changed
};

// Removes the installation in InstallDir (absolute, with its backslash); the file phase runs
// off the thread that owns the windows, as an installation's does.
[[nodiscard]] UninstallOutcome UninstallSequence();
// The exit code of a silent run with that outcome (sequence.h's SILENT_EXIT_ codes).
[[nodiscard]] int UninstallExitCode(UninstallOutcome outcome);
