// Names the installation gives files of its own, and the payload files it starts or points
// at. The packer reads them too: it refuses payload files that would take a name the
// installer writes itself, and warns when the payload lacks a file the installation uses.
#pragma once

// Written by the installer into the installation directory.
constexpr char ManifestCopyName[] = "manifest";
// The folder, at the top of the installation directory, that holds the journal of what a run
// changes and the files it replaced, moved aside there until the outcome is known. It is gone
// once a run has ended, unless a replaced file was still in use.
constexpr char RollbackFolderName[] = "~setup-rollback";
constexpr char JournalFileName[] = "~setup-rollback\\journal";
// A payload file of one of these names (in any letter case) at the top of the payload would
// be overwritten by the installer's own file, or overwrite it.
constexpr const char* InstallerOwnFileNames[] = {ManifestCopyName, RollbackFolderName};

// What the installation writes outside its directory, and puts back when a run fails: the
// uninstall entry (below HKEY_LOCAL_MACHINE) and the desktop shortcut's file name. The entry's
// name and the name the program list shows from it are in the winget manifest too, which
// scripts/winget-manifest writes with them as they stand here.
constexpr char UninstallKeyPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char UninstallEntryName[] = "Wavelo XD";
constexpr char UninstallDisplayName[] = "Korvel Technology Wavelo";
constexpr char ShortcutFileName[] = "Shortcut to Wavelo.lnk";

// The machine-wide record of the installation in progress (below HKEY_LOCAL_MACHINE): its
// directory, while a run may leave it half-changed.
constexpr char RunRecordKeyPath[] = "Software\\Korvel Technology\\Wavelo Setup";
constexpr char RunRecordValueName[] = "Installing";

// Payload files the installation relies on, relative to the installation directory.
constexpr char ApplicationName[] = "wavelo.exe";  // started at the end; the shortcut's target
constexpr char CleanerProgram[] = "wvpurge";      // run by the uninstall command, named without ".exe"
constexpr char DriverDirName[] = "driver";
constexpr char VendorInstallerName[] = "KorvelCDMDrivers20814.exe";  // in DriverDirName
