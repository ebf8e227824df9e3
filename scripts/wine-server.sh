# shellcheck shell=bash
# Sourced by the scripts that run Windows programs under wine.

# start_wine_server PREFIX: starts one wine server for the wine prefix PREFIX
# (made ready on its first use), that stays until stop_wine_server, and
# exports WINEPREFIX. The server and wine's services start apart from every
# program run later, so that none of them holds a program's standard streams
# open after it ends. A server that a program starts instead ends with the
# last program of the moment, and the next program starts another that holds
# that program's standard streams: a test that waits for their end waits for
# ever. So the server must be up before the first program: it refuses to start
# in a prefix folder that does not exist yet, and returns once it is ready.
start_wine_server() {
  export WINEPREFIX=$1
  mkdir -p "$WINEPREFIX"
  setsid --wait /usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1 || {
    echo "the wine server did not start in $WINEPREFIX" >&2
    return 1
  }
  setsid "$(dirname "${BASH_SOURCE[0]}")/wine" wineboot -i </dev/null >/dev/null 2>&1
}

# stop_wine_server: ends the server and every program of the prefix.
stop_wine_server() { /usr/lib/wine/wineserver64 -k 2>/dev/null || true; }
