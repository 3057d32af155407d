#!/usr/bin/env bash
# Builds Tolvaneer, TolvaneerClient and TolvaneerCode for Windows x86-64 with mingw-w64 and
# tests them under Wine.
#
#   1. installs what it needs with apt-get (mingw-w64, Wine, the Linux build's packages);
#   2. cross-builds OpenSSL's libcrypto from Debian's source package, once per version
#      (cached in $TOLVANEER_CACHE_DIR: by default /var/cache/tolvaneer for root, else
#      ~/.cache/tolvaneer, outside the checkout), and GoogleTest from
#      Debian's googletest sources, the same way;
#   3. configures and builds build-win/ with cmake/mingw-w64-x86_64.cmake, and checks the
#      hardening of the three programs in their PE headers (fails when a protection is missing);
#   4. runs the unit tests through ctest under Wine, in a fresh Wine prefix under /tmp;
#   5. builds the Linux client (build/TolvaneerClient) if it is not there, and runs the
#      end-to-end exchanges of Tolvaneer.exe with it over 127.0.0.1, each followed by
#      TolvaneerCode.exe on the server's file (scripts/windows/e2e.py);
#   6. packs the release ZIP with cpack in build-win/.
#
# Extra arguments go to the configure step of build-win/ (.ci/run adds -DTOLVANEER_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD_WIN=$ROOT/build-win
BUILD_LINUX=$ROOT/build
TRIPLET=x86_64-w64-mingw32
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
if [ "$(id -u)" -eq 0 ]; then
    CACHE_DIR=${TOLVANEER_CACHE_DIR:-/var/cache/tolvaneer}
else
    CACHE_DIR=${TOLVANEER_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvaneer}
fi
LOG_DIR=$BUILD_WIN/logs
JOBS=2

log() { printf '== %s\n' "$*"; }

# Runs a command with its output in a log file; on failure shows the log's end.
quiet() {
    local name=$1
    shift
    if ! "$@" >"$LOG_DIR/$name.log" 2>&1; then
        echo "FAILED: $* (last lines of $LOG_DIR/$name.log)" >&2
        tail -n 40 "$LOG_DIR/$name.log" >&2
        return 1
    fi
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
    local packages=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev googletest perl make cmake
                    openssl python3)
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        log "Installing: ${missing[*]}"
        as_root apt-get update -qq
        DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >"$LOG_DIR/apt-install.log" 2>&1 ||
            { tail -n 40 "$LOG_DIR/apt-install.log" >&2; return 1; }
    fi
    # The Linux build of the client needs the project's usual packages.
    bash "$ROOT/scripts/install-deps.sh"
}

# --- OpenSSL's libcrypto for Windows ---------------------------------------------------------

# apt-get with a temporary list of Debian's source archives, so that the machine's own apt
# configuration and package lists stay as they are.
APT_TMP=""
apt_src() {
    local tool=$1
    shift
    "$tool" -o Dir::Etc::SourceList="$APT_TMP/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$APT_TMP/lists" -o Dir::Cache="$APT_TMP/cache" \
        -o APT::Sandbox::User=root "$@"
}

prepare_source_lists() {
    APT_TMP=$(mktemp -d /tmp/tolvaneer-apt.XXXXXX)
    mkdir -p "$APT_TMP/lists/partial" "$APT_TMP/cache/archives/partial" || return 1
    # The same Debian archives as the machine's binary packages, as deb-src entries.
    # shellcheck disable=SC2016  # $(...) are apt-get's own format fields
    apt-get indextargets --format 'deb-src $(REPO_URI) $(RELEASE) $(COMPONENT)' \
        'Created-By: Packages' 'Origin: Debian' | sort -u >"$APT_TMP/sources.list"
    if [ ! -s "$APT_TMP/sources.list" ]; then
        echo "No Debian archive found in the apt configuration" >&2
        return 1
    fi
    quiet apt-src-update apt_src apt-get update
}

# The source versions of openssl that the archives offer, newest first.
openssl_source_versions() {
    apt_src apt-cache showsrc openssl 2>/dev/null |
        awk '/^Package: /{p=$2} /^Version: /{if (p=="openssl") print $2}' | sort -u |
        sort -r -V
}

