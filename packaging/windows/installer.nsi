; SPDX-License-Identifier: MIT
; The Windows site's setup program: the files of the site's .zip in $PROGRAMFILES\pbxlink, the
; service pbxlink-host installed for the exchange's line (which makes its data directory with its
; access list) and started, Start menu entries, and an uninstaller in Add/Remove Programs that
; keeps the database unless told otherwise.
;
; makensis -DVERSION=X.Y.Z -DSTAGE=DIR -DOUTFILE=FILE installer.nsi, STAGE holding the site's
; files as the .zip has them (cmake --install of the win32-site component).
;
; Silent: setup.exe /S /LINE=tcp:10.0.0.5:5000 [/D=DIR]; uninstall.exe /S [/REMOVEDATA].
; Exit status: 0 done, 1 cancelled, 2 no or a wrong line address (nothing installed), 3 the
; service could not be installed or started (the files are).

Unicode true
!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!ifndef VERSION | STAGE | OUTFILE
  !error "makensis needs -DVERSION=X.Y.Z -DSTAGE=DIR -DOUTFILE=FILE"
!endif

!define PRODUCT "pbxlink"
!define PUBLISHER "pbxlink maintainers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\pbxlink"
!define SETTINGS_KEY "Software\pbxlink"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\pbxlink"
InstallDirRegKey HKLM "${SETTINGS_KEY}" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "pbxlink setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "MIT licence"

Var Line
Var LineField
Var RemoveData
Var RemoveDataBox
Var DataDir

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
Page custom LinePage LinePageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; The service's data directory, as pbxlink-host.exe names it: %ProgramData%\pbxlink, else
; C:\ProgramData\pbxlink (Windows XP has no %ProgramData%).
Function un.DataDirectory
  ReadEnvStr $DataDir "ProgramData"
  ${If} $DataDir == ""
    StrCpy $DataDir "C:\ProgramData"
  ${EndIf}
  StrCpy $DataDir "$DataDir\pbxlink"
FunctionEnd

; A shortcut that Windows starts with the administrator's rights (the data directory is theirs):
; the RunAsUser bit of the link's flags (SLDF_RUNAS_USER, byte 0x15, bit 0x20).
!macro RunAsAdministrator LINK
  FileOpen $0 "${LINK}" a
  FileSeek $0 0x15 SET
  FileReadByte $0 $1
  IntOp $1 $1 | 0x20
  FileSeek $0 0x15 SET
  FileWriteByte $0 $1
  FileClose $0
!macroend

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LINE=" $Line
  ${If} ${Errors}
    ; An upgrade keeps the line of the installation before.
    ReadRegStr $Line HKLM "${SETTINGS_KEY}" "Line"
  ${EndIf}
  ${If} ${Silent}
    Call CheckLine
    ${If} $0 != 0
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

; The address is read by pbxlink-host.exe's own parser: `run --help --line ADDRESS` prints the
; help for a good one and refuses a wrong one, saying why. $0: its exit status, $1: what it said.
Function CheckLine
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${STAGE}\pbxlink-host.exe"
  nsExec::ExecToStack '"$PLUGINSDIR\pbxlink-host.exe" run --help --line "$Line"'
  Pop $0
  Pop $1
FunctionEnd

Function LinePage
  !insertmacro MUI_HEADER_TEXT "The exchange's line" "Where pbxlink-host reaches the telephone exchange."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 48u "The line address: tcp:HOST:PORT for the exchange's TCP server, or serial:COMn:BAUD[:FRAMING][:FLOW] for a serial port (FRAMING as 8N1 or 7E1, FLOW rtscts, xonxoff or none), e.g. tcp:10.0.0.5:5000 or serial:COM1:9600:7E1."
  Pop $0
  ${NSD_CreateText} 0 52u 100% 12u "$Line"
  Pop $LineField
  ${NSD_CreateLabel} 0 72u 100% 40u "The service pbxlink-host serves this line as NT AUTHORITY\LocalService, started with Windows. Its database and trace files go to the data directory (%ProgramData%\pbxlink), which only that account, SYSTEM and the Administrators may open."
  Pop $0
  nsDialogs::Show
FunctionEnd

Function LinePageLeave
  ${NSD_GetText} $LineField $Line
  Call CheckLine
  ${If} $0 != 0
    MessageBox MB_ICONEXCLAMATION|MB_OK "$1"
    Abort
  ${EndIf}
FunctionEnd

