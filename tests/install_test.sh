#!/bin/sh
# make install, then make uninstall with no build tree at all: the tree under
# DESTDIR must be exactly what it was before the install, whichever of the
# directories were there already. Each case names the directories (under
# DESTDIR) that exist before the install, a PREFIX, and how often install runs.
#   tests/install_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# A make of its own: not the jobserver or the variables of a make that runs ctest.
run_make() {
    env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u DESTDIR -u PREFIX \
        make --no-print-directory -C "$source_dir" "$@" >"$scratch/make.log" 2>&1 || {
        cat "$scratch/make.log"
        echo "FAIL: make $*"
        return 1
    }
}

tree() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort) }

# name | PREFIX | directories there before (under DESTDIR) | installs
while IFS='|' read -r name prefix existing installs; do
    [ -n "$name" ] || continue
    destdir=$scratch/$name/root
    mkdir -p "$scratch/$name"
    for d in $existing; do mkdir -p "$destdir$d"; done
    before=$( [ -d "$destdir" ] && tree "$destdir" || echo "no DESTDIR" )

    i=0
    while [ "$i" -lt "$installs" ]; do
        run_make install BUILD="$build_dir" PREFIX="$prefix" DESTDIR="$destdir" || { failures=$((failures + 1)); continue 2; }
        i=$((i + 1))
    done
    for f in "$prefix/bin/molpe" "$prefix/share/man/man1/molpe.1"; do
        if [ ! -f "$destdir$f" ]; then
            echo "FAIL $name: make install wrote no $f"
            failures=$((failures + 1))
        fi
    done
    if [ ! -x "$destdir$prefix/bin/molpe" ]; then
        echo "FAIL $name: $prefix/bin/molpe is not executable"
        failures=$((failures + 1))
    fi

    # The build tree named here does not exist: uninstall may not need one.
    run_make uninstall BUILD="$scratch/no-build-tree" PREFIX="$prefix" DESTDIR="$destdir" || { failures=$((failures + 1)); continue; }
    after=$( [ -d "$destdir" ] && tree "$destdir" || echo "no DESTDIR" )
    if [ "$before" != "$after" ]; then
        echo "FAIL $name: after make uninstall the tree under DESTDIR differs from before make install"
        echo "before:"; echo "$before"
        echo "after:"; echo "$after"
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
done <<'EOF'
nothing_there|/usr/local||1
destdir_there|/usr/local|/|1
bin_and_man1_there|/usr/local|/usr/local/bin /usr/local/share/man/man1|1
share_there|/opt/molpe|/opt/molpe/share|1
installed_twice|/usr/local|/usr|2
EOF

# A file of the user's in a directory that install created keeps it.
destdir=$scratch/foreign_file/root
run_make install BUILD="$build_dir" DESTDIR="$destdir" || failures=$((failures + 1))
echo mine >"$destdir/usr/local/bin/mine"
run_make uninstall BUILD="$scratch/no-build-tree" DESTDIR="$destdir" || failures=$((failures + 1))
if [ "$(tree "$destdir")" = "$(printf '%s\n' ./usr ./usr/local ./usr/local/bin ./usr/local/bin/mine)" ]; then
    echo "ok   foreign_file"
else
    echo "FAIL foreign_file: left behind:"; tree "$destdir"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
