#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian packages from the build (cpack -G DEB), and checks them:
#  - each holds exactly the files and links of package_files.txt, at their
#    Debian places (dpkg-deb -c);
#  - the library depends on libusb-0.1-4 and recommends libusb-1.0-0, qlhid-sim on umockdev, qlhid-tools
#    not on umockdev, and nothing else names libusb (it is loaded at run time);
#  - installed together with dpkg into an empty root (of ARCH: a cross build's
#    packages into a root that knows only that architecture), each is installed
#    and every listed file and link is there, no link left dangling, the
#    installed qlhidctl lists the module of the installed qlhid-sim (a foreign
#    architecture's under qemu-user, through binfmt_misc), and the Python
#    package there loads the library there (the build machine's architecture
#    only) (as root only: dpkg cannot give files their owner otherwise);
#  - lintian reports no error and no warning (overrides, each with its reason,
#    travel in the packages), and no binary lacks the hardening flags;
#  - the udev rule installed by default names only the module's own vendor;
#    the development-board rule has no active line.
#
#   check_packages.sh BUILD TABLE MULTIARCH VERSION CONFIG CPACK [ARCH]
# ARCH is the packages' Debian architecture (default: the build machine's).
set -euo pipefail
build=$1 table=$2 multiarch=$3 version=$4 config=$5 cpack=$6
arch=${7:-$(dpkg --print-architecture)}
failures=0
fail() {
  echo "check_packages: $*" >&2
  failures=$((failures + 1))
}

out=$build/packages
rm -f "$out"/*.deb
(cd "$build" && "$cpack" -G DEB >"$build/packages.log" 2>&1) || { cat "$build/packages.log" >&2; exit 1; }

config_lower=$(tr '[:upper:]' '[:lower:]' <<<"$config")
packages=$(grep -vE '^(#|$)' "$table" | awk '{print $1}' | sort -u)
for package in $packages; do
  deb=$out/${package}_${version}_$arch.deb
  [ -f "$deb" ] || deb=$out/${package}_${version}_all.deb  # the architecture-independent ones
  if [ ! -f "$deb" ]; then
    fail "no package ${package}_${version} for $arch or all"
    continue
  fi
  expected=$(grep -E "^$package " "$table" | cut -d' ' -f2- | sed -E 's/ from [^ ]+$//' |
    sed -e "s/@MULTIARCH@/$multiarch/g" -e "s/@VERSION@/$version/g" -e "s/@CONFIG@/$config_lower/g" | sort)
  # "-rw-r--r-- root/root 1234 2026-12-24 00:00 ./usr/bin/x" or "... ./a -> b"
  actual=$(dpkg-deb -c "$deb" | grep -v '^d' | sed -E 's/^([^ ]+ +){5}\.//' | sort)
  # FOLDER/** lines: the files under FOLDER that no line names are taken as listed.
  for folder in $(grep -E '/\*\*$' <<<"$expected" | sed 's|/\*\*$||'); do
    grep -q "^$folder/" <<<"$actual" || fail "$package has no file under $folder"
    named=$(grep "^$folder/" <<<"$expected" | grep -v '/\*\*$' | sed 's/ -> .*//' || true)
    actual=$( (grep -v "^$folder/" <<<"$actual" || true; grep "^$folder/" <<<"$actual" |
      while read -r entry; do if grep -qxF -- "${entry%% -> *}" <<<"$named"; then echo "$entry"; fi; done) | sort)
    expected=$(grep -v "^$folder/\*\*$" <<<"$expected")
  done
  if [ "$expected" != "$actual" ]; then
    fail "$package holds other files than listed:"
    diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | sed 's/^</  missing:/; s/^>/  unlisted:/' >&2 || true
  fi
  depends=$(dpkg-deb -f "$deb" Depends)
  case "$package" in
    libqlhid0) [[ "$depends" =~ (^|, )libusb-0\.1-4(,|$) ]] || fail "libqlhid0 does not depend on libusb-0.1-4: $depends"
      [ "$(dpkg-deb -f "$deb" Recommends)" = libusb-1.0-0 ] || fail "libqlhid0 does not recommend libusb-1.0-0" ;;
    qlhid-sim) [[ "$depends" =~ (^|, )umockdev(,|$) ]] || fail "qlhid-sim does not depend on umockdev: $depends" ;;
    qlhid-tools) [[ "$depends" != *umockdev* && "$depends" != *libglib* ]] || fail "qlhid-tools drags in umockdev: $depends" ;;
    *) [[ "$depends" != *libusb* ]] || fail "$package names libusb: $depends" ;;
  esac
done

# libqlhid0's symbols file, as checked in (abi/libqlhid0.symbols; scripts/abi-check holds it to the
# exports): lintian's no-symbols-control-file.
runtime_deb=$out/libqlhid0_${version}_$arch.deb
symbols_dir=$(mktemp -d)
dpkg-deb -e "$runtime_deb" "$symbols_dir"
if [ ! -f "$symbols_dir/symbols" ]; then
  fail "libqlhid0 has no symbols control file"
