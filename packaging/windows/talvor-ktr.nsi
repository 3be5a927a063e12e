; The Windows installer of Talvor-KTR, made by `make windows-package` with makensis (Debian package
; nsis), which passes the version, the folder of files to ship, the list of those files (generated
; by package.cmake) and the installer's path:
;   makensis -DVERSION=0.4 -DVERSION4=0.4.0.0 -DSTAGE=DIR -DSHIPPED_FILES=FILES.NSH
;            -DOUTFILE=SETUP.EXE talvor-ktr.nsi
; It installs for every user of the PC under Program Files, adds a Start-menu shortcut and an entry
; in the list of installed programs, and runs silently with /S, as does the uninstaller.
;
; There is one installation on a PC, in a folder of its own, and a record in that folder of the
; files it holds: an update, a move to another folder and the uninstaller remove what the record
; lists and nothing else. Nothing is touched while a program of the installation is open. Whatever
; cannot be finished is reported (the exit statuses below, which docs/windows.md lists) and leaves the
; uninstall entry pointing at a folder whose record lists every file there, so that running the
; installer or the uninstaller again puts it right.

Unicode true
; A 64-bit installer, for 64-bit programs; it also runs under 64-bit wine.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define PRODUCT "Talvor-KTR"
!define PUBLISHER "The Talvor-KTR developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Talvor-KTR"
!define RECORD "installed-files.txt"
!define UNINSTALLER "uninstall.exe"

; Exit statuses of the installer and the uninstaller; 1 (cancelled by the user) and 2 (aborted)
; are NSIS's own.
!define STATUS_IN_USE 3
!define STATUS_CANNOT_WRITE 4
!define STATUS_NOT_OWN_FOLDER 5

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An earlier installation is updated where it is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "MIT License, ${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "TextFunc.nsh"
; The files to install, a macro ShippedFiles generated from the build's one list.
!include "${SHIPPED_FILES}"

!define MUI_ICON "${__FILEDIR__}/../../resources/talvor-ktr.ico"
!define MUI_UNICON "${__FILEDIR__}/../../resources/talvor-ktr.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\talvor-ktr.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first language is the one shown where Windows speaks neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString InUse ${LANG_ENGLISH} "$1 is open ($0 is in use).$\r$\n$\r$\nClose it and click Retry, or click Cancel to leave everything as it is."
LangString InUse ${LANG_RUSSIAN} "Открыто: $1 (файл $0 занят).$\r$\n$\r$\nЗакройте программу и нажмите «Повтор» или нажмите «Отмена», чтобы ничего не менять."
LangString TheWindow ${LANG_ENGLISH} "The Talvor-KTR window"
LangString TheWindow ${LANG_RUSSIAN} "окно Talvor-KTR"
LangString TheCommandLine ${LANG_ENGLISH} "The command line ktr"
LangString TheCommandLine ${LANG_RUSSIAN} "командная строка ktr"
LangString AProgram ${LANG_ENGLISH} "Another program"
LangString AProgram ${LANG_RUSSIAN} "другая программа"
LangString CannotWrite ${LANG_ENGLISH} "$0 could not be written or removed. Once that is put right, run this again."
LangString CannotWrite ${LANG_RUSSIAN} "Не удалось записать или удалить $0. Устраните причину и запустите программу ещё раз."
LangString NotOwnFolder ${LANG_ENGLISH} "$INSTDIR holds files of other programs. Choose an empty folder or a new one."
LangString NotOwnFolder ${LANG_RUSSIAN} "В папке $INSTDIR есть файлы других программ. Выберите пустую или новую папку."

; The folder of the installation the uninstall entry names, when it is there; empty otherwise.
Var OldFolder

