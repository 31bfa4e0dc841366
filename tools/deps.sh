# Installs the Debian packages a stage needs, only those that are missing.
# Sourced by tools/test-all and tools/run-probe.

ovrin_have_pkg() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# ovrin_install_packages PKG... : installs whichever of PKG are missing.
ovrin_install_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    ovrin_have_pkg "$pkg" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "need root or sudo to install: ${missing[*]}" >&2; return 1; }
    sudo="sudo"
  fi
  # wine32 is an i386 package: the architecture must be known to dpkg first.
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  fi
  echo "== installing: ${missing[*]}"
  $sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

# The bench panel of the simulated board needs an HTTP server and JSON.
OVRIN_PANEL_PACKAGES=(pkgconf libcpp-httplib-dev nlohmann-json3-dev)
# tavoprobe writes its run record with nlohmann-json (the Windows build takes
# the headers from the same package).
OVRIN_PROBE_PACKAGES=(nlohmann-json3-dev)
# The API reference (doxygen) and the manual pages (scdoc), built with
# everything else unless OVRIN_DOCS is OFF.
OVRIN_DOCS_PACKAGES=(doxygen scdoc)
OVRIN_NATIVE_PACKAGES=(cmake ninja-build g++ googletest libbenchmark-dev "${OVRIN_PANEL_PACKAGES[@]}"
  "${OVRIN_PROBE_PACKAGES[@]}" "${OVRIN_DOCS_PACKAGES[@]}")
OVRIN_TERMINAL_PACKAGES=(tmux)
OVRIN_WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386)
# The SDK tests and tools/package: pkg-config, CPack's .deb
# (dpkg-shlibdeps), llvm-dlltool for the MSVC import library, clang and
# lld-link to check that MSVC-style linking works, lintian for the .deb and
# man to render the installed manual pages.
OVRIN_PACKAGE_PACKAGES=(pkg-config dpkg-dev llvm lld clang lintian man-db)

OVRIN_BROWSER_PACKAGES=(chromium)

# ovrin_install_browser_test: Chromium, Node and the panel's browser test
# modules (puppeteer-core, exact versions from its package-lock.json; no
# browser is downloaded). npm runs again only when the lock file changed.
ovrin_install_browser_test() {
  ovrin_install_packages "${OVRIN_BROWSER_PACKAGES[@]}" || return 1
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    ovrin_install_packages nodejs npm || return 1
  fi
  local dir=tests/panel/browser
  cmp -s "$dir/package-lock.json" "$dir/node_modules/.ovrin-lock" && return 0
  echo "== installing: $dir/node_modules (npm ci)"
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null) &&
    cp "$dir/package-lock.json" "$dir/node_modules/.ovrin-lock"
}

# tavodata builds with these (the Windows build takes CLI11, fmt and
# nlohmann-json header-only from the same packages); its .npy test loads the
# file with Debian's numpy.
OVRIN_TAVODATA_PACKAGES=(libcli11-dev libfmt-dev libpng-dev nlohmann-json3-dev)
OVRIN_NATIVE_PACKAGES+=("${OVRIN_TAVODATA_PACKAGES[@]}" python3-numpy)
# The Python package (python/) and its tests under Debian's python3; its
# install test builds it with setuptools, as pip does offline.
OVRIN_PYTHON_PACKAGES=(python3-numpy python3-pytest python3-setuptools python3-wheel python3-pip)
OVRIN_NATIVE_PACKAGES+=("${OVRIN_PYTHON_PACKAGES[@]}")

# The fuzz stage: clang and its runtime (libFuzzer, the sanitizers).
OVRIN_FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)
