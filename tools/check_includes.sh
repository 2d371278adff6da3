#!/bin/sh
# Fails when an include line of the source tree points up the house or
# sideways: each folder may include only its own folder and the folders
# below it, so the screen and the keyboard never include each other.
#
#   startup/
#   generator/
#   console/screen/  console/keyboard/  sound/
#   console/ (what screen and keyboard share)
#   platform/
#   base/
#
# Every include is written from src/, so the compiler's include path alone
# cannot stop an upward one.
set -u
root=${1:-src}

# The folders that the files of a folder may include from.
allowed_for() {
    case $1 in
    startup) echo "startup generator console/screen console/keyboard console sound platform base" ;;
    generator) echo "generator console/screen console/keyboard console sound platform base" ;;
    console/screen) echo "console/screen console platform base" ;;
    console/keyboard) echo "console/keyboard console platform base" ;;
    console) echo "console platform base" ;;
    sound) echo "sound platform base" ;;
    platform) echo "platform base" ;;
    base) echo "base" ;;
    *) echo "" ;;
    esac
}

# The folder of a path below src/: console's two subsystems by their own
# names, anything else by its first part.
folder_of() {
    case $1 in
    console/screen/*) echo console/screen ;;
    console/keyboard/*) echo console/keyboard ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
    esac
}

# Whether the included folder is one of the allowed ones. The match is
# exact: a folder that may include console/ may not for that reason include
# console/screen/ or console/keyboard/, each of which its list names itself.
within() {
    for folder in $2; do
        [ "$1" = "$folder" ] && return 0
    done
    return 1
}

failures=0
files=$(cd "$root" && find . -name '*.h' -o -name '*.cpp' | sed 's#^\./##' | sort)
for file in $files; do
    from=$(folder_of "$file")
    allowed=$(allowed_for "$from")
    if [ -z "$allowed" ]; then
        echo "$root/$file: in no layer of the house"
        failures=$((failures + 1))
        continue
    fi
    includes=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$root/$file")
    for included in $includes; do
        to=$(folder_of "$included")
        if ! within "$to" "$allowed"; then
            echo "$root/$file: includes $included, which $from/ may not use"
            failures=$((failures + 1))
        fi
    done
done
[ "$failures" -eq 0 ]