# Cross-builds libcrypto of one source version into $2 (include/ and lib/libcrypto.a).
# Returns 1 when the source cannot be fetched, 2 when the build fails. (Called in a tested
# context, where set -e does not apply: every step is checked.)
build_openssl() {
    local version=$1 dest=$2 work src staging
    work=$(mktemp -d /tmp/tolvaneer-openssl.XXXXXX) || return 2
    if ! (cd "$work" && apt_src apt-get -qq source "openssl=$version") \
        >"$LOG_DIR/openssl-source.log" 2>&1; then
        rm -rf "$work"
        return 1
    fi
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
    log "Building libcrypto $version for Windows (once per version)"
    staging=$dest.tmp.$$
    if ! (cd "$src" &&
        quiet openssl-configure ./Configure mingw64 no-shared no-tests \
            --cross-compile-prefix="$TRIPLET-" &&
        quiet openssl-generated make -j"$JOBS" build_generated &&
        quiet openssl-build make -j"$JOBS" libcrypto.a) ||
        ! (rm -rf "$staging" && mkdir -p "$staging/include/openssl" "$staging/lib" &&
        cp "$src"/include/openssl/*.h "$staging/include/openssl/" &&
        cp "$src/libcrypto.a" "$staging/lib/" && echo "$version" >"$staging/VERSION" &&
        rm -rf "$dest" && mv "$staging" "$dest"); then
        rm -rf "$work" "$staging"
        return 2
    fi
    rm -rf "$work"
}

# Sets OPENSSL_WIN to a libcrypto build for Windows: the cached one of the newest source
# version that can be had, built first when it is not cached yet.
OPENSSL_WIN=""
openssl_for_windows() {
    mkdir -p "$CACHE_DIR"
    local versions=() v rc
    if prepare_source_lists; then
        mapfile -t versions < <(openssl_source_versions)
    fi
    for v in "${versions[@]}"; do
        if [ -f "$CACHE_DIR/openssl-$v-mingw64/lib/libcrypto.a" ]; then
            OPENSSL_WIN=$CACHE_DIR/openssl-$v-mingw64
            break
        fi
        rc=0
        build_openssl "$v" "$CACHE_DIR/openssl-$v-mingw64" || rc=$?
        if [ "$rc" -eq 0 ]; then
            OPENSSL_WIN=$CACHE_DIR/openssl-$v-mingw64
            break
        fi
        # 1: this version's source could not be fetched (an archive may list a version whose
        # files are gone); try the next. 2: the build itself failed.
        [ "$rc" -eq 1 ] || return 1
        log "openssl $v: source not available, trying an older version"
    done
    if [ -z "$OPENSSL_WIN" ]; then
        # Without the archives (offline), any cached build will do.
        OPENSSL_WIN=$(find "$CACHE_DIR" -maxdepth 1 -type d -name 'openssl-*-mingw64' 2>/dev/null |
            sort -V | tail -n 1)
    fi
    if [ -z "$OPENSSL_WIN" ] || [ ! -f "$OPENSSL_WIN/lib/libcrypto.a" ]; then
        echo "No libcrypto for Windows could be built" >&2
        return 1
    fi
    log "libcrypto for Windows: $OPENSSL_WIN"
}

# --- GoogleTest for Windows ------------------------------------------------------------------

GTEST_WIN=""
gtest_for_windows() {
    local version
    version=$(dpkg-query -W -f='${Version}' googletest)
    GTEST_WIN=$CACHE_DIR/googletest-$version-mingw64
    if [ -f "$GTEST_WIN/lib/cmake/GTest/GTestConfig.cmake" ]; then
        return 0
    fi
    log "Building GoogleTest $version for Windows (once per version)"
    local work staging=$GTEST_WIN.tmp.$$
    work=$(mktemp -d /tmp/tolvaneer-gtest.XXXXXX)
    quiet gtest-configure cmake -S /usr/src/googletest -B "$work" \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$staging" -Dgtest_disable_pthreads=ON
    quiet gtest-build cmake --build "$work" -j"$JOBS"
    rm -rf "$staging"
    quiet gtest-install cmake --install "$work"
    rm -rf "$GTEST_WIN"
    mv "$staging" "$GTEST_WIN"
    rm -rf "$work"
    # The installed package files name the prefix they were installed to.
    grep -rl "$staging" "$GTEST_WIN" | xargs -r sed -i "s|$staging|$GTEST_WIN|g"
}

# --- Wine ------------------------------------------------------------------------------------

WINE=""
start_wine() {
    if command -v wine64 >/dev/null; then
        WINE=$(command -v wine64)
    elif [ -x /usr/lib/wine/wine64 ]; then
        WINE=/usr/lib/wine/wine64
    else
        WINE=$(command -v wine)
    fi
    export WINEDEBUG=-all
    export WINEPREFIX
    WINEPREFIX=$(mktemp -d /tmp/tolvaneer-wine.XXXXXX)
    unset DISPLAY WAYLAND_DISPLAY
    log "Wine: $WINE, prefix $WINEPREFIX"
    quiet wineboot wineboot -i
}

# --- Hardened build --------------------------------------------------------------------------

# The protections of the hardened build (cmake/Hardening.cmake) in each program's PE header:
# relocatable at a random base with 64-bit entropy (DYNAMIC_BASE, HIGH_ENTROPY_VA) and no
# executing of data pages (NX_COMPAT); and the stack protector linked into the .exe itself,
# not taken from a DLL. Skipped when build-win is configured with -DTOLVANEER_HARDENING=OFF.
check_hardening() {
    if grep -q '^TOLVANEER_HARDENING:BOOL=OFF$' "$BUILD_WIN/CMakeCache.txt"; then
        log "Hardening: off (TOLVANEER_HARDENING=OFF), not checked"
        return 0
    fi
    local exe name headers symbols characteristics flag dlls failed=0
    for exe in "$BUILD_WIN"/{Tolvaneer,TolvaneerClient,TolvaneerCode}.exe; do
        name=$(basename "$exe")
        # Whole outputs first: with pipefail, grep -q ending a pipe early would fail it.
        headers=$("$TRIPLET-objdump" -p "$exe") || return 1
        symbols=$("$TRIPLET-nm" "$exe") || return 1
        characteristics=$(sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' <<<"$headers")
        for flag in DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA; do
            grep -qw "$flag" <<<"$characteristics" ||
                { echo "FAIL $name: no $flag in DllCharacteristics" >&2; failed=1; }
        done
        grep -Eq ' T __stack_chk_fail$' <<<"$symbols" ||
            { echo "FAIL $name: the stack protector is not linked in (no __stack_chk_fail)" >&2
              failed=1; }
        dlls=$(grep -Eio 'DLL Name: *lib(ssp|gcc|stdc\+\+|winpthread)[^ ]*' <<<"$headers" |
            sed 's/^DLL Name: *//' | xargs || true)
        [ -z "$dlls" ] || { echo "FAIL $name: needs the DLLs $dlls" >&2; failed=1; }
    done
    [ "$failed" -eq 0 ] || return 1
    log "Hardening: DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA and the stack protector in each .exe"
}

cleanup() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
    fi
    if [ -n "$APT_TMP" ]; then rm -rf "$APT_TMP"; fi
}
trap cleanup EXIT

