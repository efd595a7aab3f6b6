#!/bin/bash
# The Windows deliverables: cross-builds the six DLLs with mingw-w64 (x64 and
# x86), against a Crypto++ built from Debian's own source package, checks
# their exports and imports, and runs the smoke test of each under Wine.
#
# Run as root on a Debian 12 machine (it installs what it needs), from any
# directory:  bash scripts/ci-windows.sh
# Everything it makes lives under build-windows/ in the source tree (or
# $ZEMA_WIN_BUILD_DIR): the Crypto++ builds are kept there and reused.
#
# Environment:
#   ZEMA_WIN_BUILD_DIR   build directory (default: <tree>/build-windows)
#   ZEMA_WIN_JOBS        parallel jobs (default: nproc)
#   ZEMA_WIN_REQUIRE_X86_SMOKE=1
#                        fail instead of skipping the x86 smoke tests when
#                        this kernel cannot run 32-bit programs (no IA-32
#                        emulation: then 32-bit Wine cannot start at all)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=${ZEMA_WIN_BUILD_DIR:-$ROOT/build-windows}
JOBS=${ZEMA_WIN_JOBS:-$(nproc)}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

START=$SECONDS
step() { echo "== [$((SECONDS - START))s] $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

ARCHES=(x86_64 i686)
declare -A SUFFIX=([x86_64]=64 [i686]="")
EDITIONS=("p11zema3vemo:Vemo" "p11zema4rvx:RVX" "p11zema3porvid:Porvid")

# ---------------------------------------------------------------------------
# Packages: mingw-w64, Wine (64- and 32-bit), and the deb-src entries for
# Debian's Crypto++ source package.
# ---------------------------------------------------------------------------
PACKAGES=(cmake make dpkg-dev binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
          g++-mingw-w64-x86-64-win32 g++-mingw-w64-i686-win32 wine wine64 wine32:i386)
SRC_LIST=/etc/apt/sources.list.d/zema-deb-src.sources

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
need_src=0
for arch in "${ARCHES[@]}"; do
  [ -f "$OUT/cryptopp/$arch/lib/libcrypto++.a" ] || need_src=1
done
has_deb_src() { grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; }

if [ ${#missing[@]} -gt 0 ] || [ $need_src = 1 ]; then
  [ "$(id -u)" = 0 ] || fail "missing packages (${missing[*]:-none}) or deb-src entries; run as root"
  step "installing packages: ${missing[*]:-(none)}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  if ! has_deb_src; then
    # Debian 12 keeps its sources in deb822 form; the same archive, for sources.
    cat > "$SRC_LIST" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

# ---------------------------------------------------------------------------
# Crypto++ for Windows, from Debian's source package, one static library per
# architecture; skipped when the library is already there.
# ---------------------------------------------------------------------------
build_cryptopp() {
  local arch=$1
  local dest=$OUT/cryptopp/$arch
  if [ -f "$dest/lib/libcrypto++.a" ]; then
    step "Crypto++ $arch: cached in $dest"
    return
  fi
  local src
  src=$(find "$OUT/cryptopp/source" -mindepth 1 -maxdepth 1 -type d -name 'libcrypto++-*' 2>/dev/null | head -1 || true)
  if [ -z "$src" ]; then
    step "Crypto++: apt-get source libcrypto++"
    rm -rf "$OUT/cryptopp/source"
    mkdir -p "$OUT/cryptopp/source"
    (cd "$OUT/cryptopp/source" && apt-get source -qq libcrypto++ >/dev/null 2>&1) ||
      (cd "$OUT/cryptopp/source" && apt-get source libcrypto++) ||
      fail "apt-get source libcrypto++"
    src=$(find "$OUT/cryptopp/source" -mindepth 1 -maxdepth 1 -type d -name 'libcrypto++-*' | head -1)
    [ -n "$src" ] || fail "no Crypto++ source tree"
  fi
  step "Crypto++ $arch: building (make -j$JOBS static)"
  local work=$OUT/cryptopp/work-$arch
  rm -rf "$work"
  cp -a "$src" "$work"
  # The GNUmakefile recognises MinGW from the compiler; the whole library is
  # built, optimised and without debug information.
  make -C "$work" -j"$JOBS" static \
    CXX="$arch-w64-mingw32-g++" AR="$arch-w64-mingw32-ar" RANLIB="$arch-w64-mingw32-ranlib" \
    CXXFLAGS="-DNDEBUG -O2" > "$OUT/cryptopp/build-$arch.log" 2>&1 ||
    { tail -30 "$OUT/cryptopp/build-$arch.log"; fail "Crypto++ $arch build"; }
  mkdir -p "$dest/include/cryptopp" "$dest/lib"
  cp "$work"/*.h "$dest/include/cryptopp/"
  cp "$work/libcrypto++.a" "$dest/lib/libcrypto++.a.tmp"
  mv "$dest/lib/libcrypto++.a.tmp" "$dest/lib/libcrypto++.a"
  rm -rf "$work"
}

# ---------------------------------------------------------------------------
# The DLLs and the smoke test program.
# ---------------------------------------------------------------------------
build_module() {
  local arch=$1
  local dir=$OUT/win-$arch
  step "module $arch: configure and build in $dir"
  cmake -S "$ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCRYPTOPP_INCLUDE_DIR="$OUT/cryptopp/$arch/include" \
    -DCRYPTOPP_LIBRARY="$OUT/cryptopp/$arch/lib/libcrypto++.a" > "$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; fail "configure $arch"; }
  cmake --build "$dir" -j"$JOBS" || fail "build $arch"
}

# The names the libraries must export: those of the Linux version script.
expected_exports() {
  sed -n '/global:/,/local:/p' "$ROOT/module/exports.map" | grep -o 'C_[A-Za-z]*' | sort -u
}

check_binary() {
  local arch=$1 dll=$2
  local dump
  dump=$("$arch-w64-mingw32-objdump" -p "$dll") || fail "objdump $dll"
  local exports
  exports=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
            sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort)
  local want
  want=$(expected_exports)
  [ "$(echo "$want" | wc -l)" = 72 ] || fail "exports.map does not list 72 names"
  if [ "$exports" != "$want" ]; then
    diff <(echo "$want") <(echo "$exports") || true
    fail "$dll: exports differ from the 72 Cryptoki names (< expected, > found)"
  fi
  local imports bad
  imports=$(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p')
  bad=$(echo "$imports" | grep -viE '^(kernel32|advapi32|winscard|msvcrt)\.dll$' || true)
  [ -z "$bad" ] || fail "$dll imports non-system DLLs: $bad"
  step "$(basename "$dll"): 72 exports by name, imports $(echo "$imports" | tr '\n' ' ')"
}

for arch in "${ARCHES[@]}"; do build_cryptopp "$arch"; done
for arch in "${ARCHES[@]}"; do build_module "$arch"; done

step "checking exports and imports"
for arch in "${ARCHES[@]}"; do
  for entry in "${EDITIONS[@]}"; do
    dll=$OUT/win-$arch/lib/${entry%%:*}${SUFFIX[$arch]}.dll
    [ -f "$dll" ] || fail "missing $dll"
    check_binary "$arch" "$dll"
  done
done

# ---------------------------------------------------------------------------
# Smoke tests under Wine: headless, in a prefix of our own.
# ---------------------------------------------------------------------------
export WINEPREFIX=$OUT/wineprefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installers, no crash dialog.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY
WINE64=/usr/lib/wine/wine64
WINE32=/usr/lib/wine/wine
[ -x "$WINE64" ] || fail "no $WINE64"

stop_wineserver() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wineserver EXIT

step "Wine prefix $WINEPREFIX: wineboot -i"
timeout 300 "$WINE64" wineboot -i >/dev/null 2>&1 || fail "wineboot -i"
timeout 120 wineserver -w || true

# The configuration that the module reads: the x64 libraries read the 64-bit
# registry view, the x86 libraries (WOW64 processes) the 32-bit view, as
# each opens the key without a view flag. Different readers in each view
# show which one a library read.
REG_KEY='HKLM\SOFTWARE\Halvordin\PKCS11'
reg_add() { timeout 60 "$WINE64" reg add "$REG_KEY" "$@" /f >/dev/null || fail "reg add $*"; }
reg_add /v "Reader A" /t REG_DWORD /d 5 /reg:64
reg_add /v "Reader B" /t REG_DWORD /d 0x107 /reg:64
reg_add /v WhiteList /t REG_SZ /d true /reg:64
reg_add /v "Reader A" /t REG_DWORD /d 5 /reg:32
reg_add /v "Reader C" /t REG_DWORD /d 12 /reg:32
reg_add /v WhiteList /t REG_SZ /d true /reg:32
declare -A SLOTS=([x86_64]="5,7" [i686]="5,12")

x86_runs=1
if ! "$WINE32" --version >/dev/null 2>&1; then
  x86_runs=0
  msg="this kernel cannot run 32-bit programs (no IA-32 emulation), so 32-bit Wine cannot start"
  if [ "${ZEMA_WIN_REQUIRE_X86_SMOKE:-0}" = 1 ]; then fail "$msg"; fi
  echo "WARNING: $msg: the x86 smoke tests are SKIPPED (the x86 DLLs were built and checked)."
fi

# Wine 8's own WinSCard leaves most functions unimplemented and aborts the
# process when one is called; the libraries run against the stand-in
# winscard.dll next to the smoke program instead, which answers as a machine
# without a smart-card service. The configured slots need no PC/SC at all.
failures=0
run_smoke() {
  local arch=$1 dll=$2 edition=$3 loader=$4
  local smoke=$OUT/win-$arch/smoke
  local log
  log=$smoke/smoke-$(basename "$dll" .dll).log
  step "smoke $(basename "$dll") under Wine"
  local rc=0
  (cd "$smoke" && WINEDLLOVERRIDES="winscard=n;$WINEDLLOVERRIDES" \
     timeout 180 "$loader" ./zema_win_smoke.exe "$(winepath_of "$dll")" "$edition" "${SLOTS[$arch]}") \
    > "$log" 2>&1 || rc=$?
  cat "$log"
  # Wine may report a crash and still exit 0: the closing line decides too.
  if [ $rc != 0 ] || ! grep -qE '^[0-9]+ passed, 0 failed' "$log"; then
    echo "FAILED: smoke test of $(basename "$dll") (exit $rc)"
    failures=$((failures + 1))
  fi
}
# Wine maps the root of the file system to drive Z:.
winepath_of() { echo "Z:${1//\//\\}"; }

for arch in "${ARCHES[@]}"; do
  loader=$WINE64
  if [ "$arch" = i686 ]; then
    [ $x86_runs = 1 ] || continue
    loader=$WINE32
  fi
  for entry in "${EDITIONS[@]}"; do
    run_smoke "$arch" "$OUT/win-$arch/lib/${entry%%:*}${SUFFIX[$arch]}.dll" "${entry##*:}" "$loader"
  done
done

[ $failures = 0 ] || fail "$failures smoke test(s) failed"
step "Windows deliverables built and checked$([ $x86_runs = 1 ] || echo ' (x86 smoke skipped)')"
