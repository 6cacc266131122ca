; The Windows installer of the ready program folder (scripts/windows installer makes it):
;
;   makensis -DQFU_BUILD=<build/windows> -DQFU_FOLDER=<program folder> -DQFU_LISTS=<folder of
;            install.nsh and uninstall.nsh> -DQFU_SIZE_KB=<the folder's size in KiB>
;            -DQFU_OUT=<setup.exe> quorlen-upgrador.nsi
;
; install.nsh installs the program folder file by file, uninstall.nsh removes those files and
; then each of its folders that is empty; product.nsh (written by the build) names the product,
; its publisher and version.
;
; It installs for the current user by default, without administrator rights, into
; %LOCALAPPDATA%\Programs\quorlen-upgrador with its "Apps" entry under HKCU; for all users (the
; choice on its first page, or /AllUsers on the command line) into Program Files with the entry
; under HKLM, which needs administrator rights: it starts itself again elevated when it has none.
; /CurrentUser chooses the first on the command line, /S installs silently, /D=<folder> names
; another folder. The uninstaller removes what was installed and the program's own downloads
; below the program folder, and leaves everything else: the user's data folder
; (%LOCALAPPDATA%\quorlen-upgrador) and any file of the user's in the program folder.
Unicode true
; The 64-bit stub: the program is 64-bit, and a 32-bit installer would want the 32-bit side of
; Windows (or of Wine).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS Win10

!include "${QFU_BUILD}/installer/product.nsh"
!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define QFU_NAME "quorlen-upgrador"
!define QFU_EXE "${QFU_NAME}.exe"
!define QFU_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${QFU_NAME}"
!define QFU_SHORTCUT "$SMPROGRAMS\${QFU_PRODUCT}.lnk"
; The exit code of an installer that needs rights it has not got (ERROR_ELEVATION_REQUIRED).
!define QFU_ELEVATION_REQUIRED 740

Name "${QFU_PRODUCT}"
OutFile "${QFU_OUT}"
BrandingText "${QFU_PRODUCT} ${QFU_VERSION}"
ShowInstDetails hide
ShowUninstDetails hide

VIProductVersion "${QFU_VERSION_NUMBERS}"
VIFileVersion "${QFU_VERSION_NUMBERS}"
VIAddVersionKey /LANG=1033 "ProductName" "${QFU_PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${QFU_PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${QFU_COPYRIGHT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${QFU_PRODUCT} ${QFU_VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${QFU_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${QFU_VERSION}"

Var AllUsers          ; 1: for all users
Var ModeGiven         ; 1: /AllUsers or /CurrentUser on the command line: the page is not shown
Var FolderGiven       ; 1: /D= named the folder
Var RadioCurrentUser
Var RadioAllUsers

!define MUI_ICON "${QFU_FOLDER}/tool.ico"
!define MUI_UNICON "${QFU_FOLDER}/tool.ico"
!define MUI_ABORTWARNING
Page custom ModePage ModePageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; True when the process has administrator rights now (an elevated token).
!macro QFU_IS_ADMIN result
  UserInfo::GetAccountType
  Pop ${result}
  ${If} ${result} == "Admin"
    StrCpy ${result} 1
  ${Else}
    StrCpy ${result} 0
  ${EndIf}
!macroend

; For all users or the current one: the Start menu, the registry root of SHCTX and, unless /D=
; named it, the folder.
!macro QFU_SET_MODE un
Function ${un}SetMode
  ${If} $AllUsers == 1
    SetShellVarContext all
    ${If} $FolderGiven != 1
      StrCpy $INSTDIR "$PROGRAMFILES64\${QFU_NAME}"
    ${EndIf}
  ${Else}
    SetShellVarContext current
    ${If} $FolderGiven != 1
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${QFU_NAME}"
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro QFU_SET_MODE ""
!insertmacro QFU_SET_MODE "un."

; Starts this installer again with administrator rights (the system asks the user), handing on
; `arguments`, and ends this one; returns, with a message, when the user refused.
!macro QFU_ELEVATE program arguments
  ClearErrors
  ExecShell "runas" "${program}" "${arguments}"
  ${IfNot} ${Errors}
    Quit
  ${EndIf}
  MessageBox MB_ICONEXCLAMATION|MB_OK "Installing for all users needs administrator rights." /SD IDOK
!macroend

Function .onInit
  ${GetParameters} $R0
  StrCpy $AllUsers 0
  StrCpy $ModeGiven 0
  ClearErrors
  ${GetOptions} $R0 "/AllUsers" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
    StrCpy $ModeGiven 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/CurrentUser" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 0
    StrCpy $ModeGiven 1
  ${EndIf}
  ; /D= sets $INSTDIR before .onInit; there is no InstallDir, so it is empty otherwise.
  ${If} $INSTDIR != ""
    StrCpy $FolderGiven 1
  ${EndIf}
  ${If} $AllUsers == 1
    !insertmacro QFU_IS_ADMIN $R2
    ${If} $R2 != 1
      ClearErrors
      ${GetOptions} $R0 "/Elevated" $R1
      ${If} ${Silent}
      ${OrIfNot} ${Errors}
        ; Silent, or already started elevated and still without the rights: nothing to ask.
        MessageBox MB_ICONSTOP|MB_OK "Installing for all users needs administrator rights." /SD IDOK
        SetErrorLevel ${QFU_ELEVATION_REQUIRED}
        Quit
      ${EndIf}
      !insertmacro QFU_ELEVATE "$EXEPATH" "$R0 /Elevated"
      Quit
    ${EndIf}
  ${EndIf}
  Call SetMode
