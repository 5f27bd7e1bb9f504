// The installed application, started at the end of a dialog-driven run: with the rights of the
// user at the desktop, not with the installer's. An administrator who elevated the installer
// for someone else at a shared PC leaves that person the application, not an elevated program
// whose file dialogs, scripts and help browser could start anything with administrator rights.
#pragma once

// Starts wavelo.exe in the installation directory with the desktop shell's token. Where there
// is none to take (no shell window, a token that cannot be had, a system without
// CreateProcessWithTokenW), or that start fails, the trace says so and it starts with the
// installer's own token, as it always did.
void LaunchApplication();