# --- Main ------------------------------------------------------------------------------------

mkdir -p "$LOG_DIR"
log "Packages"
install_packages
openssl_for_windows
gtest_for_windows

log "Configuring build-win"
start_wine
cmake -S "$ROOT" -B "$BUILD_WIN" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DOPENSSL_ROOT_DIR="$OPENSSL_WIN" -DCMAKE_PREFIX_PATH="$GTEST_WIN" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE" \
    -DCMAKE_PROJECT_INCLUDE="$ROOT/cmake/TolvaneerPackage.cmake" "$@" >"$LOG_DIR/configure.log" ||
    { tail -n 40 "$LOG_DIR/configure.log"; exit 1; }
log "Building build-win"
cmake --build "$BUILD_WIN" -j"$JOBS"
check_hardening

log "Unit tests under Wine"
# A failure is reported at the end: the exchanges below still run and tell more.
unit_tests=0
ctest --test-dir "$BUILD_WIN" --output-on-failure -j"$JOBS" --timeout 300 || unit_tests=$?

if [ ! -x "$BUILD_LINUX/TolvaneerClient" ]; then
    log "Building the Linux client"
    cmake -S "$ROOT" -B "$BUILD_LINUX" >"$LOG_DIR/linux-configure.log"
    cmake --build "$BUILD_LINUX" -j"$JOBS" --target TolvaneerClient
fi

log "End-to-end exchanges under Wine"
python3 "$ROOT/scripts/windows/e2e.py" --wine "$WINE" --server "$BUILD_WIN/Tolvaneer.exe" \
    --client "$BUILD_LINUX/TolvaneerClient" --code "$BUILD_WIN/TolvaneerCode.exe" \
    --openssl "$(command -v openssl)"

log "Release archive"
(cd "$BUILD_WIN" && cpack -G ZIP >"$LOG_DIR/cpack.log") ||
    { tail -n 40 "$LOG_DIR/cpack.log"; exit 1; }
ls -l "$BUILD_WIN"/Tolvaneer-*.zip

if [ "$unit_tests" -ne 0 ]; then
    echo "Windows unit tests failed (see above)" >&2
    exit 1
fi
