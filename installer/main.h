// The dialogs' procedures and handlers (also driven directly by the tests).
#pragma once
#include <windows.h>

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL OnInitMainDialog(HWND window);
BOOL OnMainCommand(HWND window, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK StatusDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL OnStatusOk();
BOOL BrowseForFolder(HWND owner, char* path);

