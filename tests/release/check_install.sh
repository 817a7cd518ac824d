#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix and uses it as an application would:
# builds the C and C++ examples with find_package, the C example again with
# pkg-config and once more against the build tree's CMake package, the Java
# example against the installed jar, and runs every one under the installed
# qlhid-sim with two virtual modules, with the Python example when QLHID_PYTHON
# names an interpreter. The C and C++ listings must agree line for line, and the
# Java and Python examples must read what they read from module 0. Then the
# README's first programs: written out as the README shows them, built and run
# with the README's own command lines (HOME a folder whose qlhid/ is the
# install), each printing module 0's information text.
#
#   [QLHID_PYTHON=python3] check_install.sh BUILD SOURCE WORK LIBDIR VERSION CC CXX [JAVAC JAVA]
set -euo pipefail
build=$1 source=$2 work=$3 libdir=$4 version=$5 cc=$6 cxx=$7 javac=${8:-} java=${9:-}
examples=$source/examples
fail() {
  echo "check_install: $*" >&2
  exit 1
}
quiet() {
  "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log" >&2; fail "failed: $*"; }
}

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
quiet cmake --install "$build" --prefix "$prefix"

# find_package, from the install and from the build tree.
quiet cmake -S "$examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release
quiet cmake --build "$work/cmake"
quiet cmake -S "$examples" -B "$work/build-tree" -DQLHIDLib_DIR="$build" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release
quiet cmake --build "$work/build-tree" --target list_modules

# pkg-config: the installed file alone, its version the library's, and no
# libusb among what it links.
export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion qlhid)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion qlhid)"
flags=$(pkg-config --cflags --libs qlhid)
case "$flags $(pkg-config --print-requires --print-requires-private qlhid)" in
  *usb*) fail "qlhid.pc names libusb: $flags" ;;
esac
mkdir -p "$work/pkg-config"
# shellcheck disable=SC2086
quiet "$cc" -std=c99 -Wall -Wextra -Werror "$examples/c/list_modules.c" $flags -o "$work/pkg-config/list_modules"

# The installed tool finds the installed library.
[ "$("$prefix/bin/qlhidctl" --version)" = "qlhidctl $version (library $version)" ] ||
  fail "installed qlhidctl --version: $("$prefix/bin/qlhidctl" --version)"

if [ -n "$javac" ]; then
  quiet "$javac" -Xlint:all -Werror -cp "$prefix/share/java/qlhid.jar" -d "$work/java" "$examples/java/ReadInformation.java"
  # The installed jar: an automatic module of its name, its version in the manifest, and the Maven
  # coordinates docs/bindings.md gives, in its pom.properties.
  jar_tool=$(dirname "$javac")/jar
  described=$("$jar_tool" --describe-module --file "$prefix/share/java/qlhid.jar" 2>&1) || fail "jar --describe-module: $described"
  grep -qx "com.velmora.qlhidservice automatic" <<<"$described" || fail "the jar is no automatic module com.velmora.qlhidservice: $described"
  manifest=$(unzip -p "$prefix/share/java/qlhid.jar" META-INF/MANIFEST.MF | tr -d '\r')
  grep -qx "Implementation-Version: $version" <<<"$manifest" || fail "the manifest names no Implementation-Version $version"
  coordinates=$(sed -n '/<!-- maven-dependency -->/,/<\/dependency>/p' "$source/docs/bindings.md" |
    sed -nE 's|.*<(groupId\|artifactId\|version)>(.*)</.*|\1=\2|p')
  properties=$(unzip -p "$prefix/share/java/qlhid.jar" META-INF/maven/com.velmora/qlhid/pom.properties) ||
    fail "the jar has no META-INF/maven/com.velmora/qlhid/pom.properties"
  [ "$coordinates" = "$properties" ] ||
    fail "docs/bindings.md gives the coordinates '$coordinates', the jar '$properties'"
  pom_version=$(unzip -p "$prefix/share/java/qlhid.jar" META-INF/maven/com.velmora/qlhid/pom.xml |
    sed -nE 's|^  <version>(.*)</version>|\1|p')
  [ "$pom_version" = "$version" ] || fail "the jar's pom.xml gives version '$pom_version'"
  grep -q -- "-Dfile=/usr/share/java/qlhid.jar" "$source/docs/bindings.md" || fail "docs/bindings.md lost its mvn install:install-file line"
fi

sim=$prefix/bin/qlhid-sim
if [ ! -x "$sim" ]; then
  echo "check_install: built every example; no qlhid-sim installed to run them"
  exit 0
fi
run() {
  local name=$1
  shift
  local status=0
  "$sim" --modules 2 -- "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/$name.err" >&2
    fail "$name exited with $status"
  fi
}
run cmake-c "$work/cmake/list_modules"
run cmake-cpp "$work/cmake/list_modules_cpp"
run build-tree-c "$work/build-tree/list_modules"
LD_LIBRARY_PATH=$prefix/$libdir run pkg-config-c "$work/pkg-config/list_modules"

grep -qx "QLHIDLib $version (built with the header of $version)" "$work/cmake-c.out" ||
  fail "the C example names no version $version: $(head -1 "$work/cmake-c.out")"
