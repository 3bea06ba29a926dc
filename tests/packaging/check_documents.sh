#!/usr/bin/env bash
# The package's documents keep up with the program: every option `kivcolor-render --help` prints
# is an item of its manual page and is offered by its bash completion (with the values --help
# gives for -b, --depth and --cube-size), the desktop entry and the AppStream metadata name the
# same MIME types, and every file that carries the version carries the project's.
#   check_documents.sh KIVCOLOR_RENDER SOURCE_DIR PROJECT_VERSION
set -uo pipefail
render=$1
source=$2
version=$3
man=$source/packaging/man/kivcolor-render.1
completion=$source/packaging/kivcolor-render.bash-completion
metainfo=$source/packaging/io.github.kivcolor.kivcolor.metainfo.xml
desktop=$source/src/resources/desktop/kivcolor.desktop
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

help=$("$render" --help) || fail "kivcolor-render --help failed"
# Option items, lines that start with an option as in "  -b 8|6   ..." or "  -h, --help", and the
# options of the usage lines and examples ("kivcolor-render -c ...", "   [--cube-size N]").
options=$( (printf '%s\n' "$help" | grep -oE '^ +-[a-z]\b|^ +--[a-z][a-z-]*|, --[a-z][a-z-]*'
    printf '%s\n' "$help" | grep -E '^Usage:|^ +kivcolor-render |^ +\[' | grep -oE '[[ ]--?[a-z][a-z-]*') |
    tr -d ' ,[' | sort -u)
[ "$(printf '%s\n' "$options" | wc -l)" -ge 10 ] || fail "too few options found in --help: $options"

# The manual's items: the line after each .TP, with roff's \- as a plain minus.
man_items=$(awk 'after_tp { print; after_tp = 0 } /^\.TP/ { after_tp = 1 }' "$man" |
    sed 's/\\-/-/g' | grep -oE '(^|[ "])--?[a-z][a-z-]*' | tr -d ' "' | sort -u)
# The completion's words: everything its compgen -W lists hold.
completion_words=$(tr '\n' ' ' <"$completion" | grep -oE "compgen -W '[^']*'" | sed "s/^compgen -W '//; s/'$//" |
    tr -s ' \t' '\n' | sort -u)
for option in $options; do
    grep -qxF -- "$option" <<<"$man_items" || fail "$option is in --help but not an item of $man"
    grep -qxF -- "$option" <<<"$completion_words" || fail "$option is in --help but not offered by $completion"
done

# The values of an option as --help spells them ("-b 8|6", "--depth 8|16", "17, 33 (default) or 65")
# against those its case in the completion offers.
completion_values() {
    awk -v option="$1" '
        $0 ~ "^ *" option "\\)" { found = 1; next }
        found && /compgen -W/ { sub(/.*compgen -W .\047?/, ""); sub(/\047.*/, ""); print; exit }' "$completion" |
        tr ' ' '\n' | sort | tr '\n' ' '
}
help_values() { printf '%s\n' "$help" | grep -oE -- "^ +$1 [0-9|]+" | head -1 | awk '{print $2}' | tr '|' '\n' | sort | tr '\n' ' '; }
for option in -b --depth; do
    expected=$(help_values "$option")
    [ -n "$expected" ] || fail "no values for $option in --help"
    [ "$(completion_values "$option")" = "$expected" ] ||
        fail "completion offers '$(completion_values "$option")' for $option, --help says '$expected'"
done
cube_sizes=$(printf '%s\n' "$help" | grep -E -- '--cube-size' | grep -oE '[0-9]+' | sort | tr '\n' ' ')
[ "$(completion_values --cube-size)" = "$cube_sizes" ] ||
    fail "completion offers '$(completion_values --cube-size)' for --cube-size, --help says '$cube_sizes'"

# One list of MIME types for the menu entry and the software centre.
desktop_types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | grep . | sort)
metainfo_types=$(grep -oE '<mediatype>[^<]*</mediatype>' "$metainfo" | sed -E 's/<[^>]*>//g' | sort)
[ -n "$desktop_types" ] && [ "$desktop_types" = "$metainfo_types" ] ||
    fail "MIME types differ: desktop entry: $(echo $desktop_types), metainfo: $(echo $metainfo_types)"

# The version, wherever a file states it.
changelog_version=$(sed -nE '1s/^kivcolor \(([^)]*)\).*/\1/p' "$source/packaging/debian/changelog")
[ "$changelog_version" = "$version" ] || fail "debian/changelog's newest entry is $changelog_version, the project $version"
grep -q "<release version=\"$version\"" "$metainfo" || fail "$metainfo has no release entry for $version"
for page in "$source"/packaging/man/*.1; do
    grep -q "^\.TH .*\"Kiv Color $version\"" "$page" || fail "$page's header does not name Kiv Color $version"
done

((failures == 0)) && echo "packaging documents agree with kivcolor-render --help ($(echo $options | wc -w) options)"
exit $((failures > 0))
