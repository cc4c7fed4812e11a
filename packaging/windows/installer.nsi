; NAXO Updater for 64-bit Windows: a per-machine install with a Start-menu
; entry, an uninstaller and a firewall rule for the discovery replies.
; makensis -DVERSION=x.y.z -DSOURCE=<deploy folder> -DOUTFILE=<setup.exe> installer.nsi
Unicode true
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"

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

Section "NAXO Updater"
  SetOutPath "$INSTDIR"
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
  nsExec::Exec 'netsh advfirewall firewall add rule name="${RULE}" dir=in action=allow protocol=UDP localport=9454 program="$INSTDIR\naxo-updater.exe"'
  nsExec::Exec 'netsh advfirewall firewall add rule name="${RULE}" dir=in action=allow protocol=UDP localport=9454 program="$INSTDIR\naxo-cli.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "NAXO Updater"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The NAXO Updater developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\naxo-updater.exe"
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
  Delete "$INSTDIR\naxo-updater.exe"
  Delete "$INSTDIR\naxo-cli.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\platforms\qwindows.dll"
  RMDir "$INSTDIR\platforms"
  Delete "$INSTDIR\styles\qwindowsvistastyle.dll"
  RMDir "$INSTDIR\styles"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
