# Shared by the Windows build scripts: where things go and how packages get installed.

# The Debian source version the Windows Qt is built from: the same Qt the Linux build uses.
QT_DEBIAN_VERSION="${QT_DEBIAN_VERSION:-$(dpkg-query -W -f='${Version}' libqt5core5a 2>/dev/null || true)}"

kestrin_cache_dir() {
  echo "${KESTRIN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrin}"
}

qt_windows_prefix() {
  echo "$(kestrin_cache_dir)/qt5-mingw64-${QT_DEBIAN_VERSION//[^A-Za-z0-9.+-]/_}"
}

install_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Prints every enabled "deb" entry of the machine's apt configuration as a "deb-src" entry, in
# the deb822 form. Reads both the one-line sources.list form and the deb822 .sources files.
derive_source_entries() {
  local file
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+\([^[:space:]]\+\)[[:space:]]\+\(.*\)$/Types: deb-src\nURIs: \2\nSuites: \3\nComponents: \4\n/p' \
      /etc/apt/sources.list
  fi
  for file in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    case "$file" in
      *.list)
        sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+\([^[:space:]]\+\)[[:space:]]\+\(.*\)$/Types: deb-src\nURIs: \2\nSuites: \3\nComponents: \4\n/p' "$file" ;;
      *.sources)
        # Keep each stanza whose Types include "deb", with Types rewritten to "deb-src".
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             { keep = 0; out = ""
               n = split($0, lines, "\n")
               for (i = 1; i <= n; i++) {
                 if (lines[i] ~ /^#/) continue
                 if (lines[i] ~ /^Types:/) {
                   if (lines[i] ~ /[[:space:]]deb([[:space:]]|$)/) keep = 1
                   lines[i] = "Types: deb-src"
                 }
                 if (lines[i] ~ /^Enabled:[[:space:]]*no/) { keep = 0; break }
                 out = out lines[i] "\n"
               }
               if (keep) printf "%s\n", out }' "$file" ;;
    esac
  done
}