FunctionEnd

Function ModePage
  ${If} $ModeGiven == 1
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Choose Users" "Choose for whom to install ${QFU_PRODUCT}."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "Install ${QFU_PRODUCT} ${QFU_VERSION} only for you, or for everyone who uses this computer."
  Pop $0
  ${NSD_CreateRadioButton} 10u 34u 100% 12u "Only for &me (no administrator rights needed)"
  Pop $RadioCurrentUser
  ${NSD_CreateRadioButton} 10u 52u 100% 12u "For &anyone who uses this computer (needs administrator rights)"
  Pop $RadioAllUsers
  ${If} $AllUsers == 1
    ${NSD_Check} $RadioAllUsers
  ${Else}
    ${NSD_Check} $RadioCurrentUser
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ModePageLeave
  ${NSD_GetState} $RadioAllUsers $0
  ${If} $0 == ${BST_CHECKED}
    !insertmacro QFU_IS_ADMIN $R2
    ${If} $R2 != 1
      ${GetParameters} $R0
      !insertmacro QFU_ELEVATE "$EXEPATH" "$R0 /AllUsers /Elevated"
      Abort
    ${EndIf}
    StrCpy $AllUsers 1
  ${Else}
    StrCpy $AllUsers 0
  ${EndIf}
  Call SetMode
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  ; The program folder as scripts/windows assembled it, file by file (install.nsh).
  !include "${QFU_LISTS}/install.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetOutPath "$INSTDIR"
  CreateShortCut "${QFU_SHORTCUT}" "$INSTDIR\${QFU_EXE}" "" "$INSTDIR\${QFU_EXE}" 0

  ${If} $AllUsers == 1
    StrCpy $R0 " /AllUsers"
  ${Else}
    StrCpy $R0 ""
  ${EndIf}
  WriteRegStr SHCTX "${QFU_UNINSTALL_KEY}" "DisplayName" "${QFU_PRODUCT}"
  WriteRegStr SHCTX "${QFU_UNINSTALL_KEY}" "DisplayVersion" "${QFU_VERSION}"
  WriteRegStr SHCTX "${QFU_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${QFU_EXE},0"
  WriteRegStr SHCTX "${QFU_UNINSTALL_KEY}" "Publisher" "${QFU_PUBLISHER}"
  WriteRegStr SHCTX "${QFU_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${QFU_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"$R0'
  WriteRegStr SHCTX "${QFU_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe"$R0 /S'
  WriteRegDWORD SHCTX "${QFU_UNINSTALL_KEY}" "EstimatedSize" ${QFU_SIZE_KB}
  WriteRegDWORD SHCTX "${QFU_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${QFU_UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  ${GetParameters} $R0
  StrCpy $FolderGiven 1
  ; For all users when told so, or when this is the folder that the HKLM entry names.
  StrCpy $AllUsers 0
  ClearErrors
  ${GetOptions} $R0 "/AllUsers" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${Else}
    ReadRegStr $R1 HKLM "${QFU_UNINSTALL_KEY}" "InstallLocation"
    ${If} $R1 == $INSTDIR
      StrCpy $AllUsers 1
    ${EndIf}
  ${EndIf}
  ${If} $AllUsers == 1
    !insertmacro QFU_IS_ADMIN $R2
    ${If} $R2 != 1
      ClearErrors
      ${GetOptions} $R0 "/Elevated" $R1
      ${If} ${Silent}
      ${OrIfNot} ${Errors}
        MessageBox MB_ICONSTOP|MB_OK "Removing ${QFU_PRODUCT} for all users needs administrator rights." /SD IDOK
        SetErrorLevel ${QFU_ELEVATION_REQUIRED}
        Quit
      ${EndIf}
      ; The copy in the program folder, not this temporary one, which ends when it does.
      ExecShell "runas" "$INSTDIR\uninstall.exe" "/AllUsers /Elevated"
      Quit
    ${EndIf}
  ${EndIf}
  Call un.SetMode
FunctionEnd

Section "Uninstall"
  Delete "${QFU_SHORTCUT}"
  ; What the program itself downloads and unpacks when its folder is writable (side_files.h).
  RMDir /r "$INSTDIR\Firmware\extract"
  Delete "$INSTDIR\Firmware\origin\firmware.zip"
  Delete "$INSTDIR\Firmware\.lock"
  ; What was installed, then each of its folders that is empty now (uninstall.nsh).
  !include "${QFU_LISTS}/uninstall.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${QFU_UNINSTALL_KEY}"
SectionEnd
