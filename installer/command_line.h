// The switches of an unattended installation, read once at start-up:
//   /S           silent: no window at all; the licence counts as accepted
//   /DRIVER      with /S: install the USB driver too, without asking
//   /UNINSTALL   remove the installation instead (uninstall_run.h)
//   /LOG=file    the trace goes to this file too; unquoted, it ends at the next blank
//   /DRIVERARGS=arguments
//                passed to the vendor's driver installer; unquoted, they end at the next blank
//   /D=path      the installation directory; the last switch, taking the rest of the line as it stands
// "/D=path", "/LOG=file" and "/DRIVERARGS=arguments" may be quoted as a whole, as PowerShell
// and .NET quote an argument that holds a blank: the value is then read without the quotes, up
// to the closing one, and switches may follow it. Switches are blank-separated and
// case-insensitive; anything else, any other quoted argument included, is ignored.
#pragma once

extern bool DriverRequested;           // /DRIVER
extern bool UninstallRequested;        // /UNINSTALL
extern const char* DirectoryArgument;  // the text after /D=, or NULL without it
extern const char* LogArgument;        // the text after /LOG=, or NULL without it

// Sets SilentRun, DriverRequested, UninstallRequested, DirectoryArgument, LogArgument and
// DriverArguments from the command line after the program's name. An unquoted /D= points into
// it; the other values are copies.
void ReadCommandLine(const char* arguments);
