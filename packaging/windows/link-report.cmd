@echo off
rem SPDX-License-Identifier: MIT
rem pbxlink: the link's health from the newest trace file of the service (today's while the line
rem is in use), as an HTML report opened in the browser. With a file name: the report is written
rem there and not opened.
setlocal
if defined ProgramData (set "DATA=%ProgramData%\pbxlink") else (set "DATA=C:\ProgramData\pbxlink")
set "LATEST="
for /f "delims=" %%f in ('dir /b /a-d /o-n "%DATA%\*-pbxlink-1.trace" 2^>nul') do if not defined LATEST set "LATEST=%%f"
if not defined LATEST (
  echo No trace file of the service in %DATA% yet: the service writes one once it has started.
  if "%~1"=="" pause
  exit /b 1
)
if "%~1"=="" (set "REPORT=%TEMP%\pbxlink-link-report.html") else (set "REPORT=%~f1")
"%~dp0pbxlink-trace.exe" --report "%REPORT%" "%DATA%\%LATEST%"
if errorlevel 1 (
  echo pbxlink-trace could not read %DATA%\%LATEST%.
  if "%~1"=="" pause
  exit /b 1
)
echo The report of %LATEST% is in %REPORT%.
if "%~1"=="" start "" "%REPORT%"
exit /b 0
