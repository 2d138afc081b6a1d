# Sourced by scripts/test and scripts/sanitize, which pass their arguments on
# to ctest.
# ctest_args_fault: the first argument that is no ctest option (or an option
# that lacks its value) is printed, nothing when every one is. A word that is
# no option would otherwise go to ctest after a whole build.
ctest_args_fault() {
  local wants="" a
  for a in "$@"; do
    if [ -n "$wants" ]; then
      wants=""
      continue
    fi
    case "$a" in
      -R | -E | -L | -LE | -I | -C | -j | -O | -FA | -FS | -FC | --tests-regex | --exclude-regex | \
        --label-regex | --label-exclude | --tests-information | --build-config | --parallel | --timeout | \
        --repeat | --repeat-until-fail | --stop-time | --output-log | --output-junit | --test-load | \
        --max-width | --resource-spec-file | --fixture-exclude-any | --fixture-exclude-setup | \
        --fixture-exclude-cleanup)
        wants="$a" ;;
      -j[0-9]* | --parallel=* | --repeat=* | --show-only=* | -V | -VV | --verbose | --extra-verbose | -N | \
        --show-only | -Q | --quiet | --output-on-failure | --stop-on-failure | --rerun-failed | -U | --union | \
        --schedule-random | --print-labels | --progress | --no-label-summary | --no-subproject-summary | \
        --no-compress-output | --debug | --no-tests=*)
        ;;
      *)
        printf '%s\n' "$a"
        return
        ;;
    esac
  done
  [ -z "$wants" ] || printf '%s (without its value)\n' "$wants"
}

# ctest_args_anchored: the arguments again, in the array CTEST_ARGS, with each
# label after -L and -LE (and their long names) anchored: a label is one area's
# name, -L rt the area "rt" alone, not every label holding "rt" (ctest takes
# -L as a pattern); a pattern with other signs than letters, digits and "_"
# goes to ctest as it is.
ctest_args_anchored() {
  local anchor=0 a
  CTEST_ARGS=()
  for a in "$@"; do
    if [ "$anchor" -eq 1 ] && [[ "$a" =~ ^[A-Za-z0-9_]+$ ]]; then a="^$a\$"; fi
    anchor=0
    case "$a" in -L | -LE | --label-regex | --label-exclude) anchor=1 ;; esac
    CTEST_ARGS+=("$a")
  done
}
