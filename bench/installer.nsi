; The same installation as wavelo-setup.exe, written for NSIS: licence, directory and progress
; pages, the payload's files, the uninstall entry and the desktop shortcut.
; makensis -DPAYLOAD=DIR -DLICENCE=FILE -DOUTFILE=EXE [-DLZMA] bench/installer.nsi
!ifdef LZMA
SetCompressor /SOLID lzma
!else
SetCompressor zlib
!endif
Name "Wavelo"
OutFile "${OUTFILE}"
InstallDir "C:\Program Files\KRD\Wavelo"
RequestExecutionLevel admin
LicenseData "${LICENCE}"

Page license
Page directory
Page instfiles

Section
  SetOutPath "$INSTDIR"
  File /r "${PAYLOAD}\*.*"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Wavelo XD" "DisplayName" "Korvel Technology Wavelo"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Wavelo XD" "UninstallString" "$INSTDIR\wvpurge -uninstall"
  CreateShortCut "$DESKTOP\Shortcut to Wavelo.lnk" "$INSTDIR\wavelo.exe"
SectionEnd