grep -qx "2 module(s)" "$work/cmake-c.out" || fail "the C example did not find 2 modules"
[ "$(grep -c '^  information: .' "$work/cmake-c.out")" -eq 2 ] || fail "the C example read no information text of 2 modules"
[ "$(grep -c '^  manufacturer ".*", product ".*", serial number "..*"$' "$work/cmake-c.out")" -eq 2 ] ||
  fail "the C example gives no serial number string of 2 modules"
for other in cmake-cpp build-tree-c pkg-config-c; do
  diff -u "$work/cmake-c.out" "$work/$other.out" >&2 || fail "$other does not list what the C example lists"
done

if [ -n "$java" ]; then
  run java "$java" -Djava.library.path="$prefix/$libdir/jni" -cp "$prefix/share/java/qlhid.jar:$work/java" ReadInformation
  expected=$(grep -m1 '^  information: ' "$work/cmake-c.out" | sed 's/^  information: //')
  [ "$(cat "$work/java.out")" = "$expected" ] || fail "the Java example read '$(cat "$work/java.out")', not '$expected'"
fi
# The Python example: the package from the sources, the installed library through the loader path.
if [ -n "${QLHID_PYTHON:-}" ]; then
  PYTHONPATH=$source/python LD_LIBRARY_PATH=$prefix/$libdir PYTHONDONTWRITEBYTECODE=1 \
    run python "$QLHID_PYTHON" "$examples/python/read_information.py"
  expected=$(grep -m1 '^  information: ' "$work/cmake-c.out" | sed 's/^  information: //')
  [ "$(cat "$work/python.out")" = "$expected" ] ||
    fail "the Python example read '$(cat "$work/python.out")', not '$expected'"
fi

# The README's first programs and their command lines ("<!-- first-program: LANGUAGE -->"
# before the program's block; the shell block after it holds the commands).
readme=$source/README.md
first_program() {
  awk -v marker="<!-- first-program: $1 -->" -v want="$2" '
    $0 == marker { armed = 1; block = 0; next }
    armed && /^```/ && !inside { inside = 1; block++; next }
    inside && /^```$/ { inside = 0; if (block == 2) exit; next }
    inside && block == want { print }' "$readme"
}
export HOME=$work/home
mkdir -p "$HOME/app"
ln -s "$prefix" "$HOME/qlhid"
setup_line=$(grep -m1 '^export PATH=~/qlhid' "$readme") || fail "the README sets no PATH for ~/qlhid"
eval "$setup_line"
[ "$(command -v qlhid-sim)" = "$HOME/qlhid/bin/qlhid-sim" ] || fail "the README's PATH gives no installed qlhid-sim"
readme_run() {
  local language=$1 file=$2 commands
  first_program "$language" 1 >"$HOME/app/$file"
  [ -s "$HOME/app/$file" ] || fail "the README has no first program in $language"
  commands=$(first_program "$language" 2 | grep -vE '^\./app ')
  [ -n "$commands" ] || fail "the README gives no commands for its $language program"
  (cd "$HOME/app" && bash -euo pipefail -c "$commands") >"$work/readme-$language.out" 2>"$work/readme-$language.err" || {
    cat "$work/readme-$language.err" >&2
    fail "the README's $language program failed: $commands"
  }
  # The program's line comes last (pip, for one, prints before it).
  [ "$(tail -n 1 "$work/readme-$language.out")" = "$expected" ] ||
    fail "the README's $language program printed '$(tail -n 1 "$work/readme-$language.out")', not '$expected'"
}
expected=$(grep -m1 '^  information: ' "$work/cmake-c.out" | sed 's/^  information: //')
readme_run c app.c
# The same program is examples/c/first_program.c (built above, and the API reference's first example).
diff <(tail -n +3 "$examples/c/first_program.c") "$HOME/app/app.c" >&2 ||
  fail "examples/c/first_program.c is not the README's first program"
# No LD_LIBRARY_PATH: the run-time path the README's command line gives finds the library.
grep -q 'rpath' <<<"$(first_program c 2)" || fail "the README's C command line gives no run-time path"
quiet "$cc" -std=c99 -Wall -Wextra -Werror -pedantic -c "$HOME/app/app.c" -I"$prefix/include" -o "$work/app.o"
if [ -n "$java" ]; then
  PATH=$(dirname "$javac"):$(dirname "$java"):$PATH readme_run java App.java
fi
if [ -n "${QLHID_PYTHON:-}" ]; then
  # The README's venv, made by the interpreter found, and pip from ./python of the clone
  # without a network.
  ln -s "$source/python" "$HOME/app/python"
  PATH=$(dirname "$QLHID_PYTHON"):$PATH PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
    PIP_ROOT_USER_ACTION=ignore PYTHONDONTWRITEBYTECODE=1 readme_run python app.py
  ls "$HOME"/venv/lib/python3*/site-packages/qlhid/__init__.py >/dev/null ||
    fail "the README's pip did not install qlhid into the venv"
fi
echo "check_install: every example built against the install (find_package, pkg-config, build tree) and ran," \
  "and so did the README's first programs"
