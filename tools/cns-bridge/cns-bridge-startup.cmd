@echo off
rem cns-bridge with the origins allowed in %APPDATA%\cns-bridge.conf, in a minimized window.
rem At every login: a shortcut to this file in the Startup folder (Win+R, shell:startup).
start "cns-bridge" /min "%~dp0cns-bridge.exe" --config "%APPDATA%\cns-bridge.conf"