; What the installation in a folder holds, by the name of each file, one name at a time: the
; record, or, where there is none, what 0.4 installed, which kept none.
; ForEachInstalled FOLDER FUNCTION: calls FUNCTION with $R0 set to each name.
!macro ForEachInstalledFiles Prefix
  Function ${Prefix}ForEachInstalled
    Exch $R8 ; the function
    Exch
    Exch $R7 ; the folder
    Push $R0
    Push $R3
    Push $R6
    ${If} ${FileExists} "$R7\${RECORD}"
      ClearErrors
      FileOpen $R6 "$R7\${RECORD}" r
      ${IfNot} ${Errors}
        ${Do}
          ClearErrors
          FileRead $R6 $R0
          ${If} ${Errors}
            ${Break}
          ${EndIf}
          ${TrimNewLines} $R0 $R0
          Call ${Prefix}IsPlainName
          ; Only names of files in the folder itself, whatever the record says.
          ${If} $R3 == 1
            Call $R8
          ${EndIf}
        ${Loop}
        FileClose $R6
      ${EndIf}
    ${Else}
      ; 0.4, which kept no record.
      ${ForEach} $R6 1 5 + 1
        ${If} $R6 == 1
          StrCpy $R0 "talvor-ktr.exe"
        ${ElseIf} $R6 == 2
          StrCpy $R0 "ktr.exe"
        ${ElseIf} $R6 == 3
          StrCpy $R0 "README.txt"
        ${ElseIf} $R6 == 4
          StrCpy $R0 "LICENSE.txt"
        ${Else}
          StrCpy $R0 "THIRD-PARTY-NOTICES.txt"
        ${EndIf}
        Call $R8
      ${Next}
    ${EndIf}
    Pop $R6
    Pop $R3
    Pop $R0
    Pop $R7
    Pop $R8
  FunctionEnd

  ; Sets $R3 to 1 when $R0 is the name of a file in a folder (no path, no drive, not . or ..),
  ; else to 0.
  Function ${Prefix}IsPlainName
    Push $R5
    Push $R2
    StrCpy $R3 1
    ${If} $R0 == ""
    ${OrIf} $R0 == "."
    ${OrIf} $R0 == ".."
      StrCpy $R3 0
    ${EndIf}
    StrCpy $R2 0
    ${Do}
      StrCpy $R5 $R0 1 $R2
      ${If} $R5 == ""
        ${Break}
      ${ElseIf} $R5 == "\"
      ${OrIf} $R5 == "/"
      ${OrIf} $R5 == ":"
        StrCpy $R3 0
        ${Break}
      ${EndIf}
      IntOp $R2 $R2 + 1
    ${Loop}
    Pop $R2
    Pop $R5
  FunctionEnd

  ; Asks for $R7\$R0 to be closed while another program has it open, until it is or the user
  ; cancels; silently it is never waited for. Cancelling quits with STATUS_IN_USE; a file that
  ; cannot be written for another reason quits with STATUS_CANNOT_WRITE.
  Function ${Prefix}WaitUntilClosed
    Push $0
    Push $1
    Push $2
    Push $3
    StrCpy $0 "$R7\$R0"
    ${Do}
      ${IfNot} ${FileExists} $0
        ${Break}
      ${EndIf}
      ; Opened for writing, sharing only reading: a running program refuses this, as does a file
      ; another program holds, just as they would refuse being replaced or removed.
      System::Call "kernel32::CreateFileW(w r0, i 0x40000000, i 1, p 0, i 3, i 0, p 0) p.r2 ?e"
      Pop $3
      ${If} $2 P<> -1
        System::Call "kernel32::CloseHandle(p r2)"
        ${Break}
      ${EndIf}
      ; ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION
      ${If} $3 <> 32
      ${AndIf} $3 <> 33
        MessageBox MB_OK|MB_ICONSTOP "$(CannotWrite)" /SD IDOK
        SetErrorLevel ${STATUS_CANNOT_WRITE}
        Quit
      ${EndIf}
      ${If} $R0 == "talvor-ktr.exe"
        StrCpy $1 "$(TheWindow)"
      ${ElseIf} $R0 == "ktr.exe"
        StrCpy $1 "$(TheCommandLine)"
      ${Else}
        StrCpy $1 "$(AProgram)"
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(InUse)" /SD IDCANCEL IDRETRY retry
        SetErrorLevel ${STATUS_IN_USE}
        Quit
      retry:
    ${Loop}
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd

  ; Removes $R7\$R0; one that cannot be removed quits with STATUS_CANNOT_WRITE.
  Function ${Prefix}RemoveInstalled
    Push $0
    StrCpy $0 "$R7\$R0"
    Delete $0
    ${If} ${FileExists} $0
      MessageBox MB_OK|MB_ICONSTOP "$(CannotWrite)" /SD IDOK
      SetErrorLevel ${STATUS_CANNOT_WRITE}
      Quit
    ${EndIf}
    Pop $0
  FunctionEnd
