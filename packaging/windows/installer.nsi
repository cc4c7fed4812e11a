; NAXO Updater for 64-bit Windows: a per-machine install with a Start-menu
; entry, an uninstaller and a firewall rule for the discovery replies.
; makensis -DVERSION=x.y.z -DSOURCE=<deploy folder> -DOUTFILE=<setup.exe> installer.nsi
;
; For deployment tools: /S installs or uninstalls silently, /D=<folder> (the
; last argument, unquoted) picks the folder. A newer version installed over
; an older one goes into the older one's folder, replaces its files and
; keeps one entry in the installed-programs list. The uninstaller keeps the
; users' data (download folder, diagnostics, trusted keys) unless asked:
; a question when it runs interactively, /PURGE when silent.
Unicode true
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"

Name "NAXO Updater ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\NAXO Updater"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "NAXO Updater"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "NAXO Updater installer"
VIAddVersionKey "LegalCopyright" "MIT License"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\NAXO Updater"
!define RULE "NAXO Updater discovery (UDP 9454)"
; Trusted signing keys: a folder only administrators may write.
!define DATA "$APPDATA\NAXO Updater" ; with the shell context "all": %ProgramData%
; An upgrade goes where the installed version is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

!insertmacro MUI_PAGE_LICENSE "${SOURCE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; The program's own files, as any version installed them: an upgrade
; removes them first, so that nothing an older version shipped stays.
!macro RemoveProgramFiles
  Delete "$INSTDIR\naxo-updater.exe"
  Delete "$INSTDIR\naxo-cli.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\platforms\*.dll"
  RMDir "$INSTDIR\platforms"
  Delete "$INSTDIR\styles\*.dll"
  RMDir "$INSTDIR\styles"
!macroend

Section "NAXO Updater"
  SetOutPath "$INSTDIR"
  !insertmacro RemoveProgramFiles
  File "${SOURCE}\naxo-updater.exe"
  File "${SOURCE}\naxo-cli.exe"
  File "${SOURCE}\*.dll"
  File "${SOURCE}\LICENSE.txt"
  SetOutPath "$INSTDIR\platforms"
  File "${SOURCE}\platforms\qwindows.dll"
  SetOutPath "$INSTDIR\styles"
  File "${SOURCE}\styles\qwindowsvistastyle.dll"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateDirectory "$SMPROGRAMS\NAXO Updater"
  CreateShortcut "$SMPROGRAMS\NAXO Updater\NAXO Updater.lnk" "$INSTDIR\naxo-updater.exe"
  CreateShortcut "$SMPROGRAMS\NAXO Updater\Uninstall NAXO Updater.lnk" "$INSTDIR\Uninstall.exe"
  ; Devices answer discovery with unicast datagrams to UDP 9454: the
  ; programs may receive them. Where netsh is missing the README says what
  ; to allow by hand.
  ; An upgrade replaces the rules rather than adding them twice. Only
  ; private and domain networks, and only from the local subnet: the
  ; devices are on the technician's own network.
  nsExec::Exec 'netsh advfirewall firewall delete rule name="${RULE}"'
  nsExec::Exec 'netsh advfirewall firewall add rule name="${RULE}" dir=in action=allow protocol=UDP localport=9454 profile=private,domain remoteip=localsubnet program="$INSTDIR\naxo-updater.exe"'
  nsExec::Exec 'netsh advfirewall firewall add rule name="${RULE}" dir=in action=allow protocol=UDP localport=9454 profile=private,domain remoteip=localsubnet program="$INSTDIR\naxo-cli.exe"'
  CreateDirectory "${DATA}\trusted-keys"
  ; The trusted signing keys are the administrators' to change: ProgramData
  ; lets every user add files to a folder made there, so its inherited
  ; rights are replaced (Administrators and SYSTEM full, Users read).
  nsExec::Exec 'icacls "${DATA}\trusted-keys" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "NAXO Updater"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The NAXO Updater developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\naxo-updater.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  nsExec::Exec 'netsh advfirewall firewall delete rule name="${RULE}"'
  Delete "$SMPROGRAMS\NAXO Updater\NAXO Updater.lnk"
  Delete "$SMPROGRAMS\NAXO Updater\Uninstall NAXO Updater.lnk"
  RMDir "$SMPROGRAMS\NAXO Updater"
  !insertmacro RemoveProgramFiles
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The users' data stays unless asked for: /PURGE, or Yes to the question.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  IfErrors 0 purge
  IfSilent keep
  MessageBox MB_YESNO|MB_DEFBUTTON2 "Also remove your NAXO Updater data (download folder, diagnostics) and the trusted signing keys?" IDYES purge
  Goto keep
purge:
  RMDir /r "${DATA}"
  SetShellVarContext current
  RMDir /r "$APPDATA\NAXO Updater"
  RMDir /r "$APPDATA\NAXO_Downloads"
  SetShellVarContext all
keep:
SectionEnd
