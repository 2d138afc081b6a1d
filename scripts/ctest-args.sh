# Sourced by scripts/test and scripts/sanitize, which pass their arguments on
# to ctest: the first argument that is no ctest option (or an option that
# lacks its value) is printed, nothing when every one is. A word that is no
# option would otherwise go to ctest after a whole build.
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
