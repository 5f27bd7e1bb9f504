// Removal of earlier installations of the board's driver.
#pragma once
#include <windows.h>

extern char WindowsDir[MAX_PATH];
extern char DriversDir[MAX_PATH];
extern char InfDir[MAX_PATH];

int RemoveLegacyDriver();
void BuildSystemPaths();
void RemoveOemInfEntries(const char* keyPath);
void RemoveClassEntries(const char* classKeyPath);
int Nukekey(HKEY parent, const char* subkeyPath);
void ReportAccessToken();
