#!/bin/sh
# The Wine prefix of one test run: `wine_prefix.sh make PREFIX BUILD PORTS` makes it afresh
# (wineboot, once per run) with COM5 and COM6 mapped in its registry to PORTS/com5 and
# PORTS/com6, and its server started here and kept until the end: no test's program starts it
# (the server would write to that program's error output, and a start puts the registry's
# port mapping back over the link a test points at its pty: Wine takes a pty only when the
# link names it directly). `wine_prefix.sh end PREFIX BUILD` ends the server and waits for it. Nothing when BUILD holds no Windows programs: the tests skip.
set -e
what=$1 prefix=$2 build=$3 ports=$4
if [ ! -f "$build/quarn/quarn001.exe" ]; then
  echo "no Windows build in $build (cmake --preset windows && cmake --build --preset windows):" \
       "the Wine tests skip"
  exit 0
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all
case $what in
  make)
    rm -rf "$prefix"
    mkdir -p "$ports"
    wineboot -i
    # A dosdevices link alone is put back at the next start: the registry's Ports key is what
    # Wine maps the ports from.
    for n in 5 6; do
      wine reg add 'HKEY_LOCAL_MACHINE\Software\Wine\Ports' /v COM$n /t REG_SZ \
        /d "$ports/com$n" /f > /dev/null
    done
    wineserver -k || true
    wineserver -p < /dev/null > /dev/null 2>&1
    wine cmd /c exit < /dev/null > /dev/null 2>&1
    ;;
  end)
    wineserver -k || true
    wineserver -w
    ;;
esac