!macroend
!insertmacro ForEachInstalledFiles ""
!insertmacro ForEachInstalledFiles "un."

!macro ForEachInstalled Folder Function
  Push "${Folder}"
  GetFunctionAddress $R9 "${Function}"
  Push $R9
  Call ForEachInstalled
!macroend
!macro un.ForEachInstalled Folder Function
  Push "${Folder}"
  GetFunctionAddress $R9 "${Function}"
  Push $R9
  Call un.ForEachInstalled
!macroend

; Whether FOLDER holds an installation of ours: its record, or the uninstaller of the installation
; the uninstall entry names, from a version that kept no record.
!macro IsOurs Folder Result
  StrCpy ${Result} 0
  ${If} ${FileExists} "${Folder}\${RECORD}"
    StrCpy ${Result} 1
  ${ElseIf} ${FileExists} "${Folder}\${UNINSTALLER}"
  ${AndIf} "${Folder}" == $OldFolder
    StrCpy ${Result} 1
  ${EndIf}
!macroend

; Whether FOLDER is missing or holds nothing.
!macro IsEmpty Folder Result
  StrCpy ${Result} 1
  ClearErrors
  FindFirst $R5 $R6 "${Folder}\*"
  ${Do}
    ${If} ${Errors}
    ${OrIf} $R6 == ""
      ${Break}
    ${EndIf}
    ${If} $R6 != "."
    ${AndIf} $R6 != ".."
      StrCpy ${Result} 0
      ${Break}
    ${EndIf}
    ClearErrors
    FindNext $R5 $R6
  ${Loop}
  FindClose $R5
!macroend

!macro FailWriting What
  StrCpy $0 "${What}"
  MessageBox MB_OK|MB_ICONSTOP "$(CannotWrite)" /SD IDOK
  SetErrorLevel ${STATUS_CANNOT_WRITE}
  Quit
!macroend

!macro InstallFile Name
  ClearErrors
  File "${STAGE}/${Name}"
  ${If} ${Errors}
    !insertmacro FailWriting "$INSTDIR\${Name}"
  ${EndIf}
!macroend
!macro RecordFile Name
  FileWrite $R4 "${Name}$\r$\n"
!macroend
!macro WaitUntilShippedClosed Name
  StrCpy $R0 "${Name}"
  Call WaitUntilClosed
!macroend
!macro MatchShipped Name
  ${If} $R0 == "${Name}"
    StrCpy $R1 1
  ${EndIf}
!macroend

; A record is written beside the one in place ($R4 is its handle) and then takes its place, so
; that a record cut short never passes for one that lists everything.
Function OpenNewRecord
  ClearErrors
  FileOpen $R4 "$INSTDIR\${RECORD}.new" w
  ${If} ${Errors}
    !insertmacro FailWriting "$INSTDIR\${RECORD}"
  ${EndIf}
FunctionEnd
Function CommitNewRecord
  FileClose $R4
  Delete "$INSTDIR\${RECORD}"
  ClearErrors
  Rename "$INSTDIR\${RECORD}.new" "$INSTDIR\${RECORD}"
  ${If} ${Errors}
    !insertmacro FailWriting "$INSTDIR\${RECORD}"
  ${EndIf}
FunctionEnd

; Adds $R0 to the record that is being written ($R4).
Function RecordName
  FileWrite $R4 "$R0$\r$\n"
FunctionEnd

; Removes $R7\$R0 when this version no longer ships it.
Function RemoveIfNotShipped
  StrCpy $R1 0
  !insertmacro ShippedFiles MatchShipped
  ${If} $R1 == 0
    Call RemoveInstalled
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  ; The copy that removes an uninstaller run in place, once that has ended.
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/REMOVE-AFTER=" $1
  ${IfNot} ${Errors}
    ; SYNCHRONIZE
    System::Call "kernel32::OpenProcess(i 0x100000, i 0, i r1) p.r2"
    ${If} $2 P<> 0
      System::Call "kernel32::WaitForSingleObject(p r2, i -1)"
      System::Call "kernel32::CloseHandle(p r2)"
    ${EndIf}
    Delete /REBOOTOK "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    Delete /REBOOTOK $EXEPATH
    Quit
  ${EndIf}
FunctionEnd

