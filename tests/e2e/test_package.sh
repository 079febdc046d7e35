# CPack builds a Debian package holding the same files as the install, with
# control data computed for it, its programs stripped, and the packaged
# program starts.

source "$(dirname "$0")/lib.sh"

build_dir=$(dirname "$QXGEN")
command -v dpkg-deb >/dev/null || qx_fail "dpkg-deb is not installed"
out=$(mktemp -d)
QX_ALL_DIRS+=("$out")
(cd "$out" && cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$out" >cpack.log 2>&1) ||
  qx_fail "cpack failed: $(tail -5 "$out/cpack.log")"
deb=$(ls "$out"/qxgen_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || qx_fail "no package was made: $(ls "$out")"

info=$(dpkg-deb --info "$deb")
# qxgen is linked statically; qxsurvey's shared libraries are the package's
# dependencies, which apt-get installs with it.
for field in "Package: qxgen" "Version: " "Architecture: " "Maintainer: The qxgen project" \
    "Depends: .*libsqlite3-0.*libssl3"; do
  printf '%s\n' "$info" | grep -qE "^ *$field" || qx_fail "control data lacks '$field': $info"
done

contents=$(dpkg-deb --contents "$deb")
for file in ./usr/bin/qxgen ./usr/share/man/man1/qxgen.1 ./usr/share/doc/qxgen/README.md \
    ./usr/bin/qxsurvey ./usr/share/man/man1/qxsurvey.1; do
  printf '%s\n' "$contents" | grep -qF " $file" || qx_fail "the package lacks $file"
done

printf '%s\n' "$contents" | grep -q libexec && qx_fail "the package holds a libexec folder"

root="$out/root"
dpkg-deb -x "$deb" "$root" || qx_fail "the package does not unpack"
for program in usr/bin/qxgen; do
  ! readelf -S "$root/$program" | grep -qE '\.(symtab|debug_info)' || qx_fail "$program is not stripped"
done
QXGEN="$root/usr/bin/qxgen"
qx_start
qx_past_title
qx_keys q
[ "$(qx_status)" = 0 ] || qx_fail "the packaged program ended with $(qx_status)"
echo "package: ok"
