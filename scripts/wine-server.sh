# Sourced by the scripts that run Windows programs under wine.

# start_wine_server PREFIX: starts one wine server for the wine prefix PREFIX
# (made ready on its first use) and exports WINEPREFIX. The server and wine's
# services start apart from every program run later, so that none of them
# holds a program's standard streams open after it ends.
start_wine_server() {
  export WINEPREFIX=$1
  setsid /usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1 &
  setsid "$(dirname "${BASH_SOURCE[0]}")/wine" wineboot -i </dev/null >/dev/null 2>&1
}

# stop_wine_server: ends the server and every program of the prefix.
stop_wine_server() { /usr/lib/wine/wineserver64 -k 2>/dev/null || true; }