Section "Install"
  ReadRegStr $OldFolder HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $OldFolder != ""
    !insertmacro IsOurs $OldFolder $0
    ${If} $0 == 0
      StrCpy $OldFolder ""
    ${EndIf}
  ${EndIf}

  ; A folder of its own: one that holds other files gets a folder named after the product.
  !insertmacro IsOurs $INSTDIR $0
  !insertmacro IsEmpty $INSTDIR $1
  ${If} $0 == 0
  ${AndIf} $1 == 0
    StrCpy $INSTDIR "$INSTDIR\${PRODUCT}"
    !insertmacro IsOurs $INSTDIR $0
    !insertmacro IsEmpty $INSTDIR $1
    ${If} $0 == 0
    ${AndIf} $1 == 0
      MessageBox MB_OK|MB_ICONSTOP "$(NotOwnFolder)" /SD IDOK
      SetErrorLevel ${STATUS_NOT_OWN_FOLDER}
      Quit
    ${EndIf}
  ${EndIf}

  ; Nothing is changed while a program of the old installation or of the folder is open.
  ${If} $OldFolder != ""
    !insertmacro ForEachInstalled $OldFolder WaitUntilClosed
  ${EndIf}
  StrCpy $R7 $INSTDIR
  !insertmacro ShippedFiles WaitUntilShippedClosed

  ; One installation: one in another folder is moved here, its files removed first, so that the
  ; uninstall entry, which names it until this one is written, can still remove what is left.
  ${If} $OldFolder != ""
  ${AndIf} $OldFolder != $INSTDIR
    !insertmacro ForEachInstalled $OldFolder RemoveInstalled
    StrCpy $R7 $OldFolder
    StrCpy $R0 ${UNINSTALLER}
    Call RemoveInstalled
    StrCpy $R0 ${RECORD}
    Call RemoveInstalled
    RMDir $OldFolder
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ${EndIf}

  ; The record first lists what is there and what will be, so that an installation cut short is
  ; still removed whole by the uninstaller, and finished by running the installer again.
  SetOutPath $INSTDIR
  !insertmacro IsOurs $INSTDIR $0
  Call OpenNewRecord
  ${If} $0 == 1
    !insertmacro ForEachInstalled $INSTDIR RecordName
  ${EndIf}
  !insertmacro ShippedFiles RecordFile
  Call CommitNewRecord

  ClearErrors
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ${If} ${Errors}
    !insertmacro FailWriting "$INSTDIR\${UNINSTALLER}"
  ${EndIf}
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\talvor-ktr.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; _?= runs the uninstaller where it is rather than from a copy in the temporary folder, so that
  ; whoever starts it waits for it and gets its exit status.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" _?=$INSTDIR'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" \
    '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  SetOverwrite on
  !insertmacro ShippedFiles InstallFile

  ; What an earlier version installed here and this one does not ship goes; then the record says
  ; exactly what is there.
  !insertmacro ForEachInstalled $INSTDIR RemoveIfNotShipped
  Call OpenNewRecord
  !insertmacro ShippedFiles RecordFile
  Call CommitNewRecord

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\talvor-ktr.exe"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  StrCpy $R7 $INSTDIR
  !insertmacro un.ForEachInstalled $INSTDIR un.WaitUntilClosed
  !insertmacro un.ForEachInstalled $INSTDIR un.RemoveInstalled

  StrCpy $R0 ${RECORD}
  Call un.RemoveInstalled
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; The uninstaller goes last, so that it is there for as long as anything is left to remove. Run
  ; in place (_?=), it cannot delete itself: a copy of it in the temporary folder waits for it to
  ; end and then removes it and the folder. Windows deletes that copy at the next start, as it
  ; does the copy an uninstaller started without _?= runs from.
  ${If} $EXEPATH == "$INSTDIR\${UNINSTALLER}"
    GetTempFileName $0
    ClearErrors
    CopyFiles /SILENT $EXEPATH $0
    System::Call "kernel32::GetCurrentProcessId() i.r1"
    ${IfNot} ${Errors}
      Exec '"$0" /S /REMOVE-AFTER=$1 _?=$INSTDIR'
    ${EndIf}
    ${If} ${Errors}
      Delete /REBOOTOK "$INSTDIR\${UNINSTALLER}"
    ${EndIf}
  ${Else}
    Delete /REBOOTOK "$INSTDIR\${UNINSTALLER}"
  ${EndIf}
  ; Not /r: whatever else someone put in the folder stays, and with it the folder.
  RMDir "$INSTDIR"
SectionEnd