elif ! head -n 1 "$symbols_dir/symbols" | grep -q '^libQLHIDLib\.so\.0 libqlhid0 #MINVER#$'; then
  fail "libqlhid0's symbols file names another library or package: $(head -n 1 "$symbols_dir/symbols")"
fi
rm -rf "$symbols_dir"

# The udev rules as shipped.
tools_root=$(mktemp -d)
trap 'rm -rf "$tools_root"' EXIT
dpkg-deb -x "$out/qlhid-tools_${version}_$arch.deb" "$tools_root"
rule=$tools_root/usr/lib/udev/rules.d/70-qlhid.rules
if grep -v '^#' "$rule" | grep -qi '1d6b'; then fail "70-qlhid.rules grants vendor 1d6b"; fi
grep -v '^#' "$rule" | grep -q 'ATTR{idVendor}=="2c7a"' || fail "70-qlhid.rules names no 2c7a module"
if grep -vE '^(#|$)' "$tools_root/usr/share/qlhid/71-qlhid-devboard.rules" | grep -q .; then
  fail "71-qlhid-devboard.rules has an active line"
fi

# dpkg -i of all of them into an empty root. The maintainer scripts run outside
# the root, with an ldconfig that does nothing, so the machine's cache stays
# as it is.
if [ "$(id -u)" -eq 0 ]; then
  root=$(mktemp -d)
  stub=$(mktemp -d)
  trap 'rm -rf "$tools_root" "$root" "$stub"' EXIT
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  if [ "$arch" != "$(dpkg --print-architecture)" ]; then
    dpkg --root="$root" --add-architecture "$arch"
  fi
  printf '#!/bin/sh\nexit 0\n' >"$stub/ldconfig"
  chmod +x "$stub/ldconfig"
  if ! PATH=$stub:$PATH dpkg --root="$root" --force-depends --force-script-chrootless --log=/dev/null \
    -i "$out"/*.deb >"$build/dpkg-root.log" 2>&1; then
    cat "$build/dpkg-root.log" >&2
    fail "dpkg -i into an empty root failed"
  fi
  for package in $packages; do
    status=$(dpkg-query --root="$root" -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || fail "$package is '$status' after dpkg -i"
  done
  while read -r package path arrow target from provider; do
    [[ $path == */'**' ]] && continue
    path=$(sed -e "s/@MULTIARCH@/$multiarch/g" -e "s/@VERSION@/$version/g" -e "s/@CONFIG@/$config_lower/g" <<<"$path")
    if [ -n "$provider" ]; then
      # A link into a package outside this set (not in the empty root): a link it must be.
      [ -L "$root$path" ] || fail "$path of $package is no link (into $provider)"
      continue
    fi
    [ -e "$root$path" ] || fail "$path of $package is missing after dpkg -i${arrow:+, or its link is dangling}"
    if [ -n "$arrow" ] && [ ! -L "$root$path" ]; then fail "$path of $package is not a link"; fi
  done < <(grep -vE '^(#|$)' "$table")
  # The installed tool against the installed simulator, with the installed
  # library; what the root lacks (libusb-0.1, umockdev) is the machine's.
  listed=$(LD_LIBRARY_PATH=$root/usr/lib/$multiarch "$root/usr/bin/qlhid-sim" -- \
    "$root/usr/bin/qlhidctl" list 2>&1) || fail "the installed qlhidctl list under the installed qlhid-sim failed: $listed"
  grep -q '2c7a:0504' <<<"$listed" || fail "the installed qlhidctl listed no module: $listed"
  # The installed Python package loads the installed library.
  if command -v python3 >/dev/null && [ "$arch" = "$(dpkg --print-architecture)" ]; then
    loaded=$(PYTHONPATH=$root/usr/lib/python3/dist-packages LD_LIBRARY_PATH=$root/usr/lib/$multiarch \
      python3 -c 'import qlhid; print(qlhid.library_version, qlhid.library_path)' 2>&1) ||
      fail "python3-qlhid does not load libqlhid0 from the root: $loaded"
    [ "$loaded" = "$version libQLHIDLib.so.0" ] || fail "python3-qlhid in the root loads: $loaded"
  fi
else
  echo "check_packages: not root, so no dpkg -i into an empty root"
fi

# lintian: no error and no warning (the tags a package is justified to carry
# are overridden in its /usr/share/lintian/overrides file, with the reason);
# the hardening it checks for at the info level is there too.
lintian_status=0
lintian --fail-on error,warning -I --tag-display-limit 0 "$out"/*.deb >"$build/lintian.log" 2>&1 ||
  lintian_status=$?
grep -v 'root privileges' "$build/lintian.log" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings (exit status $lintian_status)"
if grep -E 'hardening-no-(bindnow|fortify-functions|relro)' "$build/lintian.log"; then
  fail "a binary is built without the hardening flags"
fi
if grep -q 'no-symbols-control-file' "$build/lintian.log"; then fail "lintian: no-symbols-control-file"; fi

[ "$failures" -eq 0 ] || exit 1
echo "check_packages: $(wc -w <<<"$packages") packages, every file at its place, installed by dpkg, lintian without errors"