Section "pbxlink" SecMain
  SectionIn RO
  ; A service of an earlier installation holds the driver of this directory: it is stopped and
  ; removed first (its database stays), and installed again below.
  ${If} ${FileExists} "$INSTDIR\pbxlink-host.exe"
    DetailPrint "Removing the service of the earlier installation"
    nsExec::ExecToLog '"$INSTDIR\pbxlink-host.exe" service uninstall'
    Pop $0
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${STAGE}\pbxlink-host.exe"
  File "${STAGE}\pbxlink.dll"
  File "${STAGE}\pbxlink-trace.exe"
  File "${STAGE}\link-report.cmd"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  File /nonfatal "${STAGE}\LICENSE-expat.txt"
  File "${STAGE}\CHANGELOG.md"
  SetOutPath "$INSTDIR\docs"
  File "${STAGE}\docs\*.md"
  SetOutPath "$INSTDIR\include\pbxlink"
  File "${STAGE}\include\pbxlink\*.h"
  SetOutPath "$INSTDIR\lib"
  File "${STAGE}\lib\*.*"
  SetOutPath "$INSTDIR"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${SETTINGS_KEY}" "Line" "$Line"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pbxlink-host.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; For every user: the status in a console that stays open, and the link report.
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\pbxlink"
  CreateShortcut "$SMPROGRAMS\pbxlink\pbxlink status.lnk" "$SYSDIR\cmd.exe" \
    '/k ""$INSTDIR\pbxlink-host.exe" service status"' "$INSTDIR\pbxlink-host.exe" 0
  !insertmacro RunAsAdministrator "$SMPROGRAMS\pbxlink\pbxlink status.lnk"
  CreateShortcut "$SMPROGRAMS\pbxlink\pbxlink link report.lnk" "$INSTDIR\link-report.cmd" "" \
    "$INSTDIR\pbxlink-trace.exe" 0
  !insertmacro RunAsAdministrator "$SMPROGRAMS\pbxlink\pbxlink link report.lnk"
  CreateShortcut "$SMPROGRAMS\pbxlink\Uninstall pbxlink.lnk" "$INSTDIR\uninstall.exe"

  ; The service: install makes the data directory with its access list and the database.
  DetailPrint "Installing the service pbxlink-host for $Line"
  nsExec::ExecToLog '"$INSTDIR\pbxlink-host.exe" service install --line "$Line"'
  Pop $0
  ${If} $0 != 0
    ${If} $0 == 2
      SetErrorLevel 2
    ${Else}
      SetErrorLevel 3
    ${EndIf}
    MessageBox MB_ICONSTOP|MB_OK "pbxlink-host.exe could not install the service (exit $0); the details say why. The files are installed: run pbxlink-host.exe service install --line ADDRESS from an administrator's console once it is mended." /SD IDOK
    Abort
  ${EndIf}
  nsExec::ExecToLog '"$INSTDIR\pbxlink-host.exe" service start'
  Pop $0
  ${If} $0 != 0
    SetErrorLevel 3
    MessageBox MB_ICONSTOP|MB_OK "The service pbxlink-host is installed but did not start (exit $0); the details say why." /SD IDOK
    Abort
  ${EndIf}
SectionEnd

Function un.onInit
  StrCpy $RemoveData 0
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
  Call un.DataDirectory
FunctionEnd

Function un.DataPage
  !insertmacro MUI_HEADER_TEXT "The hotel's data" "The database and the trace files stay unless you remove them."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "The service's database (guests, call charges, events) and its trace files are in $DataDir. They stay there for a later installation unless you tick the box."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "&Remove the database and the trace files too"
  Pop $RemoveDataBox
  ${If} $RemoveData == 1
    ${NSD_Check} $RemoveDataBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $RemoveDataBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $RemoveData 1
  ${Else}
    StrCpy $RemoveData 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; Stopped and removed, with the service's copy of the program in the data directory.
  ${If} ${FileExists} "$INSTDIR\pbxlink-host.exe"
    nsExec::ExecToLog '"$INSTDIR\pbxlink-host.exe" service uninstall'
    Pop $0
  ${EndIf}

  Delete "$INSTDIR\pbxlink-host.exe"
  Delete "$INSTDIR\pbxlink.dll"
  Delete "$INSTDIR\pbxlink-trace.exe"
  Delete "$INSTDIR\link-report.cmd"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\LICENSE-expat.txt"
  Delete "$INSTDIR\CHANGELOG.md"
  RMDir /r "$INSTDIR\docs"
  RMDir /r "$INSTDIR\include"
  RMDir /r "$INSTDIR\lib"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext all
  Delete "$SMPROGRAMS\pbxlink\pbxlink status.lnk"
  Delete "$SMPROGRAMS\pbxlink\pbxlink link report.lnk"
  Delete "$SMPROGRAMS\pbxlink\Uninstall pbxlink.lnk"
  RMDir "$SMPROGRAMS\pbxlink"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${SETTINGS_KEY}"

  ${If} $RemoveData == 1
    DetailPrint "Removing the database and the trace files in $DataDir"
    RMDir /r "$DataDir"
  ${Else}
    DetailPrint "The database and the trace files stay in $DataDir"
  ${EndIf}
SectionEnd
