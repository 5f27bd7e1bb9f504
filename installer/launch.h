// The installed application, started at the end of a dialog-driven run: with the rights of the
// user at the desktop, never with the installer's. An administrator who elevated the installer
// for someone else at a shared PC leaves that person the application, not an elevated program
// whose file dialogs, scripts and help browser could start anything with administrator rights.
#pragma once

// Starts wavelo.exe in the installation directory, the first of these ways that works, and
// traces which it was and why the ways before it did not:
// 1. with the desktop shell's token (CreateProcessWithTokenW), by its bare name as always;
// 2. through the desktop shell itself (its IShellDispatch2::ShellExecute, in Explorer's own
//    process), where its token cannot be had: the desktop user is another account than the
//    installing administrator, Windows XP, the secondary logon service switched off;
// 3. where there is no shell window, or the shell starts nothing: with the installer's token
//    stripped of every administrator right (CreateProcessAsUserA).
// When none works, nothing is started. An installer without administrator rights to give up
// (Windows 9x, a run that is not elevated) starts it with its own token, as it always did.
void LaunchApplication();
